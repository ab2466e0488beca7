#pragma once

#include "station_types.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AttemptRecording;
class OtaProgram;
class QThread;

// Hands the slots their units out of the station's total: one atomic count,
// the only thing the slots touch in common besides the image.
class StationUnitBudget
{
public:
    explicit StationUnitBudget(int total) : limit(total) {}
    // False once the total is given out; a total of 0 never runs out.
    bool claim();
    void giveBack() { claimed.fetch_sub(1); }
    bool exhausted() const { return limit > 0 && claimed.load() >= limit; }

private:
    const int limit;
    std::atomic<int> claimed{0};
};

// One dongle of a station: its own device controller and session on a
// worker thread of its own, its port and RF settings, the station's image
// (shared, read-only) and its transfer settings. It reports typed events
// through `sink`, called on its worker thread.
class StationSlot
{
public:
    using Sink = std::function<void(const StationEvent &)>;

    StationSlot(int index, StationSlotConfig config, const StationConfig &station,
                std::shared_ptr<const OtaProgram> image, std::shared_ptr<StationUnitBudget> budget, Sink sink);
    ~StationSlot();
    StationSlot(const StationSlot &) = delete;
    StationSlot &operator=(const StationSlot &) = delete;

    // Records every unit there from now on; not owned, outlives the worker.
    void setRecording(AttemptRecording *recording_) { recording = recording_; }

    void start();
    // Stops the operation under way; the worker ends after its report.
    void stop();
    // Waits for the worker to end.
    void join();
    bool finished() const { return done.load(); }

    int index() const { return slot_index; }
    QString port() const { return cfg.port; }
    // The slot's own results; read them after join().
    const StationSlotResult &result() const { return res; }

    StationTransfer transfer() const { return settings; }
    StationRf rf() const { return rf_cfg; }

private:
    class Worker;
    void run();

    const int slot_index;
    const StationSlotConfig cfg;
    const StationConfig station;
    const StationTransfer settings;
    const StationRf rf_cfg;
    std::shared_ptr<const OtaProgram> image;
    std::shared_ptr<StationUnitBudget> budget;
    Sink sink;
    AttemptRecording *recording = nullptr;
    StationSlotResult res;
    // A QThread, not a std::thread: the serial port's notifiers need one.
    std::unique_ptr<QThread> worker;
    std::atomic<bool> done{false};

    // Shared with the worker only: the stop request and its wake-up.
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::atomic<bool> stop_requested{false};
};
