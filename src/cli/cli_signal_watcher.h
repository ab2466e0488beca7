#pragma once

#include <QObject>

class QSocketNotifier;

// Turns Ctrl+C (SIGINT) into a Qt signal on the thread that created the
// watcher. The handler only writes one byte into a pipe; the work happens
// when the event loop reads it.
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
