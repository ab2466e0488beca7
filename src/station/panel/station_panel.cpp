/*
 * Drives several upgrade slots from one panel: a slot is a table row with its own port, radio
 * values and log, while image and transfer settings are shared. An input change goes into the
 * shown setup or the row's config and then to the store as a whole setup. Starting copies that
 * setup into a new Station, whose events come back through onEvent, update the row's fields and
 * are painted by showRow. Table row, position in `rows` and Station slot number are the same
 * index, so rows are added and removed only while nothing runs. The Station must go before the log
 * views its listeners write to.
 */
#include "station_panel.h"

#include "app_context.h"
#include "function.h"
#include "log_text_edit.h"
#include "main_dialog_services.h"
#include "my_qcombo_box.h"
#include "my_qline_edit.h"
#include "ota_log_adapter.h"
#include "ota_log_formatter.h"
#include "ota_panel_settings.h"
#include "ota_port_watch.h"
#include "ota_program.h"
#include "ota_rf_config_control.h"
#include "settings_schema.h"
#include "simulator_ports.h"
#include "station.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int MESSAGE_SIZE = 4;
constexpr int NOTICE_MS = 8000;
constexpr int ADDR_HEX_DIGITS = 2;
constexpr int TOTALS_POINT_SIZE = 13;
// Also used as minutes per hour in elapsedText.
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int SECONDS_PER_HOUR = 3600;
constexpr double BYTES_PER_KIB = 1024.0;

// Looks the key up in the language set at the moment of the call. Nothing updates a text already
// shown, so fixed captions are set in retranslate and composed ones are rebuilt there.
QString text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

// The state's colours: background, text.
struct StateLook
{
    QString text;
    QColor background;
    QColor foreground;
};

// Idle and scanning are light backgrounds and take dark text; the other four are dark and take
// light text.
const QColor IDLE_BG(210, 210, 210);
const QColor SCANNING_BG(255, 204, 0);
const QColor UPGRADING_BG(0, 102, 204);
const QColor PASSED_BG(0, 160, 60);
const QColor FAILED_BG(200, 0, 0);
const QColor LOST_BG(120, 0, 140);
const QColor DARK_TEXT(0, 0, 0);
const QColor LIGHT_TEXT(255, 255, 255);

// Whole kilobytes from 1024 bytes up, by integer division: 4096 gives "4 KB", 512 gives "512
// Bytes". The result is only a label; the exact byte count is kept as the combo entry's data.
QString sectorText(int bytes)
{
    return bytes >= 1024 ? QStringLiteral("%1 KB").arg(bytes / 1024) : QStringLiteral("%1 Bytes").arg(bytes);
}

// Hours grow without a limit, minutes and seconds are padded to two digits. For 3725.9 s the
// fraction is dropped: 3725 / 3600 = 1, 3725 / 60 % 60 = 2, 3725 % 60 = 5, so "1:02:05".
QString elapsedText(double seconds)
{
    const qint64 s = qint64(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / SECONDS_PER_HOUR)
        .arg(s / SECONDS_PER_MINUTE % SECONDS_PER_MINUTE, 2, 10, QLatin1Char('0'))
        .arg(s % SECONDS_PER_MINUTE, 2, 10, QLatin1Char('0'));
}

// Decimal ids in the order given, so {1, 5} gives "1, 5". No ids give an empty text, which leaves
// the table cell blank.
QString idsText(const std::vector<std::uint8_t> &ids)
{
    QStringList list;
    for (const std::uint8_t id : ids)
        list << QString::number(id);
    return list.join(QStringLiteral(", "));
}

// A slot's engine reports as the OTA panel's log shows them, in the slot's
// own log view (and its log file). Called on the slot's worker.
class SlotLog : public OtaEventListener
{
public:
    explicit SlotLog(LogTextEdit *view) : lines(adapter, gol().language) { adapter.setView(view); }

    // The event is const, so the name goes into a copy. A name that is already set is passed on
    // unchanged.
    void stageStarted(const OtaStageStart &start) override
    {
        // The slot's worker names no scan mode; the log names it in the operator's language.
        OtaStageStart named = start;
        if (named.scan_mode_text.isEmpty())
            named.scan_mode_text = text(start.scan_mode == SettingsSchema::SCAN_MULTI ? "multi_dev" : "single_dev");
        lines.stageStarted(named);
    }
    void deviceFound(const OtaDeviceFound &found) override { lines.deviceFound(found); }
    void resendPass(const OtaResendPass &pass) override { lines.resendPass(pass); }
    void stageFinished(const OtaStageEnd &end) override { lines.stageFinished(end); }

private:
    // Must stay declared before `lines`: members are constructed in declaration order and the
    // formatter is given this adapter in the constructor.
    OtaLogAdapter adapter;
    OtaLogFormatter lines;
};

// Carries one value from Qt's JSON type to the store's by way of JSON text. QJsonDocument holds
// only an array or an object at its top, so the value is wrapped in an array and taken out again:
// 5 becomes "[5]", and at(0) is 5.
FaceConfigControl::Value storeValue(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return FaceConfigControl::Value::parse(text.constBegin(), text.constEnd()).at(0);
}

} // namespace

// One slot: its config, its widgets and what its events said last. The callbacks of the widgets
// keep a pointer to the Row, so it lives behind a unique_ptr and its address stays the same when
// `rows` grows or loses another entry.
struct StationPanel::Row
{
    // The slot's current values, as setup() collects them. addRow fills in power, frequency and
    // address where they are unset, so later code may dereference these optionals.
    StationSlotConfig cfg;
    // Index i here belongs to entry i of the port box. The box shows names, and choosePort turns
    // the chosen index into a device with this list.
    QStringList port_devices; // the port list's devices, in list order
    MyQComboBox *port = nullptr;
    MyQComboBox *power = nullptr;
    MyQComboBox *freq = nullptr;
    MyQLineEdit *addr = nullptr;
    QPushButton *run = nullptr;
    LogTextEdit *log = nullptr;
    // The panel's own lines in the slot's log (the unit's summary).
    OtaLogAdapter log_adapter;
    std::unique_ptr<OtaLogFormatter> log_lines;

    // What the slot's events said last.
    StationSlotState state = StationSlotState::Idle;
    // Result of the last unit, empty until one has ended in this run. It is separate from `state`
    // because an idle or finished slot goes on showing how its last unit ended.
    std::optional<OtaResult> last;
    int percent = 0;
    // Average rate since the transfer began. Empty until a progress report allows a calculation,
    // and then no rate is shown.
    std::optional<double> kib_s;
    // Started when a transfer stage starts; invalid before the first one, which the progress code
    // checks.
    QElapsedTimer transfer_clock;
    std::vector<std::uint8_t> devices;
    int passed = 0;
    int failed = 0;
};

