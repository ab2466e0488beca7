/*
 * Operates the OTA panel in its main window by clicks and typing, with the simulated dongle as the
 * device, and checks the widgets, the run state, the settings store and what the dongle received.
 * Settings a test needs at start go into the store before startWindow(); then it loads an image,
 * opens the port, scans and upgrades, since an upgrade is refused without an image or a scanned
 * device. Operations end on a worker, so tests wait before judging the result. The fixture's long
 * stop guard makes a second click on a running operation have no effect until passStopGuard().
 */
#include "ota_panel_fixture.h"

#include "face_config_control.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextDocumentFragment>
#include <QThread>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Json = FaceConfigControl::Value;

// Gives a null value when the store returns nothing for the key, so the comparison fails with a
// readable message instead of reading past the end.
Json stored(const char *key)
{
    const auto values = gol().face_cfg.getConfig({key});
    return values.empty() ? Json() : values.front();
}

// Builds a panel directly, because startWindow() would replace the stop guard with the tests' long
// one.
TEST_F(OtaPanelTest, TheStopGuardAndThePortRefreshKeepTheProgramsDurations)
{
    Ota24gDlg fresh(nullptr, noSystemPorts());
    EXPECT_DOUBLE_EQ(fresh.stopGuard(), 1.0);
    EXPECT_EQ(fresh.portRefreshMs(), 2000);
}

