/* Preloaded into Wine (LD_PRELOAD) so that a pseudo-terminal can stand in for
 * a COM port. A Linux pty refuses the modem-line ioctls with ENOTTY, and
 * Wine's WaitCommEvent cancels its wait when TIOCMGET fails, which ends every
 * read QSerialPort starts. For pty slaves only, and only after the real call
 * failed, the modem lines are answered as a cable would have them: CTS, DSR
 * and CD on, DTR and RTS as last set.
 *
 * A pty whose far end has closed (the simulated dongle unplugged) only
 * reports a hang-up to poll(): Wine would wait for input that never comes and
 * for a write that never ends. Its queue counts (TIOCINQ, TIOCOUTQ) fail with
 * EIO instead, so that the port's status query fails (ClearCommError) as it
 * does on Windows when a USB adapter is pulled out.
 * Every other call goes through untouched.
 *
 * Build: cc -shared -fPIC -O2 -o wine_pty_shim.so wine_pty_shim.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Linux gives pty slaves the majors 136..143 (UNIX98_PTY_SLAVE_MAJOR). */
enum { PTY_SLAVE_MAJOR_FIRST = 136, PTY_SLAVE_MAJOR_LAST = 143 };

typedef int (*ioctl_fn)(int, unsigned long, void *);

static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    const unsigned int major_number = major(st.st_rdev);
    return major_number >= PTY_SLAVE_MAJOR_FIRST && major_number <= PTY_SLAVE_MAJOR_LAST;
}

static int hung_up(int fd)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLHUP) && is_pty_slave(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    /* A Wine process talks to one port at a time, so one set of lines does. */
    static _Atomic int lines = TIOCM_DTR | TIOCM_RTS;
    static ioctl_fn real_ioctl;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!real_ioctl)
        real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    const int rc = real_ioctl(fd, request, arg);
    if ((request == TIOCINQ || request == TIOCOUTQ) && rc == 0 && hung_up(fd)) {
        errno = EIO;
        return -1;
    }
    if (rc != -1 || (errno != ENOTTY && errno != EINVAL))
        return rc;
    const int saved = errno;
    const int modem = TIOCM_DTR | TIOCM_RTS;
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
        return rc;
    if (!is_pty_slave(fd)) {
        errno = saved;
        return rc;
    }
    switch (request) {
    case TIOCMGET:
        *(int *)arg = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | lines;
        break;
    case TIOCMSET:
        lines = *(const int *)arg & modem;
        break;
    case TIOCMBIS:
        lines |= *(const int *)arg & modem;
        break;
    default:
        lines &= ~(*(const int *)arg & modem);
        break;
    }
    return 0;
}