// Without an enumerator the system's ports are used, extended by the announced simulator ports.
// The port watch is created here but started in initFaceView, so no tick changes the lists before
// the first setup is shown.
StationPanel::StationPanel(QWidget *parent, SerialPortFind::Enumerator enumerator)
    : QWidget(parent)
    , port_watch(new OtaPortWatch(
          enumerator ? std::move(enumerator) : SimulatorPorts::withAnnounced(&SerialPortFind::systemPorts), this))
{
    setObjectName(QStringLiteral("stationPanel"));
    buildView();
    connect(port_watch, &OtaPortWatch::tick, this, &StationPanel::refreshPorts);
    // Runs from a start until onFinished. It keeps elapsed time and units per hour moving between
    // events and looks for a changed image file.
    totals_timer.setInterval(TOTALS_REFRESH_MS);
    connect(&totals_timer, &QTimer::timeout, this, [this] {
        showTotals();
        checkImageOnDisk();
    });
}

StationPanel::~StationPanel()
{
    // The slots' workers write to the rows' log views: they end first.
    run.reset();
}

// ---- view ----

void StationPanel::buildView()
{
    auto *main_layout = new QVBoxLayout(this);

    image_box = new QGroupBox(this);
    auto *image_layout = new QGridLayout(image_box);
    load_image_button = new QPushButton(image_box);
    load_image_button->setObjectName(QStringLiteral("stLoadImageButton"));
    image_path_edit = new QLineEdit(image_box);
    image_path_edit->setObjectName(QStringLiteral("stImagePathEdit"));
    image_path_edit->setReadOnly(true);
    image_info_label = new QLabel(image_box);
    image_info_label->setObjectName(QStringLiteral("stImageInfoLabel"));
    image_info_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    image_changed_label = new QLabel(image_box);
    image_changed_label->setObjectName(QStringLiteral("stImageChangedLabel"));
    image_changed_label->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0); font-weight: bold;"));
    image_changed_label->hide();
    image_layout->addWidget(load_image_button, 0, 0);
    image_layout->addWidget(image_path_edit, 0, 1);
    image_layout->addWidget(image_info_label, 1, 0, 1, 2);
    image_layout->addWidget(image_changed_label, 2, 0, 1, 2);
    main_layout->addWidget(image_box);

    transfer_box = new QGroupBox(this);
    auto *transfer_layout = new QGridLayout(transfer_box);
    // Places a label and its field as a pair, so a logical column takes two grid columns: column 2
    // puts the label in 4 and the field in 5. The label stays empty until retranslate.
    const auto addField = [&](QLabel *&label, QWidget *field, int row, int column) {
        label = new QLabel(transfer_box);
        transfer_layout->addWidget(label, row, column * 2);
        transfer_layout->addWidget(field, row, column * 2 + 1);
    };
    sector_box = new QComboBox(transfer_box);
    sector_box->setObjectName(QStringLiteral("stSectorBox"));
    // The byte count travels as item data. showSetup finds the entry by it and readSharedInputs
    // reads it back, so the label may change freely.
    for (const int bytes : SettingsSchema::SECTOR_SIZES)
        sector_box->addItem(sectorText(bytes), bytes);
    addField(sector_label, sector_box, 0, 0);
    tran_size_box = new QSpinBox(transfer_box);
    tran_size_box->setObjectName(QStringLiteral("stTranSizeBox"));
    tran_size_box->setRange(SettingsSchema::MIN_TRAN_SIZE, SettingsSchema::MAX_TRAN_SIZE);
    addField(tran_size_label, tran_size_box, 0, 1);
    pack_wait_box = new QSpinBox(transfer_box);
    pack_wait_box->setObjectName(QStringLiteral("stPackWaitBox"));
    pack_wait_box->setRange(SettingsSchema::MIN_PACK_WAIT, SettingsSchema::MAX_PACK_WAIT);
    addField(pack_wait_label, pack_wait_box, 0, 2);
    pause_box = new QSpinBox(transfer_box);
    pause_box->setObjectName(QStringLiteral("stPauseBox"));
    pause_box->setRange(SettingsSchema::MIN_ONCE_WAIT_MS, SettingsSchema::MAX_ONCE_WAIT_MS);
    pause_box->setSuffix(QStringLiteral(" ms"));
    addField(pause_label, pause_box, 1, 0);
    scan_mode_box = new QComboBox(transfer_box);
    scan_mode_box->setObjectName(QStringLiteral("stScanModeBox"));
    // Two entries without text, named in retranslate. The index itself is stored as the scan mode,
    // so their order must match SCAN_SINGLE and SCAN_MULTI.
    scan_mode_box->addItems({QString(), QString()});
    addField(scan_mode_label, scan_mode_box, 1, 1);
    scan_timeout_box = new QDoubleSpinBox(transfer_box);
    scan_timeout_box->setObjectName(QStringLiteral("stScanTimeoutBox"));
    scan_timeout_box->setDecimals(SettingsSchema::SCAN_TIMEOUT_DECIMALS);
    scan_timeout_box->setRange(SettingsSchema::MIN_SCAN_TIMEOUT, SettingsSchema::MAX_SCAN_TIMEOUT);
    scan_timeout_box->setSuffix(QStringLiteral(" s"));
    addField(scan_timeout_label, scan_timeout_box, 1, 2);
    continuous_box = new QCheckBox(transfer_box);
    continuous_box->setObjectName(QStringLiteral("stContinuousBox"));
    transfer_layout->addWidget(continuous_box, 2, 0, 1, 2);
    units_box = new QSpinBox(transfer_box);
    units_box->setObjectName(QStringLiteral("stUnitsBox"));
    units_box->setRange(0, SettingsSchema::MAX_STATION_UNITS);
    addField(units_label, units_box, 2, 1);
    device_box = new QSpinBox(transfer_box);
    device_box->setObjectName(QStringLiteral("stDeviceBox"));
    // One below the lowest device id, to make room for "any device". The box shows that minimum as
    // a special text, and readSharedInputs turns it into an unset device.
    device_box->setRange(SettingsSchema::MIN_DEVICE_ID - 1, SettingsSchema::MAX_DEVICE_ID);
    addField(device_label, device_box, 2, 2);
    refuse_several_box = new QCheckBox(transfer_box);
    refuse_several_box->setObjectName(QStringLiteral("stRefuseSeveralBox"));
    transfer_layout->addWidget(refuse_several_box, 3, 0, 1, 2);
    main_layout->addWidget(transfer_box);

    slots_box = new QGroupBox(this);
    auto *slots_layout = new QVBoxLayout(slots_box);
    table = new QTableWidget(0, COLUMNS, slots_box);
    table->setObjectName(QStringLiteral("stSlotTable"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    // The state takes the room the others leave.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(COL_STATE, QHeaderView::Stretch);
    slots_layout->addWidget(table);
    auto *buttons = new QHBoxLayout();
    add_button = new QPushButton(slots_box);
    add_button->setObjectName(QStringLiteral("stAddSlotButton"));
    remove_button = new QPushButton(slots_box);
    remove_button->setObjectName(QStringLiteral("stRemoveSlotButton"));
    identity_button = new QPushButton(slots_box);
    identity_button->setObjectName(QStringLiteral("stAddIdentityButton"));
    start_all_button = new QPushButton(slots_box);
    start_all_button->setObjectName(QStringLiteral("stStartAllButton"));
    stop_all_button = new QPushButton(slots_box);
    stop_all_button->setObjectName(QStringLiteral("stStopAllButton"));
    buttons->addWidget(add_button);
    buttons->addWidget(remove_button);
    buttons->addWidget(identity_button);
    buttons->addStretch();
    buttons->addWidget(start_all_button);
    buttons->addWidget(stop_all_button);
    slots_layout->addLayout(buttons);
    totals_label = new QLabel(slots_box);
    totals_label->setObjectName(QStringLiteral("stTotalsLabel"));
    QFont totals_font = totals_label->font();
    totals_font.setPointSize(TOTALS_POINT_SIZE);
    totals_font.setBold(true);
    totals_label->setFont(totals_font);
    slots_layout->addWidget(totals_label);

    log_box = new QGroupBox(this);
    auto *log_layout = new QVBoxLayout(log_box);
    logs = new QStackedWidget(log_box);
    logs->setObjectName(QStringLiteral("stLogStack"));
    log_layout->addWidget(logs);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(slots_box);
    split->addWidget(log_box);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    main_layout->addWidget(split, 1);

    // Signals are connected after the ranges and items are set, so building the view does not read
    // half-made inputs into the setup.
    connect(load_image_button, &QPushButton::clicked, this, &StationPanel::loadImageClicked);
    // The sector size also goes into the preview of the image, so its line is computed again after
    // the setting is stored.
    connect(sector_box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        readSharedInputs();
        showImageInfo();
    });
    for (QSpinBox *box : {tran_size_box, pack_wait_box, pause_box, units_box, device_box})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &StationPanel::readSharedInputs);
    connect(scan_mode_box, qOverload<int>(&QComboBox::currentIndexChanged), this, &StationPanel::readSharedInputs);
    connect(scan_timeout_box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &StationPanel::readSharedInputs);
    connect(continuous_box, &QCheckBox::toggled, this, &StationPanel::readSharedInputs);
    connect(refuse_several_box, &QCheckBox::toggled, this, &StationPanel::readSharedInputs);
    // The new row is stored here because addRow by itself stores only when it picks a port for the
    // row.
    connect(add_button, &QPushButton::clicked, this, [this] {
        addRow({});
        storeSetup();
    });
    connect(remove_button, &QPushButton::clicked, this, &StationPanel::removeSelectedRow);
    connect(identity_button, &QPushButton::clicked, this, &StationPanel::addEveryDongleOfIdentity);
    connect(start_all_button, &QPushButton::clicked, this, &StationPanel::startAll);
    connect(stop_all_button, &QPushButton::clicked, this, &StationPanel::stopAll);
    // The log below follows the selected row. The bounds check covers a selection change that
    // leaves no current row.
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = table->currentRow();
        if (row >= 0 && row < slotRows())
            logs->setCurrentWidget(rows[std::size_t(row)]->log);
    });
    setEditable();
}

