// View > Station in the main window: three simulated dongles on
// pseudo-terminals, driven through the panel's widgets as an operator does.
#include "app_context.h"
#include "dongle_peer.h"
#include "function.h"
#include "load_wait_dlg.h"
#include "log_text_edit.h"
#include "main_window.h"
#include "menu_control.h"
#include "my_qcombo_box.h"
#include "ota_24g_dlg.h"
#include "ota_port_watch.h"
#include "pty_dongle_runner.h"
#include "station.h"
#include "station_file.h"
#include "station_panel.h"
#include "station_panel_fixture.h"
#include "unit_schedule.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Command codes counted at the simulated dongles: CMD_SCAN shows that a slot began to look for
// devices, CMD_TRAN counts packets, and CMD_OVER comes once for an upgrade carried to its end.
constexpr std::uint8_t CMD_SCAN = 0x12;
constexpr std::uint8_t CMD_TRAN = 0x13;
constexpr std::uint8_t CMD_OVER = 0x17;
constexpr int IMAGE_BYTES = 4096;
// 4096 / 128 = 32 packets with no remainder. A stopped upgrade must have sent fewer.
constexpr int PACKETS = IMAGE_BYTES / StationPanelFixture::PACKET_BYTES;
constexpr double SCAN_TIMEOUT_S = 0.1;
constexpr int WAIT_MS = 60000; // generous: the machine may be loaded
constexpr quint16 DONGLE_VID = 0x1A86;
constexpr quint16 DONGLE_PID = 0x7523;
constexpr int SHOT_WIDTH = 1100;  // pixels
constexpr int SHOT_HEIGHT = 860;  // pixels

// Adds simulated dongles to the bench. They have to be added before startWindow, which takes the
// list of their ports at that moment.
class StationPanelTest : public StationPanelFixture
{
protected:
    void SetUp() override
    {
        StationPanelFixture::SetUp();
        writeImage(IMAGE_BYTES);
    }

    void TearDown() override
    {
        // The window goes first, since its panel works on the runners' pseudo-terminals. The
        // schedules follow, as they act on peers shared with the runners, and the runners go last.
        // The base then resets an already empty window pointer, which does nothing.
        window.reset();
        schedules.clear();
        runners.clear();
        StationPanelFixture::TearDown();
    }

    // The returned reference stays valid when more dongles are added: the vector may move its
    // pointers, but the runners themselves stay where they are.
    PtyDongleRunner &addDongle(DongleConfig config = {})
    {
        runners.push_back(std::make_unique<PtyDongleRunner>(std::make_shared<DonglePeer>(config)));
        EXPECT_TRUE(runners.back()->start());
        return *runners.back();
    }

    QString device(std::size_t i) const { return QString::fromStdString(runners[i]->slavePath()); }

    // The dongles as USB adapters of one identity.
    SerialPortFind::Enumerator enumerator() const
    {
        // The paths are copied into the returned function, so it does not touch `runners` later. A
        // dongle added after this call is not listed.
        QStringList devices;
        for (std::size_t i = 0; i < runners.size(); ++i)
            devices << device(i);
        return [devices] {
            QList<SerialPortInfoEntry> ports;
            for (int i = 0; i < devices.size(); ++i) {
                // The short name is the last part of the path: /dev/pts/5 gives "5".
                SerialPortInfoEntry e{devices[i], QFileInfo(devices[i]).fileName(), QStringLiteral("OTA dongle")};
                // Vendor and product are the same for all ports and the serial numbers differ
                // (VST-0, VST-1, ...), so the dongles share one identity and can still be told
                // apart.
                e.vendor_id = DONGLE_VID;
                e.product_id = DONGLE_PID;
                e.serial_number = QStringLiteral("VST-%1").arg(i);
                ports.append(e);
            }
            return ports;
        };
    }

    // These two hide the base versions and supply the simulated ports and the short scan window.
    void startWindow() { StationPanelFixture::startWindow(enumerator()); }
    void setUpBench(int slot_count) { StationPanelFixture::setUpBench(slot_count, SCAN_TIMEOUT_S); }

    bool allUpgrading(int sent) const
    {
        // True once the slowest dongle has received at least `sent` packets.
        return std::all_of(runners.begin(), runners.end(), [sent](const auto &r) { return r->peer().count(CMD_TRAN) >= sent; });
    }

