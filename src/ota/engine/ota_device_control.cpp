/*
 * Runs the dongle's configuration, scan and upgrade on a worker thread and reports their stages to
 * the owner and to the log. startOperation ends the earlier operation, moves the port to a new
 * thread and starts it; the worker goes through its stages, moves the port back and reports the
 * end. The threads share the stop and run flags and the scanned IDs, which scan_mutex guards. An
 * upgrade in scan mode 0 compares the answering device with the first scanned ID, so it needs a
 * successful scan before it.
 */
#include "ota_device_control.h"

#include "caught_exception.h"
#include "list_index.h"
#include "ota_program.h"
#include "virtual_serial_port.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The serial link keeps its own baud limits; the settings schema must agree.
static_assert(SerialPortCtrl::MIN_BAUD == SettingsSchema::MIN_BAUD && SerialPortCtrl::MAX_BAUD == SettingsSchema::MAX_BAUD,
              "the settings schema's baud range differs from the serial link's");

double seconds(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The bytes of an image slice without copying them.
QByteArray slice(const QByteArray &image, long long offset, int size)
{
    // The last slice may be shorter: at size 64, a 1000-byte image leaves 40 bytes at offset 960.
    // The result points into `image`, which must stay alive and unchanged while the slice is in
    // use.
    const long long len = std::min<long long>(size, image.size() - offset);
    return QByteArray::fromRawData(image.constData() + offset, static_cast<int>(std::max<long long>(len, 0)));
}

} // namespace

OtaDeviceControl::OtaDeviceControl(OtaDeviceOwner &owner_, OtaLogSink &log_, const LanguageControl &language,
                                   SerialPortFind::Enumerator enumerator)
    : find(std::move(enumerator)), cmd_ctrl(port_ctrl), owner(owner_), formatter(log_, language),
      home_thread(QThread::currentThread())
{
}

OtaDeviceControl::~OtaDeviceControl()
{
    // The worker uses this object's members, so it has to be joined before they are destroyed.
    endThread();
}

QStringList OtaDeviceControl::findPortList()
{
    // The name and index lookups work on this stored list, so after a new search an index may
    // stand for another port.
    port_list = find.findPortList();
    return portNames();
}

QStringList OtaDeviceControl::portNames() const
{
    QStringList names;
    for (const auto &entry : port_list)
        names.append(std::get<SerialPortFind::ListIndex::name_index>(entry));
    return names;
}

QString OtaDeviceControl::getIndexPortCom(int index) const
{
    const auto i = listIndex(index, port_list.size());
    return i ? std::get<SerialPortFind::ListIndex::com_index>(port_list.at(*i)) : QString();
}

QString OtaDeviceControl::getIndexPortName(int index) const
{
    const auto i = listIndex(index, port_list.size());
    return i ? std::get<SerialPortFind::ListIndex::name_index>(port_list.at(*i)) : QString();
}

void OtaDeviceControl::setVirtualPort(const std::shared_ptr<VirtualSerialPort> &port)
{
    find.setVirtualPort(port);
    port_ctrl.setVirtualPort(port);
}

OtaOpenResult OtaDeviceControl::openDevice(const QString &name, const QVariant &baud)
{
    // The port is never used by two threads: a running operation ends first.
    endThread();
    {
        // The IDs were found through the earlier connection. They are dropped even when opening
        // fails, so a new scan is needed in either case.
        std::lock_guard<std::mutex> lock(scan_mutex);
        scan_ids.clear();
    }
    // The name is looked up in the list of the last search, without searching again. Of equal
    // names the first one counts.
    const int index = portNames().indexOf(name);
    if (index < 0)
        return OtaOpenResult::NoSuchPort;
    SerialPortSettings settings;
    settings.port = getIndexPortCom(index);
    settings.baud = baud;
    port_ctrl.setPort(settings);
    return port_ctrl.open() ? OtaOpenResult::Opened : OtaOpenResult::CannotOpen;
}

bool OtaDeviceControl::isPortOpen() const
{
    // A running operation's thread owns the port; its open state does not
    // change under it, and the owner asks between operations.
    return port_ctrl.isOpen();
}

bool OtaDeviceControl::releasePort()
{
    // Refuses while busy instead of stopping the operation as openDevice does. The thread of a
    // finished operation still has to be joined before the port is closed.
    if (isBusy())
        return false;
    endThread();
    port_ctrl.close();
    return true;
}

