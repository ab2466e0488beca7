/*
 * Drives one dongle through opening, scanning, upgrading and waiting for the unit's removal, on a
 * thread of its own, and reports each step through the slot's sink. The Worker is built and
 * destroyed on that thread; its loop() starts one engine operation at a time and blocks in
 * waitEnd() until operationFinished(), called on the operation's thread, leaves the end in op_end.
 * That hand-over and stop() share wake_mutex and its condition, so a stop also wakes a waiting
 * slot. A continuous slot repeats the cycle and claims a unit from the station's budget before
 * each upgrade; otherwise the slot ends after one pass.
 */
#include "station_slot.h"

#include "attempt_recording.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_device_control.h"
#include "ota_device_owner.h"
#include "ota_program.h"
#include "ota_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <set>

// Works on its own copy of the station's settings and replaces what the slot has set. A set 0
// counts as set: an override of scan mode 0 wins over a station that uses 1.
StationTransfer StationTransferOverride::applyTo(StationTransfer base) const
{
    base.sector = sector.value_or(base.sector);
    base.tran_size = tran_size.value_or(base.tran_size);
    base.pack_wait = pack_wait.value_or(base.pack_wait);
    base.once_wait_ms = once_wait_ms.value_or(base.once_wait_ms);
    base.scan_mode = scan_mode.value_or(base.scan_mode);
    base.scan_timeout = scan_timeout.value_or(base.scan_timeout);
    return base;
}

// Takes one unit for the calling slot; false when none is left. A limit of 0 or less means no
// limit, and then nothing is counted.
bool StationUnitBudget::claim()
{
    if (limit <= 0)
        return true;
    // fetch_add returns the count before the addition, so with a limit of 5 the values 0 to 4
    // succeed and the sixth call sees 5. Testing and adding in one atomic step keeps two slots
    // from both taking the last unit; the failed call gives its addition back.
    if (claimed.fetch_add(1) < limit)
        return true;
    claimed.fetch_sub(1);
    return false;
}

namespace {

// The slot's radio values, with the station's wherever the slot sets none.
StationRf slotRf(const StationSlotConfig &slot, const StationRf &shared)
{
    StationRf rf = shared;
    rf.power_dbm = slot.power_dbm.value_or(rf.power_dbm);
    rf.freq_mhz = slot.freq_mhz.value_or(rf.freq_mhz);
    if (slot.addr)
        rf.addr = *slot.addr;
    return rf;
}

// A chosen device is upgraded alone: a multi-device upgrade would reach
// every device that hears the dongle.
StationTransfer slotTransfer(const StationSlotConfig &slot, const StationConfig &station)
{
    StationTransfer t = slot.transfer.applyTo(station.transfer);
    if (station.device)
        t.scan_mode = 0;
    return t;
}

// The one port a slot may open: its path, or the port that carries its
// dongle's serial number at the moment.
SerialPortFind::Enumerator portsOfSlot(const StationSlotConfig &slot, const StationConfig &station)
{
    // Without a serial number the path is offered whether or not anything is there; opening it
    // decides. The lambdas hold copies of the strings, so they do not depend on the slot's
    // configuration staying alive.
    if (slot.serial_number.isEmpty()) {
        const QString port = slot.port;
        return [port] {
            return QList<SerialPortInfoEntry>{{port, QFileInfo(port).fileName(), QStringLiteral("station")}};
        };
    }
    const SerialPortFind::Enumerator system =
        station.enumerator ? station.enumerator : SerialPortFind::Enumerator(&SerialPortFind::systemPorts);
    const QString serial = slot.serial_number;
    return [system, serial] {
        QList<SerialPortInfoEntry> found;
        for (const SerialPortInfoEntry &entry : system()) {
            if (entry.serial_number == serial)
                found.append(entry);
        }
        // At most one port is returned, and none while the dongle is unplugged, which open() takes
        // as a failure.
        return found.mid(0, 1);
    };
}

} // namespace

