/*
 * Drives the panel through its widgets and checks what the operator is told: the question before a
 * running upgrade is stopped, tooltips, corrected input, port trouble, speed and summary, and the
 * log file. Most tests set the configuration first, then start the window, open a simulated or pty
 * link, act on a widget and wait with a time limit for the text to appear. Table-driven tests take
 * their rows from small case structs, in which an empty string usually means that nothing is
 * expected. Expected texts are looked up by key, so they follow the language in use. Tests that
 * need file modes to bind skip themselves where that cannot be arranged.
 */
#include "ota_panel_fixture.h"

#include "menu_control.h"
#ifdef VESTREL_HAVE_PTY
#include "pty_dongle_runner.h"
#endif

#include <QAction>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QDirIterator>
#include <QMenuBar>
#include <QSerialPort>
#include <QStatusBar>
#include <QTextDocumentFragment>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/fsuid.h>
#endif

namespace {

// File modes bind an ordinary user; root opens and writes whatever the mode.
// On Linux a test running as root checks this thread's file access as
// nobody's while the scope lives, so the modes bind it too.
class FileModesBind
{
public:
    // On Linux the answer is yes for every user, because the constructor can give up root's file
    // access. On other Unix systems there is no such switch here, so only a process that is not
    // root qualifies. Elsewhere the modes are not relied on.
    static bool available()
    {
#ifdef Q_OS_LINUX
        return true;
#elif defined(Q_OS_UNIX)
        return ::geteuid() != 0;
#else
        return false;
#endif
    }

#ifdef Q_OS_LINUX
    // When the filesystem user id goes from 0 to another id, Linux also drops the capabilities
    // that let root bypass file modes, which is what makes the modes bind. Both calls return the
    // id that was in force before, kept for the destructor. For an ordinary user nothing changes
    // and both fields stay -1.
    FileModesBind()
    {
        if (::geteuid() == 0) {
            previous_gid = ::setfsgid(NOBODY);
            previous_uid = ::setfsuid(NOBODY);
        }
    }
    // A previous_uid of -1 means the constructor switched nothing, so nothing is put back.
    // Otherwise it holds 0 or more and both ids are restored.
    ~FileModesBind()
    {
        if (previous_uid >= 0) {
            ::setfsuid(static_cast<uid_t>(previous_uid));
            ::setfsgid(static_cast<gid_t>(previous_gid));
        }
    }
    // A copy would hold the same saved ids, and its destructor would give root's access back while
    // the first object still lives.
    FileModesBind(const FileModesBind &) = delete;
    FileModesBind &operator=(const FileModesBind &) = delete;

private:
    static constexpr unsigned NOBODY = 65534;
    int previous_uid = -1;
    int previous_gid = -1;
#endif
};

// The one log file the panel wrote below its log folder, or empty.
QString readLogFile(const QString &log_dir)
{
    // Looks in log_dir itself, not in its subfolders, and takes the first match. A missing file
    // and one that cannot be opened both give an empty string. Text mode turns line ends into a
    // plain newline, so the result can be compared with the text shown in the panel.
    QDirIterator it(log_dir, {QStringLiteral("ota_log_*.txt")}, QDir::Files);
    if (!it.hasNext())
        return {};
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The ways an upgrade can be cut short, and what the operator answers.
enum class StopPath { Button, CloseLink, WindowClose, FileExit };

// One way of stopping, with the answer given. An empty line_key marks the cases in which the
// upgrade must survive, and the test body branches on it.
struct StopCase
{
    const char *name;
    StopPath path;
    const char *answer;   // the button pressed in the question, empty when none is asked
    const char *line_key; // the log line that says who stopped it; empty when it runs on
};

class OtaPanelStopTest : public OtaPanelTest, public testing::WithParamInterface<StopCase>
{
protected:
    // Does what the operator would do for the given path. It returns only once the click, close or
    // menu action has been handled, so the answer to a question has to be prepared beforehand.
    void trigger(StopPath path)
    {
        switch (path) {
        case StopPath::Button:
            click(updateButton());
            break;
        case StopPath::CloseLink:
            click(openDevButton());
            break;
        case StopPath::WindowClose:
            window->close();
            break;
        case StopPath::FileExit:
            // The exit item is found by its text in the current language, one level below the menu
            // bar. The return leaves both loops at the first hit, so the failure after them is
            // reached only when no menu has the item.
            for (QAction *menu : window->menuBar()->actions()) {
                if (!menu->menu())
                    continue;
                for (QAction *item : menu->menu()->actions()) {
                    if (item->text() == tr("exit")) {
                        item->trigger();
                        return;
                    }
                }
            }
            ADD_FAILURE() << "no File > Exit";
            break;
        }
    }
};

// Starts a slow upgrade, stops it by the path of the case, and then follows one of two branches:
// the upgrade ran on to success, or it ended with exactly one log line naming the cause.
TEST_P(OtaPanelStopTest, AsksBeforeAnAccidentalStopAndLogsWhoStoppedIt)
{
    const StopCase &c = GetParam();
    readySlowUpgrade();
    click(updateButton());
    ASSERT_TRUE(panel->updateState());
    ASSERT_TRUE(waitTransferRunning());
    passStopGuard();
    ASSERT_TRUE(panel->session().isBusy());

    // Set up before the trigger, so that it is in place when the question appears. For the stop
    // button the answer is empty and no box may be seen at all.
    BoxAnswer answer{QString::fromLatin1(c.answer)};
    trigger(c.path);
    if (*c.answer) {
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_EQ(answer.seen.front().title, tr("stop_up"));
        EXPECT_TRUE(answer.seen.front().text.contains(tr("ask_stop_up")));
    } else {
        EXPECT_TRUE(answer.seen.empty());
    }

    if (!*c.line_key) {
        // No: everything runs on as it was, to success.
        EXPECT_TRUE(panel->updateState());
        EXPECT_TRUE(panel->openState());
        EXPECT_TRUE(window->isVisible());
        // Until here the replies were held back to keep the upgrade running; letting them go
        // allows it to finish.
        holdReplies(false);
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(resultLabel()->text().contains(tr("success"))) << logText().toStdString();
        EXPECT_FALSE(logText().contains(tr("stop_stage")));
        return;
    }
    EXPECT_FALSE(panel->updateState());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !panel->session().isBusy(); }, kWaitMs));
    // Leaves time for a late second line to arrive, so that the counts below would notice it.
    QTest::qWait(50);
    // The expected line is the cause followed by the stage in brackets, in the form "cause
    // (stop_stage: start_up)" with each key replaced by its text.
    const QString line = tr(c.line_key) + QStringLiteral(" (") + tr("stop_stage") + QStringLiteral(": ") +
                         tr("start_up") + QStringLiteral(")");
    EXPECT_EQ(logText().count(line), 1) << logText().toStdString();
    // Counts the stage text without the cause, so a second stop line that blames something else
    // fails too, although the count above would miss it.
    EXPECT_EQ(logText().count(tr("stop_stage")), 1);
    // Both ways of leaving the program must also release the port, not just hide the window.
    if (c.path == StopPath::WindowClose || c.path == StopPath::FileExit) {
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(panel->session().isPortOpen());
    }
    // The file is compared only when the link is closed, and it must hold the same line as the
    // panel.
    if (!panel->openState()) {
        EXPECT_TRUE(readLogFile(path(QStringLiteral("log"))).contains(line));
    }
}

