#pragma once

#include "dongle_peer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// Serves a DonglePeer to a client in the same program, as a byte stream with
// no device behind it: for systems without pseudo-terminals (Windows). The
// client's writes reach the peer at once; replies become readable in order,
// each not before its due time. Thread-safe: one client thread reads and
// writes while another may hang up.
class StreamDongleRunner
{
public:
    using Clock = std::chrono::steady_clock;

    explicit StreamDongleRunner(std::shared_ptr<DonglePeer> peer = std::make_shared<DonglePeer>());
    StreamDongleRunner(const StreamDongleRunner &) = delete;
    StreamDongleRunner &operator=(const StreamDongleRunner &) = delete;

    // Starts a fresh connection: nothing pending, not hung up.
    void start();
    // Ends the connection as an unplugged dongle would.
    void hangUp();
    bool hungUp() const { return hung_up.load(); }

    // False once the dongle hung up.
    bool write(const std::uint8_t *data, std::size_t len);
    // Appends the reply bytes due by now; waits up to `wait` for the first
    // when none is due. False when the dongle hung up and nothing is left.
    bool read(SimBytes &into, std::chrono::milliseconds wait);
    // Drops the replies that are due (the driver's input buffer).
    void clearInput();

    DonglePeer &peer() { return *dongle; }
    std::shared_ptr<DonglePeer> sharedPeer() const { return dongle; }

private:
    struct Pending
    {
        SimBytes bytes;
        Clock::time_point due;
        bool hang_up = false;
    };

    // Moves what is due to `out`; the caller holds the lock.
    void takeDue(SimBytes &out, Clock::time_point now);

    std::shared_ptr<DonglePeer> dongle;
    std::mutex mutex;
    std::condition_variable replied;
    std::deque<Pending> queue;
    Clock::time_point origin = Clock::now();
    Clock::time_point last_due = origin;
    std::atomic<bool> hung_up{false};
};