// Sets the fixed captions, then has the other methods rebuild the texts they compose: row states,
// run buttons, image line and totals. It needs no setup change and stores nothing.
void StationPanel::retranslate()
{
    image_box->setTitle(text("st_image"));
    load_image_button->setText(text("load_pg"));
    image_changed_label->setText(text("st_image_changed"));
    transfer_box->setTitle(text("st_transfer"));
    sector_label->setText(text("sector_size"));
    tran_size_label->setText(text("up_tran_size"));
    pack_wait_label->setText(text("once_wait_pack"));
    pause_label->setText(text("once_wait"));
    scan_mode_label->setText(text("scan_mode"));
    scan_mode_box->setItemText(SettingsSchema::SCAN_SINGLE, text("single_dev"));
    scan_mode_box->setItemText(SettingsSchema::SCAN_MULTI, text("multi_dev"));
    scan_timeout_label->setText(text("scan_timeout"));
    continuous_box->setText(text("st_continuous"));
    units_label->setText(text("st_units"));
    device_label->setText(text("st_device"));
    device_box->setSpecialValueText(text("st_any_device"));
    refuse_several_box->setText(text("st_refuse_several"));
    slots_box->setTitle(text("st_slots"));
    table->setHorizontalHeaderLabels({text("st_slot"), text("sr_port"), text("tx_power"), text("freq"), text("addr"),
                                      text("st_state"), text("st_devices"), text("st_counts"), text("st_run")});
    add_button->setText(text("st_add_slot"));
    remove_button->setText(text("st_remove_slot"));
    identity_button->setText(text("st_add_identity"));
    start_all_button->setText(text("st_start_all"));
    stop_all_button->setText(text("st_stop_all"));
    log_box->setTitle(text("st_log"));
    for (auto &row : rows)
        showRow(*row);
    setEditable();
    showImageInfo();
    showTotals();
}

// ---- host calls ----

void StationPanel::initFaceConfig()
{
    // The store's "station_" keys, read strictly; a bad value keeps the setup shown.
    QJsonObject object;
    {
        const FaceConfigControl::Value &all = gol().face_cfg.face_config_dict();
        FaceConfigControl::Value mine = FaceConfigControl::Value::object();
        for (const auto &item : all.items()) {
            // rfind with position 0 matches only at the start of the key, so this is a prefix
            // test. Other panels' keys are left out and the strict reader does not see them.
            if (item.key().rfind(SettingsSchema::STATION_HEAD, 0) == 0)
                mine[item.key()] = item.value();
        }
        object = QJsonDocument::fromJson(QByteArray::fromStdString(mine.dump())).object();
    }
    const auto read = StationFile::fromObject(object);
    // Parsing is done before the lock is taken, so the lock covers only the hand-over.
    std::lock_guard<std::mutex> lock(setup_mutex);
    // Set for a refused setup too, so that initFaceView reports the error once. `stored` then
    // keeps its earlier value.
    stored_fresh = true;
    if (const auto *why = std::get_if<QString>(&read)) {
        stored_error = *why;
        return;
    }
    stored_error.clear();
    stored = std::get<StationSetup>(read);
}

