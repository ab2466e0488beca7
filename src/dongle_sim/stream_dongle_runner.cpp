/*
 * Joins a client and the peer within one process, without a thread of its own. write() feeds the
 * peer and queues its outputs with due times; read() sleeps on the condition variable until the
 * front one is due. A queued hang-up takes effect when read() or clearInput() reaches it.
 */
#include "stream_dongle_runner.h"

#include <algorithm>

StreamDongleRunner::StreamDongleRunner(std::shared_ptr<DonglePeer> peer) : dongle(std::move(peer)) {}

void StreamDongleRunner::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    origin = Clock::now();
    // Otherwise a long delay from the previous connection would hold back the first replies of
    // this one.
    last_due = origin;
    hung_up = false;
}

void StreamDongleRunner::hangUp()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Even replies already due are lost; the notification lets a waiting read() return false
        // before its deadline.
        queue.clear();
        hung_up = true;
    }
    replied.notify_all();
}

bool StreamDongleRunner::write(const std::uint8_t *data, std::size_t len)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (hung_up)
        return false;
    const Clock::time_point now = Clock::now();
    const double now_s = std::chrono::duration<double>(now - origin).count();
    for (const DonglePeer::Output &out : dongle->feed(data, len, now_s)) {
        // A reply never overtakes an earlier one.
        const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(out.delay_s));
        last_due = std::max(now + delay, last_due);
        queue.push_back(Pending{out.bytes, last_due, out.hang_up});
    }
    replied.notify_all();
    return true;
}

void StreamDongleRunner::takeDue(SimBytes &out, Clock::time_point now)
{
    while (!queue.empty() && queue.front().due <= now) {
        const Pending next = std::move(queue.front());
        queue.pop_front();
        // Bytes collected ahead of the hang-up stay in `out`, so read() still returns true for
        // them and false on the next call.
        if (next.hang_up) {
            queue.clear();
            hung_up = true;
            return;
        }
        out.insert(out.end(), next.bytes.begin(), next.bytes.end());
    }
}

bool StreamDongleRunner::read(SimBytes &into, std::chrono::milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    std::unique_lock<std::mutex> lock(mutex);
    const std::size_t before = into.size();
    for (;;) {
        takeDue(into, Clock::now());
        if (into.size() > before)
            return true;
        if (hung_up)
            return false;
        const Clock::time_point now = Clock::now();
        // A timeout is no failure: true with `into` unchanged.
        if (now >= deadline)
            return true;
        // Due times never decrease along the queue, so the front one is the earliest.
        const Clock::time_point until = queue.empty() ? deadline : std::min(deadline, queue.front().due);
        replied.wait_until(lock, until);
    }
}

void StreamDongleRunner::clearInput()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replies not yet due stay queued and can be read later.
    SimBytes dropped;
    takeDue(dropped, Clock::now());
}
