#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <mutex>

// Hands work from the engine's operation thread to the thread that owns the
// queue, in the order it was posted. The hand-over goes through a std::mutex
// rather than Qt's event queue, so ThreadSanitizer sees it.
class CliEventQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int DRAIN_INTERVAL_MS = 5;

    explicit CliEventQueue(QObject *parent = nullptr);

    // Any thread.
    void post(std::function<void()> work);
    // The owner's thread: runs everything posted so far.
    void drain();

private:
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    QTimer timer;
};