TEST_F(OtaPanelTest, ShowsTheDefaultsAtStart)
{
    startWindow();
    // The default rate is held as custom text: currentText() gives the number in the edit field,
    // while the selected entry itself reads "Customize".
    EXPECT_EQ(baudCBox()->currentText(), QStringLiteral("1500000"));
    EXPECT_EQ(baudCBox()->itemText(baudCBox()->currentIndex()), QStringLiteral("Customize"));
    EXPECT_EQ(addrLEdit()->text(), QStringLiteral("71 76 41 29"));
    EXPECT_EQ(scanTimeoutLEdit()->text(), QStringLiteral("1"));
    EXPECT_EQ(freqCBox()->currentText(), QStringLiteral("2510"));
    EXPECT_EQ(transPackSizeLEdit()->text(), QStringLiteral("250"));
    EXPECT_EQ(packNumWaitLEdit()->text(), QStringLiteral("32"));
    EXPECT_EQ(onceWaitLEdit()->text(), QStringLiteral("50"));
    EXPECT_EQ(txPowCBox()->currentText(), QStringLiteral("0"));
    EXPECT_EQ(sectorSizeCBox()->currentText(), QStringLiteral("4 KB"));
    EXPECT_EQ(scanModeCBox()->currentText(), tr("single_dev"));
    EXPECT_TRUE(logCkBox()->isChecked());
    EXPECT_EQ(logOutPathLEdit()->text(), QDir::toNativeSeparators(path(QStringLiteral("log"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("log"))).isDir());
    // The only port present is selected and kept.
    EXPECT_EQ(portNumCBox()->currentText(), kSimPort);
    EXPECT_EQ(stored("ota_dev_name"), Json(kSimPort.toStdString()));
    // Closed: nothing but the port group and the inputs can be used.
    EXPECT_FALSE(setConfigButton()->isEnabled());
    EXPECT_FALSE(startScanButton()->isEnabled());
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_TRUE(portSettingGBox()->isEnabled());
    EXPECT_EQ(openDevButton()->text(), tr("open_con"));
    EXPECT_EQ(loadPgButton()->text(), tr("load_pg"));
    EXPECT_EQ(txPowLabel()->text(), tr("tx_power") + QStringLiteral("(dbm)"));
    EXPECT_TRUE(pgInfoLabel()->text().isEmpty());
    EXPECT_TRUE(status().isEmpty());
}

// The full path from typed settings to flashed bytes: each input gets a value other than its
// default, so a setting that was not taken over cannot pass by chance.
TEST_F(OtaPanelTest, UpgradesAGeneratedImageOnTheSimulatedDongle)
{
    startWindow();
    const QString file = writeImage(QStringLiteral("fw.bin"), 5000);
    loadImage(file);
    EXPECT_EQ(pgPathLEdit()->text(), QDir::toNativeSeparators(file));
    EXPECT_EQ(stored("ota_pg_file"), Json("fw.bin"));
    // 5000 bytes are 0x1388, and 5000 / 1024 gives 4.883 KB. With the default 4 KB sector that
    // needs two sectors, 8192 bytes or 0x2000.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(pgInfoLabel()->text()).toPlainText().trimmed(),
              QStringLiteral("| Program size: 0x1388(4.883 KB) | Sector alignment size: 0x2000(8 KB)"
                             " | Sector number: 2 |"));

    // Typed before the port is opened, because opening sends the radio settings straight away and
    // the first frame is checked against these values.
    typeInto(baudCBox()->lineEdit(), QStringLiteral("115200"));
    typeInto(onceWaitLEdit(), QStringLiteral("5"));
    typeInto(packNumWaitLEdit(), QStringLiteral("8"));
    typeInto(transPackSizeLEdit(), QStringLiteral("200"));
    typeInto(scanTimeoutLEdit(), QStringLiteral("0.5"));
    typeInto(addrLEdit(), QStringLiteral("12 34 56 78"));
    txPowCBox()->setCurrentIndex(txPowCBox()->findText(QStringLiteral("5")));
    freqCBox()->setCurrentIndex(freqCBox()->findText(QStringLiteral("2402")));

    openSim();
    EXPECT_EQ(openDevButton()->text(), tr("close_con"));
    EXPECT_FALSE(portSettingGBox()->isEnabled());
    // The radio settings went out at once, as typed.
    const std::vector<ReceivedFrame> frames = dongle().received();
    ASSERT_FALSE(frames.empty());
    // Power 5 is followed by the frequency, high byte first: 0x0962 is 2402. Then come the four
    // address bytes. The last byte is the low byte of the sum of those before it: 404 is 0x194,
    // which leaves 0x94.
    EXPECT_EQ(frames.front().frame, (SimBytes{0x10, 5, 0x09, 0x62, 0x12, 0x34, 0x56, 0x78, 0x94}));
    EXPECT_TRUE(logText().contains(tr("set_cfg")));
    EXPECT_TRUE(status().contains(tr("ready")));

    scan();
    EXPECT_EQ(startScanButton()->text(), tr("open_scan"));

    click(updateButton());
    // Checked before any wait for the end: the panel enters its run state on the click itself.
    EXPECT_TRUE(panel->updateState());
    EXPECT_EQ(updateButton()->text(), tr("stop_up"));
    EXPECT_TRUE(status().contains(tr("busy")));
    ASSERT_TRUE(waitIdle());

    EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
    EXPECT_TRUE(resultLabel()->text().contains(QStringLiteral("#00c800"), Qt::CaseInsensitive));
    EXPECT_EQ(progressBar()->value(), 100);
    EXPECT_EQ(updateButton()->text(), tr("start_up"));
    EXPECT_TRUE(status().contains(tr("ready")));
    const QByteArray image = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const SimBytes got = dongle().image();
    // The dongle's image may be longer than the file, so only the file's length is compared.
    ASSERT_GE(got.size(), std::size_t(image.size()));
    // The file's bytes are char, which may be signed: 0xFF would be -1 and differ from 255 without
    // the cast.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), got.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    // The key is printed on failure, to tell which of the six log texts is absent.
    for (const char *key : {"set_fw_info", "start_up", "up_verify", "single_ck", "update_over", "success"})
        EXPECT_TRUE(logText().contains(tr(key))) << key;

    // Every changed input is in the store.
    EXPECT_EQ(stored("ota_dev_baud"), Json(115200));
    EXPECT_EQ(stored("ota_sector_wait"), Json(5));
    EXPECT_EQ(stored("ota_pack_wait"), Json(8));
    EXPECT_EQ(stored("ota_tran_size"), Json(200));
    EXPECT_EQ(stored("ota_scan_timeout"), Json(0.5));
    EXPECT_EQ(stored("ota_rf_addr"), Json::array({0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(stored("ota_rf_pow"), Json(5));
    EXPECT_EQ(stored("ota_rf_freq"), Json(2402));
    EXPECT_EQ(stored("ota_dev_name"), Json(kSimPort.toStdString()));

    // A language change shows the result again in the new language.
    gol().language.setMode(0);
    window->setUpdatedView();
    QTest::qWait(20);
    // The expected text is looked up after the switch, not kept from before it.
    EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
    EXPECT_EQ(updateButton()->text(), tr("start_up"));

    // Closing releases the port for other programs.
    click(openDevButton());
    EXPECT_FALSE(panel->openState());
    // The panel's open state and the session's port are separate: when a link is closed during a
    // scan, the first goes at once and the second only when the scan ends.
    EXPECT_FALSE(panel->session().isPortOpen());
    EXPECT_TRUE(status().isEmpty());
}


// Covers both sides of the stop guard in one scan: a click inside it leaves the scan running, a
// click after it ends the scan.
TEST_F(OtaPanelTest, StopWithinTheFirstSecondIsIgnoredAndALaterOneStopsTheScan)
{
    // Five seconds keep the scan running while the clicks are made; a short one could end by
    // itself and look like a stop.
    gol().face_cfg.setConfig({{"ota_scan_timeout", 5.0}});
    startWindow();
    scanModeCBox()->setCurrentIndex(1);
    EXPECT_EQ(stored("ota_scan_mode"), Json(1));
    EXPECT_EQ(panel->getScanModeStr(), tr("multi_dev"));
    openSim();
    click(startScanButton());
    ASSERT_TRUE(panel->scanState());
    EXPECT_EQ(startScanButton()->text(), tr("scaning"));
    EXPECT_TRUE(status().contains(tr("busy")));
    // The fixture's guard of 600 s is still in force, so this click must change nothing.
    click(startScanButton());
    EXPECT_TRUE(panel->scanState());
    EXPECT_TRUE(panel->session().isBusy());

    // Once a device has answered, a stop past the guard ends the scan.
    ASSERT_TRUE(QTest::qWaitFor([this] { return logText().contains(tr("dev_id")); }, kWaitMs));
    ASSERT_TRUE(panel->scanState());
    // Set only now, with the scan already running, so that the ignored click above could not have
    // stopped it.
    passStopGuard();
    click(startScanButton());
    // The panel leaves its scan state on the click; the worker may still be finishing, which is
    // what waitIdle() is for.
    EXPECT_FALSE(panel->scanState());
    EXPECT_EQ(startScanButton()->text(), tr("open_scan"));
    ASSERT_TRUE(waitIdle());
    // Multi-device mode collected the devices in reach until the stop.
    EXPECT_TRUE(panel->session().hasScannedDevice());
    EXPECT_TRUE(scanModeCBox()->isEnabled());
    EXPECT_TRUE(setConfigButton()->isEnabled());
    EXPECT_TRUE(status().contains(tr("ready")));
}

// The same guard for an upgrade, with the dongle's replies held so that the transfer is still
// going when the stop comes.
TEST_F(OtaPanelTest, UpgradeStoppedAfterOneSecondShowsItWasStopped)
{
    readySlowUpgrade();
    click(updateButton());
    ASSERT_TRUE(panel->updateState());
    // Inside the guard, so the upgrade goes on.
    click(updateButton());
    EXPECT_TRUE(panel->updateState());
    passStopGuard();
    click(updateButton());
    EXPECT_FALSE(panel->updateState());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(resultLabel()->text().contains(tr("up_stopped"))) << resultLabel()->text().toStdString();
    // A full bar would mean that the upgrade had finished before the stop reached it.
    EXPECT_LT(progressBar()->value(), 100);
    EXPECT_EQ(updateButton()->text(), tr("start_up"));
    EXPECT_TRUE(loadPgButton()->isEnabled());
}

// An upgrade that cannot start shows why and changes nothing else.
struct RefusalCase
{
    const char *name;
    bool load;
    bool scan;
    // Deletes the image file after it was loaded, so that reading it again at the start of the
    // upgrade fails.
    bool remove;
    // Language key of the text that the message box must contain.
    const char *key;
};

// Joins the window fixture with a case parameter, so the same steps can run for each reason of
// refusal.
class OtaPanelRefusalTest : public OtaPanelTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(OtaPanelRefusalTest, ShowsTheReasonAndLeavesTheRunStateAlone)
{
    const RefusalCase &c = GetParam();
    gol().face_cfg.setConfig({{"ota_scan_timeout", 0.2}});
    startWindow();
    const QString file = writeImage(QStringLiteral("fw.bin"), 3000);
    // Load, scan and removal follow the order an operator would need: the file has to exist when
    // it is loaded and is removed just before the click.
    if (c.load)
        loadImage(file);
    openSim();
    if (c.scan)
        scan();
    if (c.remove) {
        ASSERT_TRUE(QFile::remove(file));
    }
    // Counted after the connection and the scan, so a difference later can only come from the
    // refused click.
    const int sent = dongle().count(0x11);
    {
        // Has to exist before the click that brings up the box, and its scope ends once the box
        // has been checked.
        BoxAnswer answer;
        click(updateButton());
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen[0].title, tr("start_up"));
        EXPECT_TRUE(answer.seen[0].text.contains(tr(c.key))) << answer.seen[0].text.toStdString();
        EXPECT_EQ(answer.seen[0].icon, QMessageBox::Critical);
    }
    EXPECT_FALSE(panel->updateState());
    EXPECT_EQ(updateButton()->text(), tr("start_up"));
    EXPECT_TRUE(loadPgButton()->isEnabled());
    EXPECT_TRUE(startScanButton()->isEnabled());
    EXPECT_FALSE(panel->session().isBusy());
    EXPECT_EQ(dongle().count(0x11), sent);
    // A file that can no longer be read is dropped altogether: path, information line and stored
    // name are emptied. In the other two cases the panel keeps what it had.
    if (c.remove) {
        EXPECT_TRUE(pgPathLEdit()->text().isEmpty());
        EXPECT_TRUE(pgInfoLabel()->text().isEmpty());
        EXPECT_EQ(stored("ota_pg_file"), Json(""));
    }
}

// Each row lacks exactly one condition: no image with a device scanned, an image without a scan,
// and both present but the file gone.
INSTANTIATE_TEST_SUITE_P(Refusals, OtaPanelRefusalTest,
                         testing::Values(RefusalCase{"no_image", false, true, false, "no_load_pg"},
                                         RefusalCase{"no_device", true, false, false, "no_scan_dev"},
                                         RefusalCase{"file_deleted", true, true, true, "pg_reload_err"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The loaded image is replaced on disk by one of another length and content, so the flashed bytes
// show which of the two was sent.
TEST_F(OtaPanelTest, AFileChangedOnDiskIsReadAgainSilentlyBeforeTheUpgrade)
{
    gol().face_cfg.setConfig({{"ota_scan_timeout", 0.2}, {"ota_sector_wait", 0}});
    startWindow();
    const QString file = writeImage(QStringLiteral("fw.bin"), 3000, 1);
    loadImage(file);
    openSim();
    scan();
    QThread::msleep(20);
    writeImage(QStringLiteral("fw.bin"), 5000, 9);
    // Puts the change time five seconds ahead, so the file counts as changed even where file times
    // are coarse.
    QFile(file).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    BoxAnswer answer;
    click(updateButton());
    ASSERT_TRUE(waitIdle());
    // The file is read again without asking the operator, so no box may have appeared.
    EXPECT_TRUE(answer.seen.empty());
    EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
    const SimBytes got = dongle().image();
    ASSERT_GE(got.size(), 5000u);
    // The first image had 3000 bytes, so this position exists only in the new one. 9 + 4999 * 7 is
    // 35002, whose low byte is 186.
    EXPECT_EQ(got[4999], static_cast<std::uint8_t>(9 + 4999 * 7));
    // The row and the log show the image that was flashed.
    EXPECT_TRUE(QTextDocumentFragment::fromHtml(pgInfoLabel()->text()).toPlainText().contains(
        QStringLiteral("0x1388(4.883 KB)")));
    const QString log = logText();
    const int reloaded = log.indexOf(tr("pg_reloaded"));
    ASSERT_GE(reloaded, 0) << log.toStdString();
    // The note about the reload must stand before the first upgrade step, which shows that the
    // image was read again before it was used.
    EXPECT_LT(reloaded, log.indexOf(tr("set_fw_info")));
    // Cuts the log from the note to the end of its line, so the size has to stand in that line and
    // not in a later one.
    EXPECT_TRUE(log.mid(reloaded).section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("0x1388(4.883 KB)")));
}

// Which controls an operation holds while it runs.
TEST_F(OtaPanelTest, EachOperationDisablesItsGroupUntilItsEndArrives)
{
    gol().face_cfg.setConfig({{"ota_scan_timeout", 0.3}, {"ota_sector_wait", 0}});
    startWindow();
    loadImage(writeImage(QStringLiteral("fw.bin"), 3000));
    openSim();

    // Reads the twelve controls in a fixed order; the lists below are compared place by place, so
    // a control added here needs a value in each of them.
    const auto enabled = [this] {
        return std::vector<bool>{rfCfgSettingCBox()->isEnabled(), setConfigButton()->isEnabled(),
                                 startScanButton()->isEnabled(),  updateButton()->isEnabled(),
                                 scanModeCBox()->isEnabled(),     scanTimeoutLEdit()->isEnabled(),
                                 pgSettingGBox()->isEnabled(),    onceWaitLEdit()->isEnabled(),
                                 transPackSizeLEdit()->isEnabled(), packNumWaitLEdit()->isEnabled(),
                                 openDevButton()->isEnabled(),    logParamGBox()->isEnabled()};
    };
    const std::vector<bool> all(12, true);
    EXPECT_EQ(enabled(), all);

    click(setConfigButton());
    // While a configuration runs, the radio group and the buttons for scan and upgrade are off.
    // Its own button stays on.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false, true, true, true, true, true, true, true, true}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(enabled(), all);

    click(startScanButton());
    // A scan turns off the other two run buttons and its own inputs, mode and time-out. Its button
    // stays on, since it also stops the scan.
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, false, false, false, true, true, true, true, true, true}));
    // A configuration click while the scan runs is refused.
    setConfigButton()->setEnabled(true);
    // The button was switched on by hand above, because a disabled one would not take the click.
    // The radio group staying enabled shows that no configuration began.
    click(setConfigButton());
    EXPECT_TRUE(rfCfgSettingCBox()->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(enabled(), all);

    click(updateButton());
    // An upgrade holds the image group, the packet size, the wait after a sector and the scan
    // mode; the packet count and the scan time-out stay open to changes.
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, true, false, true, false, false, false, true, true, true}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(enabled(), all);
}

TEST_F(OtaPanelTest, AShortAddressIsStoredFilledWithFf)
{
    startWindow();
    typeInto(addrLEdit(), QStringLiteral("12 34"));
    // Two bytes were typed, so the last two places are filled with 0xFF, in the settings as well
    // as in the store.
    EXPECT_EQ(panel->settings().rf_addr, (std::vector<std::uint8_t>{0x12, 0x34, 0xFF, 0xFF}));
    EXPECT_EQ(stored("ota_rf_addr"), Json::array({0x12, 0x34, 0xFF, 0xFF}));
    // The box keeps what was typed.
    EXPECT_EQ(addrLEdit()->text(), QStringLiteral("12 34"));
    EXPECT_EQ(panel->rf_addr(), (std::vector<std::uint8_t>{0x12, 0x34, 0xFF, 0xFF}));
}

TEST_F(OtaPanelTest, TheSectorSizeRebuildsTheInformationLine)
{
    startWindow();
    loadImage(writeImage(QStringLiteral("fw.bin"), 4096));
    const auto info = [this] { return QTextDocumentFragment::fromHtml(pgInfoLabel()->text()).toPlainText(); };
    // 4096 bytes fill one 4 KB sector exactly, so the aligned size equals the program size and no
    // further sector is added.
    EXPECT_TRUE(info().contains(QStringLiteral("Program size: 0x1000(4 KB) | Sector alignment size: 0x1000(4 KB)")));
    sectorSizeCBox()->setCurrentIndex(sectorSizeCBox()->findText(QStringLiteral("512 Bytes")));
    // Changing the sector size works on the image already loaded: 4096 / 512 gives 8 sectors.
    EXPECT_TRUE(info().contains(tr("sector_num") + QStringLiteral(": 8 |")));
    EXPECT_EQ(stored("ota_pg_sector"), Json(512));
}

TEST_F(OtaPanelTest, DroppingDownThePortListReadsThePortsAgain)
{
    // Shared with the enumerator given to the panel, so a port appended later is seen the next
    // time the panel asks.
    auto ports = std::make_shared<QList<SerialPortInfoEntry>>();
    startWindow([ports] { return *ports; });
    // The list starts empty, so this one entry is the simulated port.
    EXPECT_EQ(portNumCBox()->count(), 1);
#ifdef Q_OS_WIN
    // Above COM9: opened through its \\.\ form.
    const QString device = QStringLiteral("COM200");
    const QString shortName = device;
#else
    const QString device = QStringLiteral("/dev/ttyUSB7");
    const QString shortName = QStringLiteral("ttyUSB7");
#endif
    const QString label = shortName + QStringLiteral(" #USB dongle");
    ports->append({device, shortName, QStringLiteral("USB dongle")});
    // Opening the list is what makes the panel read the ports; it is closed again at once because
    // only the entries matter.
    portNumCBox()->showPopup();
    portNumCBox()->hidePopup();
    EXPECT_EQ(portNumCBox()->count(), 2);
    EXPECT_GE(portNumCBox()->findText(label), 0);
    // The stored port stays selected while it is present.
    EXPECT_EQ(portNumCBox()->currentText(), kSimPort);
    EXPECT_EQ(stored("ota_dev_name"), Json(kSimPort.toStdString()));

    // A listed port that cannot be opened is refused with a message.
    selectPort(label);
    // The choice is stored when it is made, before anyone knows whether the port can be opened.
    EXPECT_EQ(stored("ota_dev_name"), Json(label.toStdString()));
    BoxAnswer answer;
    click(openDevButton());
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_TRUE(answer.seen[0].text.contains(tr("sr_openf")));
    EXPECT_FALSE(panel->openState());
    // The port group stays usable after the failure, so another port can be chosen.
    EXPECT_TRUE(portSettingGBox()->isEnabled());
}

// Clearing the box asks nothing, while setting it asks about the folder once. Either answer turns
// logging on; they differ in whether the folder chooser opens.
TEST_F(OtaPanelTest, TheLogCheckBoxAsksOnceAndNoStillAppliesTheFolder)
{
    startWindow();
    {
        BoxAnswer answer;
        click(logCkBox());
        EXPECT_FALSE(logCkBox()->isChecked());
        EXPECT_EQ(stored("ota_log_to_file"), Json(false));
        // Gives a box that comes up late the time to appear before its absence is checked.
        QTest::qWait(50);
        EXPECT_TRUE(answer.seen.empty());
    }
    {
        BoxAnswer answer(QStringLiteral("No"));
        click(logCkBox());
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen[0].title, tr("set_save_dir"));
        EXPECT_TRUE(answer.seen[0].text.contains(tr("ask_set_save_dir")));
    }
    // "No" must not have opened the folder chooser; the folder already set stays in use.
    EXPECT_TRUE(fun->dirStartDirs.isEmpty());
    EXPECT_EQ(stored("ota_log_to_file"), Json(true));
    EXPECT_EQ(stored("ota_log_dir"), Json("log"));
    // The flag and folder reached the log view: the next connection writes a file there.
    openSim();
    // Ends the connection opened above, so the folder is searched after a complete connection and
    // holds one file.
    click(openDevButton());
    const QStringList files = QDir(path(QStringLiteral("log"))).entryList({QStringLiteral("ota_log_*.txt")});
    ASSERT_EQ(files.size(), 1);

    // Yes opens the folder chooser; its folder is kept relative and shown.
    QDir(dir.path()).mkpath(QStringLiteral("logs2"));
    fun->dirAnswer = path(QStringLiteral("logs2"));
    // The box is set at this point, so this click clears it without a question; the next one sets
    // it again and asks.
    click(logCkBox());
    {
        BoxAnswer answer(QStringLiteral("Yes"));
        click(logCkBox());
        ASSERT_EQ(answer.seen.size(), 1u);
    }
    EXPECT_EQ(stored("ota_log_dir"), Json("logs2"));
    EXPECT_EQ(logOutPathLEdit()->text(), path(QStringLiteral("logs2")));
}

