#include "ota_device_control.h"

#include "float_text.h"
#include "language_control.h"
#include "list_index.h"
#include "ota_program.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr LogColor GREY{100, 100, 100};
constexpr LogColor BLACK{0, 0, 0};
constexpr LogColor RED{200, 0, 0};
constexpr LogColor GREEN{0, 200, 0};
constexpr LogColor STAGE{0, 204, 153};
constexpr LogColor COUNT_BLUE{0, 26, 255};
constexpr int TITLE_SIZE = 16;
constexpr int SECTION_START = OtaLogLine::END_USED_TIME_RESET | OtaLogLine::END_TOTAL_TIME_RESET;
constexpr int STEP_START = OtaLogLine::END_USED_TIME_RESET;
constexpr int BOTH_TIMES = OtaLogLine::END_USED_TIME | OtaLogLine::END_TOTAL_TIME;
const QString CHECK_SUM_LABEL = QStringLiteral("Check Sum: ");

double seconds(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The bytes of an image slice without copying them.
QByteArray slice(const QByteArray &image, long long offset, int size)
{
    const long long len = std::min<long long>(size, image.size() - offset);
    return QByteArray::fromRawData(image.constData() + offset, static_cast<int>(std::max<long long>(len, 0)));
}

} // namespace

OtaDeviceControl::OtaDeviceControl(OtaDeviceOwner &owner_, OtaLogSink &log_, const LanguageControl &language_,
                                   SerialPortFind::Enumerator enumerator)
    : find(std::move(enumerator)), cmd_ctrl(port_ctrl), owner(owner_), log(log_), language(language_),
      home_thread(QThread::currentThread())
{
}

OtaDeviceControl::~OtaDeviceControl()
{
    endThread();
}

