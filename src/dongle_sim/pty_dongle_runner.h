#pragma once

#include "dongle_peer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Serves a DonglePeer on the master side of a pseudo-terminal; clients open
// the slave path like any serial port. Replies leave in order, each not
// before its due time.
class PtyDongleRunner
{
public:
    explicit PtyDongleRunner(std::shared_ptr<DonglePeer> peer = std::make_shared<DonglePeer>());
    ~PtyDongleRunner();
    PtyDongleRunner(const PtyDongleRunner &) = delete;
    PtyDongleRunner &operator=(const PtyDongleRunner &) = delete;

    // Opens a fresh pseudo-terminal and starts serving it; false on failure.
    bool start();
    void stop();
    // Closes the master side as an unplugged dongle would.
    void hangUp();
    bool isRunning() const { return running.load(); }
    bool hungUp() const { return hung_up.load(); }

    std::string slavePath() const;
    DonglePeer &peer() { return *dongle; }
    std::shared_ptr<DonglePeer> sharedPeer() const { return dongle; }

private:
    void serve(int master_fd);
    void closeFds();

    std::shared_ptr<DonglePeer> dongle;
    mutable std::mutex mutex;
    std::thread worker;
    int master = -1;
    int slave = -1;
    int wake_pipe[2] = {-1, -1};
    std::string slave_path;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> hung_up{false};
};