// A load that fails must not leave the earlier image ready to be flashed while the operator
// believes another was chosen.
TEST_F(OtaPanelTest, AFailedLoadDropsTheEarlierImage)
{
    startWindow();
    loadImage(writeImage(QStringLiteral("fw.bin"), 3000));
    ASSERT_FALSE(pgInfoLabel()->text().isEmpty());
    const QString empty = path(QStringLiteral("empty.bin"));
    QFile(empty).open(QIODevice::WriteOnly);
    BoxAnswer answer;
    loadImage(empty);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].title, tr("load_pg"));
    EXPECT_TRUE(answer.seen[0].text.contains(tr("load_err")));
    // The box names the file on one line and the reason on the next.
    EXPECT_EQ(answer.seen[0].informative, empty + QLatin1Char('\n') + tr("pg_file_err"));
    EXPECT_TRUE(pgPathLEdit()->text().isEmpty());
    EXPECT_TRUE(pgInfoLabel()->text().isEmpty());
    EXPECT_EQ(stored("ota_pg_file"), Json(""));
    EXPECT_FALSE(panel->pg_ctrl().pg.isLoad());
    // The next choice starts in the folder of the last file chosen.
    loadImage(QString());
    // An empty answer stands for a cancelled chooser. Even after the failed load, it starts in the
    // folder of the file chosen then.
    EXPECT_EQ(fun->openStartDirs.last(), dir.path());
}