QStringList OtaDeviceControl::findPortList()
{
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

int OtaDeviceControl::openDevice(const QString &name, const QVariant &baud)
{
    // The port is never used by two threads: a running operation ends first.
    endThread();
    {
        std::lock_guard<std::mutex> lock(scan_mutex);
        scan_ids.clear();
    }
    const int index = portNames().indexOf(name);
    if (index < 0)
        return -1;
    SerialPortSettings settings;
    settings.port = getIndexPortCom(index);
    settings.baud = baud;
    port_ctrl.setPort(settings);
    return port_ctrl.open() ? 1 : 0;
}

void OtaDeviceControl::setRfConfig()
{
    startOperation(1, [this] {
        doSetRfConfig();
        return 0;
    });
}

void OtaDeviceControl::startScanDevice()
{
    stop_state = false;
    startOperation(2, [this] {
        doScanStep();
        doStopScanStep();
        return 0;
    });
}

bool OtaDeviceControl::startUpdate()
{
    stop_state = false;
    startOperation(0, [this] { return doUpdate(); });
    return true;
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
    stop_state = true;
    QElapsedTimer clock;
    clock.start();
    while (run_state.load() && seconds(clock) <= timeout_s)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void OtaDeviceControl::startOperation(int mode, std::function<int()> work)
{
    // A second start while busy would share the port between two threads:
    // the earlier operation is stopped and joined first.
    const bool stop_pending = stop_state.load();
    endThread();
    stop_state = stop_pending;
    run_state = true;
    worker_done = false;
    thread.reset(QThread::create([this, mode, work = std::move(work)] {
        // An exception leaving the thread would end the program: it ends the operation as a failure.
        int ret = -1;
        try {
            ret = work();
        } catch (...) {
            ret = -1;
        }
        // Hand the port back before the owner may open or use it again.
        port_ctrl.moveToThread(home_thread);
        run_state = false;
        owner.setOver(mode, ret);
        worker_done.store(true, std::memory_order_release);
    }));
    port_ctrl.moveToThread(thread.get());
    thread->start();
}

void OtaDeviceControl::endThread()
{
    if (!thread)
        return;
    if (thread->isRunning())
        stop_state = true;
    thread->wait();
    // QThread::wait synchronises through Qt's own futexes; this acquire makes
    // everything the worker did visible here for ThreadSanitizer as well.
    [[maybe_unused]] const bool done = worker_done.load(std::memory_order_acquire);
    thread.reset();
}

double OtaDeviceControl::scanRequestTimeout(double scan_timeout)
{
    return std::clamp(scan_timeout / 10.0, SCAN_REQUEST_MIN, SCAN_REQUEST_MAX);
}

bool OtaDeviceControl::setWait(double wait_s)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stop_state.load())
            return false;
        if (seconds(clock) > wait_s)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- configuration and scan ----

void OtaDeviceControl::doSetRfConfig()
{
    logTitle("set_cfg", {0, 0, 255}, SECTION_START);
    const int power = owner.rf_power();
    const int freq = owner.rf_freq();
    const std::vector<std::uint8_t> addr = owner.rf_addr();
    logValue(text("tx_power") + QStringLiteral(": "), QString::number(power), {255, 85, 0}, QStringLiteral(" dbm"));
    logValue(text("freq") + QStringLiteral(": "), QString::number(freq), {0, 85, 255}, QStringLiteral(" MHz"));
    QStringList hex;
    for (std::uint8_t b : addr)
        hex.append(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
    logValue(text("addr") + QStringLiteral("(Hex): "), hex.join(QLatin1Char(' ')), BLACK, QString(), false);
    logResult(cmd_ctrl.setRfParam(power, freq, addr, RF_SET_TIMEOUT));
}

void OtaDeviceControl::doScanStep()
{
    logTitle("open_scan", {51, 179, 204}, SECTION_START);
    logValue(text("scan_mode") + QStringLiteral(": "), owner.getScanModeStr(), BLACK);
    const double timeout = owner.scan_timeout();
    logValue(text("scan_timeout") + QStringLiteral(": "), getFloatText(timeout, 3), {255, 85, 0},
             QStringLiteral(" s"));
    log.resetTime(false, true);

    const double request_timeout = scanRequestTimeout(timeout);
    std::vector<std::uint8_t> ids;
    bool found = false;
    bool first = true;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stop_state.load())
            break;
        const double elapsed = seconds(clock);
        owner.setProgressView(timeout, elapsed);
        if (elapsed > timeout)
            break;
        // Only the first request clears: a reply that came after its request
        // timed out is then read by the next one.
        const auto id = cmd_ctrl.setStartScanDevice(request_timeout, first);
        if (id) {
            found = true;
            const auto device = static_cast<std::uint8_t>(*id);
            if (std::find(ids.begin(), ids.end(), device) == ids.end()) {
                ids.push_back(device);
                logValue(text("dev_id") + QStringLiteral(": "), QString::number(device), GREEN);
            }
            if (owner.scan_mode() == 0) {
                owner.setProgressView(100, 100);
                break;
            }
        }
        first = false;
    }
    if (owner.scan_mode() == 1)
        logValue(text("scan_dev_num") + QStringLiteral(": "), QString::number(ids.size()), {204, 77, 51});
    logResult(found, stop_state.load());
    std::lock_guard<std::mutex> lock(scan_mutex);
    scan_ids = ids;
}

void OtaDeviceControl::doStopScanStep()
{
    logTitle("stop_scan", {204, 51, 102}, STEP_START);
    bool ok = false;
    for (int i = 0; i < STOP_SCAN_TRIES && !ok; ++i)
        ok = cmd_ctrl.setStopScanDevice(STOP_SCAN_TIMEOUT);
    logResult(ok);
}

// ---- upgrade ----

int OtaDeviceControl::doUpdate()
{
    const QByteArray image = owner.pg_ctrl().pg.getDatas(true);
    const int crc = OtaCommand::calcCrc(image);
    const int tran_size = owner.tran_size();
    const int pack_wait = owner.pack_wait();

    bool ok = doSetFwInfo(image, crc, tran_size, pack_wait);
    if (ok && !stop_state.load())
        ok = doUpdateFw(image, tran_size, pack_wait);
    if (ok && !stop_state.load())
        ok = doUpdateFwCheckAndResend(image, tran_size);
    if (ok && !stop_state.load() && owner.scan_mode() == 0)
        ok = doSingleDeviceCheck(crc);
    if (ok && !stop_state.load())
        ok = doUpdateOver();
    if (stop_state.load())
        return 0;
    return ok ? 1 : -1;
}

