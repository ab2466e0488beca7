#include "ota_24g_dlg.h"

#include "app_context.h"
#include "log_text_edit.h"
#include "main_dialog_services.h"
#include "mcheck_box.h"
#include "my_qcombo_box.h"
#include "my_qline_edit.h"
#include "ota_command.h"
#include "ota_device_control.h"
#include "ota_log_formatter.h"
#include "ota_port_error_text.h"
#include "ota_session.h"
#include "records_settings.h"
#include "serial_port_ctrl.h"
#include "simulator_ports.h"
#ifdef VESTREL_SIMULATED_DONGLE
#include "simulated_dongle_port.h"
#endif

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QAbstractItemView>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Rich-text sizes of the panel's messages and results.
constexpr int STATUS_SIZE = 4;
constexpr int MESSAGE_SIZE = 4;

constexpr int MB_OK = 0;
constexpr int MB_YES_NO = 2;
constexpr int ICON_NONE = 0;
constexpr int ICON_WARNING = 2;
constexpr int ICON_CRITICAL = 3;

// A widget-kit control takes the form's control's place; the form's own
// pointer is moved to it (the kit disposes of the plain control).
template <class Kit, class Plain>
Kit *substitute(QWidget *owner, Plain *&form_member, QLayout *layout)
{
    auto *kit = new Kit(owner, form_member, layout);
    form_member = kit;
    return kit;
}

MyQComboBox::ListParams listParams(MyQComboBox::IndexCallback index,
                                   MyQComboBox::DroppedDownCallback dropped_down = {})
{
    MyQComboBox::ListParams p;
    p.droppedDown = std::move(dropped_down);
    p.indexChanged = std::move(index);
    return p;
}

// A decimal value box whose whole numbers go to `handler` as int.
template <class Handler>
MyQComboBox::ValueParams wholeParams(int minimum, int maximum, Handler handler)
{
    MyQComboBox::ValueParams p;
    p.mode = MyQComboBox::DEC_MODE;
    p.minimum = minimum;
    p.maximum = maximum;
    p.callback = [handler](const ComboValue &value, int) {
        if (const qint64 *v = std::get_if<qint64>(&value))
            handler(static_cast<int>(*v));
    };
    return p;
}

// A line edit reports every value through one variant; each handler of
// the panel takes one kind.
template <class T, class Handler>
MyQLineEdit::Params editParams(const QVariant &minimum, const QVariant &maximum, Handler handler)
{
    MyQLineEdit::Params p;
    p.minimum = minimum;
    p.maximum = maximum;
    p.textChanged = [handler](const LineEditValue &value) {
        if (const T *v = std::get_if<T>(&value))
            handler(*v);
    };
    return p;
}

// Keeps a field wide enough for the widest text it takes; the layout would
// squeeze it below that beside long labels.
void fitWidest(QLineEdit *edit, const QStringList &widest)
{
    const QFontMetrics fm(edit->font());
    int text_width = 0;
    for (const QString &each : widest)
        text_width = std::max(text_width, fm.horizontalAdvance(each));
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    // A line edit keeps 2 pixels either side of its text and one for the cursor.
    const QSize contents(text_width + 1 + 2 * 2 + margins.left() + margins.right(), fm.height());
    const int needed = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, edit).width();
    edit->setMinimumWidth(std::max(edit->minimumWidth(), needed));
    edit->setMaximumWidth(std::max(edit->maximumWidth(), needed));
}

} // namespace

Ota24gDlg::Ota24gDlg(QWidget *parent, SerialPortFind::Enumerator enumerator)
    : QDialog(parent)
    , panel_log(log_adapter, gol().language)
    , transfer_status([](const QString &field) {
        if (gol().main_dlg)
            gol().main_dlg->setStatusFieldView(field);
    })
    // Running simulators' terminals are listed beside the system's ports.
    , port_watch(new OtaPortWatch(
          enumerator ? std::move(enumerator) : SimulatorPorts::withAnnounced(&SerialPortFind::systemPorts), this))
{
    setupUi(this);
    reports = new OtaReportAdapter(*progressBar, *resultLabel, gol().language,
                                   [this](OtaOperation op) { operationEnded(op); }, this);
    image_loader = std::make_unique<OtaImageLoader>(
        program_ctrl, *pgPathLEdit, *pgInfoLabel, panel_log,
        [this](const QString &path) { store(&OtaPanelSettings::pg_file_path, OtaPanelSettings::KEY_PG_FILE, path); });
    cfg = OtaPanelSettings::fromStore(gol().face_cfg);
    records = std::make_unique<OtaPanelRecording>(port_watch->enumerator());
    dev_ctrl = std::make_unique<OtaDeviceControl>(*this, log_adapter, gol().language, port_watch->enumerator());
    run_session = std::make_unique<OtaSession>(*dev_ctrl, program_ctrl);
#ifdef VESTREL_SIMULATED_DONGLE
    sim_port = std::make_shared<SimulatedDonglePort>();
    dev_ctrl->setVirtualPort(sim_port);
    port_watch->setVirtualPort(sim_port);
#endif
}

Ota24gDlg::~Ota24gDlg()
{
    // The worker reads the panel's settings and reports to it: it ends first.
    run_session.reset();
    dev_ctrl.reset();
}

void Ota24gDlg::keyPressEvent(QKeyEvent *event)
{
    // A page of the main window: the dialog's Escape (which hides it) and
    // Enter (which presses a button) do not apply.
    QWidget::keyPressEvent(event);
}

QString Ota24gDlg::text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