bool StationPanel::loadFaceInfo()
{
    return true;
}

// Second half of taking over a setup. It shows the setup initFaceConfig kept only if that differs
// from what is on screen, because showSetup rebuilds the rows and with them the logs and last
// results.
void StationPanel::initFaceView(bool first)
{
    QString error;
    std::optional<StationSetup> fresh;
    {
        std::lock_guard<std::mutex> lock(setup_mutex);
        if (stored_fresh) {
            // Taken once: a later call without a new initFaceConfig finds nothing fresh and only
            // refreshes the texts. The values are copied out so that the dialogs, the store and
            // the widgets are used without the lock.
            stored_fresh = false;
            error = stored_error;
            if (error.isEmpty())
                fresh = stored;
        }
    }
    if (!error.isEmpty()) {
        if (gol().main_dlg)
            gol().main_dlg->setStatusNoticeView(text("st_bad_file").arg(error), NOTICE_MS);
        // The store keeps what the panel shows, not the values it refused.
        storeSetup();
    } else if (fresh && (first || StationFile::toObject(*fresh) != StationFile::toObject(setup()))) {
        if (isRunning()) {
            storeSetup(); // a run keeps its setup
        } else {
            shown_setup = *fresh;
            showSetup();
        }
    }
    if (first) {
        port_watch->start();
        // Covers a first call that showed no rows, for example after a refused setup: the inputs
        // still get the values of shown_setup.
        if (rows.empty())
            showSetup();
    }
    retranslate();
}

void StationPanel::reflashView()
{
    retranslate();
    refreshPorts();
}

QString StationPanel::getConfigName() const
{
    return QStringLiteral("_station");
}

// The same prefix by which initFaceConfig picks this panel's keys.
QString StationPanel::getConfigHead() const
{
    return QLatin1String(SettingsSchema::STATION_HEAD);
}

// Ends the run and destroys the Station while the rows and their log views still exist. With no
// run it does nothing, and later calls see isRunning() as false.
void StationPanel::exitBeforeDo()
{
    if (run)
        run->stop();
    run.reset();
}

// Asks only when a slot is in the middle of an upgrade. A run that is scanning or waiting for
// removal does not hold up the exit. Nothing is stopped here; exitBeforeDo does that.
bool StationPanel::exitAllowed()
{
    if (!isRunning() || !anyUpgrading())
        return true;
    return askStopUpgrade();
}

// ---- setup ----

StationSetup StationPanel::setup() const
{
    StationSetup s = shown_setup;
    s.slot_configs.clear();
    for (const auto &row : rows)
        s.slot_configs.push_back(row->cfg);
    return s;
}

bool StationPanel::isRunning() const
{
    return run && run->isRunning();
}

// Puts shown_setup into the inputs and builds the rows anew, old logs included. It must not run
// during a run: the slots' workers write to the log views deleted here.
void StationPanel::showSetup()
{
    // Setting a box emits its change signal. Without this flag the first one would make
    // readSharedInputs copy the boxes not yet set over shown_setup, which `st` refers to, and the
    // remaining new values would be lost. It also holds back the store while addRow picks ports.
    showing = false;
    const StationConfig &st = shown_setup.station;
    // findData gives -1 for a size that is not in the list; the first entry is shown then.
    sector_box->setCurrentIndex(std::max(0, sector_box->findData(st.transfer.sector)));
    tran_size_box->setValue(st.transfer.tran_size);
    pack_wait_box->setValue(st.transfer.pack_wait);
    pause_box->setValue(st.transfer.once_wait_ms);
    scan_mode_box->setCurrentIndex(st.transfer.scan_mode);
    scan_timeout_box->setValue(st.transfer.scan_timeout);
    continuous_box->setChecked(st.continuous);
    units_box->setValue(st.units);
    device_box->setValue(st.device.value_or(device_box->minimum()));
    refuse_several_box->setChecked(st.refuse_several);
    // A log view belongs to the stack, not to its Row, so it is taken out and deleted by hand. The
    // other widgets are cell widgets and go with the table's rows.
    while (!rows.empty()) {
        logs->removeWidget(rows.back()->log);
        delete rows.back()->log;
        rows.pop_back();
    }
    table->setRowCount(0);
    const std::vector<StationSlotConfig> configs = shown_setup.slot_configs;
    for (const StationSlotConfig &c : configs)
        addRow(c);
    showing = true;
    showImageInfo();
}

// One handler for the shared inputs: whichever changed, the whole group is read again and stored.
// The image path is not among them; loadImageClicked sets it.
void StationPanel::readSharedInputs()
{
    if (!showing)
        return;
    StationConfig &st = shown_setup.station;
    st.transfer.sector = sector_box->currentData().toInt();
    st.transfer.tran_size = tran_size_box->value();
    st.transfer.pack_wait = pack_wait_box->value();
    st.transfer.once_wait_ms = pause_box->value();
    st.transfer.scan_mode = scan_mode_box->currentIndex();
    st.transfer.scan_timeout = scan_timeout_box->value();
    st.continuous = continuous_box->isChecked();
    st.units = units_box->value();
    st.device = device_box->value() == device_box->minimum() ? std::nullopt : std::optional<int>(device_box->value());
    st.refuse_several = refuse_several_box->isChecked();
    storeSetup();
}

// Writes the complete setup on a change, not just the changed key. It does nothing while showSetup
// is filling the panel, when setup() would see only part of the rows.
void StationPanel::storeSetup()
{
    if (!showing)
        return;
    const QJsonObject object = StationFile::toObject(setup());
    std::vector<FaceConfigControl::Pair> pairs;
    for (auto it = object.begin(); it != object.end(); ++it)
        pairs.emplace_back(it.key().toStdString(), storeValue(it.value()));
    gol().face_cfg.setConfig(pairs);
}

// ---- slots ----

int StationPanel::rowIndex(const Row &row) const
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].get() == &row)
            return int(i);
    }
    return -1;
}

// Slot logs follow the log settings of the OTA panel. An empty result means no log file, and a
// setting that resolves to no folder falls back to the default one.
QString StationPanel::logDir() const
{
    const OtaPanelSettings s = OtaPanelSettings::fromStore(gol().face_cfg);
    if (!s.log_to_file)
        return QString();
    const QString dir = gol().folders.absPath(s.log_file_dir);
    return dir.isEmpty() ? gol().folders.absPath(gol().folders.defaultLogDir()) : dir;
}