// Everything of one slot that lives on its worker thread: the owner the
// device controller reads its values from and reports to, the controller,
// and the session over them.
class StationSlot::Worker : public OtaDeviceOwner, public OtaLogSink
{
public:
    // Runs on the worker thread, called from run(). current_scan_mode is initialised from
    // `transfer`, so it has to stay declared after it.
    explicit Worker(StationSlot &slot_)
        : slot(slot_), rf(slot_.rf_cfg), transfer(slot_.settings), current_scan_mode(transfer.scan_mode)
    {
        language.load(language_string_dict());
        // The image data is shared by the slots, while the sector is set on this slot's own
        // program, as slots may differ in it.
        program.pg.shareFrom(*slot.image);
        program.pg.setSector(transfer.sector);
        ctrl = std::make_unique<OtaDeviceControl>(*this, *this, language, portsOfSlot(slot.cfg, slot.station));
        session = std::make_unique<OtaSession>(*ctrl, program);
        if (slot.station.slot_listener)
            listener = slot.station.slot_listener(slot.slot_index);
    }

    ~Worker() override
    {
        // A running operation is told to stop first. The session goes before the controller
        // because it works on a reference to it.
        ctrl->setStop();
        session.reset();
        ctrl.reset();
    }

    void loop();

    // ---- OtaDeviceOwner: the slot's values ----
    int rf_power() const override { return rf.power_dbm; }
    // These getters are how the engine learns the slot's settings: it asks for them instead of
    // being handed them, so a value has to be in place before the operation that uses it starts.
    int rf_freq() const override { return rf.freq_mhz; }
    std::vector<std::uint8_t> rf_addr() const override { return rf.addr; }
    int scan_mode() const override { return current_scan_mode.load(); }
    double scan_timeout() const override { return transfer.scan_timeout; }
    int tran_size() const override { return transfer.tran_size; }
    int pack_wait() const override { return transfer.pack_wait; }
    int once_wait_ms() const override { return transfer.once_wait_ms; }
    OtaProgramControl &pg_ctrl() override { return program; }
    QString getScanModeStr() const override { return QString(); }

    // ---- typed reports, on the operation thread ----
    void operationStarted(OtaOperation operation) override
    {
        if (listener)
            listener->operationStarted(operation);
    }
    void deviceFound(const OtaDeviceFound &found) override
    {
        pass(&OtaEventListener::deviceFound, &AttemptRecording::deviceFound, found);
    }
    // Start and end of a stage are both sent as Kind::Stage; `started` is filled here and `ended`
    // in stageFinished(), which tells them apart. The start goes to the log alone, as no recording
    // method is passed along.
    void stageStarted(const OtaStageStart &start) override
    {
        pass(&OtaEventListener::stageStarted, start);
        StationEvent e = event(StationEvent::Kind::Stage);
        e.stage = start.stage;
        e.started = start;
        slot.sink(e);
    }
    void resendPass(const OtaResendPass &resend) override
    {
        pass(&OtaEventListener::resendPass, &AttemptRecording::resendPass, resend);
        StationEvent e = event(StationEvent::Kind::Resend);
        e.stage = OtaStage::CheckResend;
        e.resend = resend;
        slot.sink(e);
    }
    void stageFinished(const OtaStageEnd &end) override
    {
        pass(&OtaEventListener::stageFinished, &AttemptRecording::stageFinished, end);
        StationEvent e = event(StationEvent::Kind::Stage);
        e.stage = end.stage;
        e.result = end.result;
        e.reason = end.reason;
        e.devices = end.devices;
        e.ended = end;
        slot.sink(e);
    }
    // Every report reaches the log, but the station gets one event for each change of the whole
    // percentage in the transfer stage. With 200000 bytes in total, 2000 sent gives 1 and 3000
    // gives 1 again, which is dropped. That keeps the station's queue short when many slots
    // transfer at once.
    void progress(const OtaProgress &p) override
    {
        pass(&OtaEventListener::progress, p);
        // Also keeps the division below from a total of zero.
        if (p.stage != OtaStage::Transfer || p.bytes_total <= 0)
            return;
        const int percent = int(std::min<long long>(100, p.bytes_sent * 100 / p.bytes_total));
        if (percent == last_percent)
            return;
        last_percent = percent;
        StationEvent e = event(StationEvent::Kind::Progress);
        e.stage = OtaStage::Transfer;
        e.percent = percent;
        e.bytes_sent = p.bytes_sent;
        e.bytes_total = p.bytes_total;
        slot.sink(e);
    }
    void operationFinished(const OtaOperationEnd &end) override
    {
        // The log and the recording get the end before op_end is set: once it is, the worker may
        // go on to finish the recording and start the next operation.
        pass(&OtaEventListener::operationFinished, &AttemptRecording::operationEnded, end);
        std::lock_guard<std::mutex> lock(slot.wake_mutex);
        op_end = end;
        slot.wake.notify_all();
    }