    // Each dongle serves a unit schedule; the station runs continuously.
    void startContinuous(const std::vector<SimBytes> &units)
    {
        for (const SimBytes &ids : units) {
            DongleConfig nobody;
            // The dongle's own configuration names no device, so the ids come from the schedule.
            nobody.device_ids = {};
            PtyDongleRunner &r = addDongle(nobody);
            UnitScheduleConfig timing;
            timing.ids = ids;
            timing.stay_s = 0.6;
            timing.gap_s = 0.05;
            // The schedule shares the runner's peer, so the units it brings appear on the port the
            // station has open.
            schedules.push_back(std::make_unique<UnitSchedule>(r.sharedPeer(), timing));
        }
        startWindow();
        setUpBench(int(units.size()));
        widget<QCheckBox>("stContinuousBox")->setChecked(true);
        // Started after the window and the bench are ready and just before the run, so that the
        // slow set-up takes no time from the units' stay.
        for (auto &s : schedules)
            s->start();
        click(widget<QPushButton>("stStartAllButton"));
        ASSERT_TRUE(panel->isRunning());
    }

    std::vector<std::unique_ptr<PtyDongleRunner>> runners;
    std::vector<std::unique_ptr<UnitSchedule>> schedules;
};

TEST_F(StationPanelTest, StartAllPassesEveryDongleAndTheTotalsSayThree)
{
    for (int i = 0; i < 3; ++i)
        addDongle();
    startWindow();
    // 1 is the station's panel index, the one startWindow selected.
    EXPECT_EQ(gol().face_cfg.getConfig({"face"}).front(), 1) << "the face setting remembers the station";
    setUpBench(3);
    click(widget<QPushButton>("stStartAllButton"));
    ASSERT_TRUE(waitRunEnded());

    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(state(row), tr("st_passed")) << row;
        EXPECT_EQ(counts(row), QStringLiteral("1 / 0")) << row;
        EXPECT_EQ(runners[std::size_t(row)]->peer().count(CMD_OVER), 1) << row;
    }
    // Compared by its beginning, since the label may go on after the counts.
    EXPECT_TRUE(totals().startsWith(QStringLiteral("Passed 3 | failed 0"))) << totals().toStdString();

    // The selected slot's own log, and one log file per slot.
    table()->selectRow(1);
    auto *shown = qobject_cast<LogTextEdit *>(widget<QStackedWidget>("stLogStack")->currentWidget());
    ASSERT_NE(shown, nullptr);
    // Waited for, because the log view may receive its last lines after the run has ended.
    EXPECT_TRUE(QTest::qWaitFor([shown] { return shown->toPlainText().contains(QLatin1String("Upgrade summary")); }, WAIT_MS))
        << shown->toPlainText().toStdString();
    const QStringList files = QDir(dir.filePath(QStringLiteral("log"))).entryList({QStringLiteral("station_slot*")}, QDir::Files);
    EXPECT_EQ(files.size(), 3) << files.join(QLatin1Char(' ')).toStdString();
}

TEST_F(StationPanelTest, ADongleThatDropsAPacketForGoodFailsItsRowAlone)
{
    addDongle();
    addDongle().peer().dropPacket(5, 4); // still missing after every resend pass
    addDongle();
    startWindow();
    setUpBench(3);
    click(widget<QPushButton>("stStartAllButton"));
    ASSERT_TRUE(waitRunEnded());

    EXPECT_EQ(state(0), tr("st_passed"));
    EXPECT_EQ(state(1), tr("st_failed"));
    EXPECT_EQ(state(2), tr("st_passed"));
    EXPECT_EQ(counts(1), QStringLiteral("0 / 1"));
    // The failed upgrade never reaches its closing command, while its neighbours finish and pass.
    EXPECT_EQ(runners[1]->peer().count(CMD_OVER), 0);
    EXPECT_TRUE(totals().startsWith(QStringLiteral("Passed 2 | failed 1"))) << totals().toStdString();
}

// One answer to the stop question: `name` becomes the test's suffix, `answer` is the text of the
// button to click, and `stops` tells whether the run is expected to end early.
struct StopCase
{
    const char *name;
    const char *answer;
    bool stops;
};