template <class T>
void Ota24gDlg::store(T OtaPanelSettings::*field, const char *key, const T &value)
{
    {
        std::lock_guard<std::mutex> lock(cfg_mutex);
        if (cfg.*field == value)
            return;
        cfg.*field = value;
    }
    FaceConfigControl::Value json;
    if constexpr (std::is_same_v<T, QString>)
        json = value.toStdString();
    else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
        json = FaceConfigControl::Value(std::vector<int>(value.begin(), value.end()));
    else
        json = value;
    gol().face_cfg.setConfig({{key, json}});
}

// ---- settings read by the worker ----

template <class T>
T Ota24gDlg::read(T OtaPanelSettings::*field) const
{
    std::lock_guard<std::mutex> lock(cfg_mutex);
    return cfg.*field;
}

OtaPanelSettings Ota24gDlg::settings() const
{
    std::lock_guard<std::mutex> lock(cfg_mutex);
    return cfg;
}

int Ota24gDlg::rf_power() const
{
    return read(&OtaPanelSettings::rf_power);
}

int Ota24gDlg::rf_freq() const
{
    return read(&OtaPanelSettings::rf_freq);
}

std::vector<std::uint8_t> Ota24gDlg::rf_addr() const
{
    return read(&OtaPanelSettings::rf_addr);
}

int Ota24gDlg::scan_mode() const
{
    return read(&OtaPanelSettings::scan_mode);
}

double Ota24gDlg::scan_timeout() const
{
    return read(&OtaPanelSettings::scan_timeout);
}

int Ota24gDlg::tran_size() const
{
    return read(&OtaPanelSettings::tran_size);
}

int Ota24gDlg::pack_wait() const
{
    return read(&OtaPanelSettings::pack_wait);
}

int Ota24gDlg::once_wait_ms() const
{
    return read(&OtaPanelSettings::once_wait_ms);
}

OtaProgramControl &Ota24gDlg::pg_ctrl()
{
    return program_ctrl;
}

QString Ota24gDlg::getScanModeStr() const
{
    return text(scan_mode() == OtaPanelSettings::SCAN_MULTI ? "multi_dev" : "single_dev");
}

// ---- host calls ----

void Ota24gDlg::initFaceConfig()
{
    OtaPanelSettings fresh = OtaPanelSettings::fromStore(gol().face_cfg);
    std::lock_guard<std::mutex> lock(cfg_mutex);
    cfg = std::move(fresh);
}

bool Ota24gDlg::loadFaceInfo()
{
    const QString path = read(&OtaPanelSettings::pg_file_path);
    if (program_ctrl.pg.load(gol().folders.absPath(path)))
        return true;
    // No earlier image may stay behind a cleared path.
    program_ctrl.pg.clear();
    store(&OtaPanelSettings::pg_file_path, OtaPanelSettings::KEY_PG_FILE, QString());
    return false;
}

void Ota24gDlg::initFaceView(bool first)
{
    if (first)
        firstInitFaceControl();
    initFaceControlParam(first);
    if (first)
        firstInitAction();
}

QString Ota24gDlg::getConfigName() const
{
    return {};
}

QString Ota24gDlg::getConfigHead() const
{
    return {};
}

void Ota24gDlg::exitBeforeDo()
{
    setCloseDevice(OtaStopBy::Exit);
}

bool Ota24gDlg::exitAllowed()
{
    return confirmStopUpdate();
}

bool Ota24gDlg::confirmStopUpdate()
{
    // Within the first second nothing would be stopped: nothing to ask.
    if (!update_state || !stopGuardPassed())
        return true;
    return askStopUpdate();
}

bool Ota24gDlg::askStopUpdate()
{
    if (!gol().main_dlg)
        return true;
    asking_stop = true;
    const bool yes = gol().main_dlg->askYesNo(
        text("stop_up"), Function::getHtmlStr(text("ask_stop_up"), Function::askColor(), MESSAGE_SIZE, true),
        ICON_WARNING, this);
    asking_stop = false;
    // An upgrade that ended while the question was up withdrew it: nothing is
    // left to stop, and what the operator asked for goes ahead.
    return yes || !update_state;
}

void Ota24gDlg::stageStarted(const OtaStageStart &start)
{
    current_stage = start.stage;
    if (start.stage == OtaStage::SetConfig) {
        std::lock_guard<std::mutex> lock(rf_sent_mutex);
        rf_sent = RfSent{start.power_dbm, start.freq_mhz, start.addr};
    }
    if (start.stage == OtaStage::Transfer)
        transfer_status.startTransfer();
}

void Ota24gDlg::deviceFound(const OtaDeviceFound &found)
{
    records->deviceFound(found);
}

void Ota24gDlg::resendPass(const OtaResendPass &pass)
{
    records->resendPass(pass);
}

void Ota24gDlg::stageFinished(const OtaStageEnd &end)
{
    records->stageFinished(end);
}

void Ota24gDlg::operationFinished(const OtaOperationEnd &end)
{
    // Recorded first: once the panel hears the end, the record is on its way.
    records->operationFinished(end);
    reports->operationFinished(end);
}

void Ota24gDlg::progress(const OtaProgress &report)
{
    reports->progress(report);
    transfer_status.take(report);
}

void Ota24gDlg::logUpgradeSummary()
{
    OtaUpgradeSummary summary;
    summary.result = reports->lastResult().value_or(OtaResult::Stopped);
    if (const std::optional<OtaProgramInfo> info = program_ctrl.pg.getInfo())
        summary.image_size = info->size;
    summary.total_s = start_time.isValid() ? static_cast<double>(start_time.elapsed()) / 1000.0 : 0.0;
    summary.kib_s = transfer_status.kibPerSecond();
    summary.devices = run_session->scannedIds().size();
    panel_log.upgradeSummary(summary);
}

void Ota24gDlg::logUpdateStop(OtaStopBy who)
{
    panel_log.stopRequested(who, current_stage.load());
}