void OtaDeviceControl::setRfConfig()
{
    // The stop flag is not reset here, because doSetRfConfig does not read it and a pending stop
    // cannot change its outcome.
    startOperation(OtaOperation::Config, [this] { return doSetRfConfig(); });
}

void OtaDeviceControl::startScanDevice()
{
    // Forgets an earlier stop request, which would otherwise end the scan before its first
    // request.
    stop_state = false;
    startOperation(OtaOperation::Scan, [this] { return doScan(); });
}

void OtaDeviceControl::startUpdate()
{
    stop_state = false;
    startOperation(OtaOperation::Upgrade, [this] { return doUpdate(); });
}

bool OtaDeviceControl::checkHaveScanDevice() const
{
    std::lock_guard<std::mutex> lock(scan_mutex);
    return !scan_ids.empty();
}

std::vector<std::uint8_t> OtaDeviceControl::scannedIds() const
{
    std::lock_guard<std::mutex> lock(scan_mutex);
    return scan_ids;
}

void OtaDeviceControl::setStop(double timeout_s)
{
    // Returns when the work has ended or the time is up, without telling which. The thread is not
    // joined, and the owner's operationFinished may still be running, since run_state is cleared
    // before that call.
    requestStop();
    QElapsedTimer clock;
    clock.start();
    while (run_state.load() && seconds(clock) <= timeout_s)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void OtaDeviceControl::startOperation(OtaOperation op, std::function<OtaOperationEnd()> work)
{
    // A second start while busy would share the port between two threads:
    // the earlier operation is stopped and joined first.
    const bool stop_pending = stop_state.load();
    endThread();
    // endThread may have raised the flag to stop the earlier operation. Putting the old value back
    // keeps that stop from hitting the new operation.
    stop_state = stop_pending;
    // Set before the thread starts, so that a setStop right after the start already waits for this
    // operation.
    run_state = true;
    worker_done = false;
    thread.reset(QThread::create([this, op, work = std::move(work)] {
        owner.operationStarted(op);
        // An exception leaving the thread would end the program: it ends the operation as a failure.
        OtaOperationEnd end;
        try {
            end = work();
        } catch (...) {
            end = OtaOperationEnd{};
            end.result = OtaResult::Failure;
            end.reason = OtaReason::Internal;
            formatter.internalError(caughtExceptionText());
        }
        // Filled in for every operation, also after an exception. The devices are those of the
        // last stored scan, even when this was an upgrade or a configuration.
        end.operation = op;
        end.devices = scannedIds();
        // Hand the port back before the owner may open or use it again.
        port_ctrl.moveToThread(home_thread);
        // Cleared once the port is back and before the report, so the owner finds the operation
        // over when operationFinished is called.
        run_state = false;
        // This call runs on the worker thread. Starting an operation or releasing the port
        // directly from inside it would make the thread wait for itself in endThread.
        owner.operationFinished(end);
        worker_done.store(true, std::memory_order_release);
    }));
    // QThread::create only prepares the thread, so the port can still be moved before the work
    // begins.
    port_ctrl.moveToThread(thread.get());
    thread->start();
}

void OtaDeviceControl::endThread()
{
    if (!thread)
        return;
    // Only a running thread is asked to stop, so joining a finished one leaves the stop flag as it
    // is. The wait below has no limit: a command in progress first runs to its reply or timeout.
    if (thread->isRunning())
        requestStop();
    thread->wait();
    // QThread::wait synchronises through Qt's own futexes; this acquire makes
    // everything the worker did visible here for ThreadSanitizer as well.
    [[maybe_unused]] const bool done = worker_done.load(std::memory_order_acquire);
    thread.reset();
}

double OtaDeviceControl::scanRequestTimeout(double scan_timeout)
{
    // One request gets a tenth of the scan time, so a 5 s scan gives 0.5 s before the limits are
    // applied.
    return std::clamp(scan_timeout / 10.0, SCAN_REQUEST_MIN, SCAN_REQUEST_MAX);
}

bool OtaDeviceControl::setWait(double wait_s)
{
    // A negative time counts as 0, so callers may pass a remainder that has already run out.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(wait_s, 0.0)));
    std::unique_lock<std::mutex> lock(stop_mutex);
    // Gives true when the time passed without a stop and false when a stop is pending. The
    // predicate is tested before sleeping, so an earlier stop ends the pause at once.
    return !stop_wake.wait_for(lock, wait, [this] { return stop_state.load(); });
}

void OtaDeviceControl::requestStop()
{
    {
        // Under the pause's lock: a pause between its look at the flag and
        // its sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(stop_mutex);
        stop_state = true;
    }
    // Notified after the lock is released, so the woken thread can take the mutex straight away.
    stop_wake.notify_all();
}

// ---- reports ----

void OtaDeviceControl::stageStarted(const OtaStageStart &start)
{
    // Stage reports run on the worker thread and reach the log before the owner. Unless an
    // exception breaks off the operation, each started stage is also finished, on early exits too.
    formatter.stageStarted(start);
    owner.stageStarted(start);
}

void OtaDeviceControl::stageFinished(const OtaStageEnd &end)
{
    formatter.stageFinished(end);
    owner.stageFinished(end);
}

void OtaDeviceControl::reportProgress(OtaStage stage, double max_value, double value, long long bytes_sent,
                                      long long bytes_total)
{
    // Scale and value have the unit of the stage: seconds for the scan, bytes for the transfer,
    // packets while resending. Progress goes to the owner only, not to the log.
    OtaProgress p;
    p.stage = stage;
    p.max_value = max_value;
    p.value = value;
    p.bytes_sent = bytes_sent;
    p.bytes_total = bytes_total;
    owner.progress(p);
}

bool OtaDeviceControl::linkLost() const
{
    return !port_ctrl.isOpen() || port_ctrl.linkLost();
}

OtaReason OtaDeviceControl::failReason() const
{
    // The commands do not say why they failed, so the cause is read from the port right
    // afterwards. A reply that came but was not accepted therefore also counts as NoReply.
    return linkLost() ? OtaReason::LinkLost : OtaReason::NoReply;
}

// Ends a stage with the outcome of its step; `with_stop` is for the stages
// whose result line shows a pending stop.
OtaStageEnd OtaDeviceControl::stageEnd(OtaOperation op, OtaStage stage, bool ok, bool with_stop,
                                       OtaReason fail_reason) const
{
    OtaStageEnd end;
    end.operation = op;
    end.stage = stage;
    // A pending stop outweighs `ok`, so even a step that succeeded is shown as Stopped. Stages
    // without `with_stop` show their real outcome.
    if (with_stop && stop_state.load()) {
        end.result = OtaResult::Stopped;
        end.reason = OtaReason::Stopped;
    } else {
        end.result = ok ? OtaResult::Success : OtaResult::Failure;
        end.reason = ok ? OtaReason::None : fail_reason;
    }
    return end;
}

OtaOperationEnd OtaDeviceControl::operationEnd(const OtaStageEnd &last) const
{
    OtaOperationEnd over;
    over.stage = last.stage;
    // The flag decides even when the last stage passed: a stop during the closing command leaves
    // that stage a Success and makes the operation Stopped.
    if (stop_state.load()) {
        over.result = OtaResult::Stopped;
        over.reason = OtaReason::Stopped;
    } else {
        // A stage ends stopped only while a stop is pending: here it passed or failed.
        over.result = last.result == OtaResult::Success ? OtaResult::Success : OtaResult::Failure;
        over.reason = last.reason;
    }
    return over;
}

OtaStageStart OtaDeviceControl::stageStart(OtaOperation op, OtaStage stage)
{
    OtaStageStart start;
    start.operation = op;
    start.stage = stage;
    return start;
}

// ---- configuration and scan ----

OtaOperationEnd OtaDeviceControl::doSetRfConfig()
{
    OtaStageStart start = stageStart(OtaOperation::Config, OtaStage::SetConfig);
    start.power_dbm = owner.rf_power();
    start.freq_mhz = owner.rf_freq();
    start.addr = owner.rf_addr();
    stageStarted(start);
    // The values come from the reported start record, so the log shows exactly what is sent.
    const bool ok = cmd_ctrl.setRfParam(start.power_dbm, start.freq_mhz, start.addr, RF_SET_TIMEOUT);
    const OtaStageEnd end = stageEnd(OtaOperation::Config, OtaStage::SetConfig, ok, false, failReason());
    stageFinished(end);
    // Filled in without operationEnd, which would turn a leftover stop request into the result
    // Stopped.
    OtaOperationEnd over;
    over.result = end.result;
    over.reason = end.reason;
    over.stage = end.stage;
    return over;
}

OtaOperationEnd OtaDeviceControl::doScan()
{
    const OtaStageEnd scan = doScanStep();
    // Runs whatever the scan's outcome, after a stop or a lost link too. Its own result does not
    // count for the operation.
    doStopScanStep();
    return operationEnd(scan);
}

OtaStageEnd OtaDeviceControl::doScanStep()
{
    OtaStageStart start = stageStart(OtaOperation::Scan, OtaStage::Scan);
    start.scan_mode = owner.scan_mode();
    start.scan_mode_text = owner.getScanModeStr();
    start.scan_timeout_s = owner.scan_timeout();
    stageStarted(start);
    const double timeout = start.scan_timeout_s;

    const double request_timeout = scanRequestTimeout(timeout);
    std::vector<std::uint8_t> ids;
    bool found = false;
    bool first = true;
    bool link_lost = false;
    QElapsedTimer clock;
    clock.start();
    // Repeats the start request until a stop, the end of the time, a lost link or, in mode 0, the
    // first device. The time is checked only between requests, so the scan can overrun by about
    // one request.
    for (;;) {
        if (stop_state.load())
            break;
        const double elapsed = seconds(clock);
        reportProgress(OtaStage::Scan, timeout, elapsed);
        if (elapsed > timeout)
            break;
        // Only the first request clears: a reply that came after its request
        // timed out is then read by the next one.
        QElapsedTimer request_clock;
        request_clock.start();
        const auto id = cmd_ctrl.setStartScanDevice(request_timeout, first);
        // No answer only means that no device replied in this time. With the link gone, further
        // requests would be pointless.
        if (!id && linkLost()) {
            link_lost = true;
            break;
        }
        // Only the rest of the request's time is waited: after 0.1 s of 0.5 s, another 0.4 s. A
        // stop cuts the pause short and is seen at the top of the loop.
        if (!id) {
            // A request that failed at once must not turn the loop into a spin.
            setWait(request_timeout - seconds(request_clock));
        }
        if (id) {
            found = true;
            const auto device = static_cast<std::uint8_t>(*id);
            // A device may answer several requests; only its first answer is listed and reported.
            if (std::find(ids.begin(), ids.end(), device) == ids.end()) {
                ids.push_back(device);
                const OtaDeviceFound event{device, static_cast<int>(ids.size())};
                formatter.deviceFound(event);
                owner.deviceFound(event);
            }
            // Mode 0 is content with one device. The bar is set to full, since the elapsed time
            // has not reached its end.
            if (owner.scan_mode() == 0) {
                reportProgress(OtaStage::Scan, 100, 100);
                break;
            }
        }
        first = false;
    }
    // Devices found before the link broke are dropped, so the stage fails with LinkLost instead of
    // passing.
    if (link_lost) {
        ids.clear();
        found = false;
    }
    OtaStageEnd end = stageEnd(OtaOperation::Scan, OtaStage::Scan, found, true,
                               link_lost ? OtaReason::LinkLost : OtaReason::NoDevice);
    end.scan_mode = owner.scan_mode();
    end.devices = ids;
    {
        std::lock_guard<std::mutex> lock(scan_mutex);
        // Replaces the result of the earlier scan, also with an empty list. After a stop the
        // devices found so far are kept. Stored before the report, so the owner can already ask
        // for them there.
        scan_ids = ids;
    }
    stageFinished(end);
    return end;
}

void OtaDeviceControl::doStopScanStep()
{
    stageStarted(stageStart(OtaOperation::Scan, OtaStage::StopScan));
    bool ok = false;
    // The stop flag is not looked at here: the dongle has to be told to end its scan after a stop
    // as well.
    for (int i = 0; i < STOP_SCAN_TRIES && !ok; ++i)
        ok = cmd_ctrl.setStopScanDevice(STOP_SCAN_TIMEOUT);
    stageFinished(stageEnd(OtaOperation::Scan, OtaStage::StopScan, ok, false, failReason()));
}

// ---- upgrade ----

OtaOperationEnd OtaDeviceControl::doUpdate()
{
    // Image and packet size are read once and handed to the stages, so a resent packet is cut at
    // the same place as when it was first sent.
    const QByteArray image = owner.pg_ctrl().pg.getDatas(true);
    const int crc = OtaCommand::calcCrc(image);
    const int tran_size = owner.tran_size();
    const int pack_wait = owner.pack_wait();

    OtaStageEnd last = doSetFwInfo(image, crc, tran_size, pack_wait);
    // After a failed stage no other runs, and `last` still holds it for operationEnd. A stop
    // between two stages leaves `last` successful, and operationEnd then reports Stopped.
    const auto go_on = [&] { return last.result == OtaResult::Success && !stop_state.load(); };
    if (go_on())
        last = doUpdateFw(image, tran_size, pack_wait);
    if (go_on())
        last = doUpdateFwCheckAndResend(image, tran_size);
    // Only mode 0 deals with a single device whose ID and sum can be compared. In other modes the
    // complete bit mask is the last check before the closing command.
    if (go_on() && owner.scan_mode() == 0)
        last = doSingleDeviceCheck(crc);
    if (go_on())
        last = doUpdateOver();

    return operationEnd(last);
}

OtaStageEnd OtaDeviceControl::doSetFwInfo(const QByteArray &image, int crc, int tran_size, int pack_wait)
{
    constexpr OtaStage STAGE = OtaStage::SetFwInfo;
    const auto info = owner.pg_ctrl().pg.getInfo();
    OtaStageStart start = stageStart(OtaOperation::Upgrade, STAGE);
    start.sector_num = info ? info->sector_num : 0;
    start.image_sum = crc;
    stageStarted(start);

    // An image the fields cannot describe is refused before anything is sent:
    // the sector count travels in one byte, the packet index in two.
    std::optional<OtaReason> refusal;
    // The aligned size must equal the image length, so that the announced sectors and the bytes
    // sent describe the same image.
    if (!info || image.isEmpty() || info->aligned_size != image.size()) {
        refusal = OtaReason::ImageInvalid;
    } else if (tran_size < MIN_TRAN_SIZE || tran_size > MAX_TRAN_SIZE || pack_wait < 1 || pack_wait > 0xFF
               || start.sector_num > OtaCommand::MAX_SECTOR_NUM
               || (image.size() + tran_size - 1) / tran_size > MAX_PACKET_NUM) {
        // Settings outside their limits end up here too. Packets are rounded up: 1000 bytes at
        // size 64 give 1063 / 64 = 16. The size limits stand before this division in the condition
        // and are therefore tested first.
        refusal = OtaReason::ImageTooLarge;
    }
    if (refusal) {
        OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, false, true, *refusal);
        // With a stop pending stageEnd sets the reason Stopped; the refusal is put back so that
        // the cause stays visible.
        end.reason = *refusal;
        stageFinished(end);
        return end;
    }
    const bool ok =
        cmd_ctrl.setFwInfo(static_cast<int>(start.sector_num), crc, tran_size, pack_wait, UPGRADE_TIMEOUT);
    const OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, ok, true, failReason());
    stageFinished(end);
    return end;
}