class StationPanelStop : public StationPanelTest, public testing::WithParamInterface<StopCase>
{
};

TEST_P(StationPanelStop, StopAllMidUpgradeAsksFirst)
{
    // The delay on CMD_TRAN stretches the upgrade of 32 packets, so that the click on Stop all
    // arrives while packets are still being sent.
    for (int i = 0; i < 3; ++i)
        addDongle().peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
    startWindow();
    setUpBench(3);
    click(widget<QPushButton>("stStartAllButton"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return allUpgrading(2); }, WAIT_MS));
    // A dongle can have its packets before the row shows it, so the text is waited for separately.
    // It is matched by its beginning because more may follow the state's name.
    ASSERT_TRUE(QTest::qWaitFor([this] { return state(0).startsWith(tr("st_upgrading")); }, WAIT_MS));

    // Must exist before the click: the click does not return until the modal box is answered, and
    // the answer comes from this object's timer, which runs in the box's own event loop.
    BoxAnswer answer(QString::fromLatin1(GetParam().answer));
    click(widget<QPushButton>("stStopAllButton"));
    ASSERT_EQ(answer.titles(), QStringList{tr("stop_up")});
    // After No the run is left to end by itself, and the dongles must still get their one closing
    // command.
    if (!GetParam().stops) {
        EXPECT_TRUE(panel->isRunning());
        ASSERT_TRUE(waitRunEnded());
        for (const auto &r : runners)
            EXPECT_EQ(r->peer().count(CMD_OVER), 1);
        return;
    }
    ASSERT_TRUE(waitRunEnded());
    for (std::size_t i = 0; i < runners.size(); ++i) {
        // Fewer than 32 packets and no closing command show that the upgrade was cut off midway.
        // The row returns to idle and does not count as failed.
        const int sent = runners[i]->peer().count(CMD_TRAN);
        EXPECT_LT(sent, PACKETS) << "slot " << i << " stopped before its last packet";
        EXPECT_EQ(runners[i]->peer().count(CMD_OVER), 0) << i;
        EXPECT_EQ(state(int(i)), tr("st_idle")) << i;
    }
    EXPECT_TRUE(panel->station()->result().stopped);
}

// The suffix comes from the case's name, so a failure reads as .../Yes or .../No and not as an
// index.
INSTANTIATE_TEST_SUITE_P(Answers, StationPanelStop,
                         testing::Values(StopCase{"Yes", "Yes", true}, StopCase{"No", "No", false}),
                         [](const testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST_F(StationPanelTest, ContinuousCountsRiseAsUnitsComeAndGo)
{
    // Two slots with two units apiece make the 4 passes awaited below.
    startContinuous({{11, 12}, {21, 22}});
    // Collects the count whenever a poll finds it changed. Both slots may pass between two polls,
    // so 0, 2, 4 is as valid as 0, 1, 2, 3, 4; hence at least three values are asked for and not
    // five.
    std::vector<int> passed_seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int passed = panel->station()->result().passed;
            if (passed_seen.empty() || passed_seen.back() != passed)
                passed_seen.push_back(passed);
            return passed == 4;
        },
        WAIT_MS));
    EXPECT_EQ(counts(0), QStringLiteral("2 / 0"));
    EXPECT_EQ(counts(1), QStringLiteral("2 / 0"));
    EXPECT_TRUE(totals().startsWith(QStringLiteral("Passed 4 | failed 0"))) << totals().toStdString();
    EXPECT_GE(passed_seen.size(), 3u) << "the count rose unit by unit";
    EXPECT_TRUE(std::is_sorted(passed_seen.begin(), passed_seen.end()));

    // The run is continuous, so it is ended here by hand before the visits are read.
    click(widget<QPushButton>("stStopAllButton"));
    ASSERT_TRUE(waitRunEnded());
    for (const auto &s : schedules) {
        // A unit that stays on the dongle after passing must not be upgraded a second time in the
        // same visit.
        for (const UnitVisit &v : s->visits())
            EXPECT_EQ(v.upgrades_ended, 1) << int(v.id) << " upgraded once";
    }
}