TEST_F(OtaPanelTest, TheClearButtonEmptiesTheLogView)
{
    startWindow();
    openSim();
    ASSERT_FALSE(logText().isEmpty());
    click(clearLogButton());
    // Lets pending events run before the view is read.
    QTest::qWait(20);
    EXPECT_TRUE(logText().isEmpty());
}

// Zero is a valid time-out: the scan still starts and ends in the normal way, and the bar must not
// stay at its start value.
TEST_F(OtaPanelTest, AScanTimeOutOfZeroEndsTheScanWithAFullBar)
{
    startWindow();
    openSim();
    typeInto(scanTimeoutLEdit(), QStringLiteral("0"));
    EXPECT_EQ(stored("ota_scan_timeout"), Json(0.0));
    click(startScanButton());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(progressBar()->value(), 100);
    EXPECT_EQ(startScanButton()->text(), tr("open_scan"));
}

TEST_F(OtaPanelTest, ClosingDuringTheFirstSecondOfAScanReleasesThePortWhenTheScanEnds)
{
    gol().face_cfg.setConfig({{"ota_scan_mode", 1}, {"ota_scan_timeout", 0.5}});
    startWindow();
    openSim();
    click(startScanButton());
    // The stop guard still holds, so closing cannot stop the scan. The panel shows the link as
    // closed while the session keeps the port until the scan is over, half a second at most by its
    // time-out.
    click(openDevButton());
    EXPECT_FALSE(panel->openState());
    EXPECT_TRUE(panel->scanState());
    EXPECT_TRUE(panel->session().isPortOpen());
    ASSERT_TRUE(waitIdle());
    // The end of the scan, not another click, gives the port back.
    EXPECT_FALSE(panel->session().isPortOpen());
    EXPECT_EQ(startScanButton()->text(), tr("open_scan"));
    EXPECT_TRUE(portSettingGBox()->isEnabled());
    EXPECT_TRUE(status().isEmpty());
    // The dongle can be opened again at once.
    click(openDevButton());
    EXPECT_TRUE(panel->openState());
    ASSERT_TRUE(waitIdle());
}