// The stop button is deliberate and has one row without a question. The three accidental paths
// each have a No row, which runs on, and a Yes row, which stops. Closing the window and File >
// Exit share the key stop_by_exit.
INSTANTIATE_TEST_SUITE_P(
    Table, OtaPanelStopTest,
    testing::Values(StopCase{"stop_button_asks_nothing", StopPath::Button, "", "stop_by_button"},
                    StopCase{"close_link_no", StopPath::CloseLink, "No", ""},
                    StopCase{"close_link_yes", StopPath::CloseLink, "Yes", "stop_by_close"},
                    StopCase{"window_close_no", StopPath::WindowClose, "No", ""},
                    StopCase{"window_close_yes", StopPath::WindowClose, "Yes", "stop_by_exit"},
                    StopCase{"file_exit_no", StopPath::FileExit, "No", ""},
                    StopCase{"file_exit_yes", StopPath::FileExit, "Yes", "stop_by_exit"}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of the stop test: with no upgrade running, neither closing the link nor closing
// the window may raise a box.
TEST_F(OtaPanelTest, ClosingWithoutAnUpgradeAsksNothing)
{
    gol().face_cfg.setConfig({{"ota_scan_timeout", 0.2}});
    startWindow();
    openSim();
    BoxAnswer answer;
    click(openDevButton());
    EXPECT_FALSE(panel->openState());
    window->close();
    QTest::qWait(50);
    EXPECT_TRUE(answer.seen.empty());
    EXPECT_FALSE(window->isVisible());
}

// Every input says what it accepts, with the unit.
struct TipCase
{
    // The row names its input through a function because the table is built before any panel
    // exists; the test calls it with the panel of its own window.
    const char *name;
    std::function<QWidget *(Ota24gDlg &)> input;
    const char *range;
};

class OtaPanelTipTest : public OtaPanelTest, public testing::WithParamInterface<TipCase>
{
};

TEST_P(OtaPanelTipTest, TooltipGivesTheRangeAndUnitInBothLanguages)
{
    startWindow();
    // The view is rebuilt after each change of language, and the expected words are looked up
    // inside the loop, so each pass compares tooltip and text in the same language.
    for (int language : {1, 0}) {
        gol().language.setMode(language);
        window->setUpdatedView();
        QTest::qWait(20);
        const QString tip = GetParam().input(*panel)->toolTip();
        EXPECT_TRUE(tip.contains(tr("tip_range") + QStringLiteral(" ") + QString::fromUtf8(GetParam().range)))
            << language << ": " << tip.toStdString();
    }
}

// The range for packets_per_pause ends in a space because its unit is a translated word, which
// cannot stand in the table. The next test checks that word as the end of the same tooltip.
INSTANTIATE_TEST_SUITE_P(
    Table, OtaPanelTipTest,
    testing::Values(
        TipCase{"baud", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "baudCBox"); }, "110 ~ 2000000 bit/s"},
        TipCase{"sector", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "sectorSizeCBox"); }, "128 Bytes ~ 4 KB"},
        TipCase{"power", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "txPowCBox"); }, "-10 ~ 7 dBm"},
        TipCase{"freq", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "freqCBox"); }, "2360 ~ 2510 MHz"},
        TipCase{"addr", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "addrLEdit"); }, "4 × 00 ~ FF (Hex)"},
        TipCase{"packet_size", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "transPackSizeLEdit"); }, "1 ~ 255 Bytes"},
        TipCase{"packets_per_pause", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "packNumWaitLEdit"); }, "1 ~ 255 "},
        TipCase{"pause", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "onceWaitLEdit"); }, "0 ~ 10000 ms"},
        TipCase{"scan_timeout", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "scanTimeoutLEdit"); }, "0 ~ 1000 s"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OtaPanelTest, TheListInputsAndTheCheckBoxHaveTooltips)
{
    startWindow();
    EXPECT_TRUE(packNumWaitLEdit()->toolTip().endsWith(tr("unit_packets")));
    EXPECT_TRUE(scanModeCBox()->toolTip().contains(tr("multi_dev")));
    EXPECT_TRUE(logCkBox()->toolTip().contains(tr("tip_log_file")));
}

