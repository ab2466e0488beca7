#!/bin/sh
# Second half of wine-run.sh, in a mount namespace of its own: shows the Wine
# root the host's folders the program needs, under the same paths, and this
# machine's pseudo-terminals, then runs Wine there. The mounts end with the
# namespace, so nothing is left mounted below the root.
#   wine-root-run.sh ROOT "DIR DIR..." PROGRAM [ARGS...]
set -eu
root=$1
binds=$2
shift 2
mount -t proc proc "$root/proc"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o size=256m tmpfs "$root/dev/shm"
# Temporary files the host side makes (a test's folder, the X server's socket).
mount --bind /tmp "$root/tmp"
for dir in $binds; do
    [ -d "$dir" ] || continue
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
done
exec chroot "$root" /bin/sh "$(dirname "$0")/wine-com-ports.sh" "$PWD" "$@"
