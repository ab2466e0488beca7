#pragma once

#include "dongle_peer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Units that come before one simulated dongle in turn, as on a production
// line: a unit appears (its ID answers the scan), stays until its upgrade
// ended and `stay_s` longer, then leaves; after `gap_s` the next appears.
struct UnitScheduleConfig
{
    SimBytes ids;
    double gap_s = 0.2;  // nobody answers between two units
    double stay_s = 0.5; // a unit stays this long after its upgrade ended
    // A unit whose upgrade never ends (it failed) leaves after this long; 0: never.
    double max_present_s = 0;
};

// What the dongle did while a unit was present.
struct UnitVisit
{
    std::uint8_t id = 0;
    int upgrades_started = 0; // firmware announcements
    int upgrades_ended = 0;   // end-of-upgrade commands
    bool left = false;
};

class UnitSchedule
{
public:
    UnitSchedule(std::shared_ptr<DonglePeer> peer, UnitScheduleConfig config);
    ~UnitSchedule();
    UnitSchedule(const UnitSchedule &) = delete;
    UnitSchedule &operator=(const UnitSchedule &) = delete;

    void start();
    void stop();
    std::vector<UnitVisit> visits() const;
    // Every unit has come and gone.
    bool finished() const { return all_done.load(); }
    // Waits until finished or `timeout_s` has passed; finished().
    bool waitFinished(double timeout_s);

    // "1,2,3" → IDs; false for anything else.
    static bool parseIds(const std::string &text, SimBytes &ids);

private:
    void run();
    void present(const SimBytes &ids);
    // Waits `seconds` or until stopped; false when stopped.
    bool pause(double seconds);

    std::shared_ptr<DonglePeer> peer;
    const UnitScheduleConfig cfg;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<UnitVisit> log;
    // The dongle's counts when the present unit arrived.
    int started_before = 0;
    int ended_before = 0;
    bool stopping = false;
    std::atomic<bool> all_done{false};
    std::thread worker;
};