// Typing that the live check changes is told in the status bar with the range
// and the value the input took.
struct CorrectionCase
{
    // shown and told differ when typing goes on after a correction. For "5x0" the x is rejected
    // while the text is 5, so the notice names 5, and the 0 that follows makes the final text 50.
    const char *name;
    std::function<QWidget *(Ota24gDlg &)> input; // what the operator types into
    const char *typed;
    const char *shown; // what the input shows once Enter was pressed
    const char *told;  // the value the notice names: the input's text when it was corrected
    const char *range; // empty: the text is taken as typed and nothing is told
    const char *label_key;
    // Rows that leave this out run with an open link. The baud row sets it to false, as that input
    // belongs to the port group.
    bool open = true; // the link is open (the port group is not)
};

class OtaPanelCorrectionTest : public OtaPanelTest, public testing::WithParamInterface<CorrectionCase>
{
};

// Types into one input key by key, finishes the entry, and compares both the text left in the
// input and the notice in the status bar.
TEST_P(OtaPanelCorrectionTest, StatusBarTellsTheRangeWhenTheTextWasChanged)
{
    const CorrectionCase &c = GetParam();
    startWindow();
    if (c.open)
        openSim();
    // As the operator types: into the focused input, replacing its text, then
    // on to the next input (an editable combo box ends its editing there).
    QWidget *input = c.input(*panel);
    input->setFocus();
    // Selects the whole text, so the first typed key replaces the old value instead of adding to
    // it.
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(input, QString::fromUtf8(c.typed));
    QTest::keyClick(input, Qt::Key_Return);
    // The focus loss is sent by hand, so the end of editing does not depend on another widget
    // really taking the focus.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(input, &leave);
    QTest::qWait(20);
    // The table holds line edits and combo boxes only. For a combo box the cast gives null and its
    // inner line edit is read instead, which exists because these boxes are editable.
    const QLineEdit *edit = qobject_cast<QLineEdit *>(input);
    if (!edit)
        edit = static_cast<QComboBox *>(input)->lineEdit();
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown));
    const QString notice = window->statusBar()->currentMessage();
    if (!*c.range) {
        EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
        return;
    }
    // The notice must begin with the label, the words for a correction and the value taken, up to
    // the opening bracket. For 300 as packet size that value is 255. The range is looked for
    // separately.
    EXPECT_TRUE(notice.startsWith(tr(c.label_key) + QStringLiteral(": ") + tr("input_fixed") + QStringLiteral(" ") +
                                  QString::fromUtf8(c.told) + QStringLiteral(" (")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QString::fromUtf8(c.range))) << notice.toStdString();
    // The described status text is still there, under the notice.
    if (c.open) {
        EXPECT_TRUE(status().contains(tr("ready")));
    }
}