OtaStageEnd OtaDeviceControl::doUpdateFw(const QByteArray &image, int tran_size, int pack_wait)
{
    constexpr OtaStage STAGE = OtaStage::Transfer;
    stageStarted(stageStart(OtaOperation::Upgrade, STAGE));
    int index = 0;
    long long offset = 0;
    int since_pause = 0;
    bool ok = false;
    const long long len = image.size();
    while (offset < len) {
        // Leaving here keeps `ok` from the last packet. stageEnd sees the stop flag and reports
        // Stopped all the same.
        if (stop_state.load())
            break;
        // A short last slice is filled up by the command, so the full packet size is passed every
        // time.
        ok = cmd_ctrl.sendUpdatedFw(index, slice(image, offset, tran_size), tran_size, UPGRADE_TIMEOUT);
        if (!ok)
            break;
        offset += tran_size;
        ++index;
        // The offset grows by whole packets: for 1000 bytes at size 64 it ends at 1024. The byte
        // count is therefore capped at the image length, while the bar's value is not.
        reportProgress(STAGE, static_cast<double>(len), static_cast<double>(offset), std::min(offset, len), len);
        // Pauses after each full group: with 40 packets and a group of 16, after packets 16 and
        // 32. The pause is read anew each time and converted from milliseconds to seconds.
        if (++since_pause >= pack_wait) {
            setWait(owner.once_wait_ms() / 1000.0);
            since_pause = 0;
        }
    }
    // Gives an incomplete last group its pause as well, here the remaining 8 packets, before the
    // bit mask is queried. A count of 0 means that the loop has just paused.
    if (ok && since_pause > 0)
        setWait(owner.once_wait_ms() / 1000.0);
    const OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, ok, true, failReason());
    stageFinished(end);
    return end;
}