// Closing the link while an operation runs: whenever that operation ends,
// the closed view wins and no run button comes back.
struct CloseCase
{
    const char *name;
    bool upgrade;
    // When true, the guard is set to zero before the link is closed, so that closing may stop the
    // operation.
    bool past_stop_guard;
};

// Lets the test framework print a case by its name instead of by its raw bytes.
std::ostream &operator<<(std::ostream &os, const CloseCase &c)
{
    return os << c.name;
}

class OtaPanelCloseTest : public OtaPanelTest, public testing::WithParamInterface<CloseCase>
{
};

// The end of an operation normally turns the run buttons on again. When the link was closed before
// it, that late end must not do so.
TEST_P(OtaPanelCloseTest, LeavesTheRunButtonsDisabledWhenTheOperationEnds)
{
    const CloseCase c = GetParam();
    // A scan of 0.3 s; an upgrade of 40 packets, held by the dongle until the link is closed.
    gol().face_cfg.setConfig({{"ota_scan_mode", 1}, {"ota_scan_timeout", 0.3}, {"ota_pack_wait", 1},
                              {"ota_sector_wait", 0}, {"ota_tran_size", 100}});
    startWindow();
    loadImage(writeImage(QStringLiteral("fw.bin"), 4000));
    openSim();
    // The upgrade needs a scanned device, and the replies are held only after that scan so that it
    // is not slowed down.
    if (c.upgrade) {
        scan();
        holdReplies(true);
        click(updateButton());
        ASSERT_TRUE(panel->updateState());
    } else {
        click(startScanButton());
        ASSERT_TRUE(panel->scanState());
    }
    if (c.past_stop_guard)
        passStopGuard();
    // Past the first second the operator is asked, and confirms.
    BoxAnswer yes(QStringLiteral("Yes"));
    click(openDevButton());
    ASSERT_FALSE(panel->openState());
    // Released once the link is closed, so an upgrade that the guard keeps alive runs out quickly
    // instead of at the held pace.
    holdReplies(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !panel->session().isBusy(); }, kWaitMs));
    // The session may be idle before the panel has handled the end. The pause lets that happen, so
    // a button switched on too late would be caught.
    QTest::qWait(50);
    EXPECT_FALSE(setConfigButton()->isEnabled());
    EXPECT_FALSE(startScanButton()->isEnabled());
    EXPECT_FALSE(updateButton()->isEnabled());
    EXPECT_TRUE(portSettingGBox()->isEnabled());
    EXPECT_EQ(openDevButton()->text(), tr("open_con"));
}