// A maximum can be applied at each key: 9999 is over 255 at its third digit and again at the
// fourth, and must still end as 255. A minimum cannot, since 2402 passes through 2, 24 and 240;
// the row "24x02" shows this, as its notice names 24 and not 2360. The last row is valid input and
// expects silence.
INSTANTIATE_TEST_SUITE_P(
    Table, OtaPanelCorrectionTest,
    testing::Values(
        CorrectionCase{"packet_size_over_the_maximum", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "transPackSizeLEdit"); },
                       "300", "255", "255", "1 ~ 255 Bytes", "up_tran_size"},
        CorrectionCase{"packet_size_far_over_the_maximum",
                       [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "transPackSizeLEdit"); }, "9999", "255", "255", "1 ~ 255 Bytes",
                       "up_tran_size"},
        CorrectionCase{"packet_size_letters_only", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "transPackSizeLEdit"); },
                       "abc", "1", "1", "1 ~ 255 Bytes", "up_tran_size"},
        CorrectionCase{"pause_with_a_letter", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "onceWaitLEdit"); }, "5x0", "50", "5",
                       "0 ~ 10000 ms", "once_wait"},
        CorrectionCase{"frequency_below_the_minimum", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "freqCBox"); }, "100",
                       "2360", "2360", "2360 ~ 2510 MHz", "freq"},
        CorrectionCase{"frequency_with_a_letter", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "freqCBox"); }, "24x02",
                       "2402", "24", "2360 ~ 2510 MHz", "freq"},
        CorrectionCase{"baud_over_the_maximum", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQComboBox>(p, "baudCBox"); }, "3000000",
                       "2000000", "2000000", "110 ~ 2000000 bit/s", "sr_baud", false},
        CorrectionCase{"valid_packet_size", [](Ota24gDlg &p) -> QWidget * { return childOf<MyQLineEdit>(p, "transPackSizeLEdit"); }, "200",
                       "200", "", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The port list of a test, changed while the panel runs.
using SharedPorts = std::shared_ptr<QList<SerialPortInfoEntry>>;

// The returned function holds a share of the list, so the list lives as long as the panel can ask
// for it. It reads the list at each call, which lets a test plug or unplug a port by changing the
// list.
SerialPortFind::Enumerator enumeratorOf(const SharedPorts &ports)
{
    return [ports] { return *ports; };
}

// Port names as each system writes them: a device path, or a COM name.
#ifdef Q_OS_WIN
const QString kOldPort = QStringLiteral("COM4");
// A COM name has no folder part, so the short and the full name are the same here.
const QString kOldShort = kOldPort;
const QString kNewPort = QStringLiteral("COM7");
const QString kNewShort = kNewPort;
#else
const QString kOldPort = QStringLiteral("/dev/ttyUSB0");
const QString kOldShort = QStringLiteral("ttyUSB0");
const QString kNewPort = QStringLiteral("/dev/ttyUSB3");
const QString kNewShort = QStringLiteral("ttyUSB3");
#endif

// Adds a port while the panel runs and checks that the list grows, the selection stays, and the
// tooltip shows just the facts that are known.
TEST_F(OtaPanelTest, ThePortListRefreshesByItselfAndKeepsTheSelection)
{
    auto ports = std::make_shared<QList<SerialPortInfoEntry>>();
    ports->append({kOldPort, kOldShort, QStringLiteral("First dongle")});
    startWindow(enumeratorOf(ports));
    panel->setPortRefreshMs(kShortPortRefreshMs);
    selectPort(kSimPort);
    // One port from the enumerator plus the simulated one.
    ASSERT_EQ(portNumCBox()->count(), 2);
    EXPECT_TRUE(portNumCBox()->itemData(0, Qt::ToolTipRole).toString().contains(kOldPort));

    SerialPortInfoEntry plugged{kNewPort, kNewShort, QStringLiteral("Plugged in")};
    plugged.manufacturer = QStringLiteral("FTDI");
    plugged.serial_number = QStringLiteral("A50285BI");
    plugged.vendor_id = 0x0403;
    plugged.product_id = 0x6001;
    // Put in front on purpose: the selected simulated port moves from index 1 to index 2, so a
    // selection kept by index would now point at another port.
    ports->prepend(plugged);
    ASSERT_TRUE(QTest::qWaitFor([this] { return portNumCBox()->count() == 3; }, kWaitMs));
    EXPECT_EQ(portNumCBox()->currentText(), kSimPort);
    EXPECT_EQ(panel->settings().dev_name, kSimPort);
    EXPECT_EQ(portNumCBox()->itemText(0), kNewShort + QStringLiteral(" #Plugged in"));
    // What the system knows of a port is in its tooltip; nothing is made up for the others.
    const QString tip = portNumCBox()->itemData(0, Qt::ToolTipRole).toString();
    // The ids are written as four hex digits each, so 0x0403 keeps its leading zero as 0403.
    EXPECT_EQ(tip, kNewPort + QStringLiteral("\n") + tr("port_maker") + QStringLiteral(": FTDI\nVID:PID: 0403:6001\n") +
                       tr("port_serial") + QStringLiteral(": A50285BI"));
    // The first dongle moved to index 1. It has no maker, ids or serial number, so its tooltip is
    // the port name alone.
    EXPECT_EQ(portNumCBox()->itemData(1, Qt::ToolTipRole).toString(), kOldPort);
}

TEST_F(OtaPanelTest, TheSimulatedPortIsPreselectedWhenNoOtherPortExists)
{
    // The saved port is not in the list, so the panel must fall back to the simulated port in the
    // box and in its settings alike.
    gol().face_cfg.setConfig({{"ota_dev_name", "ttyUSB9 #Gone"}});
    startWindow();
    EXPECT_EQ(portNumCBox()->currentText(), kSimPort);
    EXPECT_EQ(panel->settings().dev_name, kSimPort);
}

#ifdef VESTREL_HAVE_PTY
// Connects to a dongle on a pseudo terminal, takes its port out of the list while the link is
// open, and expects one log line however often the list is read afterwards.
TEST_F(OtaPanelTest, TheChosenPortVanishingWhileConnectedIsLoggedOnce)
{
    PtyDongleRunner runner;
    ASSERT_TRUE(runner.start());
    const QString device = QString::fromStdString(runner.slavePath());
    auto ports = std::make_shared<QList<SerialPortInfoEntry>>();
    // mid(5) cuts off the leading "/dev/", so "/dev/pts/3" gets the short name "pts/3".
    ports->append({device, device.mid(5), QStringLiteral("Pty dongle")});
    // Every read of the port list, the refresh's included.
    auto reads = std::make_shared<std::atomic<int>>(0);
    gol().face_cfg.setConfig({{"ota_dev_baud", 115200}});
    startWindow([ports, reads] {
        // Counts the reads, which lets the test wait for real refreshes instead of a guessed time.
        // The counter is atomic, so it holds even if the list is read on another thread.
        ++*reads;
        return *ports;
    });
    panel->setPortRefreshMs(kShortPortRefreshMs);
    const QString name = device.mid(5) + QStringLiteral(" #Pty dongle");
    selectPort(name);
    click(openDevButton());
    ASSERT_TRUE(panel->openState());
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(logText().contains(tr("port_vanished")));

    ports->clear();
    ASSERT_TRUE(QTest::qWaitFor([this] { return logText().contains(tr("port_vanished")); }, kWaitMs));
    EXPECT_TRUE(logText().contains(tr("port_vanished") + QStringLiteral(": ") + name));
    // A few more refreshes find the port still gone and tell nothing more.
    const int read_when_told = *reads;
    // If the line was told at read 12, this waits for read 15. Without these extra refreshes the
    // count below could pass before a repeated line had its chance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *reads >= read_when_told + 3; }, kWaitMs));
    // Lets work already queued by the last read run, so a second line would be in the log before
    // it is counted.
    QApplication::processEvents();
    EXPECT_EQ(logText().count(tr("port_vanished")), 1);
    click(openDevButton());
    runner.stop();
}
#endif

#ifdef VESTREL_HAVE_PTY
// Opening a port that will not open: the described box, with the reason
// below it and in the log.
enum class PortTrouble { Busy, PermissionDenied, Missing };

// A kind of trouble and the key of the reason that the box and the log must both give.
struct PortErrorCase
{
    const char *name;
    PortTrouble trouble;
    const char *reason_key;
};

class OtaPanelPortErrorTest : public OtaPanelTest, public testing::WithParamInterface<PortErrorCase>
{
};

// Brings the port into the wanted trouble before the window starts, clicks open, and compares the
// reason in the box with the one in the log.
TEST_P(OtaPanelPortErrorTest, BoxAndLogSayWhyThePortDidNotOpen)
{
    const PortErrorCase &c = GetParam();
    if (c.trouble == PortTrouble::PermissionDenied && !FileModesBind::available())
        GTEST_SKIP() << "file modes do not bind this process";
    PtyDongleRunner runner;
    ASSERT_TRUE(runner.start());
    QString device = QString::fromStdString(runner.slavePath());
    // QSerialPort opens a port for exclusive use, so the panel's attempt fails as long as this one
    // holds it. It is declared out here to stay open until the checks are done.
    QSerialPort holder;
    if (c.trouble == PortTrouble::Busy) {
        holder.setPortName(device);
        ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    } else if (c.trouble == PortTrouble::PermissionDenied) {
        // An empty set of permissions takes away reading and writing even from the owner.
        ASSERT_TRUE(QFile::setPermissions(device, QFileDevice::Permissions()));
    } else {
        device = QStringLiteral("/dev/pts/9999");
        // Guards the case itself: if such a device did exist, the test would prove nothing.
        ASSERT_FALSE(QFileInfo::exists(device));
    }
    auto ports = std::make_shared<QList<SerialPortInfoEntry>>();
    ports->append({device, device.mid(5), QStringLiteral("Pty dongle")});
    startWindow(enumeratorOf(ports));
    selectPort(device.mid(5) + QStringLiteral(" #Pty dongle"));
    BoxAnswer answer;
    {
        // Root's access is given up just for the opening, after the window has been built with
        // normal rights. The wait for the box is inside the scope, so an attempt that goes on
        // after the click is still bound by the modes. In the other cases the optional stays empty
        // and changes nothing.
        std::optional<FileModesBind> as_user;
        if (c.trouble == PortTrouble::PermissionDenied)
            as_user.emplace();
        click(openDevButton());
        ASSERT_TRUE(QTest::qWaitFor([&answer] { return !answer.seen.empty(); }, kWaitMs));
    }
    EXPECT_FALSE(panel->openState());
    const BoxSeen &box = answer.seen.front();
    EXPECT_TRUE(box.text.contains(tr("sr_openf")));
    // The reason may contain the placeholder %1, whose filling is not known here, so only the text
    // before it is compared. A text without a placeholder is compared whole.
    const QString reason = tr(c.reason_key).section(QStringLiteral("%1"), 0, 0);
    EXPECT_TRUE(box.informative.startsWith(reason)) << box.informative.toStdString();
    EXPECT_TRUE(logText().contains(reason)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(device));
    holder.close();
    runner.stop();
}

INSTANTIATE_TEST_SUITE_P(Table, OtaPanelPortErrorTest,
                         testing::Values(PortErrorCase{"busy", PortTrouble::Busy, "port_busy"},
                                         PortErrorCase{"permission_denied", PortTrouble::PermissionDenied, "port_denied"},
                                         PortErrorCase{"vanished", PortTrouble::Missing, "port_missing"}),
                         [](const auto &info) { return std::string(info.param.name); });
#endif

TEST_F(OtaPanelTest, TheFirstTransferReportShowsNoSpeedYet)
{
    // Its bytes left before the clock started: counting them as a speed read
    // hundreds of thousands of KiB/s.
    startWindow();
    // The reports are handed to the panel directly, without a transfer, so exactly one progress
    // report exists and no rate can be worked out from it.
    OtaStageStart start;
    start.stage = OtaStage::Transfer;
    panel->stageStarted(start);
    OtaProgress first;
    first.stage = OtaStage::Transfer;
    first.value = 1;
    // The numbers fit together: 4096 bytes in packets of 254 need 17 packets, and one has been
    // sent.
    first.max_value = 17;
    first.bytes_sent = 254;
    first.bytes_total = 4096;
    panel->progress(first);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->statusField()->text().startsWith(QStringLiteral("254 / 4096")); },
                                kWaitMs))
        << window->statusField()->text().toStdString();
    EXPECT_TRUE(window->statusField()->text().contains(QStringLiteral("| – KiB/s |")))
        << window->statusField()->text().toStdString();
}

