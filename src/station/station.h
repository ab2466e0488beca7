#pragma once

#include "attempt_recording.h"
#include "station_slot.h"
#include "station_types.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class OtaProgram;
class RecordKeeper;
struct SendReport;

// A production station: one slot per dongle, each on its own worker, the
// image loaded once and shared read-only. Lives on the thread that starts
// it (with an event loop): the slots' events arrive there queued, tagged by
// slot, and the totals are kept there, so no slot waits for another.
class Station : public QObject
{
    Q_OBJECT
public:
    Station(StationConfig config, std::vector<StationSlotConfig> slot_configs, QObject *parent = nullptr);
    ~Station() override;

    // Loads the image; false when it cannot be read (nothing started).
    bool loadImage();
    // Starts every slot; false when the image is not loaded or no slot is given.
    bool start();
    // Asks every slot to stop; `finished` still comes.
    void stop();
    // Starts one slot alone: the first of a run (the others stay idle until
    // started), or again after it ended while others still run. False when
    // the image is not loaded, the index names no slot or it runs already.
    bool startSlot(int index);
    // Asks one slot to stop; the others go on. `finished` comes once the
    // last running slot has ended.
    void stopSlot(int index);
    bool isSlotRunning(int index) const;
    // Adds a slot after the others; while the station runs it is started at
    // once (a dongle plugged in during the shift) and announced by a
    // `Joined` event, unless it is stopping or has given out every unit.
    // Its index.
    int addSlot(StationSlotConfig slot);
    const std::vector<StationSlotConfig> &slotConfigs() const { return slot_cfgs; }
    bool isRunning() const { return running; }
    const StationConfig &config() const { return cfg; }
    int slotCount() const { return int(slot_cfgs.size()); }
    // The totals so far; final once `finished` was emitted.
    StationResult result() const;

signals:
    void event(const StationEvent &e);
    void finished(const StationResult &result);

private:
    // Called on a slot's worker: queues the event and wakes this thread once.
    void post(const StationEvent &e);
    // On this thread: takes every queued event, in the order posted. Called
    // by name: a functor posted across threads is Qt's hand-over, which the
    // thread sanitizer cannot see.
    Q_INVOKABLE void drain();
    void onSlotEvent(const StationEvent &e);
    void finish();
    // Starts recording the slots' units, when the station records.
    void startRecording();
    // What a slot's attempts are recorded with; the slot exists.
    AttemptSettings attemptSettings(std::size_t index) const;
    // Once every unit's record is written: what waits for the line, then
    // `finished`. Called by name from the records writer, as drain().
    Q_INVOKABLE void recordsWritten();
    void lineReported(const SendReport &report);
    void emitFinished();
    // A new run: nothing of the last one's slots and totals is kept.
    void beginRun();
    void launch(std::size_t index);

    const StationConfig cfg;
    std::vector<StationSlotConfig> slot_cfgs; // grows only, by addSlot
    std::shared_ptr<OtaProgram> image;
    std::shared_ptr<RecordKeeper> keeper;
    // One per slot; the slots' workers feed them, so they outlive the slots.
    std::vector<std::unique_ptr<AttemptRecording>> recordings;
    std::vector<std::unique_ptr<StationSlot>> slot_list;
    std::optional<StationRecordsResult> records_result;
    int line_ticket = 0; // the end's send; 0 while none is awaited
    std::vector<StationSlotResult> live; // per slot, kept from the events
    // Per slot: what its earlier starts in this run added up to.
    std::vector<StationSlotResult> earlier;
    std::vector<bool> active;
    std::shared_ptr<StationUnitBudget> budget;
    QElapsedTimer clock;
    double duration_s = 0;
    bool running = false;
    bool stop_asked = false;
    int active_slots = 0;

    // The workers' events on their way to this thread. The hand-over is
    // ours, under one mutex, so nothing of an event is shared unguarded.
    std::mutex pending_mutex;
    std::vector<StationEvent> pending;
    bool writes_ok = true; // the records writer's verdict, guarded by pending_mutex
};