bool OtaDeviceControl::doSetFwInfo(const QByteArray &image, int crc, int tran_size, int pack_wait)
{
    logTitle("set_fw_info", {0, 204, 153}, SECTION_START);
    const auto info = owner.pg_ctrl().pg.getInfo();
    const long long sector_num = info ? info->sector_num : 0;
    logValue(text("sector_num") + QStringLiteral(": "), QString::number(sector_num), COUNT_BLUE);
    logValue(CHECK_SUM_LABEL, sumText(crc), BLACK);

    // An image the fields cannot describe is refused before anything is sent:
    // the sector count travels in one byte, the packet index in two.
    const char *refusal = nullptr;
    if (!info || image.isEmpty() || info->aligned_size != image.size()) {
        refusal = "pg_file_err";
    } else if (tran_size < MIN_TRAN_SIZE || tran_size > MAX_TRAN_SIZE || pack_wait < 1 || pack_wait > 0xFF
               || sector_num > OtaCommand::MAX_SECTOR_NUM
               || (image.size() + tran_size - 1) / tran_size > MAX_PACKET_NUM) {
        refusal = "fw_too_large";
    }
    if (refusal) {
        OtaLogLine line;
        line.texts = QStringList{text(refusal)};
        line.fg_colors = {RED};
        line.tab_n = 1;
        line.e_lf_n = 1;
        log.setDisplay(line);
        logResult(false, stop_state.load());
        return false;
    }
    const bool ok = cmd_ctrl.setFwInfo(static_cast<int>(sector_num), crc, tran_size, pack_wait, UPGRADE_TIMEOUT);
    logResult(ok, stop_state.load());
    return ok;
}

bool OtaDeviceControl::doUpdateFw(const QByteArray &image, int tran_size, int pack_wait)
{
    log.resetTime(true, true);
    logTitle("start_up", STAGE, STEP_START);
    int index = 0;
    long long offset = 0;
    int since_pause = 0;
    bool ok = false;
    const long long len = image.size();
    while (offset < len) {
        if (stop_state.load())
            break;
        ok = cmd_ctrl.sendUpdatedFw(index, slice(image, offset, tran_size), tran_size, UPGRADE_TIMEOUT);
        if (!ok)
            break;
        offset += tran_size;
        ++index;
        owner.setProgressView(static_cast<double>(len), static_cast<double>(offset));
        if (++since_pause >= pack_wait) {
            setWait(owner.once_wait_ms() / 1000.0);
            since_pause = 0;
        }
    }
    if (ok && since_pause > 0)
        setWait(owner.once_wait_ms() / 1000.0);
    logResult(ok, stop_state.load());
    return ok;
}

bool OtaDeviceControl::doUpdateFwCheckAndResend(const QByteArray &image, int tran_size)
{
    logTitle("up_verify", STAGE, STEP_START);
    owner.setProgressView(100, 0);
    if (!owner.pg_ctrl().pg.getInfo()) {
        logResult(false);
        return false;
    }
    const int n = static_cast<int>((image.size() + tran_size - 1) / tran_size);
    bool ok = false;
    for (int pass = 1; pass <= CHECK_PASSES; ++pass) {
        if (stop_state.load())
            break;
        const auto mask = cmd_ctrl.checkBitMask(n, BIT_MASK_TIMEOUT);
        if (mask && mask->status == 1) {
            owner.setProgressView(n, n);
            ok = true;
            break;
        }
        if (!mask || mask->status >= 0)
            break;
        OtaLogLine line;
        line.texts = QStringList{text("resend"), QStringLiteral(": "), QString::number(pass)};
        line.fg_colors = {LogColor{255, 100, 0}, BLACK, BLACK};
        line.bolds = {false, false, true};
        line.tab_n = 1;
        line.e_lf_n = 1;
        log.setDisplay(line);
        std::size_t resent = 0;
        for (int missing : mask->missing) {
            if (stop_state.load())
                break;
            owner.setProgressView(static_cast<double>(mask->missing.size()), static_cast<double>(resent));
            if (!cmd_ctrl.resendUpdatedFw(missing, slice(image, static_cast<long long>(missing) * tran_size, tran_size),
                                          tran_size, UPGRADE_TIMEOUT))
                break;
            ++resent;
        }
        if (resent < mask->missing.size())
            break;
    }
    logResult(ok, stop_state.load());
    return ok;
}