// Holds an upgrade in mid-transfer to look at the status field and the log file, then lets it
// finish and checks the summary line.
TEST_F(OtaPanelTest, StatusFieldShowsSpeedDuringTheUpgradeAndTheLogGetsASummary)
{
    readySlowUpgrade();
    EXPECT_FALSE(window->statusField()->isVisible());
    click(updateButton());
    // Matches a text such as "1016 / 4096 Bytes | 1.5 KiB/s | 0:02 left". The speed must be a
    // number, so the dash shown before a rate is known does not match and the wait goes on.
    const QRegularExpression field(QStringLiteral(R"(^\d+ / 4096 Bytes \| \d+\.\d KiB/s \| \d+:\d\d left$)"));
    // Once the rate is known, while the transfer runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field.match(window->statusField()->text()).hasMatch(); }, kWaitMs))
        << window->statusField()->text().toStdString();
    ASSERT_TRUE(panel->updateState());
    EXPECT_TRUE(window->statusField()->isVisible());
    // The described status text stays beside it.
    EXPECT_TRUE(status().contains(tr("busy")));

    // Every line shown so far is in the log file already.
    const QString shown = logText();
    // Only complete lines are compared: the shown text is cut after its last newline, which leaves
    // out a line still being written. With no newline at all, lastIndexOf gives -1 and the
    // expected text is empty.
    EXPECT_EQ(readLogFile(path(QStringLiteral("log"))), shown.left(shown.lastIndexOf(QLatin1Char('\n')) + 1));

    holdReplies(false);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
    EXPECT_FALSE(window->statusField()->isVisible());
    const QString log = logText();
    const int summary = log.lastIndexOf(tr("up_summary"));
    ASSERT_GE(summary, 0) << log.toStdString();
    const QString line = log.mid(summary).section(QLatin1Char('\n'), 0, 0);
    // 0xFA0 is 4000 bytes, and 4000 / 1024 gives 3.906. This is the size of the image, while the
    // status field above counted up to 4096.
    EXPECT_TRUE(line.contains(QStringLiteral("0xFA0(3.906 KB)"))) << line.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\d+:\d\d \| \d+\.\d KiB/s)")).match(line).hasMatch())
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(tr("scan_dev_num") + QStringLiteral(": 1"))) << line.toStdString();
}