OtaStageEnd OtaDeviceControl::doUpdateFwCheckAndResend(const QByteArray &image, int tran_size)
{
    constexpr OtaStage STAGE = OtaStage::CheckResend;
    stageStarted(stageStart(OtaOperation::Upgrade, STAGE));
    reportProgress(STAGE, 100, 0);
    if (!owner.pg_ctrl().pg.getInfo()) {
        const OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, false, false, OtaReason::ImageInvalid);
        stageFinished(end);
        return end;
    }
    // Rounded up as in doSetFwInfo. The number must match the packets sent, since it sets the
    // length of the mask that is read.
    const int n = static_cast<int>((image.size() + tran_size - 1) / tran_size);
    bool ok = false;
    OtaReason reason = OtaReason::NoReply;
    // Each pass asks for the mask and then resends what is missing. Only a mask reported as
    // Complete lets the stage pass, so after the last pass's resends it ends with MissingPackets.
    for (int pass = 1; pass <= CHECK_PASSES; ++pass) {
        if (stop_state.load())
            break;
        const auto mask = cmd_ctrl.checkBitMask(n, BIT_MASK_TIMEOUT);
        if (mask && mask->status == BitMaskStatus::Complete) {
            reportProgress(STAGE, n, n);
            ok = true;
            break;
        }
        // Without a usable mask it is unknown which packets to resend, so the stage ends here.
        if (!mask || mask->status != BitMaskStatus::Missing) {
            reason = failReason();
            break;
        }
        const OtaResendPass resend{pass, mask->missing};
        formatter.resendPass(resend);
        owner.resendPass(resend);
        std::size_t resent = 0;
        for (int missing : mask->missing) {
            if (stop_state.load())
                break;
            reportProgress(STAGE, static_cast<double>(mask->missing.size()), static_cast<double>(resent));
            // The index gives the place in the image: packet 20 at size 64 starts at byte 1280.
            // Widening before the multiplication keeps the product out of int.
            if (!cmd_ctrl.resendUpdatedFw(missing, slice(image, static_cast<long long>(missing) * tran_size, tran_size),
                                          tran_size, UPGRADE_TIMEOUT))
                break;
            ++resent;
        }
        // Fewer resent than missing means that the loop was left early. If a stop was the cause,
        // stageEnd replaces this reason with Stopped.
        if (resent < mask->missing.size()) {
            reason = failReason();
            break;
        }
        reason = OtaReason::MissingPackets;
    }
    const OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, ok, true, reason);
    stageFinished(end);
    return end;
}

