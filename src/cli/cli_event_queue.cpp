/*
 * Collects callables under a lock and runs them in batches from a repeating timer.
 */
#include "cli_event_queue.h"

CliEventQueue::CliEventQueue(QObject *parent) : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &CliEventQueue::drain);
    timer.start(DRAIN_INTERVAL_MS);
}

void CliEventQueue::post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(work));
}

void CliEventQueue::drain()
{
    // The batch runs after the lock is released, so work may itself call post() without deadlock;
    // that new work waits for the next drain().
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        batch.swap(pending);
    }
    for (auto &work : batch)
        work();
}