// Works out the SHA-256 of the file on its own and expects it in the tooltip and the log after
// loading, and again in the log line written when the upgrade starts.
TEST_F(OtaPanelTest, TheImageDigestIsInTheLogAndTheInformationRowTooltip)
{
    gol().face_cfg.setConfig({{"ota_scan_timeout", 0.2}, {"ota_sector_wait", 0}});
    startWindow();
    const QString file = writeImage(QStringLiteral("fw.bin"), 3000);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    loadImage(file);
    EXPECT_EQ(pgInfoLabel()->toolTip(), QStringLiteral("SHA-256: ") + digest);
    EXPECT_TRUE(logText().contains(tr("pg_loaded")));
    EXPECT_TRUE(logText().contains(QStringLiteral("SHA-256: ") + digest));
    openSim();
    scan();
    click(updateButton());
    ASSERT_TRUE(waitIdle());
    const QString log = logText();
    const int line = log.indexOf(tr("pg_up_image"));
    ASSERT_GE(line, 0);
    // The image line has to come before the first step sent to the device. If that step were never
    // logged, indexOf would give -1 and this check would fail as well.
    EXPECT_LT(line, log.indexOf(tr("set_fw_info")));
    EXPECT_TRUE(log.mid(line).section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("SHA-256: ") + digest));
}

