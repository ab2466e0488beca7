/*
 * Lets a list of device IDs appear one after another on a shared peer by rewriting its scan
 * answers from a worker thread. Each visit notes the peer's command counts at arrival and polls
 * the differences to learn when the upgrade ended. The condition variable serves both ways: it
 * cuts pauses short on a stop and tells waiters that a visit or the whole schedule is over.
 */
#include "unit_schedule.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace {

constexpr std::uint8_t FW_INFO = 0x11;
constexpr std::uint8_t OVER = 0x17;
// How often the schedule looks at what the dongle received.
constexpr auto POLL = std::chrono::milliseconds(2);

using Clock = std::chrono::steady_clock;

} // namespace

UnitSchedule::UnitSchedule(std::shared_ptr<DonglePeer> peer_, UnitScheduleConfig config)
    : peer(std::move(peer_)), cfg(std::move(config))
{
}

UnitSchedule::~UnitSchedule()
{
    stop();
}

void UnitSchedule::start()
{
    if (worker.joinable())
        return;
    // Done before the thread starts, so nobody answers a scan until the first unit is presented.
    present({});
    worker = std::thread([this] { run(); });
}

void UnitSchedule::stop()
{
    {
        // Set under the mutex so that pause() cannot miss the notification between testing the
        // flag and falling asleep.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

std::vector<UnitVisit> UnitSchedule::visits() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<UnitVisit> visits = log;
    // The unit still present counts up to this moment, not to the last look.
    if (!visits.empty() && !visits.back().left) {
        visits.back().upgrades_started = peer->count(FW_INFO) - started_before;
        visits.back().upgrades_ended = peer->count(OVER) - ended_before;
    }
    return visits;
}

bool UnitSchedule::waitFinished(double timeout_s)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Stopping the schedule early does not set all_done, so the wait then runs to its timeout.
    changed.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return all_done.load(); });
    return all_done.load();
}

bool UnitSchedule::parseIds(const std::string &text, SimBytes &ids)
{
    ids.clear();
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        char *end = nullptr;
        // Base 0 also takes prefixes: "0x10" is 16 and "010" is 8. A number too large for long
        // comes back as its limit and fails the range check. On false, `ids` keeps the items
        // before the bad one.
        const long id = std::strtol(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || id < 0 || id > 255)
            return false;
        ids.push_back(static_cast<std::uint8_t>(id));
    }
    return !ids.empty();
}

void UnitSchedule::present(const SimBytes &ids)
{
    DongleConfig config = peer->config();
    config.device_ids = ids;
    peer->setConfig(config);
}

bool UnitSchedule::pause(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for() returns the predicate's value, true when stopped, hence the negation.
    return !changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
}

void UnitSchedule::run()
{
    for (std::size_t i = 0; i < cfg.ids.size(); ++i) {
        if (i > 0 && !pause(cfg.gap_s))
            return;
        const std::uint8_t id = cfg.ids[i];
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taken before the unit answers scans, so an announcement right after its arrival is
            // already counted as its own.
            started_before = peer->count(FW_INFO);
            ended_before = peer->count(OVER);
            log.push_back({id, 0, 0, false});
        }
        present({id});
        const auto arrived = Clock::now();
        std::optional<Clock::time_point> leave_at;
        for (;;) {
            int ended = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                log.back().upgrades_started = peer->count(FW_INFO) - started_before;
                ended = log.back().upgrades_ended = peer->count(OVER) - ended_before;
            }
            const auto now = Clock::now();
            // Set once, at the first end seen: with stay_s 0.5, an end noticed at 3.0 s means
            // leaving at 3.5 s, and further ends do not extend it.
            if (!leave_at && ended > 0)
                leave_at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg.stay_s));
            // Applies only while no end was seen; a unit that ended just before the limit still
            // gets its full stay.
            if (!leave_at && cfg.max_present_s > 0
                && now - arrived >= std::chrono::duration<double>(cfg.max_present_s))
                leave_at = now;
            if (leave_at && now >= *leave_at)
                break;
            if (!pause(std::chrono::duration<double>(POLL).count()))
                return;
        }
        present({});
        {
            std::lock_guard<std::mutex> lock(mutex);
            // From here visits() reports the stored counts, as later commands belong to the next
            // unit.
            log.back().left = true;
        }
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, although atomic, so that waitFinished() cannot miss the
        // notification.
        all_done = true;
    }
    changed.notify_all();
}