    // ---- OtaLogSink: a station keeps no operator's log ----
    void setDisplay(const OtaLogLine &) override {}
    void resetTime(bool, bool) override {}

private:
    // What findUnit() came back with. Nothing is a finished pass without the expected devices and
    // counts as a failed unit; Refused means that several devices answered where one was wanted
    // and counts apart; AllUnitsGiven ends the slot without any failure.
    enum class Found { Unit, Nothing, Refused, Lost, Stopped, AllUnitsGiven };

    // Hands an engine report to the slot's log and to its recording (where
    // the recording takes that report), on the operation thread.
    template <typename Report>
    void pass(void (OtaEventListener::*to_log)(const Report &), const Report &report)
    {
        if (listener)
            (listener.get()->*to_log)(report);
    }
    template <typename Report>
    void pass(void (OtaEventListener::*to_log)(const Report &), void (AttemptRecording::*to_record)(const Report &),
              const Report &report)
    {
        pass(to_log, report);
        if (slot.recording)
            (slot.recording->*to_record)(report);
    }

    // The base of every event: slot, port and the state at this moment. A caller that changes the
    // state has to do so before building the event.
    StationEvent event(StationEvent::Kind kind) const
    {
        StationEvent e;
        e.kind = kind;
        e.slot = slot.slot_index;
        e.port = slot.cfg.port;
        e.state = state;
        return e;
    }
    // Setting the current state again sends nothing, so the station hears of changes only.
    void setState(StationSlotState s)
    {
        if (s == state)
            return;
        state = s;
        slot.sink(event(StationEvent::Kind::State));
    }
    bool stopping() const { return slot.stop_requested.load(); }

    // Waits for the running operation's end, passing a stop request on.
    OtaOperationEnd waitEnd();
    static void deliverPostedEvents();
    bool open();
    // The opened dongle's USB serial number and VID:PID, where the system knows them.
    void learnIdentity(const QString &device);
    void waitForDongle();
    Found findUnit(std::vector<std::uint8_t> &devices);
    OtaOperationEnd scanOnce(int mode);
    void upgrade(const std::vector<std::uint8_t> &devices);
    // Counts the unit's end in the slot's results and tells the station.
    void unitEnded(const StationUnitOutcome &outcome);
    // Until none of `unit` answered for the configured number of scan
    // windows; false when the dongle was lost or a stop came first.
    bool waitRemoval(const std::vector<std::uint8_t> &unit);
    void lost();

    StationSlot &slot;
    const StationRf rf;
    const StationTransfer transfer;
    // Not always the slot's configured mode: scans set it to what they need, and upgrade() puts
    // the configured one back. Atomic because the engine reads it through scan_mode() outside the
    // worker's own code.
    std::atomic<int> current_scan_mode;
    LanguageControl language;
    OtaProgramControl program;
    std::unique_ptr<OtaDeviceControl> ctrl;
    std::unique_ptr<OtaSession> session;
    std::shared_ptr<OtaEventListener> listener; // the slot's log, when asked for
    StationSlotState state = StationSlotState::Idle;
    // -1 matches no percentage, so the first report of an upgrade gets through even at 0.
    int last_percent = -1;
    std::optional<OtaOperationEnd> op_end; // guarded by slot.wake_mutex
    // Counts from 1 and includes passes that found no device, so it can run ahead of the units
    // claimed from the budget.
    int unit_number = 0;
};