// Builds a slot at the end of the table. The widgets come first, then the row joins `rows`, and
// only then are ports shared out, because fillPortList compares the slots in that list. It also
// runs from showSetup, where storing is held back.
void StationPanel::addRow(const StationSlotConfig &config, const QString &serial_number)
{
    // Static, so the callbacks below can use it without capturing it, long after this call has
    // returned.
    static const OtaRfConfigControl rf_items;
    const StationRf defaults;
    auto made = std::make_unique<Row>();
    Row &row = *made;
    row.cfg = config;
    if (!serial_number.isEmpty())
        row.cfg.serial_number = serial_number;
    // The three values are made definite here; the widget setup below dereferences them.
    row.cfg.power_dbm = config.power_dbm.value_or(defaults.power_dbm);
    row.cfg.freq_mhz = config.freq_mhz.value_or(defaults.freq_mhz);
    row.cfg.addr = config.addr.value_or(defaults.addr);

    const int index = slotRows();
    table->insertRow(index);
    auto *number = new QTableWidgetItem(QString::number(index + 1));
    number->setTextAlignment(Qt::AlignCenter);
    table->setItem(index, COL_SLOT, number);
    for (const int column : {COL_STATE, COL_DEVICES, COL_COUNTS}) {
        auto *item = new QTableWidgetItem();
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(index, column, item);
    }
    QFont big = table->font();
    big.setPointSize(STATE_POINT_SIZE);
    big.setBold(true);
    table->item(index, COL_STATE)->setFont(big);

    // The callbacks capture this pointer rather than the local reference's name. It stays valid
    // after the unique_ptr moves into `rows`, because the Row itself does not move.
    Row *r = &row;
    row.port = new MyQComboBox(table);
    row.port->setObjectName(QStringLiteral("stPortBox"));
    row.port->setMode(false, MyQComboBox::ListParams([this, r] { fillPortList(*r); },
                                                     [this, r](int i) { choosePort(*r, i); }));
    table->setCellWidget(index, COL_PORT, row.port);

    row.power = new MyQComboBox(table);
    row.power->setObjectName(QStringLiteral("stPowerBox"));
    MyQComboBox::ListParams power(nullptr, [this, r](int i) {
        r->cfg.power_dbm = rf_items.getIndexTxPower(i);
        storeSetup();
    });
    power.searchable = true;
    row.power->setMode(false, power);
    row.power->resetView(rf_items.getTxPowerItems(), rf_items.getTxPowerIndex(*row.cfg.power_dbm));
    table->setCellWidget(index, COL_POWER, row.power);

    row.freq = new MyQComboBox(table);
    row.freq->setObjectName(QStringLiteral("stFreqBox"));
    const auto [min_freq, max_freq] = rf_items.getFreqRange();
    row.freq->setMode(true, MyQComboBox::ValueParams(MyQComboBox::DEC_MODE, min_freq, max_freq,
                                                     [this, r](const ComboValue &value, int) {
                                                         // Only a number is taken over; another kind of value
                                                         // leaves the stored frequency as it is.
                                                         if (const qint64 *v = std::get_if<qint64>(&value)) {
                                                             r->cfg.freq_mhz = int(*v);
                                                             storeSetup();
                                                         }
                                                     }));
    row.freq->resetView(rf_items.getFreqItems());
    row.freq->setEditDecValue(*row.cfg.freq_mhz);
    table->setCellWidget(index, COL_FREQ, row.freq);

    row.addr = new MyQLineEdit(table);
    row.addr->setObjectName(QStringLiteral("stAddrEdit"));
    // The limits 0 and 0xFF make the entered values fit the uint8_t they are narrowed to in the
    // callback.
    MyQLineEdit::Params addr(0, 0xFF, [this, r](const LineEditValue &value) {
        if (const auto *v = std::get_if<QList<qint64>>(&value)) {
            // The address is fitted to the fixed byte count before it is stored, since the
            // operator may enter fewer bytes than that.
            r->cfg.addr = OtaPanelSettings::fitAddr(std::vector<std::uint8_t>(v->begin(), v->end()),
                                                    SettingsSchema::RF_ADDR_BYTES);
            storeSetup();
        }
    });
    addr.maxNum = rf_items.getAddrMaxNum();
    row.addr->setEditMode(MyQLineEdit::HEXS_MODE, addr);
    row.addr->setHexValues(QList<qint64>(row.cfg.addr->begin(), row.cfg.addr->end()), ADDR_HEX_DIGITS);
    table->setCellWidget(index, COL_ADDR, row.addr);

    row.run = new QPushButton(table);
    row.run->setObjectName(QStringLiteral("stRunButton"));
    connect(row.run, &QPushButton::clicked, this, [this, r] { runClicked(*r); });
    table->setCellWidget(index, COL_RUN, row.run);

    row.log = new LogTextEdit(logs);
    row.log->setObjectName(QStringLiteral("stSlotLog"));
    row.log_adapter.setView(row.log);
    row.log_lines = std::make_unique<OtaLogFormatter>(row.log_adapter, gol().language);
    const QString dir = logDir();
    row.log->setOutputFileEnable(!dir.isEmpty());
    if (!dir.isEmpty())
        row.log->setOutputFileDir(dir, QLatin1String(LOG_NAME_HEAD) + QString::number(index + 1));
    logs->addWidget(row.log);

    rows.push_back(std::move(made));
    // A new row takes the first port no other slot has.
    fillPortList(row);
    // A configured port is kept even if it is away. With no free port the row stays without one,
    // and prepareRun then refuses to start.
    if (row.cfg.port.isEmpty() && !row.port_devices.isEmpty()) {
        choosePort(row, 0);
        row.port->setCurrentIndex(0);
    }
    // Needed although choosePort refills the others too: a row that came with its port did not go
    // through choosePort, and the other slots must stop offering that port.
    for (auto &other : rows) {
        if (other.get() != r)
            fillPortList(*other);
    }
    showRow(row);
    setEditable();
    // The first row is selected by itself, so the log area and the buttons that act on a selected
    // row have one to work with.
    if (table->currentRow() < 0)
        table->selectRow(index);
}

// Takes out the selected slot; not during a run, because the Station and its listeners address
// slots by number.
void StationPanel::removeSelectedRow()
{
    const int index = table->currentRow();
    if (isRunning() || index < 0 || index >= slotRows())
        return;
    Row &row = *rows[std::size_t(index)];
    logs->removeWidget(row.log);
    delete row.log;
    table->removeRow(index);
    rows.erase(rows.begin() + index);
    // The numbers close up: when slot 2 of 3 goes, slot 3 becomes slot 2, in line with its new
    // index.
    for (int i = 0; i < slotRows(); ++i)
        table->item(i, COL_SLOT)->setText(QString::number(i + 1));
    // The removed slot's port is free again and is offered to the others.
    for (auto &each : rows)
        fillPortList(*each);
    storeSetup();
}