bool OtaDeviceControl::doSingleDeviceCheck(int crc)
{
    logTitle("single_ck", {255, 160, 0}, STEP_START);
    const std::vector<std::uint8_t> ids = scannedIds();
    const int expected = ids.empty() ? -1 : ids.front();
    logValue(text("dev_id") + QStringLiteral(": "), ids.empty() ? QString() : QString::number(expected), COUNT_BLUE);
    logValue(CHECK_SUM_LABEL, sumText(crc), BLACK);
    bool ok = false;
    const auto answer = cmd_ctrl.verifyUpdated(UPGRADE_TIMEOUT);
    if (answer && answer->values.size() >= 2) {
        const int id = answer->values[0];
        const int device_sum = answer->values[1];
        if (id != expected)
            logMismatch(text("rpt_dev_id") + QStringLiteral(": "), QString::number(id));
        else if (device_sum != crc)
            logMismatch(CHECK_SUM_LABEL, sumText(device_sum));
        else
            ok = true;
    }
    logResult(ok);
    return ok;
}

bool OtaDeviceControl::doUpdateOver()
{
    logTitle("update_over", {138, 138, 46}, STEP_START);
    const bool ok = cmd_ctrl.setUpdatedOver(UPGRADE_TIMEOUT);
    logResult(ok);
    return ok;
}

// ---- log helpers ----

QString OtaDeviceControl::text(const char *key) const
{
    return language.getStr(QString::fromLatin1(key));
}

void OtaDeviceControl::logTitle(const char *key, LogColor color, int end)
{
    OtaLogLine line;
    line.texts = QStringList{text(key)};
    line.sizes = {TITLE_SIZE};
    line.fg_colors = {color};
    line.bolds = {true};
    line.end = end;
    line.e_lf_n = 1;
    log.setDisplay(line);
}

void OtaDeviceControl::logValue(const QString &label, const QString &value, LogColor color, const QString &unit,
                                bool value_bold)
{
    OtaLogLine line;
    line.texts = QStringList{label, value};
    if (!unit.isEmpty())
        line.texts.append(unit);
    line.fg_colors = {GREY, color};
    line.bolds = {false, value_bold};
    line.tab_n = 1;
    line.e_lf_n = 1;
    log.setDisplay(line);
}

void OtaDeviceControl::logMismatch(const QString &label, const QString &value)
{
    OtaLogLine line;
    line.texts = QStringList{label, value, QStringLiteral(" ") + text("verify_err")};
    line.fg_colors = {GREY, BLACK, RED};
    line.bolds = {false, true, false};
    line.tab_n = 1;
    line.e_lf_n = 1;
    log.setDisplay(line);
}

void OtaDeviceControl::logResult(bool ok, bool stop, int tab_n)
{
    OtaLogLine line;
    line.texts = QStringList{text(stop ? "stop" : ok ? "success" : "fail")};
    line.fg_colors = {(ok && !stop) ? GREEN : RED};
    line.bolds = {true};
    line.tab_n = tab_n;
    line.end = BOTH_TIMES;
    line.e_lf_n = 1;
    log.setDisplay(line);
    if (stop)
        return;
    OtaLogLine separator;
    separator.texts = QStringList{QStringLiteral(" ")};
    separator.e_lf_n = 1;
    log.setDisplay(separator);
}

QString OtaDeviceControl::sumText(int sum)
{
    // "0x{:2X}": at least two upper-case digits, filled with a space.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(sum, 2, 16, QLatin1Char(' ')).toUpper();
}
