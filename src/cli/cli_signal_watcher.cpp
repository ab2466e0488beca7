#include "cli_signal_watcher.h"

#include <QMetaObject>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>

namespace {

// A signal handler has no context of its own: the one watcher of the process
// leaves where to report here.
#ifdef Q_OS_WIN
std::atomic<CliSignalWatcher *> &activeWatcher()
{
    static std::atomic<CliSignalWatcher *> watcher{nullptr};
    return watcher;
}

// Windows ends the process once the handler of a console close returns, and
// at the latest after about 5 s: wait for the watcher to go, which happens
// after the final result was printed.
constexpr DWORD CLOSE_WAIT_MS = 4500;
constexpr DWORD CLOSE_POLL_MS = 10;

BOOL WINAPI consoleHandler(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    // The console calls this on a thread of its own: queue the report.
    if (CliSignalWatcher *watcher = activeWatcher().load())
        QMetaObject::invokeMethod(watcher, &CliSignalWatcher::interrupted, Qt::QueuedConnection);
    if (type == CTRL_CLOSE_EVENT) {
        for (DWORD waited = 0; waited < CLOSE_WAIT_MS && activeWatcher().load(); waited += CLOSE_POLL_MS)
            Sleep(CLOSE_POLL_MS);
    }
    return TRUE;
}
#else
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> &writeFd()
{
    static std::atomic<int> fd{-1};
    return fd;
}

extern "C" void onInterrupt(int)
{
    const int fd = writeFd().load();
    if (fd >= 0) {
        const char byte = 1;
        // Nothing to do about a full pipe: a byte is already waiting.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
}
#endif

} // namespace

CliSignalWatcher::CliSignalWatcher(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    activeWatcher().store(this);
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    if (::pipe(fds) != 0)
        return;
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    writeFd().store(fds[1]);
    notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CliSignalWatcher::readPipe);
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : ENDING_SIGNALS)
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

CliSignalWatcher::~CliSignalWatcher()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, FALSE);
    activeWatcher().store(nullptr);
#else
    for (int signal : ENDING_SIGNALS)
        ::signal(signal, SIG_DFL);
    writeFd().store(-1);
    for (int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
#endif
}

void CliSignalWatcher::readPipe()
{
#ifndef Q_OS_WIN
    char buffer[16];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    emit interrupted();
#endif
}
