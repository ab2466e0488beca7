#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the ways a supervisor ends a program into one Qt signal on the
// thread that created the watcher: SIGINT (Ctrl+C), SIGTERM (timeout,
// systemd) and SIGHUP (the terminal went away); on Windows Ctrl+C,
// Ctrl+Break and closing the console. SIGPIPE is ignored, so a closed stdout
// shows as a write error instead of ending the program. The handler only
// writes one byte into a pipe; the work happens when the event loop reads it.
class CliSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit CliSignalWatcher(QObject *parent = nullptr);
    ~CliSignalWatcher() override;

signals:
    void interrupted();

private:
    void readPipe();

    QSocketNotifier *notifier = nullptr;
    int fds[2] = {-1, -1};
};
