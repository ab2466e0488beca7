/*
 * Runs one production bench of upgrade slots and turns what their workers report into live tallies
 * and a final result. A run sizes its per-slot vectors in beginRun(), then launch() gives a slot
 * its settings, the shared image and the shared unit budget. Slots report through post(), which
 * queues events under a mutex; drain() takes them on the station's own thread, where onSlotEvent()
 * counts them. When the last active slot has finished, finish() joins the workers and settles the
 * tallies, and finished is emitted at once or, with records enabled, after they are written and
 * any requested send is reported. The image must be loaded before a slot can start.
 */
#include "station.h"

#include "attempt_recording.h"
#include "ota_program.h"
#include "record_keeper.h"

#include <QFileInfo>

namespace {

// Registration lets these types be carried as arguments over queued signal connections.
const int station_event_type = qRegisterMetaType<StationEvent>("StationEvent");
const int station_result_type = qRegisterMetaType<StationResult>("StationResult");

constexpr double SECONDS_PER_HOUR = 3600.0;

} // namespace

std::vector<std::uint8_t> StationRf::defaultAddr()
{
    return {0x71, 0x76, 0x41, 0x29};
}

namespace StationNames {

const char *stateName(StationSlotState state)
{
    switch (state) {
    case StationSlotState::Idle: return "idle";
    case StationSlotState::Opening: return "opening";
    case StationSlotState::Scanning: return "scanning";
    case StationSlotState::Upgrading: return "upgrading";
    case StationSlotState::WaitingRemoval: return "waiting_removal";
    case StationSlotState::Lost: return "lost";
    case StationSlotState::Finished: return "finished";
    }
    return "idle";
}

const char *kindName(StationEvent::Kind kind)
{
    switch (kind) {
    case StationEvent::Kind::State: return "state";
    case StationEvent::Kind::Stage: return "stage";
    case StationEvent::Kind::Progress: return "progress";
    case StationEvent::Kind::Refused: return "refused";
    case StationEvent::Kind::UnitFinished: return "unit";
    case StationEvent::Kind::Lost: return "lost";
    case StationEvent::Kind::Reopened: return "reopened";
    case StationEvent::Kind::Resend: return "resend";
    case StationEvent::Kind::Joined: return "joined";
    }
    return "state";
}

} // namespace StationNames

Station::Station(StationConfig config, std::vector<StationSlotConfig> slot_configs, QObject *parent)
    : QObject(parent), cfg(std::move(config)), slot_cfgs(std::move(slot_configs)), image(std::make_shared<OtaProgram>())
{
    (void)station_event_type;
    (void)station_result_type;
}

Station::~Station()
{
    // Every slot is asked to stop before any is joined, so they wind down side by side instead of
    // one after another.
    for (auto &slot : slot_list) {
        if (slot)
            slot->stop();
    }
    for (auto &slot : slot_list) {
        if (slot)
            slot->join();
    }
    // The writer may still be about to tell this station its records are written.
    if (keeper)
        keeper->recorder().flush();
}

bool Station::loadImage()
{
    // The slots of a run hold this same image object, so it must not be reloaded under them.
    if (running)
        return false;
    // The sector is set first, and a refused sector means the file is not loaded at all.
    return image->setSector(cfg.transfer.sector) && image->load(cfg.image_path);
}

void Station::beginRun()
{
    for (auto &slot : slot_list) {
        if (slot)
            slot->join();
    }
    // The old slots go before startRecording() clears the recordings, because a slot holds a raw
    // pointer to its recording.
    slot_list.clear();
    slot_list.resize(slot_cfgs.size());
    live.clear();
    for (std::size_t i = 0; i < slot_cfgs.size(); ++i) {
        StationSlotResult r;
        r.slot = int(i);
        r.port = slot_cfgs[i].port;
        live.push_back(r);
    }
    // The baseline that finish() adds to each slot's own result; it has no tallies until a slot is
    // started a second time.
    earlier = live;
    active.assign(slot_cfgs.size(), false);
    active_slots = 0;
    stop_asked = false;
    // One budget for the whole station, so the slots draw on a common count of units rather than
    // each having its own.
    budget = std::make_shared<StationUnitBudget>(cfg.continuous ? cfg.units : 0);
    startRecording();
    running = true;
    clock.start();
}

// Expects beginRun() or addSlot() to have made room at this index, and the slot not to be active.
void Station::launch(std::size_t index)
{
    if (slot_list[index]) {
        // Started again: its worker has ended, its tallies so far are kept.
        slot_list[index]->join();
        // With 3 passed in the first start and 2 in the second, live reaches 5 by events, while
        // the new slot's own result says 2; finish() adds the 3 saved here and gets 5 as well.
        earlier[index] = live[index];
    }
    std::shared_ptr<const OtaProgram> shared = image;
    slot_list[index] = std::make_unique<StationSlot>(int(index), slot_cfgs[index], cfg, shared, budget,
                                                     [this](const StationEvent &e) { post(e); });
    if (records_result) {
        // One per slot for the whole run; the slot's workers feed it, so it
        // outlives every start of the slot.
        if (!recordings[index])
            recordings[index] = std::make_unique<AttemptRecording>(keeper->recorder(), attemptSettings(index));
        // Set before start(), so the worker has its recording from its first unit. The slot must
        // already exist here, as attemptSettings() reads from it.
        slot_list[index]->setRecording(recordings[index].get());
    }
    // active_slots is always the number of true entries in active; the run ends when it drops to
    // zero.
    active[index] = true;
    ++active_slots;
    slot_list[index]->start();
}