// Takes the USB identity of the selected slot's dongle and adds a slot for every present port with
// the same identity that no slot uses yet. With three equal dongles and one of them selected, two
// rows are added.
void StationPanel::addEveryDongleOfIdentity()
{
    if (isRunning())
        return;
    const int index = std::max(0, table->currentRow());
    const QString device = index < slotRows() ? rows[std::size_t(index)]->cfg.port : QString();
    // The first call returns the enumerator, the second runs it. It gives the entries with USB ids
    // and serial numbers, which the watch's list of port names is not used for here.
    const QList<SerialPortInfoEntry> present = port_watch->enumerator()();
    QString identity;
    for (const SerialPortInfoEntry &p : present) {
        if (!device.isEmpty() && p.device_name == device)
            identity = p.vidPid();
    }
    // Empty when there is no slot, when the slot has no port, when its port is away, or when the
    // port reports no ids.
    if (identity.isEmpty()) {
        if (gol().main_dlg)
            gol().main_dlg->setStatusNoticeView(text("st_no_identity"), NOTICE_MS);
        return;
    }
    for (const SerialPortInfoEntry &p : present) {
        if (p.vidPid().compare(identity, Qt::CaseInsensitive) != 0)
            continue;
        // Checked anew for each port, so rows added earlier in this loop count as well.
        const bool used = std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return r->cfg.port == p.device_name; });
        if (used)
            continue;
        StationSlotConfig c;
        c.port = p.device_name;
        addRow(c, p.serial_number);
    }
    storeSetup();
}

// Offers a slot the present ports that no other slot holds. With ports A, B and C, B held by
// another slot, and this slot set to an absent D, the list is D, A, C.
void StationPanel::fillPortList(Row &row)
{
    QStringList names;
    QStringList devices;
    for (const SerialPortFind::PortEntry &entry : port_watch->ports()) {
        const QString device = std::get<SerialPortFind::COM_IDX>(entry);
        // A port is one slot's.
        const bool taken = std::any_of(rows.begin(), rows.end(), [&](const auto &other) {
            return other.get() != &row && other->cfg.port == device;
        });
        if (taken)
            continue;
        names << std::get<SerialPortFind::NAME_IDX>(entry);
        devices << device;
    }
    // The slot keeps a port that is away; it is opened again when it returns.
    if (!row.cfg.port.isEmpty() && !devices.contains(row.cfg.port)) {
        names.prepend(row.cfg.port);
        devices.prepend(row.cfg.port);
    }
    // The port watch ticks again and again; an unchanged list is left alone so the box is not
    // reset each time.
    if (devices == row.port_devices && row.port->count() == names.size())
        return;
    // Replaced together with the box's entries, since choosePort relies on equal indexes in both.
    row.port_devices = devices;
    row.port->resetView(names, int(devices.indexOf(row.cfg.port)));
    // A slot without a port shows no selection, rather than a port it does not hold.
    if (row.cfg.port.isEmpty())
        row.port->setCurrentIndex(-1);
    for (int i = 0; i < names.size(); ++i)
        row.port->setItemData(i, port_watch->tip(names.at(i)), Qt::ToolTipRole);
}

// Gives the slot another port and updates the other slots' lists: the old port appears in them,
// the new one goes. Choosing the port it already has changes nothing, which keeps the serial
// number.
void StationPanel::choosePort(Row &row, int index)
{
    if (index < 0 || index >= row.port_devices.size() || row.port_devices.at(index) == row.cfg.port)
        return;
    row.cfg.port = row.port_devices.at(index);
    // The serial number belonged to the port given up.
    row.cfg.serial_number.clear();
    row.port->setToolTip(port_watch->tip(row.port->itemText(index)));
    for (auto &other : rows) {
        if (other.get() != &row)
            fillPortList(*other);
    }
    storeSetup();
}

// Runs on the port watch's tick. The image check comes before the return so that it also works
// during a run; the port lists stay as they are then.
void StationPanel::refreshPorts()
{
    checkImageOnDisk();
    if (isRunning())
        return;
    for (auto &row : rows) {
        // The operator's open list is left alone.
        if (!row->port->view()->isVisible())
            fillPortList(*row);
    }
}

// ---- image ----

void StationPanel::loadImageClicked()
{
    // The dialog opens where the stored image lies, or in the last folder used if no path is
    // stored.
    const QString stored_path = shown_setup.station.image_path;
    const QString start_dir =
        stored_path.isEmpty() ? last_image_dir : QFileInfo(gol().folders.absPath(stored_path)).absolutePath();
    const QString path = gol().fun->getOpenFileName(text("load_pg"), {QStringLiteral("*.bin")}, start_dir, this);
    if (path.isEmpty())
        return;
    last_image_dir = QFileInfo(path).absolutePath();
    // Stored as relPath gives it; users of the path turn it back with absPath. The path is stored
    // before the file is tried, so a file that fails to load stays selected and the image line
    // shows the error.
    shown_setup.station.image_path = gol().folders.relPath(path);
    storeSetup();
    showImageInfo();
    // showImageInfo leaves this empty when the file could not be loaded, which makes it the sign
    // of failure here.
    if (image_loaded_path.isEmpty() && gol().main_dlg) {
        gol().main_dlg->setMessageBoxView(text("load_pg"),
                                          Function::getHtmlStr(text("load_err"), Qt::black, MESSAGE_SIZE, false),
                                          MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL,
                                          path + QLatin1Char('\n') + text("pg_file_err"), {}, this);
    }
}

// Loads the file into a temporary program just to show its size and hash; the Station loads its
// own for a run. It also notes the file's time and size, which checkImageOnDisk compares with
// later.
void StationPanel::showImageInfo()
{
    const QString abs = gol().folders.absPath(shown_setup.station.image_path);
    image_path_edit->setText(abs);
    // Cleared first, so that the early return below leaves no image to watch and the notice stays
    // hidden.
    image_loaded_path.clear();
    image_changed_label->hide();
    OtaProgram preview;
    // Set before the load, so the program is read with the sector size now selected.
    preview.setSector(shown_setup.station.transfer.sector);
    const std::optional<OtaProgramInfo> info =
        !abs.isEmpty() && preview.load(abs) ? preview.getInfo() : std::optional<OtaProgramInfo>();
    if (!info) {
        image_info_label->setText(abs.isEmpty() ? QString() : text("pg_file_err"));
        return;
    }
    const QFileInfo file(abs);
    image_loaded_path = abs;
    image_loaded_mtime = file.lastModified().toMSecsSinceEpoch();
    image_loaded_size = file.size();
    image_info_label->setText(QStringLiteral("%1: %2 | SHA-256: %3")
                                  .arg(text("pg_size"), OtaLogFormatter::sizeText(info->size), info->sha256));
}

