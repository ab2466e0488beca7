#!/usr/bin/env bash
# Makes the Debian 13 root the Windows build's programs run in: Wine 10
# (Debian 13's wine64) and its fonts, nothing else. Wine 8 of Debian 12 never
# completes QSerialPort's reads on a COM port; Wine 10 does (with
# tools/wine_pty_shim preloaded). Kept between runs; made from nothing, from
# the mirror the machine's own Debian uses, when missing or incomplete.
#   scripts/wine10-root.sh ROOT      (as root; prints nothing when ROOT is ready)
set -euo pipefail
root=${1:?usage: wine10-root.sh ROOT}
packages=(wine64 fonts-wine)
stamp=$root/.vestrel-wine-root
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ] && exit 0

mirror=${VESTREL_DEBIAN_MIRROR:-}
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources | grep -v security | head -n 1)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list | grep -v security | head -n 1)
fi
: "${mirror:=http://deb.debian.org/debian}"

started=$(date +%s)
# Made beside its place and moved in when complete: a run stopped half way
# leaves no root that looks ready. Nothing is ever mounted below it outside
# a mount namespace of its own (cmake/wine-run.sh.in), so removing it is safe.
partial=$root.partial
rm -rf "$partial"
mkdir -p "$(dirname "$root")"
if [ -x "$root/usr/bin/apt-get" ]; then
    mv "$root" "$partial"
else
    echo "Making the Wine 10 root in $root from $mirror"
    nice -n 10 debootstrap --variant=minbase trixie "$partial" "$mirror" >"$partial.log" 2>&1 ||
        { tail -n 20 "$partial.log"; exit 1; }
fi
chroot "$partial" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${packages[*]} >/dev/null && apt-get clean"
mkdir -p "$partial/dev/pts" "$partial/dev/shm"
echo "${packages[*]}" >"$partial/.vestrel-wine-root"
rm -f "$partial.log"
mv "$partial" "$root"
echo "Wine 10 root ready in $(($(date +%s) - started)) s: $(chroot "$root" dpkg-query -W -f='${Package} ${Version}' wine64), $(du -sh "$root" | cut -f1)"