void Ota24gDlg::reportLogWriteFailure(const QString &path, const QString &reason)
{
    if (gol().main_dlg)
        gol().main_dlg->setStatusNoticeView(
            panel_log.logWriteFailedText(path) + QStringLiteral(" (") + reason + QStringLiteral(")"),
            WRITE_ERROR_NOTICE_MS);
    panel_log.logWriteFailed(path, reason);
}

// ---- texts ----

void Ota24gDlg::reflashView()
{
    portSettingGBox->setTitle(text("sr_set"));
    portNumLabel->setText(text("sr_port"));
    baudLabel->setText(text("sr_baud"));
    pgSettingGBox->setTitle(text("pg_set"));
    loadPgButton->setText(text("load_pg"));
    sectorSizeLabel->setText(text("sector_size"));
    resetProgramInfoView();
    rfCfgSettingCBox->setTitle(text("rf_param_set"));
    txPowLabel->setText(text("tx_power") + QStringLiteral("(dbm)"));
    freqLabel->setText(text("freq") + QStringLiteral("(MHz)"));
    addrLabel->setText(text("addr") + QStringLiteral("(Hex)"));
    resetOpenButtonView();
    setConfigButton->setText(text("set_cfg"));
    resetScanButtonView();
    if (kit.scanModeCBox)
        kit.scanModeCBox->resetView({text("single_dev"), text("multi_dev")}, read(&OtaPanelSettings::scan_mode));
    transPackSizeLabel->setText(text("up_tran_size") + QStringLiteral("(Bytes)"));
    packNumWaitLabel->setText(text("once_wait_pack"));
    onceWaitLabel->setText(text("once_wait") + QStringLiteral("(ms)"));
    scanTimeoutLabel->setText(text("scan_timeout") + QStringLiteral("(s)"));
    // The last result stays, in the new language.
    reports->resetResultView();
    resetUpdateButtonView();
    clearLogButton->setText(text("clear_log"));
    logCkBox->setText(text("log_to_file"));
    if (input_notices)
        input_notices->resetTips();
    resetRfSentView();
}

void Ota24gDlg::initInputNotices()
{
    input_notices = new OtaInputNotices(
        [](const QString &notice, int ms) {
            if (gol().main_dlg)
                gol().main_dlg->setStatusNoticeView(notice, ms);
        },
        this);
    const auto range = [](const QString &lo, const QString &hi, const QString &unit) {
        return lo + QStringLiteral(" ~ ") + hi + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
    };
    const auto whole = [range](long long lo, long long hi, const QString &unit) {
        const QString r = range(QString::number(lo), QString::number(hi), unit);
        return [r] { return r; };
    };
    const auto [min_freq, max_freq] = rf_cfg_ctrl.getFreqRange();
    const auto [min_tran, max_tran] = OtaDeviceControl::getTranSizesRange();
    const QStringList powers = rf_cfg_ctrl.getTxPowerItems();
    const QString sectors = range(program_ctrl.pg_sector_items.back(), program_ctrl.pg_sector_items.front(), QString());
    const QString power = range(powers.front(), powers.back(), QStringLiteral("dBm"));
    const QString addr = QString::number(rf_cfg_ctrl.getAddrMaxNum()) + QStringLiteral(" × ") +
                         range(QStringLiteral("00"), QStringLiteral("FF"), QStringLiteral("(Hex)"));
    const QString timeout = range(QString::number(OtaDeviceControl::MIN_SCAN_TIMEOUT),
                                  QString::number(OtaDeviceControl::MAX_SCAN_TIMEOUT), QStringLiteral("s"));
    using Tip = OtaInputNotices::Tip;
    OtaInputNotices &n = *input_notices;
    n.add(kit.baudCBox, kit.baudCBox->lineEdit(), "sr_baud", Tip::Range,
          whole(SerialPortCtrl::MIN_BAUD, SerialPortCtrl::MAX_BAUD, QStringLiteral("bit/s")));
    n.add(kit.sectorSizeCBox, nullptr, "sector_size", Tip::Range, [sectors] { return sectors; });
    n.add(kit.txPowCBox, nullptr, "tx_power", Tip::Range, [power] { return power; });
    n.add(kit.freqCBox, kit.freqCBox->lineEdit(), "freq", Tip::Range, whole(min_freq, max_freq, QStringLiteral("MHz")));
    n.add(kit.addrLEdit, kit.addrLEdit, "addr", Tip::Range, [addr] { return addr; });
    n.add(kit.transPackSizeLEdit, kit.transPackSizeLEdit, "up_tran_size", Tip::Range,
          whole(min_tran, max_tran, QStringLiteral("Bytes")));
    n.add(kit.packNumWaitLEdit, kit.packNumWaitLEdit, "once_wait_pack", Tip::Range, [range] {
        return range(QString::number(OtaDeviceControl::MIN_PACK_WAIT), QString::number(OtaDeviceControl::MAX_PACK_WAIT),
                     text("unit_packets"));
    });
    n.add(kit.onceWaitLEdit, kit.onceWaitLEdit, "once_wait", Tip::Range,
          whole(OtaDeviceControl::MIN_ONCE_WAIT_MS, OtaDeviceControl::MAX_ONCE_WAIT_MS, QStringLiteral("ms")));
    n.add(kit.scanTimeoutLEdit, kit.scanTimeoutLEdit, "scan_timeout", Tip::Range, [timeout] { return timeout; });
    n.add(kit.scanModeCBox, nullptr, "scan_mode", Tip::Text,
          [] { return text("single_dev") + QStringLiteral(" / ") + text("multi_dev"); });
    n.add(kit.logCkBox, nullptr, "log_to_file", Tip::Text, [] { return text("tip_log_file"); });
}