void StationSlot::Worker::deliverPostedEvents()
{
    // The port moves to each operation's thread and back; Qt posts the
    // move's events to this thread, which runs no event loop: without this
    // they would pile up for the whole shift.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

OtaOperationEnd StationSlot::Worker::waitEnd()
{
    // A stop is passed on once. Without this flag the wait's condition would stay true after a
    // stop, and the loop would spin until the operation ends.
    bool stop_sent = false;
    std::unique_lock<std::mutex> lock(slot.wake_mutex);
    for (;;) {
        slot.wake.wait(lock, [&] { return op_end.has_value() || (stopping() && !stop_sent); });
        if (op_end) {
            // Moved out and cleared under the lock, so the next waitEnd() cannot take this end for
            // its own.
            OtaOperationEnd end = std::move(*op_end);
            op_end.reset();
            lock.unlock();
            deliverPostedEvents();
            return end;
        }
        stop_sent = true;
        // The lock is released around the call because operationFinished() takes the same mutex to
        // report the end that this stop brings about. The loop then still waits for that end: a
        // stop never leaves here with an operation running.
        lock.unlock();
        ctrl->setStop(0);
        lock.lock();
    }
}

bool StationSlot::Worker::open()
{
    // While the slot looks for a lost dongle its state stays Lost; otherwise each attempt would
    // send the station a pair of Opening and Lost events.
    if (state != StationSlotState::Lost)
        setState(StationSlotState::Opening);
    const QStringList names = ctrl->findPortList();
    if (names.isEmpty())
        return false;
    {
        std::lock_guard<std::mutex> lock(slot.wake_mutex);
        // Drops an end left by an earlier operation, which waitEnd() below would take as the
        // result of this opening.
        op_end.reset();
    }
    if (session->openAndConfigure(names.first(), QVariant(slot.cfg.baud)) != OtaOpenResult::Opened)
        return false;
    // Opening the port is not enough: the configuration that follows runs as an operation of its
    // own, and the dongle can vanish during it. The port is then released, so that the next
    // attempt starts from a closed one.
    const OtaOperationEnd end = waitEnd();
    if (end.reason == OtaReason::LinkLost || !ctrl->isPortOpen()) {
        ctrl->releasePort();
        return false;
    }
    if (slot.recording)
        learnIdentity(ctrl->getIndexPortCom(0));
    return true;
}

void StationSlot::Worker::learnIdentity(const QString &device)
{
    // A re-plug may bring another dongle to the same path: asked at each opening.
    const QString real = QFileInfo(device).canonicalFilePath();
    const SerialPortFind::Enumerator system =
        slot.station.enumerator ? slot.station.enumerator : SerialPortFind::Enumerator(&SerialPortFind::systemPorts);
    // Changes a copy of the recording's settings and sets it back at the end, so the other
    // settings survive. The identity is first reset to what the configuration says; if no listed
    // port matches, nothing of the dongle opened before is kept.
    AttemptSettings settings = slot.recording->settings();
    settings.dongle_serial = slot.cfg.serial_number;
    settings.dongle_vid_pid.clear();
    for (const SerialPortInfoEntry &e : system()) {
        // Three ways to match, as the slot may have been given a link: a by-id path that leads to
        // /dev/ttyUSB0 differs from that name as text, but both resolve to the same file. The
        // serial number is compared only when the slot has one, since ports without one would all
        // match an empty string.
        const bool same = e.device_name == device ||
                          (!real.isEmpty() && QFileInfo(e.device_name).canonicalFilePath() == real) ||
                          (!slot.cfg.serial_number.isEmpty() && e.serial_number == slot.cfg.serial_number);
        if (!same)
            continue;
        settings.dongle_serial = e.serial_number;
        settings.dongle_vid_pid = e.vidPid();
        break;
    }
    slot.recording->setSettings(settings);
}

void StationSlot::Worker::waitForDongle()
{
    // No hot-plug notice reaches a worker without an event loop: the slot
    // looks for its port again at a steady pace until it opens or a stop.
    const auto interval = std::chrono::duration<double>(slot.station.reopen_interval_s);
    while (!stopping()) {
        // A missing path is not tried at all. With a serial number the path says nothing, as the
        // dongle may have come back under another name, so open() searches for it.
        if ((!slot.cfg.serial_number.isEmpty() || QFileInfo::exists(slot.cfg.port)) && open()) {
            // Leaves Lost before the event is built, so that Reopened carries the new state; no
            // separate State event is sent for it.
            state = StationSlotState::Opening;
            slot.sink(event(StationEvent::Kind::Reopened));
            return;
        }
        setState(StationSlotState::Lost);
        std::unique_lock<std::mutex> lock(slot.wake_mutex);
        // Wakes early for a stop, so a long interval does not delay the end of the slot.
        slot.wake.wait_for(lock, interval, [&] { return stopping(); });
    }
}

void StationSlot::Worker::lost()
{
    // The handle is released at once: the path can only be opened anew after a re-plug when the
    // old handle is gone. Reopening is left to loop(), which sees the Lost state.
    ctrl->releasePort();
    ++slot.res.lost_count;
    setState(StationSlotState::Lost);
    slot.sink(event(StationEvent::Kind::Lost));
}

OtaOperationEnd StationSlot::Worker::scanOnce(int mode)
{
    // Set before the start, because the engine reads the mode through scan_mode().
    current_scan_mode = mode;
    session->startScan();
    return waitEnd();
}

// Scans until there is a unit to upgrade or a reason to give up, and leaves the answering device
// IDs in `devices`. A continuous slot, or one with a chosen device, goes on after an empty scan; a
// single pass takes the first result.
StationSlot::Worker::Found StationSlot::Worker::findUnit(std::vector<std::uint8_t> &devices)
{
    setState(StationSlotState::Scanning);
    const StationConfig &st = slot.station;
    const bool multi = transfer.scan_mode == 1;
    // Several answers can only be seen by a scan that lasts its whole window.
    const bool whole_window = multi || st.refuse_several;
    // Only a multi-device upgrade waits for a number of devices, and for at least one even when
    // `expect` is 0.
    const std::size_t expected = multi ? std::size_t(std::max(1, st.expect)) : 1;
    for (;;) {
        if (stopping())
            return Found::Stopped;
        // Other slots may have taken the station's last units meanwhile.
        if (st.continuous && slot.budget->exhausted())
            return Found::AllUnitsGiven;
        const OtaOperationEnd end = scanOnce(whole_window ? 1 : 0);
        if (end.result == OtaResult::Stopped || stopping())
            return Found::Stopped;
        if (end.reason == OtaReason::LinkLost)
            return Found::Lost;
        devices = end.devices;
        const bool keep_scanning = st.continuous || st.device.has_value();
        if (devices.empty()) {
            if (keep_scanning)
                continue;
            return Found::Nothing;
        }
        // The chosen device has to be among the answers; others alone are passed over and the scan
        // is repeated. slotTransfer() has forced single-device mode in this case, so the branch
        // below always decides.
        if (st.device) {
            const auto target = std::uint8_t(*st.device);
            const bool present = std::find(devices.begin(), devices.end(), target) != devices.end();
            if (!present)
                continue;
            if (!multi) {
                if (devices.size() > 1 && st.refuse_several)
                    return Found::Refused;
                // The single-device check expects the chosen device first.
                devices = {target};
                return Found::Unit;
            }
        }
        if (!multi) {
            if (devices.size() > 1 && st.refuse_several)
                return Found::Refused;
            // Without refuse_several the device listed first is taken and the others are left
            // alone.
            devices.resize(1);
            return Found::Unit;
        }
        // With 3 expected and 2 found, a continuous slot scans again, while a single pass ends as
        // Nothing, although some devices did answer.
        if (devices.size() >= expected)
            return Found::Unit;
        if (!keep_scanning)
            return Found::Nothing;
    }
}

// Carries out one upgrade and always ends in unitEnded(), also when the session refuses to start
// it; loop() relies on that when it reads the last outcome.
void StationSlot::Worker::upgrade(const std::vector<std::uint8_t> &devices)
{
    setState(StationSlotState::Upgrading);
    last_percent = -1;
    StationUnitOutcome outcome;
    outcome.unit = ++unit_number;
    outcome.devices = devices;
    // A multi-device upgrade has no single ID to report, so the field keeps its initial value
    // there.
    if (transfer.scan_mode == 0 && !devices.empty())
        outcome.device_id = devices.front();
    QElapsedTimer clock;
    clock.start();
    // The scan before may have used mode 1 to see several answers. Left at that, a slot set to a
    // single device would start a multi-device upgrade.
    current_scan_mode = transfer.scan_mode;
    {
        std::lock_guard<std::mutex> lock(slot.wake_mutex);
        op_end.reset();
    }
    // Begun before the upgrade, since the engine's reports feed the recording from the operation's
    // thread as soon as it runs.
    if (slot.recording)
        slot.recording->start(devices);
    const OtaUpgradeCheck check = session->startUpgrade();
    if (check == OtaUpgradeCheck::Allowed) {
        const OtaOperationEnd end = waitEnd();
        outcome.result = end.result;
        outcome.reason = end.reason;
        outcome.stage = end.stage;
        if (slot.recording)
            slot.recording->finish(end);
    } else {
        // No operation was started, so no end will come: waiting for one here would block until
        // the slot is stopped, and longer. The outcome and the recording are filled from the
        // check's answer.
        outcome.result = OtaResult::Failure;
        outcome.reason = check == OtaUpgradeCheck::NoDevice ? OtaReason::NoDevice : OtaReason::ImageInvalid;
        if (slot.recording)
            slot.recording->finish(RecordResult::Failure, AttemptRecording::reasonOf(outcome.reason), QString());
    }
    outcome.duration_s = double(clock.nsecsElapsed()) / 1e9;
    unitEnded(outcome);
}

void StationSlot::Worker::unitEnded(const StationUnitOutcome &outcome)
{
    // A stopped unit counts neither as passed nor as failed, but it is still listed among the
    // outcomes, so these can outnumber the two counts together.
    if (outcome.result == OtaResult::Success)
        ++slot.res.passed;
    else if (outcome.result == OtaResult::Failure)
        ++slot.res.failed;
    slot.res.outcomes.push_back(outcome);
    StationEvent e = event(StationEvent::Kind::UnitFinished);
    e.result = outcome.result;
    e.reason = outcome.reason;
    e.stage = outcome.stage;
    e.outcome = outcome;
    slot.sink(e);
}

// Keeps the slot from upgrading the same unit again while it is still in place.
bool StationSlot::Worker::waitRemoval(const std::vector<std::uint8_t> &unit)
{
    setState(StationSlotState::WaitingRemoval);
    const int windows = std::max(1, slot.station.removal_windows);
    int quiet = 0;
    while (quiet < windows) {
        // No unit is left to give out: the slot need not see this one go.
        if (slot.budget->exhausted())
            return true;
        // A single-device scan ends at the first answer: the unit still there.
        const OtaOperationEnd end = scanOnce(0);
        if (end.result == OtaResult::Stopped || stopping())
            return false;
        // Both failures return false; the caller tells them apart by asking whether a stop was
        // requested, and treats the rest as a lost dongle.
        if (end.reason == OtaReason::LinkLost)
            return false;
        // Another ID answering is the next unit already in place.
        const bool still_there = std::any_of(end.devices.begin(), end.devices.end(), [&](std::uint8_t id) {
            return std::find(unit.begin(), unit.end(), id) != unit.end();
        });
        // The silent windows have to follow each other: with 3 needed, silent, silent, answer
        // leaves 0 and the count starts again. This keeps one missed answer from passing as a
        // removal.
        quiet = still_there ? 0 : quiet + 1;
    }
    return true;
}

// The slot's whole run. Losing the dongle is handled in one place: a branch that notices it calls
// lost() and continues, and the top of the loop waits for the port. The flags for a unit still in
// place outlive that wait.
void StationSlot::Worker::loop()
{
    const StationConfig &st = slot.station;
    bool stop_for_good = false;
    if (!open()) {
        lost();
        // A single pass has no unit to wait for: the slot ends without its dongle.
        if (st.continuous || st.device)
            waitForDongle();
        else
            stop_for_good = true;
    }
    bool must_see_removal = false;
    std::vector<std::uint8_t> present_unit;
    while (!stopping() && !stop_for_good) {
        // Comes before everything that would scan, as there is no open port in this state.
        // waitForDongle() returns either reopened or with a stop requested, which the loop's
        // condition catches.
        if (state == StationSlotState::Lost) {
            waitForDongle();
            continue;
        }
        // After a loss the flag is still set, so the count of silent windows starts over with the
        // reopened dongle.
        if (must_see_removal) {
            if (!waitRemoval(present_unit)) {
                if (!stopping())
                    lost();
                continue;
            }
            must_see_removal = false;
        }
        if (st.continuous && slot.budget->exhausted())
            break;
        std::vector<std::uint8_t> devices;
        const Found found = findUnit(devices);
        if (found == Found::Stopped || found == Found::AllUnitsGiven)
            break;
        if (found == Found::Lost) {
            lost();
            // A single pass without a chosen device ends with the loss. With one chosen the slot
            // keeps waiting for it, as findUnit() does.
            if (!st.continuous && !st.device)
                break;
            continue;
        }
        if (found == Found::Nothing) {
            StationUnitOutcome outcome;
            // Takes a unit number and is counted as failed, but claims nothing from the budget:
            // this happens only outside continuous runs.
            outcome.unit = ++unit_number;
            outcome.result = OtaResult::Failure;
            outcome.reason = OtaReason::NoDevice;
            outcome.stage = OtaStage::Scan;
            if (slot.recording) {
                // A pass that found no device counts as a failed unit, so it is an attempt too.
                slot.recording->start();
                slot.recording->finish(RecordResult::Failure, RecordReason::NoDevice,
                                       QLatin1String(OtaCodes::stageKey(OtaStage::Scan)));
            }
            unitEnded(outcome);
            break;
        }
        // No unit is used up and no failure counted. All the devices that answered are remembered,
        // so a continuous slot resumes once none of them answers any more.
        if (found == Found::Refused) {
            ++slot.res.refused;
            StationEvent e = event(StationEvent::Kind::Refused);
            e.devices = devices;
            slot.sink(e);
            if (!st.continuous)
                break;
            must_see_removal = true;
            present_unit = devices;
            continue;
        }
        // Claimed only when a unit is in place, so an empty slot holds none back from the others.
        // The earlier check is not enough, since another slot may take the last unit during the
        // scan.
        if (st.continuous && !slot.budget->claim())
            break;
        upgrade(devices);
        present_unit = devices;
        const StationUnitOutcome &last = slot.res.outcomes.back();
        // The unit has already been counted by upgrade(). A continuous slot reopens the dongle and
        // then still waits for the removal, because the interrupted unit may be in place.
        if (last.reason == OtaReason::LinkLost) {
            lost();
            if (!st.continuous)
                break;
            must_see_removal = true;
            continue;
        }
        if (!st.continuous || last.result == OtaResult::Stopped)
            break;
        must_see_removal = true;
    }
    // Taken before the state becomes Finished below, which would hide that the slot ended without
    // its dongle.
    slot.res.lost_at_end = state == StationSlotState::Lost;
    slot.res.state = state;
    ctrl->setStop();
    ctrl->releasePort();
    state = StationSlotState::Finished;
    slot.sink(event(StationEvent::Kind::State));
}

// `config` is moved from at once, so the derived settings are built from `cfg`. They are fixed
// here: one slot object keeps the same settings for its whole run.
StationSlot::StationSlot(int index, StationSlotConfig config, const StationConfig &station_,
                         std::shared_ptr<const OtaProgram> image_, std::shared_ptr<StationUnitBudget> budget_,
                         Sink sink_)
    : slot_index(index),
      cfg(std::move(config)),
      station(station_),
      settings(slotTransfer(cfg, station_)),
      rf_cfg(slotRf(cfg, station_.rf)),
      image(std::move(image_)),
      budget(std::move(budget_)),
      sink(std::move(sink_))
{
    res.slot = slot_index;
    res.port = cfg.port;
}

StationSlot::~StationSlot()
{
    // The stop has to come first: a continuous slot without a unit limit does not end by itself,
    // and join() would wait for it without end.
    stop();
    join();
}

void StationSlot::start()
{
    // One object runs once. join() does not clear the worker, so a call after the end does nothing
    // either.
    if (worker)
        return;
    done = false;
    worker.reset(QThread::create([this] { run(); }));
    worker->start();
}

void StationSlot::run()
{
    {
        // The inner block ends the Worker, and with it the controller and session, on this thread
        // and before `done` is set.
        Worker w(*this);
        w.loop();
    }
    done.store(true, std::memory_order_release);
}

void StationSlot::stop()
{
    // The flag is set under the mutex although it is atomic: otherwise it could change between a
    // waiter's check and its sleep, and the wake-up would be missed. The call only asks; join()
    // waits for the end.
    std::lock_guard<std::mutex> lock(wake_mutex);
    stop_requested = true;
    wake.notify_all();
}

void StationSlot::join()
{
    if (!worker)
        return;
    worker->wait();
    // QThread::wait synchronises through Qt's own futexes; this acquire makes
    // everything the worker did visible here for ThreadSanitizer as well.
    [[maybe_unused]] const bool ended = done.load(std::memory_order_acquire);
}