// Compares existence, size and modification time with those noted at the last load, without
// reading the content. A rewritten file with the same bytes therefore counts as changed, and the
// notice goes again if the old time and size return.
void StationPanel::checkImageOnDisk()
{
    if (image_loaded_path.isEmpty())
        return;
    const QFileInfo file(image_loaded_path);
    const bool changed = !file.exists() || file.size() != image_loaded_size
                         || file.lastModified().toMSecsSinceEpoch() != image_loaded_mtime;
    image_changed_label->setVisible(changed);
}

// ---- run control ----

bool StationPanel::prepareRun()
{
    // Every slot needs a port even when only one is to start, because the Station is built with
    // all of them and the others may be started later in the same run.
    const bool no_port = std::any_of(rows.begin(), rows.end(), [](const auto &r) { return r->cfg.port.isEmpty(); });
    if (rows.empty() || no_port) {
        if (gol().main_dlg)
            gol().main_dlg->setMessageBoxView(
                text("st_start_all"), Function::getHtmlStr(text("st_no_slot"), Function::failColor(), MESSAGE_SIZE, true),
                MainDialogServices::MB_OK, MainDialogServices::ICON_WARNING, {}, {}, this);
        return false;
    }
    // A changed file is read again at the start, and the notice goes.
    showImageInfo();
    const StationSetup s = setup();
    StationConfig cfg = s.station;
    // Made absolute in the run's own copy; the setup keeps the path in its stored form.
    cfg.image_path = gol().folders.absPath(s.station.image_path);
    cfg.enumerator = port_watch->enumerator();
    std::vector<LogTextEdit *> views;
    for (const auto &row : rows)
        views.push_back(row->log);
    // The list of views is captured by value, so making a listener does not touch `rows`. The
    // views themselves must outlive the Station, which holds because rows are not removed during a
    // run.
    cfg.slot_listener = [views](int slot) -> std::shared_ptr<OtaEventListener> {
        return std::make_shared<SlotLog>(views.at(std::size_t(slot)));
    };
    // Reset before building: a plain assignment would create the new Station while the old one
    // still exists.
    run.reset();
    run = std::make_unique<Station>(cfg, s.slot_configs);
    if (!run->loadImage()) {
        run.reset();
        if (gol().main_dlg)
            gol().main_dlg->setMessageBoxView(text("load_pg"),
                                              Function::getHtmlStr(text("load_err"), Qt::black, MESSAGE_SIZE, false),
                                              MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL,
                                              cfg.image_path + QLatin1Char('\n') + text("pg_file_err"), {}, this);
        return false;
    }
    connect(run.get(), &Station::event, this, &StationPanel::onEvent);
    connect(run.get(), &Station::finished, this, &StationPanel::onFinished);
    // The results on show belong to the previous Station; all rows are cleared, even if only one
    // slot is about to start.
    for (auto &row : rows) {
        row->state = StationSlotState::Idle;
        row->last.reset();
        row->devices.clear();
        row->passed = 0;
        row->failed = 0;
        row->kib_s.reset();
        row->percent = 0;
        showRow(*row);
    }
    return true;
}

// The logs are opened before the start, so a slot's first lines go into the new log. setEditable
// comes after it because it asks the Station what is running.
void StationPanel::startAll()
{
    if (isRunning() || !prepareRun())
        return;
    // Each slot's run gets a log (and a log file) of its own.
    for (auto &row : rows)
        row->log->startView();
    run->start();
    totals_timer.start();
    setEditable();
    showTotals();
}

// Stops all slots, after a question if an upgrade is under way. `run` is tested again because
// events are handled while the question is open.
void StationPanel::stopAll()
{
    if (!isRunning())
        return;
    if (anyUpgrading() && !askStopUpgrade())
        return;
    if (run)
        run->stop();
}

// The button is a switch for one slot. A running slot is stopped; otherwise it joins the active
// run, or starts a new one. With slot 1 running, pressing the button of slot 2 uses the same
// Station and leaves slot 1 and its counts alone.
void StationPanel::runClicked(Row &row)
{
    const int index = rowIndex(row);
    if (index < 0)
        return;
    if (isRunning() && run->isSlotRunning(index)) {
        if (row.state == StationSlotState::Upgrading && !askStopUpgrade())
            return;
        if (run)
            run->stopSlot(index);
        return;
    }
    if (!isRunning() && !prepareRun())
        return;
    row.log->startView();
    run->startSlot(index);
    totals_timer.start();
    setEditable();
    showTotals();
}

// Goes by the states last reported through onEvent, not by asking the Station.
bool StationPanel::anyUpgrading() const
{
    return std::any_of(rows.begin(), rows.end(), [](const auto &r) { return r->state == StationSlotState::Upgrading; });
}

// True means the caller may go on with stopping: the operator agreed, no upgrade is left to
// protect, or there is no main dialog to ask with.
bool StationPanel::askStopUpgrade()
{
    if (!gol().main_dlg)
        return true;
    const bool yes = gol().main_dlg->askYesNo(
        text("stop_up"), Function::getHtmlStr(text("ask_stop_up"), Function::askColor(), MESSAGE_SIZE, true),
        MainDialogServices::ICON_WARNING, this);
    // The upgrades that ended while the question was up need no stop.
    return yes || !anyUpgrading();
}