void Ota24gDlg::resetProgramInfoView()
{
    image_loader->resetProgramInfoView();
}

// ---- firmware image ----

bool Ota24gDlg::setLoadProgram(const QString &path, bool load)
{
    return image_loader->setLoadProgram(path, load);
}

void Ota24gDlg::setLoadProgramPath(const QString &path)
{
    image_loader->setLoadProgramPath(path);
}

void Ota24gDlg::loadPgButtonClicked()
{
    image_loader->chooseAndLoad(read(&OtaPanelSettings::pg_file_path), this);
}

// ---- log folder ----

void Ota24gDlg::initLogDir()
{
    QString dir = read(&OtaPanelSettings::log_file_dir);
    // An installed program keeps its logs in the user's state folder.
    if (gol().folders.installed() && dir == QString::fromLatin1(DEFAULT_LOG_DIR)) {
        dir = gol().folders.defaultLogDir();
        store(&OtaPanelSettings::log_file_dir, OtaPanelSettings::KEY_LOG_DIR, dir);
    }
    // The folder is made for a log that goes to files, not before.
    const bool to_file = read(&OtaPanelSettings::log_to_file);
    QString abs = gol().folders.absPath(dir);
    if (abs.isEmpty() || (to_file && !Function::checkAndCreateDir(abs))) {
        const QString fallback = gol().folders.defaultLogDir();
        store(&OtaPanelSettings::log_file_dir, OtaPanelSettings::KEY_LOG_DIR, fallback);
        abs = gol().folders.absPath(fallback);
        if (to_file)
            Function::checkAndCreateDir(abs);
    }
    logOutPathLEdit->setText(abs);
    applyLogOutput();
}

void Ota24gDlg::applyLogOutput()
{
    const OtaPanelSettings s = settings();
    kit.logTextEdit->setOutputFileEnable(s.log_to_file);
    // Setting the folder creates it: only for a log that goes to files.
    if (s.log_to_file)
        kit.logTextEdit->setOutputFileDir(gol().folders.absPath(s.log_file_dir), QString::fromLatin1(LOG_NAME_HEAD));
}

void Ota24gDlg::logCkBoxChecked(bool checked)
{
    store(&OtaPanelSettings::log_to_file, OtaPanelSettings::KEY_LOG_TO_FILE, checked);
    if (checked) {
        askSetLogSaveDir();
        return;
    }
    kit.logTextEdit->setOutputFileEnable(false);
}

void Ota24gDlg::askSetLogSaveDir()
{
    if (!gol().main_dlg) {
        setLogSaveDir(false);
        return;
    }
    MessageCall call;
    call.fn = [panel = QPointer<Ota24gDlg>(this)](bool yes, const QVariantList &) {
        if (panel)
            panel->setLogSaveDir(yes);
    };
    gol().main_dlg->setMessageBoxView(text("set_save_dir"),
                                      Function::getHtmlStr(text("ask_set_save_dir"), Function::askColor(), MESSAGE_SIZE, true),
                                      MB_YES_NO, ICON_NONE, {}, call);
}

void Ota24gDlg::setLogSaveDir(bool yes)
{
    if (yes) {
        const QString stored = read(&OtaPanelSettings::log_file_dir);
        const QString start_dir = stored.isEmpty() ? last_log_dir : gol().folders.absPath(stored);
        const QString dir = gol().fun->getSaveDirName(text("set_save_dir"), start_dir, this);
        if (!dir.isEmpty()) {
            last_log_dir = dir;
            store(&OtaPanelSettings::log_file_dir, OtaPanelSettings::KEY_LOG_DIR, gol().folders.relPath(dir));
            logOutPathLEdit->setText(dir);
        }
    }
    applyLogOutput();
}

void Ota24gDlg::clearLogButtonClicked()
{
    // What is cleared still reaches the log file.
    kit.logTextEdit->setClear(true);
}

// ---- run control ----

void Ota24gDlg::openDevButtonClicked()
{
    if (open_state) {
        if (confirmStopUpdate())
            setCloseDevice(OtaStopBy::CloseLink);
    } else
        setOpenDevice();
}

void Ota24gDlg::setConfigButtonClicked()
{
    if (run_session->isBusy())
        return;
    setButtonEnable(OtaOperation::Config, false);
    if (run_session->configure())
        ++ends_pending;
}

void Ota24gDlg::startScanButtonClicked()
{
    if (scan_state)
        setStopScan();
    else
        setStartScan();
}

void Ota24gDlg::updateButtonClicked()
{
    if (update_state)
        setStopUpdate(OtaStopBy::Button);
    else
        setStartUpdate();
}