OtaStageEnd OtaDeviceControl::doSingleDeviceCheck(int crc)
{
    constexpr OtaStage STAGE = OtaStage::SingleCheck;
    const std::vector<std::uint8_t> ids = scannedIds();
    OtaStageStart start = stageStart(OtaOperation::Upgrade, STAGE);
    if (!ids.empty())
        start.device_id = ids.front();
    start.image_sum = crc;
    stageStarted(start);
    // An answered ID lies between 0 and 255, so -1 matches none: without a scanned device every
    // answer is a mismatch.
    const int expected = ids.empty() ? -1 : ids.front();
    bool ok = false;
    OtaReason reason = OtaReason::NoReply;
    std::optional<int> answered_id;
    std::optional<int> answered_sum;
    const auto answer = cmd_ctrl.verifyUpdated(UPGRADE_TIMEOUT);
    if (answer && answer->values.size() >= 2) {
        const int id = answer->values[0];
        const int device_sum = answer->values[1];
        // The ID is judged before the sum, because the sum of another device says nothing about
        // this one. Only the value that differs is handed on to the report.
        if (id != expected) {
            answered_id = id;
            reason = OtaReason::Mismatch;
        } else if (device_sum != crc) {
            answered_sum = device_sum;
            reason = OtaReason::Mismatch;
        } else {
            ok = true;
        }
    } else {
        reason = failReason();
    }
    OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, ok, false, reason);
    end.answered_id = answered_id;
    end.answered_sum = answered_sum;
    stageFinished(end);
    return end;
}

OtaStageEnd OtaDeviceControl::doUpdateOver()
{
    constexpr OtaStage STAGE = OtaStage::UpdateOver;
    stageStarted(stageStart(OtaOperation::Upgrade, STAGE));
    const bool ok = cmd_ctrl.setUpdatedOver(UPGRADE_TIMEOUT);
    // Shows the command's real outcome even with a stop pending; operationEnd still takes the stop
    // into account.
    const OtaStageEnd end = stageEnd(OtaOperation::Upgrade, STAGE, ok, false, failReason());
    stageFinished(end);
    return end;
}