INSTANTIATE_TEST_SUITE_P(Table, OtaPanelCloseTest,
                         testing::Values(CloseCase{"ScanWithinTheFirstSecond", false, false},
                                         CloseCase{"UpgradeWithinTheFirstSecond", true, false},
                                         CloseCase{"UpgradeAfterTheFirstSecond", true, true}),
                         [](const testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

// The panel is a page of the main window, not a dialog of its own: Escape
// does not hide it and Enter in an input does not press a button.
TEST_F(OtaPanelTest, EscapeAndEnterLeaveThePageAndItsButtonsAlone)
{
    startWindow();
    openSim();
    QTest::keyClick(packNumWaitLEdit(), Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    // typeInto() finishes with Enter. The link still being open shows that the key did not press
    // the connection button, and the stored 16 shows that it did accept the input.
    typeInto(packNumWaitLEdit(), QStringLiteral("16"));
    EXPECT_TRUE(panel->openState());
    EXPECT_EQ(stored("ota_pack_wait"), Json(16));
}

// What File > Open does once the store holds the file's values.
TEST_F(OtaPanelTest, ASettingsFileLoadShowsItsValuesAndDropsAMissingImage)
{
    startWindow();
    loadImage(writeImage(QStringLiteral("fw.bin"), 3000));
    // Written straight into the store, as a loaded settings file would leave it. No "gone.bin"
    // exists in the test's folder, and the power is text where a number belongs.
    gol().face_cfg.setConfig({{"ota_pg_file", "gone.bin"},
                              {"ota_dev_baud", 115200},
                              {"ota_rf_freq", 2402},
                              {"ota_rf_addr", Json::array({1, 2, 3, 4})},
                              {"ota_scan_timeout", 2.5},
                              {"ota_rf_pow", "loud"}});
    ASSERT_TRUE(window->child_ctrl->loadChildFaceInfo());
    // The values are taken from the store first and shown second; the other way round the widgets
    // would show the old ones.
    window->child_ctrl->initFaceView(false, ChildFaceControl::kEveryPanel);
    EXPECT_TRUE(pgPathLEdit()->text().isEmpty());
    EXPECT_TRUE(pgInfoLabel()->text().isEmpty());
    EXPECT_FALSE(panel->pg_ctrl().pg.isLoad());
    EXPECT_EQ(stored("ota_pg_file"), Json(""));
    EXPECT_EQ(baudCBox()->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(freqCBox()->currentText(), QStringLiteral("2402"));
    // The stored numbers 1 to 4 are shown as two-digit hexadecimal bytes.
    EXPECT_EQ(addrLEdit()->text(), QStringLiteral("01 02 03 04"));
    EXPECT_EQ(scanTimeoutLEdit()->text(), QStringLiteral("2.5"));
    // A value of the wrong type gives way to the default.
    EXPECT_EQ(panel->rf_power(), 0);
    EXPECT_EQ(txPowCBox()->currentText(), QStringLiteral("0"));
}
} // namespace

namespace {

// The panel's own address limits: bytes 0 to FF, at most four of them.
struct AddressCase
{
    const char *name;
    const char *typed;
    // What the box shows after typing: digits in pairs, without the 0xFF filling that `stored`
    // has.
    const char *shown;
    std::vector<std::uint8_t> stored;
};

class OtaPanelAddressTest : public OtaPanelTest, public testing::WithParamInterface<AddressCase>
{
};

TEST_P(OtaPanelAddressTest, TypedTextIsCutToFourBytes)
{
    startWindow();
    typeInto(addrLEdit(), QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(addrLEdit()->text(), QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(panel->rf_addr(), GetParam().stored);
    // Built from the same bytes as the panel's expected address, so the panel and the store are
    // held to one value.
    Json expected = Json::array();
    for (const std::uint8_t b : GetParam().stored)
        expected.push_back(b);
    EXPECT_EQ(stored("ota_rf_addr"), expected);
}

// For "1FF" the pair 1F is the first byte and the remaining F starts a second one, 0x0F; two bytes
// of 0xFF fill the rest. For "-G7" only the 7 is accepted, as 0x07. In the ten-digit case the last
// pair, 55, finds no place.
INSTANTIATE_TEST_SUITE_P(
    Table, OtaPanelAddressTest,
    testing::Values(AddressCase{"eight_zeros", "00000000", "00 00 00 00", {0x00, 0x00, 0x00, 0x00}},
                    AddressCase{"fifth_byte_refused", "7176412955", "71 76 41 29", {0x71, 0x76, 0x41, 0x29}},
                    AddressCase{"over_a_byte_starts_the_next", "1FF", "1F F", {0x1F, 0x0F, 0xFF, 0xFF}},
                    AddressCase{"no_sign_and_no_letter_beyond_f", "-G7", "7", {0x07, 0xFF, 0xFF, 0xFF}}),
    [](const auto &info) { return std::string(info.param.name); });

// Closing the main window while an operation runs: the panel's exit stops it
// and gives the dongle back, instead of letting it run its course.
struct WindowCloseCase
{
    const char *name;
    bool upgrade; // else a multi-device scan
};

class OtaPanelWindowCloseTest : public OtaPanelTest, public testing::WithParamInterface<WindowCloseCase>
{
};

TEST_P(OtaPanelWindowCloseTest, ClosingTheWindowStopsTheOperationAndReleasesThePort)
{
    // Either operation would run for about eight seconds on its own.
    gol().face_cfg.setConfig({{"ota_scan_mode", 1},
                              {"ota_scan_timeout", GetParam().upgrade ? 0.2 : 8.0},
                              {"ota_pack_wait", 1},
                              {"ota_sector_wait", 100},
                              {"ota_tran_size", 100}});
    startWindow();
    // Sent in packets of 100 bytes, these are 80 packets; with a wait of 100 ms after each, the
    // upgrade takes about 8 s, as long as the scan of the other case.
    loadImage(writeImage(QStringLiteral("fw.bin"), 8000));
    openSim();
    if (GetParam().upgrade) {
        scan();
        click(updateButton());
        ASSERT_TRUE(panel->updateState());
    } else {
        click(startScanButton());
        ASSERT_TRUE(panel->scanState());
    }
    // Without this the guard would still be in force, and the operation could not be stopped by
    // the close.
    passStopGuard();
    ASSERT_TRUE(panel->session().isBusy());
    // The operator confirms the stop.
    BoxAnswer yes(QStringLiteral("Yes"));
    // Started before close(), so time spent waiting inside that call counts too.
    QElapsedTimer clock;
    clock.start();
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !panel->session().isBusy(); }, kWaitMs));
    // Three seconds are far below the eight that either operation needs by itself, so passing
    // means it was stopped.
    EXPECT_LT(clock.elapsed(), 3000);
    // Waited for separately, because the port may be released a little after the session stops
    // being busy.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !panel->session().isPortOpen(); }, kWaitMs));
    EXPECT_FALSE(panel->openState());
}

INSTANTIATE_TEST_SUITE_P(Table, OtaPanelWindowCloseTest,
                         testing::Values(WindowCloseCase{"scan", false}, WindowCloseCase{"upgrade", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