TEST_F(StationPanelTest, APortCannotBeChosenForTwoSlots)
{
    for (int i = 0; i < 3; ++i)
        addDongle();
    startWindow();
    // Two slots for three dongles leave the third port free to move to.
    setUpBench(2);
    // Items are matched by short name plus " #", so that a port named 5 is not taken for 57.
    const QString first = QFileInfo(device(0)).fileName();
    const QString third = QFileInfo(device(2)).fileName();
    // New rows take the free ports in the order they are listed, and the steps below build on
    // this.
    ASSERT_EQ(panel->setup().slot_configs[0].port, device(0));
    ASSERT_EQ(panel->setup().slot_configs[1].port, device(1));
    // A port's item: its short name, " #" and its description.
    const auto isPort = [](const QString &item, const QString &name) { return item.startsWith(name + QStringLiteral(" #")); };
    const auto listed = [&](const QStringList &items, const QString &name) {
        return std::any_of(items.begin(), items.end(), [&](const QString &i) { return isPort(i, name); });
    };
    EXPECT_FALSE(listed(portItems(1), first)) << portItems(1).join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(listed(portItems(1), third));

    // The operator moves slot 1 to the third dongle: the first is free again.
    const QStringList items = portItems(0);
    // If the port is missing, find_if gives the end and the index equals the size, which the next
    // assertion catches before the box is touched.
    const int index = int(std::find_if(items.begin(), items.end(), [&](const QString &i) { return isPort(i, third); }) - items.begin());
    ASSERT_LT(index, items.size());
    portBox(0)->setCurrentIndex(index);
    EXPECT_EQ(panel->setup().slot_configs[0].port, device(2));
    // Checked without waiting: the other row's list has to be up to date as soon as the choice is
    // made.
    EXPECT_TRUE(listed(portItems(1), first));
    EXPECT_FALSE(listed(portItems(1), third));

    // A third slot takes the one port left; a fourth finds none.
    click(widget<QPushButton>("stAddSlotButton"));
    // Slot 0 now holds device 2 and slot 1 device 1, so device 0 is what remains.
    EXPECT_EQ(panel->setup().slot_configs[2].port, device(0));
    EXPECT_TRUE(isPort(portBox(2)->currentText(), first)) << "the new row shows the port it took";
    click(widget<QPushButton>("stAddSlotButton"));
    EXPECT_TRUE(panel->setup().slot_configs[3].port.isEmpty());
    EXPECT_EQ(portItems(3), QStringList());
}

TEST_F(StationPanelTest, EveryDongleOfTheUsbIdentityBecomesASlot)
{
    for (int i = 0; i < 3; ++i)
        addDongle();
    startWindow();
    // The one row already holds the first dongle. The button has to add the two others without
    // listing that one twice: 1 + 2 = 3 rows.
    setUpBench(1);
    click(widget<QPushButton>("stAddIdentityButton"));
    ASSERT_EQ(panel->slotRows(), 3);
    QStringList ports;
    for (const StationSlotConfig &c : panel->setup().slot_configs)
        ports << c.port;
    EXPECT_EQ(ports, (QStringList{device(0), device(1), device(2)}));
    EXPECT_EQ(panel->setup().slot_configs[2].serial_number, QStringLiteral("VST-2"));
}