bool Station::start()
{
    if (running || slot_cfgs.empty() || !image->isLoad())
        return false;
    beginRun();
    // Events are handled only once control is back in the event loop, so a slot that ends at once
    // cannot end the run before the others are launched.
    for (std::size_t i = 0; i < slot_cfgs.size(); ++i)
        launch(i);
    return true;
}

bool Station::startSlot(int index)
{
    if (index < 0 || std::size_t(index) >= slot_cfgs.size() || !image->isLoad())
        return false;
    // With no run under way this begins one with just this slot; the others keep a null entry and
    // can be started later. During a run it restarts a slot that has ended.
    if (!running)
        beginRun();
    else if (active[std::size_t(index)])
        return false;
    launch(std::size_t(index));
    return true;
}

int Station::addSlot(StationSlotConfig slot)
{
    const std::size_t index = slot_cfgs.size();
    slot_cfgs.push_back(std::move(slot));
    // A station on its way out, or with every unit given out, takes no more
    // work; the slot is there for its next run.
    if (!running || stop_asked || budget->exhausted())
        return int(index);
    // The per-slot vectors grow together, since one index addresses them all. The joined mark goes
    // into earlier too, because finish() takes it from there.
    StationSlotResult r;
    r.slot = int(index);
    r.port = slot_cfgs[index].port;
    r.joined = true;
    live.push_back(r);
    earlier.push_back(r);
    active.push_back(false);
    slot_list.emplace_back();
    if (records_result)
        recordings.resize(slot_cfgs.size());
    StationEvent joined;
    joined.kind = StationEvent::Kind::Joined;
    joined.slot = r.slot;
    joined.port = r.port;
    emit event(joined);
    launch(index);
    return int(index);
}

void Station::stopSlot(int index)
{
    // Only a request: the slot counts as running until its Finished event has been handled.
    if (index >= 0 && std::size_t(index) < slot_list.size() && slot_list[std::size_t(index)])
        slot_list[std::size_t(index)]->stop();
}

bool Station::isSlotRunning(int index) const
{
    // Checked against active, not slot_cfgs, which can also hold a slot added for the next run.
    return running && index >= 0 && std::size_t(index) < active.size() && active[std::size_t(index)];
}

void Station::startRecording()
{
    recordings.clear();
    // Whether records_result holds a value is what the rest of the code tests to know if this run
    // is recorded.
    records_result.reset();
    line_ticket = 0;
    if (!cfg.records.enabled())
        return;
    // The keeper is chosen once, the configured one or else one opened here, and then serves later
    // runs too.
    if (!keeper) {
        keeper = cfg.records.keeper;
        if (!keeper) {
            keeper = std::make_shared<RecordKeeper>(cfg.records.file, cfg.records.line);
            keeper->open();
        }
    }
    records_result = StationRecordsResult{};
    records_result->file = keeper->file();
    recordings.resize(slot_cfgs.size());
}

AttemptSettings Station::attemptSettings(std::size_t index) const
{
    // Transfer and RF values are asked of the slot itself, so the record carries the settings that
    // slot reports; port, serial number and baud come from its configuration.
    const StationSlot &slot = *slot_list[index];
    const StationTransfer transfer = slot.transfer();
    const StationRf rf = slot.rf();
    AttemptSettings a;
    a.front_end = QStringLiteral("station");
    a.station = cfg.records.station;
    a.operator_name = cfg.records.operator_name;
    a.port = slot_cfgs[index].port;
    a.dongle_serial = slot_cfgs[index].serial_number;
    a.rf_power_dbm = rf.power_dbm;
    a.rf_freq_mhz = rf.freq_mhz;
    a.rf_addr = rf.addr;
    a.baud = slot_cfgs[index].baud;
    a.packet_bytes = transfer.tran_size;
    a.pack_wait = transfer.pack_wait;
    a.pause_ms = transfer.once_wait_ms;
    a.sector_bytes = transfer.sector;
    a.image_name = QFileInfo(cfg.image_path).fileName();
    if (const auto info = image->getInfo()) {
        a.image_bytes = info->size;
        a.image_sha256 = info->sha256;
    }
    a.scan_mode = transfer.scan_mode;
    return a;
}

void Station::stop()
{
    stop_asked = true;
    for (auto &slot : slot_list) {
        if (slot)
            slot->stop();
    }
}

void Station::post(const StationEvent &e)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        // Only the event that makes the queue non-empty wakes the station: three events posted
        // before drain() runs cause one wake-up. As drain() empties the queue under the same
        // mutex, the next post wakes it again and none is left behind.
        wake = pending.empty();
        pending.push_back(e);
    }
    if (wake)
        // By name: Qt makes the wake-up event itself, nothing of ours crosses.
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void Station::drain()
{
    std::vector<StationEvent> batch;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        // Handled outside the lock: the last event can lead to finish(), which joins workers, and
        // a worker blocked on this mutex in post() would never end.
        batch.swap(pending);
    }
    for (const StationEvent &e : batch)
        onSlotEvent(e);
}