// Takes one Station event into the slot's row and repaints it. Slot numbers outside the table are
// dropped, so the row access below is within bounds.
void StationPanel::onEvent(const StationEvent &e)
{
    if (e.slot < 0 || e.slot >= slotRows())
        return;
    Row &row = *rows[std::size_t(e.slot)];
    switch (e.kind) {
    case StationEvent::Kind::State:
        row.state = e.state;
        if (e.state == StationSlotState::Finished)
            row.log->stopView();
        break;
    case StationEvent::Kind::Stage:
        // A stage event without a result marks the start of the stage, one with a result its end.
        // Percentage and rate start afresh with each transfer, so a second unit does not show the
        // first one's.
        if (e.stage == OtaStage::Transfer && !e.result) {
            row.transfer_clock.start();
            row.percent = 0;
            row.kib_s.reset();
        }
        // A scan that found nothing keeps the ids shown before.
        if (e.stage == OtaStage::Scan && e.result && !e.devices.empty())
            row.devices = e.devices;
        break;
    case StationEvent::Kind::Progress:
        row.percent = e.percent;
        // Average over the transfer so far: 512000 bytes after 4000 ms are 500 KiB in 4 s, so 125
        // KiB/s. The elapsed time must be above zero, or the division would have no usable result.
        if (row.transfer_clock.isValid() && row.transfer_clock.elapsed() > 0)
            row.kib_s = double(e.bytes_sent) / BYTES_PER_KIB / (double(row.transfer_clock.elapsed()) / 1000.0);
        break;
    case StationEvent::Kind::Refused:
        // A refused unit shows as failed, with the devices that were reported. The pass and fail
        // counts are not touched; they are read from the Station when a unit finishes.
        row.last = OtaResult::Failure;
        row.devices = e.devices;
        break;
    case StationEvent::Kind::UnitFinished: {
        row.last = e.outcome.result;
        // An outcome without devices leaves those of the scan on show.
        if (!e.outcome.devices.empty())
            row.devices = e.outcome.devices;
        // SlotLog passes on single stages only; the closing summary of a unit is put together here
        // from the outcome and the last measured rate.
        OtaUpgradeSummary summary;
        summary.result = e.outcome.result;
        summary.total_s = e.outcome.duration_s;
        summary.kib_s = row.kib_s;
        summary.devices = e.outcome.devices.size();
        if (image_loaded_size >= 0)
            summary.image_size = image_loaded_size;
        row.log_lines->upgradeSummary(summary);
        break;
    }
    default:
        break;
    }
    showRow(row);
    // Only a state change can alter which slots run, and with it the label of the run button.
    if (e.kind == StationEvent::Kind::State)
        setEditable();
    // The counts change with a unit's end only; progress does not copy the totals.
    if (e.kind == StationEvent::Kind::UnitFinished && run) {
        const StationResult totals = run->result();
        // The counts are copied from the Station rather than added up here, so a row and the
        // totals come from the same result.
        if (std::size_t(e.slot) < totals.slot_results.size()) {
            row.passed = totals.slot_results[std::size_t(e.slot)].passed;
            row.failed = totals.slot_results[std::size_t(e.slot)].failed;
        }
        // Painted a second time because the counts arrived after the first.
        showRow(row);
        showTotals();
    }
}

// Closes the run on screen with the final counts. The Station is kept, so its totals stay readable
// until the next prepareRun replaces it.
void StationPanel::onFinished()
{
    totals_timer.stop();
    if (run) {
        const StationResult totals = run->result();
        for (std::size_t i = 0; i < rows.size() && i < totals.slot_results.size(); ++i) {
            rows[i]->passed = totals.slot_results[i].passed;
            rows[i]->failed = totals.slot_results[i].failed;
        }
    }
    for (auto &row : rows)
        showRow(*row);
    setEditable();
    showTotals();
}

// Locks the setup during a run, since the Station works on a copy and changes would not reach it.
// The run buttons stay enabled, so single slots can be stopped or started meanwhile; only their
// label changes.
void StationPanel::setEditable()
{
    const bool running = isRunning();
    for (QWidget *w : std::initializer_list<QWidget *>{load_image_button, sector_box, tran_size_box, pack_wait_box,
                                                       pause_box, scan_mode_box, scan_timeout_box, continuous_box,
                                                       units_box, device_box, refuse_several_box, add_button,
                                                       remove_button, identity_button, start_all_button})
        w->setEnabled(!running);
    stop_all_button->setEnabled(running);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row &row = *rows[i];
        for (QWidget *w : std::initializer_list<QWidget *>{row.port, row.power, row.freq, row.addr})
            w->setEnabled(!running);
        // isRunning() is false without a Station, so `run` is not dereferenced then.
        const bool slot_runs = running && run->isSlotRunning(int(i));
        row.run->setText(text(slot_runs ? "stop" : "st_start"));
    }
}

// Paints state, devices and counts from the Row's fields alone, so it can be called at any time,
// also just to change the language.
void StationPanel::showRow(Row &row)
{
    const int index = rowIndex(row);
    if (index < 0)
        return;
    StateLook look{text("st_idle"), IDLE_BG, DARK_TEXT};
    // Leaves the idle look in place when there is no result yet or when it is neither success nor
    // failure.
    const auto ended = [&] {
        if (row.last == OtaResult::Success)
            look = {text("st_passed"), PASSED_BG, LIGHT_TEXT};
        else if (row.last == OtaResult::Failure)
            look = {text("st_failed"), FAILED_BG, LIGHT_TEXT};
    };
    switch (row.state) {
    case StationSlotState::Idle:
    // Both states show the last result, so a passed or failed unit stays visible after its slot
    // has come to rest.
    case StationSlotState::Finished:
        ended();
        break;
    case StationSlotState::Opening:
    case StationSlotState::Scanning:
        look = {text("st_scanning"), SCANNING_BG, DARK_TEXT};
        break;
    case StationSlotState::Upgrading: {
        // With 42 percent and 125 KiB/s the cell ends in "42%  125.0 KiB/s"; before the first
        // measured rate it ends after the percent sign.
        QString t = QStringLiteral("%1 %2%").arg(text("st_upgrading")).arg(row.percent);
        if (row.kib_s)
            t += QStringLiteral("  %1 KiB/s").arg(*row.kib_s, 0, 'f', 1);
        look = {t, UPGRADING_BG, LIGHT_TEXT};
        break;
    }
    case StationSlotState::WaitingRemoval:
        // The text asks for the removal while the colour still tells how the unit ended.
        look = {text("st_waiting_removal"), row.last == OtaResult::Success ? PASSED_BG : FAILED_BG, LIGHT_TEXT};
        break;
    case StationSlotState::Lost:
        look = {text("st_lost"), LOST_BG, LIGHT_TEXT};
        break;
    }
    QTableWidgetItem *state = table->item(index, COL_STATE);
    state->setText(look.text);
    state->setBackground(look.background);
    state->setForeground(look.foreground);
    table->item(index, COL_DEVICES)->setText(idsText(row.devices));
    table->item(index, COL_COUNTS)->setText(QStringLiteral("%1 / %2").arg(row.passed).arg(row.failed));
}

// Before the first run the totals are those of an empty result. The four values fill the
// translated text's placeholders in this order, lowest number first, so a translation may move
// them but not renumber them.
void StationPanel::showTotals()
{
    const StationResult totals = run ? run->result() : StationResult{};
    totals_label->setText(text("st_totals")
                              .arg(totals.passed)
                              .arg(totals.failed)
                              .arg(totals.units_per_hour, 0, 'f', 0)
                              .arg(elapsedText(totals.duration_s)));
}