TEST_F(StationPanelTest, SaveThenOpenRoundTripsTheStation)
{
    for (int i = 0; i < 2; ++i)
        addDongle();
    startWindow();
    setUpBench(2);
    widget<QCheckBox>("stContinuousBox")->setChecked(true);
    widget<QSpinBox>("stUnitsBox")->setValue(40);
    widget<QSpinBox>("stDeviceBox")->setValue(7);
    auto *power = qobject_cast<MyQComboBox *>(table()->cellWidget(1, StationPanel::COL_POWER));
    ASSERT_NE(power, nullptr);
    // The item's text may go on after the number, so its beginning is matched. A value not found
    // would give index -1, and the assertion on power_dbm below would fail.
    power->setCurrentIndex(power->findText(QStringLiteral("-5"), Qt::MatchStartsWith));
    // Taken after the last change and before saving; both the file and the reopened panel are
    // compared with it.
    const StationSetup before = panel->setup();
    ASSERT_EQ(before.slot_configs[1].power_dbm, -5);

    const QString path = dir.filePath(QStringLiteral("bench.json"));
    fun->saveAnswer = path;
    {
        // Saving brings up a message box, which is answered with No. The block keeps the answering
        // object alive until the box has been recorded, as it may appear only after trigger() has
        // returned.
        BoxAnswer answer(QStringLiteral("No"));
        QAction *save = menuAction(window->menuControl()->fileMenu(), QKeySequence(QStringLiteral("Ctrl+Alt+S")));
        ASSERT_NE(save, nullptr);
        save->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.titles().isEmpty(); }, WAIT_MS));
    }
    // The read gives either a setup or an error text; the text is printed if the assertion fails.
    const auto saved = StationFile::read(path);
    ASSERT_TRUE(std::holds_alternative<StationSetup>(saved)) << std::get<QString>(saved).toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("ota_")) << "the station file holds the station's keys alone";
    // Setups are compared in the form the file stores, which covers whatever toObject writes.
    EXPECT_EQ(StationFile::toObject(std::get<StationSetup>(saved)), StationFile::toObject(before));

    // Changed after saving, then opened again.
    widget<QCheckBox>("stContinuousBox")->setChecked(false);
    // The check box and the number of rows now differ from the file, so the comparison after
    // opening cannot pass on leftovers.
    table()->selectRow(1);
    click(widget<QPushButton>("stRemoveSlotButton"));
    ASSERT_EQ(panel->slotRows(), 1);
    fun->openAnswer = path;
    {
        // With no text given, the first button of whatever box comes up is clicked.
        BoxAnswer answer;
        QAction *open = menuAction(window->menuControl()->fileMenu(), QKeySequence(QStringLiteral("Ctrl+Alt+O")));
        ASSERT_NE(open, nullptr);
        open->trigger();
        // Going from 1 row back to 2 is the sign that the file has been applied.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->slotRows() == 2; }, WAIT_MS));
    }
    EXPECT_EQ(StationFile::toObject(panel->setup()), StationFile::toObject(before));
    EXPECT_TRUE(widget<QCheckBox>("stContinuousBox")->isChecked());
    EXPECT_EQ(widget<QSpinBox>("stUnitsBox")->value(), 40);
}

TEST_F(StationPanelTest, AnImageChangedOnDiskIsNoticedAndReadAgainAtTheStart)
{
    addDongle();
    startWindow();
    setUpBench(1);
    panel->portWatch()->setInterval(20);
    QLabel *changed = widget<QLabel>("stImageChangedLabel");
    EXPECT_FALSE(changed->isVisible());
    const QString before = widget<QLabel>("stImageInfoLabel")->text();
    {
        // The inner block closes the file, so the added bytes are on disk before the wait begins.
        // The image grows from 4096 to 4224 bytes, that is from 32 to 33 packets.
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(QByteArray(PACKET_BYTES, '\x33'));
    }
    ASSERT_TRUE(QTest::qWaitFor([changed] { return changed->isVisible(); }, WAIT_MS));
    EXPECT_EQ(changed->text(), tr("st_image_changed"));

    click(widget<QPushButton>("stStartAllButton"));
    // Checked right after the click: the image is read again as part of starting, before the run
    // goes on.
    EXPECT_FALSE(changed->isVisible());
    EXPECT_NE(widget<QLabel>("stImageInfoLabel")->text(), before) << "the new file's size and digest";
    ASSERT_TRUE(waitRunEnded());
    EXPECT_EQ(state(0), tr("st_passed"));
}

TEST_F(StationPanelTest, OneSlotStartsAlone)
{
    for (int i = 0; i < 3; ++i)
        addDongle();
    startWindow();
    setUpBench(3);
    click(runButton(1));
    ASSERT_TRUE(waitRunEnded());
    EXPECT_EQ(state(1), tr("st_passed"));
    EXPECT_EQ(state(0), tr("st_idle"));
    EXPECT_EQ(state(2), tr("st_idle"));
    EXPECT_EQ(runners[1]->peer().count(CMD_OVER), 1);
    // Not even a scan may reach the other dongles; an idle row alone would not prove that.
    EXPECT_EQ(runners[0]->peer().count(CMD_SCAN), 0);
    EXPECT_EQ(runners[2]->peer().count(CMD_SCAN), 0);
}