void Station::onSlotEvent(const StationEvent &e)
{
    if (e.slot < 0 || std::size_t(e.slot) >= live.size())
        return;
    StationSlotResult &r = live[std::size_t(e.slot)];
    switch (e.kind) {
    case StationEvent::Kind::UnitFinished:
        if (e.outcome.result == OtaResult::Success)
            ++r.passed;
        else if (e.outcome.result == OtaResult::Failure)
            ++r.failed;
        // An outcome that is neither success nor failure is kept in the list but counted in
        // neither tally.
        r.outcomes.push_back(e.outcome);
        break;
    case StationEvent::Kind::Refused:
        ++r.refused;
        break;
    case StationEvent::Kind::Lost:
        ++r.lost_count;
        break;
    case StationEvent::Kind::State:
        // Finished is not stored, so the result keeps the last state the slot was in before it
        // ended.
        if (e.state != StationSlotState::Finished)
            r.state = e.state;
        break;
    default:
        break;
    }
    // The active check keeps a repeated Finished from lowering the count twice.
    if (e.kind == StationEvent::Kind::State && e.state == StationSlotState::Finished && active[std::size_t(e.slot)]) {
        active[std::size_t(e.slot)] = false;
        --active_slots;
    }
    // Emitted after counting, so a listener that calls result() sees this event included, and
    // before the end check, so one that restarts the slot directly keeps the run going.
    emit event(e);
    if (running && active_slots == 0)
        finish();
}

StationResult Station::result() const
{
    StationResult res;
    res.slot_results = live;
    res.stopped = stop_asked;
    for (const StationSlotResult &r : live) {
        res.passed += r.passed;
        res.failed += r.failed;
    }
    res.duration_s = running ? double(clock.nsecsElapsed()) / 1e9 : duration_s;
    res.records = records_result;
    // Passed and failed units both count, refused ones do not: 45 passed and 5 failed in 1800 s
    // give 50 * 3600 / 1800 = 100 per hour.
    if (res.duration_s > 0)
        res.units_per_hour = double(res.passed + res.failed) * SECONDS_PER_HOUR / res.duration_s;
    return res;
}

void Station::finish()
{
    for (auto &slot : slot_list) {
        if (slot)
            slot->join();
    }
    // The workers' own tallies are final now; they agree with the events.
    // A slot started again adds its last start's to its earlier ones.
    for (auto &slot : slot_list) {
        if (!slot)
            continue;
        const std::size_t i = std::size_t(slot->index());
        StationSlotResult r = slot->result();
        const StationSlotResult &before = earlier[i];
        r.passed += before.passed;
        r.failed += before.failed;
        r.refused += before.refused;
        r.lost_count += before.lost_count;
        // Earlier outcomes go in front, keeping the list in the order the units were done.
        r.outcomes.insert(r.outcomes.begin(), before.outcomes.begin(), before.outcomes.end());
        r.joined = before.joined;
        // Replaces the live entry instead of adding to it, since that one has already counted the
        // same units by events.
        live[i] = r;
    }
    duration_s = double(clock.nsecsElapsed()) / 1e9;
    running = false;
    if (!records_result) {
        emitFinished();
        return;
    }
    for (const StationSlotResult &r : live)
        records_result->attempts += int(r.outcomes.size());
    // The end waits for the units' records, on the writer, never here.
    keeper->recorder().whenWritten([this](bool ok) {
        {
            // The result of the writing is handed over under the mutex and picked up by
            // recordsWritten() on the station's thread.
            std::lock_guard<std::mutex> lock(pending_mutex);
            writes_ok = ok;
        }
        QMetaObject::invokeMethod(this, "recordsWritten", Qt::QueuedConnection);
    });
}

void Station::recordsWritten()
{
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        ok = writes_ok;
    }
    if (!ok)
        records_result->error = keeper->recorder().lastError();
    RecordSendControl *sender = keeper->sender();
    if (!sender) {
        emitFinished();
        return;
    }
    // Each recorded run can come through here with the same keeper; the unique flag keeps it to
    // one connection.
    connect(keeper.get(), &RecordKeeper::lineReported, this, &Station::lineReported, Qt::UniqueConnection);
    line_ticket = sender->requestSend();
}

void Station::lineReported(const SendReport &report)
{
    // Zero means no report is awaited. While waiting for ticket 7, a report for 6 is passed over
    // and one for 7 or later ends the wait; clearing the ticket then keeps finished from being
    // emitted again by later reports.
    if (line_ticket == 0 || report.ticket < line_ticket)
        return;
    line_ticket = 0;
    records_result->pending = report.pending;
    records_result->line_error = report.error;
    emitFinished();
}

void Station::emitFinished()
{
    // By now running is false, so the result carries the duration fixed in finish() and leaves out
    // the time spent on records.
    emit finished(result());
}