// A log folder that cannot take the file: told once, in the status bar and the log.
struct BlockedLogCase
{
    const char *name;
    bool read_only; // else the folder is replaced by a plain file
};

class OtaPanelBlockedLogTest : public OtaPanelTest, public testing::WithParamInterface<BlockedLogCase>
{
};

// Blocks the log folder after the window has started, then causes several log writes and expects a
// single complaint.
TEST_P(OtaPanelBlockedLogTest, AFailedLogWriteIsToldOnce)
{
    if (GetParam().read_only && !FileModesBind::available())
        GTEST_SKIP() << "file modes do not bind this process";
    gol().face_cfg.setConfig({{"ota_scan_timeout", 0.2}, {"ota_log_dir", "blocked"}});
    startWindow();
    const QString blocked = path(QStringLiteral("blocked"));
    // The panel must have made the folder by now; both ways of blocking it start from an existing
    // one.
    ASSERT_TRUE(QFileInfo(blocked).isDir());
    if (GetParam().read_only) {
        // Everyone may reach the folder and read it; nobody may write in it.
        const auto read_and_enter = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // The parent folder must let other users in. Otherwise the switched user could not even
        // reach the log folder, and the write would fail for a different reason than the one
        // tested.
        ASSERT_TRUE(QFile::setPermissions(dir.path(), read_and_enter | QFileDevice::WriteOwner));
        ASSERT_TRUE(QFile::setPermissions(blocked, read_and_enter));
    } else {
        ASSERT_TRUE(QDir(blocked).removeRecursively());
        QFile plain(blocked);
        // Opening for writing creates an empty file under the folder's name, so no log file can be
        // made below it.
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    {
        std::optional<FileModesBind> as_user;
        if (GetParam().read_only)
            as_user.emplace();
        // Opening the link causes the first failed write, told in the status bar; the scan then
        // logs more, which must not tell it again.
        openSim();
        EXPECT_TRUE(window->statusBar()->currentMessage().contains(tr("log_write_err")));
        scan();
    }
    EXPECT_EQ(logText().count(tr("log_write_err")), 1) << logText().toStdString();
    EXPECT_TRUE(status().contains(tr("ready")));
    // Gives the owner write access back, so the folder can be cleaned up after the test.
    QFile::setPermissions(blocked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(Table, OtaPanelBlockedLogTest,
                         testing::Values(BlockedLogCase{"read_only_folder", true},
                                         BlockedLogCase{"folder_replaced_by_a_file", false}),
                         [](const auto &info) { return std::string(info.param.name); });

#ifdef Q_OS_LINUX
// An installed program started from another folder: the settings file in the
// user's configuration folder, its relative image path beside it, the logs in
// the user's state folder.
TEST_F(OtaPanelTest, AnInstalledProgramFindsItsFilesFromAnyWorkingFolder)
{
    qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", path(QStringLiteral("state")).toLocal8Bit());
    // The folders are worked out from the program path and the two variables, so the variables
    // have to be set first.
    gol().folders = AppFolders::forProgram(QStringLiteral("/usr/bin/vestrel-ota"), gol().version.config_file_name);
    const QString base = path(QStringLiteral("config/vestrel-ota"));
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    writeImage(QStringLiteral("config/vestrel-ota/fw.bin"), 5000);
    gol().face_cfg.setConfig({{"ota_pg_file", "fw.bin"}});
    ASSERT_TRUE(gol().face_cfg.saveToFile(gol().folders.settingsFile()));
    // The setting is blanked in memory after it was saved, so the path checked below can come only
    // from the settings file.
    gol().face_cfg.setConfig({{"ota_pg_file", ""}});
    // The working folder is a third, empty place. A relative path resolved against it would miss
    // the image or leave a file there, and both would show in the checks.
    QDir::setCurrent(path(QStringLiteral("elsewhere")));

    startWindow();
    EXPECT_EQ(pgPathLEdit()->text(), base + QStringLiteral("/fw.bin"));
    // The label holds rich text, so it is reduced to plain text before the search. 5000 bytes are
    // 0x1388, and 5000 / 1024 gives 4.883.
    EXPECT_TRUE(QTextDocumentFragment::fromHtml(pgInfoLabel()->text()).toPlainText().contains(
        QStringLiteral("0x1388(4.883 KB)")));
    EXPECT_EQ(logOutPathLEdit()->text(), path(QStringLiteral("state/vestrel-ota/log")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("state/vestrel-ota/log"))).isDir());
    window->close();
    EXPECT_TRUE(QFileInfo::exists(gol().folders.settingsFile()));
    // Nothing went into the working folder.
    EXPECT_TRUE(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    // The folders and the environment belong to the whole process, so they are put back for the
    // tests that run after this one.
    gol().folders = AppFolders::forProgram(QString(), gol().version.config_file_name);
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_STATE_HOME");
}
#endif

} // namespace