void Ota24gDlg::setOpenDevice()
{
    if (open_state || open_after_end)
        return;
    if (ends_pending > 0) {
        // The previous link's operation outlived its close (a stop within the
        // first second is not taken): it is stopped, and the link opens once
        // its end has reached that link's log.
        if (update_state) {
            if (!askStopUpdate())
                return;
            if (update_state)
                logUpdateStop(OtaStopBy::Reopen);
        }
        if (ends_pending > 0) {
            open_after_end = true;
            run_session->stop();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(rf_sent_mutex);
        rf_sent.reset();
    }
    const OtaPanelSettings s = settings();
    // Every opening sends the radio settings at once.
    const OtaOpenResult ret = run_session->openAndConfigure(s.dev_name, s.dev_baud);
    if (ret == OtaOpenResult::Opened) {
        ++ends_pending;
        setDeviceOpen(true);
        return;
    }
    // Why it would not open, and what to do about it, below the described message.
    QString reason;
    if (ret == OtaOpenResult::CannotOpen) {
        const PortOpenError &error = dev_ctrl->lastOpenError();
        const OtaPortErrorText why = describePortError(error, gol().language);
        QStringList lines;
        if (!why.reason.isEmpty())
            lines << why.reason;
        if (!why.hint.isEmpty())
            lines << why.hint;
        reason = lines.join(QLatin1Char('\n'));
        panel_log.openFailed(error.device, why.reason, why.hint);
    }
    if (gol().main_dlg) {
        const char *key = ret == OtaOpenResult::CannotOpen ? "sr_openf" : "sr_no_sel";
        gol().main_dlg->setMessageBoxView(text("open_con"),
                                          Function::getHtmlStr(text(key), Function::failColor(),
                                                               MESSAGE_SIZE, true),
                                          MB_OK, ICON_CRITICAL, reason);
    }
}

void Ota24gDlg::setCloseDevice(OtaStopBy who)
{
    if (!open_state)
        return;
    setStopScan();
    setStopUpdate(who);
    setDeviceOpen(false);
    releasePortWhenIdle();
}

void Ota24gDlg::releasePortWhenIdle()
{
    // Other programs may use the dongle once the panel shows it closed; a
    // worker still running keeps the port until its end reaches setOvered.
    if (!open_state)
        run_session->releaseWhenIdle();
}

void Ota24gDlg::setDeviceOpen(bool state)
{
    open_state = state;
    port_vanish_told = false;
    log_stop_pending = false;
    if (state)
        kit.logTextEdit->startView();
    resetOpenButtonView();
    resetOpenEnable();
    // An operation still running writes its last lines, its stop and its
    // summary to this link's log file; setOvered ends the file.
    if (!state) {
        if (ends_pending > 0)
            log_stop_pending = true;
        else
            kit.logTextEdit->stopView();
    }
    resetRfSentView();
}

void Ota24gDlg::resetProgress()
{
    reports->resetProgress();
}

bool Ota24gDlg::stopGuardPassed() const
{
    return start_time.isValid() && static_cast<double>(start_time.elapsed()) / 1000.0 >= stop_guard_s;
}

void Ota24gDlg::setStartScan()
{
    if (scan_state || run_session->isBusy())
        return;
    setButtonEnable(OtaOperation::Scan, false);
    resetProgress();
    scan_state = true;
    resetScanButtonView();
    resetStatusView();
    if (run_session->startScan())
        ++ends_pending;
    start_time.start();
}

bool Ota24gDlg::stopOperation(bool &state)
{
    if (!state || !stopGuardPassed())
        return false;
    run_session->stop();
    state = false;
    resetStatusView();
    return true;
}

void Ota24gDlg::setStopScan()
{
    if (stopOperation(scan_state))
        resetScanButtonView();
}

void Ota24gDlg::setStartUpdate()
{
    if (update_state || run_session->isBusy())
        return;
    resetProgress();
    const OtaUpgradeCheck check = checkAllowUpdate();
    if (check != OtaUpgradeCheck::Allowed) {
        setUpdateErrorTips(check);
        return;
    }
    if (run_session->imageReloaded()) {
        // The row shows the image that is flashed, not the one loaded earlier.
        resetProgramInfoView();
        image_loader->logImage(OtaImageEvent::Reloaded);
    }
    image_loader->logImage(OtaImageEvent::Upgrading);
    current_stage = OtaStage::SetFwInfo;
    transfer_status.startUpgrade();
    // The last upgrade's result does not belong to this one.
    reports->clearResult();
    update_state = true;
    setButtonEnable(OtaOperation::Upgrade, false);
    resetUpdateButtonView();
    resetStatusView();
    start_time.start();
    records->start(gol().records, attemptSettings(), run_session->scannedIds());
    if (run_session->startCheckedUpgrade())
        ++ends_pending;
    else
        records->cancel();
}

AttemptSettings Ota24gDlg::attemptSettings() const
{
    const OtaPanelSettings s = settings();
    const RecordsSettings who = RecordsSettings::fromStore(gol().face_cfg);
    AttemptSettings a;
    a.front_end = QStringLiteral("gui");
    a.station = who.stationName();
    a.operator_name = who.operator_name.trimmed();
    const int index = dev_ctrl->portNames().indexOf(s.dev_name);
    a.port = index >= 0 ? dev_ctrl->getIndexPortCom(index) : s.dev_name;
    a.rf_power_dbm = s.rf_power;
    a.rf_freq_mhz = s.rf_freq;
    a.rf_addr = rf_addr();
    a.baud = s.dev_baud;
    a.packet_bytes = s.tran_size;
    a.pack_wait = s.pack_wait;
    a.pause_ms = s.once_wait_ms;
    a.sector_bytes = s.pg_sector;
    a.scan_mode = s.scan_mode;
    a.image_name = QFileInfo(s.pg_file_path).fileName();
    if (const std::optional<OtaProgramInfo> info = program_ctrl.pg.getInfo()) {
        a.image_bytes = info->size;
        a.image_sha256 = info->sha256;
    }
    return a;
}

void Ota24gDlg::setStopUpdate(OtaStopBy who)
{
    // The line goes before the stop, so the log reads who stopped, then where it ended.
    if (update_state && stopGuardPassed())
        logUpdateStop(who);
    if (stopOperation(update_state))
        resetUpdateButtonView();
}

OtaUpgradeCheck Ota24gDlg::checkAllowUpdate()
{
    const OtaUpgradeCheck check = run_session->checkUpgrade();
    if (check == OtaUpgradeCheck::ImageGone) {
        setLoadProgramPath(QString());
        resetProgramInfoView();
    }
    return check;
}

void Ota24gDlg::setUpdateErrorTips(OtaUpgradeCheck error)
{
    const char *key = error == OtaUpgradeCheck::NoImage    ? "no_load_pg"
                      : error == OtaUpgradeCheck::NoDevice ? "no_scan_dev"
                                                           : "pg_reload_err";
    if (gol().main_dlg) {
        gol().main_dlg->setMessageBoxView(text("start_up"), Function::getHtmlStr(text(key), Function::failColor(), MESSAGE_SIZE, true),
                                          MB_OK, ICON_CRITICAL, {}, {}, this);
    }
}

void Ota24gDlg::operationEnded(OtaOperation op)
{
    ends_pending = std::max(0, ends_pending - 1);
    if (op == OtaOperation::Upgrade) {
        logUpgradeSummary();
        if (gol().main_dlg)
            gol().main_dlg->setStatusFieldView(QString());
        update_state = false;
        resetUpdateButtonView();
        // The question about stopping it no longer applies.
        if (asking_stop && gol().main_dlg)
            gol().main_dlg->withdrawQuestion();
    } else if (op == OtaOperation::Scan) {
        scan_state = false;
        resetScanButtonView();
    }
    setButtonEnable(op, true);
    // A link closed while the operation ran stays closed for the operator:
    // its run buttons must not come back.
    if (!open_state)
        resetOpenEnable();
    if (log_stop_pending && !open_state && ends_pending == 0) {
        log_stop_pending = false;
        kit.logTextEdit->stopView();
    }
    resetRfSentView();
    releasePortWhenIdle();
    if (open_after_end && ends_pending == 0) {
        open_after_end = false;
        setOpenDevice();
    }
}

bool Ota24gDlg::rfUnsent() const
{
    if (!open_state)
        return false;
    const OtaPanelSettings s = settings();
    std::lock_guard<std::mutex> lock(rf_sent_mutex);
    return rf_sent && (rf_sent->power != s.rf_power || rf_sent->freq != s.rf_freq || rf_sent->addr != s.rf_addr);
}

void Ota24gDlg::resetRfSentView()
{
    // The dongle keeps what it was last sent until Set Configuration sends more.
    const bool unsent = rfUnsent();
    const QString sheet = unsent ? QStringLiteral("color: rgb(255, 100, 0);") : QString();
    if (setConfigButton->styleSheet() != sheet) {
        QFont font = setConfigButton->font();
        font.setBold(unsent);
        setConfigButton->setFont(font);
        setConfigButton->setStyleSheet(sheet);
    }
    setConfigButton->setToolTip(unsent ? text("rf_unsent") : QString());
    resetStatusView();
}

void Ota24gDlg::setButtonEnable(OtaOperation op, bool enable)
{
    std::vector<QWidget *> group;
    switch (op) {
    case OtaOperation::Config:
        group = {rfCfgSettingCBox, startScanButton, updateButton};
        break;
    case OtaOperation::Scan:
        group = {setConfigButton, scanModeCBox, scanTimeoutLEdit, updateButton};
        break;
    case OtaOperation::Upgrade:
        group = {pgSettingGBox,     setConfigButton, onceWaitLEdit, transPackSizeLEdit,
                 startScanButton, scanModeCBox};
        break;
    }
    for (QWidget *w : group)
        w->setEnabled(enable);
}

void Ota24gDlg::resetOpenEnable()
{
    setConfigButton->setEnabled(open_state);
    startScanButton->setEnabled(open_state);
    updateButton->setEnabled(open_state);
    portSettingGBox->setEnabled(!open_state);
}

void Ota24gDlg::resetOpenButtonView()
{
    openDevButton->setText(text(open_state ? "close_con" : "open_con"));
    openDevButton->setIcon(gol().res.getIcon(QString::fromLatin1(open_state ? "close" : "open")));
}

void Ota24gDlg::resetScanButtonView()
{
    startScanButton->setText(text(scan_state ? "scaning" : "open_scan"));
    startScanButton->setIcon(gol().res.getIcon(QString::fromLatin1(scan_state ? "run" : "start")));
}

void Ota24gDlg::resetUpdateButtonView()
{
    updateButton->setText(text(update_state ? "stop_up" : "start_up"));
    updateButton->setIcon(gol().res.getIcon(QString::fromLatin1(update_state ? "run" : "start")));
}

void Ota24gDlg::resetStatusView()
{
    if (!gol().main_dlg)
        return;
    QString status;
    if (open_state) {
        status = scan_state || update_state
                     ? Function::getHtmlStr(text("busy"), Function::askColor(), STATUS_SIZE, true)
                     : Function::getHtmlStr(text("ready"), Function::successColor(), STATUS_SIZE, true);
        if (rfUnsent())
            status += QStringLiteral(" ") + Function::getHtmlStr(text("rf_unsent"), Function::askColor(), STATUS_SIZE, false);
    }
    gol().main_dlg->setStatusView(status);
}

// ---- inputs ----

void Ota24gDlg::firstInitFaceControl()
{
    kit.portNumCBox = substitute<MyQComboBox>(this, portNumCBox, portSettingGBoxLayout);
    kit.portNumCBox->setMode(false, listParams([this](int i) { portNumCBoxIndexChanged(i); },
                                           [this] { portNumCBoxDroppedDown(); }));

    kit.baudCBox = substitute<MyQComboBox>(this, baudCBox, portSettingGBoxLayout);
    kit.baudCBox->setMode(true, wholeParams(SerialPortCtrl::MIN_BAUD, SerialPortCtrl::MAX_BAUD,
                                        [this](int baud) { baudCBoxEditChanged(baud); }));

    kit.sectorSizeCBox = substitute<MyQComboBox>(this, sectorSizeCBox, loadPgLayout);
    kit.sectorSizeCBox->setMode(false, listParams([this](int i) { sectorSizeCBoxIndexChanged(i); }));

    kit.txPowCBox = substitute<MyQComboBox>(this, txPowCBox, rfCfgSettingCBoxLayout);
    auto power = listParams([this](int i) { txPowCBoxIndexChanged(i); });
    power.searchable = true;
    kit.txPowCBox->setMode(false, power);

    const auto [min_freq, max_freq] = rf_cfg_ctrl.getFreqRange();
    kit.freqCBox = substitute<MyQComboBox>(this, freqCBox, rfCfgSettingCBoxLayout);
    kit.freqCBox->setMode(true, wholeParams(min_freq, max_freq, [this](int f) { freqCBoxEditChanged(f); }));
    kit.freqCBox->resetView(rf_cfg_ctrl.getFreqItems());

    kit.addrLEdit = substitute<MyQLineEdit>(this, addrLEdit, rfCfgSettingCBoxLayout);
    auto addr = editParams<QList<qint64>>(0, 0xFF, [this](const QList<qint64> &v) {
        addrLEditEditChanged(std::vector<std::uint8_t>(v.begin(), v.end()));
    });
    addr.maxNum = rf_cfg_ctrl.getAddrMaxNum();
    kit.addrLEdit->setEditMode(MyQLineEdit::HEXS_MODE, addr);

    const auto [min_tran, max_tran] = OtaDeviceControl::getTranSizesRange();
    kit.transPackSizeLEdit = substitute<MyQLineEdit>(this, transPackSizeLEdit, ctrlGBoxLayout);
    kit.transPackSizeLEdit->setEditMode(MyQLineEdit::DEC_MODE, editParams<qint64>(min_tran, max_tran, [this](qint64 v) {
                                        transPackSizeCBoxEditChanged(static_cast<int>(v));
                                    }));

    kit.packNumWaitLEdit = substitute<MyQLineEdit>(this, packNumWaitLEdit, ctrlGBoxLayout);
    kit.packNumWaitLEdit->setEditMode(MyQLineEdit::DEC_MODE,
                                  editParams<qint64>(OtaDeviceControl::MIN_PACK_WAIT, OtaDeviceControl::MAX_PACK_WAIT,
                                                     [this](qint64 v) { packNumWaitLEditChanged(static_cast<int>(v)); }));

    kit.scanModeCBox = substitute<MyQComboBox>(this, scanModeCBox, ctrlGBoxLayout);
    kit.scanModeCBox->setMode(false, listParams([this](int i) { scanModeCBoxCBoxIndexChanged(i); }));

    kit.onceWaitLEdit = substitute<MyQLineEdit>(this, onceWaitLEdit, ctrlGBoxLayout);
    kit.onceWaitLEdit->setEditMode(MyQLineEdit::DEC_MODE,
                               editParams<qint64>(OtaDeviceControl::MIN_ONCE_WAIT_MS, OtaDeviceControl::MAX_ONCE_WAIT_MS,
                                                  [this](qint64 v) { onceSectorWaitLEditChanged(static_cast<int>(v)); }));

    kit.scanTimeoutLEdit = substitute<MyQLineEdit>(this, scanTimeoutLEdit, ctrlGBoxLayout);
    auto timeout = editParams<double>(OtaDeviceControl::MIN_SCAN_TIMEOUT, OtaDeviceControl::MAX_SCAN_TIMEOUT,
                                      [this](double v) { scanTimeoutLEditChanged(v); });
    timeout.decimals = OtaDeviceControl::SCAN_TIMEOUT_DECIMALS;
    kit.scanTimeoutLEdit->setEditMode(MyQLineEdit::FLOAT_MODE, timeout);

    const auto whole = [](long long value) { return QString::number(value); };
    fitWidest(kit.transPackSizeLEdit, {whole(max_tran)});
    fitWidest(kit.packNumWaitLEdit, {whole(OtaDeviceControl::MAX_PACK_WAIT)});
    fitWidest(kit.onceWaitLEdit, {whole(OtaDeviceControl::MAX_ONCE_WAIT_MS)});
    // The longest time-out has all its decimals: 999.999 for up to 1000 s.
    const double finest = std::pow(10.0, -OtaDeviceControl::SCAN_TIMEOUT_DECIMALS);
    fitWidest(kit.scanTimeoutLEdit, {Function::getFloatText(OtaDeviceControl::MAX_SCAN_TIMEOUT - finest,
                                                        OtaDeviceControl::SCAN_TIMEOUT_DECIMALS)});

    kit.logCkBox = substitute<MCheckBox>(this, logCkBox, logParamGBoxLayout);
    kit.logCkBox->setCheckCallback([this](bool checked) { logCkBoxChecked(checked); });

    initInputNotices();

    kit.logTextEdit = substitute<LogTextEdit>(this, logTextEdit, otaWidgetLayout);
    log_adapter.setView(kit.logTextEdit);
    connect(kit.logTextEdit, &LogTextEdit::fileWriteFailed, this, &Ota24gDlg::reportLogWriteFailure);
}

void Ota24gDlg::firstInitAction()
{
    connect(clearLogButton, &QPushButton::clicked, this, &Ota24gDlg::clearLogButtonClicked);
    connect(loadPgButton, &QPushButton::clicked, this, &Ota24gDlg::loadPgButtonClicked);
    connect(openDevButton, &QPushButton::clicked, this, &Ota24gDlg::openDevButtonClicked);
    connect(setConfigButton, &QPushButton::clicked, this, &Ota24gDlg::setConfigButtonClicked);
    connect(startScanButton, &QPushButton::clicked, this, &Ota24gDlg::startScanButtonClicked);
    connect(updateButton, &QPushButton::clicked, this, &Ota24gDlg::updateButtonClicked);
    connect(port_watch, &OtaPortWatch::tick, this, &Ota24gDlg::refreshPorts);
    port_watch->start();
}

void Ota24gDlg::initFaceControlParam(bool first)
{
    const OtaPanelSettings s = settings();
    findDevice();
    // A rate outside the list shows "Customize" selected with the number typed in.
    kit.baudCBox->resetView(SerialPortCtrl::baud_str_list, SerialPortCtrl::getBaudIndex(s.dev_baud));
    kit.baudCBox->setEditDecValue(s.dev_baud);
    setLoadProgram(s.pg_file_path, first);
    resetProgramInfoView();
    kit.sectorSizeCBox->resetView(program_ctrl.pg_sector_items, program_ctrl.getSectorIndex(s.pg_sector));
    program_ctrl.pg.setSector(s.pg_sector);
    kit.txPowCBox->resetView(rf_cfg_ctrl.getTxPowerItems(), rf_cfg_ctrl.getTxPowerIndex(s.rf_power));
    kit.freqCBox->setEditDecValue(s.rf_freq);
    kit.addrLEdit->setHexValues(QList<qint64>(s.rf_addr.begin(), s.rf_addr.end()), 2);
    kit.transPackSizeLEdit->setDecValue(s.tran_size);
    kit.packNumWaitLEdit->setDecValue(s.pack_wait);
    kit.onceWaitLEdit->setDecValue(s.once_wait_ms);
    kit.scanTimeoutLEdit->setFloatValue(s.scan_timeout);
    resetOpenEnable();
    kit.logCkBox->setCheck(s.log_to_file);
    initLogDir();
}

void Ota24gDlg::findDevice()
{
    const QStringList names = dev_ctrl->findPortList();
    const QString current = read(&OtaPanelSettings::dev_name);
    const int found = names.lastIndexOf(current);
    int index = found;
    if (found < 0 && !names.isEmpty()) {
        index = 0;
        store(&OtaPanelSettings::dev_name, OtaPanelSettings::KEY_DEV_NAME, names.front());
    }
    kit.portNumCBox->resetView(names, index);
    for (int i = 0; i < names.size(); ++i)
        kit.portNumCBox->setItemData(i, port_watch->tip(names.at(i)), Qt::ToolTipRole);
    kit.portNumCBox->setToolTip(index >= 0 ? port_watch->tip(names.at(index)) : QString());
}

void Ota24gDlg::refreshPorts()
{
    if (!kit.portNumCBox)
        return;
    const QStringList names = port_watch->names();
    if (open_state) {
        // The connection's port went away: said once, at once.
        const QString current = read(&OtaPanelSettings::dev_name);
        if (!names.contains(current) && !port_vanish_told) {
            port_vanish_told = true;
            panel_log.portVanished(current);
        }
        return;
    }
    // The operator's open list and a running operation are left alone.
    if (run_session->isBusy() || kit.portNumCBox->view()->isVisible())
        return;
    QStringList shown;
    for (int i = 0; i < kit.portNumCBox->count(); ++i)
        shown << kit.portNumCBox->itemText(i);
    if (shown != names)
        findDevice();
}

void Ota24gDlg::portNumCBoxDroppedDown()
{
    findDevice();
}

void Ota24gDlg::portNumCBoxIndexChanged(int index)
{
    store(&OtaPanelSettings::dev_name, OtaPanelSettings::KEY_DEV_NAME, dev_ctrl->getIndexPortName(index));
}

void Ota24gDlg::baudCBoxEditChanged(int baud)
{
    store(&OtaPanelSettings::dev_baud, OtaPanelSettings::KEY_DEV_BAUD, baud);
}

void Ota24gDlg::sectorSizeCBoxIndexChanged(int index)
{
    store(&OtaPanelSettings::pg_sector, OtaPanelSettings::KEY_PG_SECTOR, program_ctrl.getIndexSector(index));
    program_ctrl.pg.setSector(read(&OtaPanelSettings::pg_sector));
    resetProgramInfoView();
}

void Ota24gDlg::txPowCBoxIndexChanged(int index)
{
    store(&OtaPanelSettings::rf_power, OtaPanelSettings::KEY_RF_POW, rf_cfg_ctrl.getIndexTxPower(index));
    resetRfSentView();
}

void Ota24gDlg::freqCBoxEditChanged(int freq)
{
    store(&OtaPanelSettings::rf_freq, OtaPanelSettings::KEY_RF_FREQ, freq);
    resetRfSentView();
}

void Ota24gDlg::addrLEditEditChanged(const std::vector<std::uint8_t> &values)
{
    store(&OtaPanelSettings::rf_addr, OtaPanelSettings::KEY_RF_ADDR,
          OtaPanelSettings::fitAddr(values, rf_cfg_ctrl.getAddrMaxNum()));
    resetRfSentView();
}

void Ota24gDlg::scanModeCBoxCBoxIndexChanged(int index)
{
    if (index == OtaPanelSettings::SCAN_SINGLE || index == OtaPanelSettings::SCAN_MULTI)
        store(&OtaPanelSettings::scan_mode, OtaPanelSettings::KEY_SCAN_MODE, index);
}

void Ota24gDlg::transPackSizeCBoxEditChanged(int size)
{
    store(&OtaPanelSettings::tran_size, OtaPanelSettings::KEY_TRAN_SIZE, size);
}

void Ota24gDlg::packNumWaitLEditChanged(int packets)
{
    store(&OtaPanelSettings::pack_wait, OtaPanelSettings::KEY_PACK_WAIT, packets);
}

void Ota24gDlg::onceSectorWaitLEditChanged(int ms)
{
    store(&OtaPanelSettings::once_wait_ms, OtaPanelSettings::KEY_SECTOR_WAIT, ms);
}

void Ota24gDlg::scanTimeoutLEditChanged(double seconds)
{
    store(&OtaPanelSettings::scan_timeout, OtaPanelSettings::KEY_SCAN_TIMEOUT, seconds);
}