TEST_F(StationPanelTest, ALanguageSwitchMidRunKeepsStatesAndCounts)
{
    // Three slots with three units apiece: the full run gives 9 passes, 3 per row.
    startContinuous({{31, 32, 33}, {41, 42, 43}, {51, 52, 53}});
    // Some passes are needed before the switch, since counts of zero could not show that they were
    // kept.
    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->station()->result().passed >= 2; }, WAIT_MS));
    // VESTREL_STATION_SCREENSHOTS=FOLDER: the window mid-run in both languages, for the docs.
    const QString shots = qEnvironmentVariable("VESTREL_STATION_SCREENSHOTS");
    if (!shots.isEmpty()) {
        window->resize(SHOT_WIDTH, SHOT_HEIGHT);
        table()->selectRow(1);
        // The resized window lays itself out before it is drawn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_TRUE(window->grab().save(QDir(shots).filePath(QStringLiteral("station_en.png"))));
    }

    // Between two events the counts stand still while the texts change.
    const StationResult before = panel->station()->result();
    QAction *chinese = menuAction(window->menuControl()->viewMenu(), QKeySequence(QStringLiteral("Ctrl+Alt+C")));
    ASSERT_NE(chinese, nullptr);
    chinese->trigger();
    // The fixture starts in English, which is mode 1. Both conditions are needed: the mode tells
    // that the language changed, the label that the panel has taken it over.
    ASSERT_TRUE(QTest::qWaitFor([this] { return gol().language.getMode() == 0 && totals().contains(QStringLiteral("成功")); },
                                WAIT_MS));
    const StationResult after = panel->station()->result();
    // Units may pass during the wait, so the count can have grown but must not have fallen.
    EXPECT_GE(after.passed, before.passed);
    EXPECT_TRUE(panel->isRunning()) << "the run goes on";
    for (int row = 0; row < 3; ++row) {
        const StationSlotResult &r = after.slot_results[std::size_t(row)];
        EXPECT_EQ(counts(row), QStringLiteral("%1 / %2").arg(r.passed).arg(r.failed)) << row;
        // tr() looks the keys up in the language now set, so these are the Chinese names. Units
        // come and go, so a row may be in any of these states, and its text may go on after the
        // name.
        const QStringList chinese_states{tr("st_idle"), tr("st_scanning"), tr("st_upgrading"), tr("st_waiting_removal"),
                                         tr("st_passed"), tr("st_failed"), tr("st_lost")};
        EXPECT_TRUE(std::any_of(chinese_states.begin(), chinese_states.end(),
                                [&](const QString &s) { return state(row).startsWith(s); }))
            << state(row).toStdString();
    }
    if (!shots.isEmpty()) {
        // The menu bar was built again in the new language.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Objects marked for later deletion are removed now, so that leftovers of the old menu bar
        // do not get into the picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window->grab().save(QDir(shots).filePath(QStringLiteral("station_zh.png"))));
    }

    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->station()->result().passed == 9; }, WAIT_MS));
    EXPECT_TRUE(totals().startsWith(QStringLiteral("成功 9"))) << totals().toStdString();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(counts(row), QStringLiteral("3 / 0"));
    click(widget<QPushButton>("stStopAllButton"));
    ASSERT_TRUE(waitRunEnded());
}

TEST_F(StationPanelTest, ClosingTheWindowMidUpgradeAsksAndNoKeepsItRunning)
{
    // Slows the packets as in the stop test, so that closing falls in the middle of both upgrades.
    for (int i = 0; i < 2; ++i)
        addDongle().peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
    startWindow();
    setUpBench(2);
    click(widget<QPushButton>("stStartAllButton"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return allUpgrading(2) && state(1).startsWith(tr("st_upgrading")); }, WAIT_MS));
    {
        // Close, too, returns only after the box has been answered, so the titles can be read
        // straight away.
        BoxAnswer answer(QStringLiteral("No"));
        window->close();
        EXPECT_EQ(answer.titles(), QStringList{tr("stop_up")});
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(panel->isRunning());
    // The run is not continuous, so after No it ends by itself, with one complete upgrade on
    // either dongle.
    ASSERT_TRUE(waitRunEnded());
    for (const auto &r : runners)
        EXPECT_EQ(r->peer().count(CMD_OVER), 1);
}

} // namespace
