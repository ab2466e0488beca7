// The installed simulator, tried with the GUI's main window as the program
// builds it: its terminal shows up in the port box, opens, and answers a scan.
#include "app_context.h"
#include "load_wait_dlg.h"
#include "main_window.h"
#include "my_qcombo_box.h"
#include "ota_24g_dlg.h"
#include "ota_device_control.h"
#include "owned_update_port.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// The limit in milliseconds for each single wait, not for the whole test.
constexpr int kWaitMs = 15000;

TEST(InstalledSimulator, ItsTerminalIsListedOpenedAndScannedInTheGui)
{
    QTemporaryDir runtime;
    QTemporaryDir work;
    ASSERT_TRUE(runtime.isValid() && work.isValid());
    // The simulator and the window meet in this runtime folder only.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // Relative paths now lead into the temporary folder. The old folder is kept so that the end of
    // the test can go back to it.
    const QString previous_dir = QDir::currentPath();
    QDir::setCurrent(work.path());

    const QString prefix = qEnvironmentVariable("VESTREL_INSTALL_PREFIX");
    ASSERT_FALSE(prefix.isEmpty()) << "VESTREL_INSTALL_PREFIX is not set: run the test through CTest";
    const QString program = prefix + QStringLiteral("/bin/vestrel-dongle-sim");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QProcess sim;
    // A child process takes over the environment when it starts, so XDG_RUNTIME_DIR has to be set
    // by now. The id 7 is the one the scan must find below.
    sim.start(program, {QStringLiteral("--ids"), QStringLiteral("7")});
    ASSERT_TRUE(sim.waitForStarted(kWaitMs));
    QByteArray first_line;
    // Output may arrive in pieces, so it is collected until a line is complete. The loop also ends
    // when nothing more comes in time.
    while (!first_line.contains('\n') && sim.waitForReadyRead(kWaitMs))
        first_line += sim.readAllStandardOutput();
    const QString device = QString::fromUtf8(first_line.trimmed());
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/"))) << first_line.toStdString();
    // Cuts off the five characters of "/dev/": /dev/pts/3 would be listed as "pts/3
    // #vestrel-dongle-sim".
    const QString entry = device.mid(5) + QStringLiteral(" #vestrel-dongle-sim");

    // Has to be listening before the context is set up, which is given its port number.
    OwnedUpdatePort update_port;
    ASSERT_TRUE(update_port.isListening());
    AppContext::first_init(qApp, Version(QStringLiteral("127.0.0.1"), update_port.port()));
    // Stored before the window is built, so that the values are in place when its panels are made.
    // The short time-out keeps the scan brief.
    gol().face_cfg.setConfig({{"language", 1}, {"ota_scan_timeout", 0.5}, {"ota_dev_baud", 115200}});
    {
        // The window with the program's own panels, as main() makes it.
        MainWindow window;
        // Its records stay in the test's folder.
        window.setRecordsFile(work.filePath(QStringLiteral("records.sqlite")));
        window.show();
        // The QPointer turns null when the dialog is deleted, so the wait below can watch for that
        // without touching a dead object.
        const QPointer<LoadWaitDlg> loading(window.loadWaitDlg());
        ASSERT_TRUE(QTest::qWaitFor([loading] { return loading.isNull(); }, kWaitMs));
        // Gives null when the first panel is of another class, which the next check catches.
        auto *panel = dynamic_cast<Ota24gDlg *>(window.child_ctrl->panel(0));
        ASSERT_NE(panel, nullptr);

        // The operator opens the list and picks the simulator's terminal.
        panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->showPopup();
        // The popup is opened to bring the list up to date, not to choose in it: the entry is
        // found by its text and set by its index.
        panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->hidePopup();
        const int index = panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->setCurrentIndex(index);
        QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("openDevButton")), Qt::LeftButton);
        ASSERT_TRUE(panel->openState());
        // Idle means all three: the session has no operation, no scan is running and the settings
        // box can be used again.
        const auto idle = [panel] {
            return !panel->session().isBusy() && !panel->scanState() && panel->findChild<QGroupBox *>(QStringLiteral("rfCfgSettingCBox"))->isEnabled();
        };
        ASSERT_TRUE(QTest::qWaitFor(idle, kWaitMs));
        QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("startScanButton")), Qt::LeftButton);
        // qWaitFor tests its condition at once, so the click must already have marked the panel as
        // busy or scanning. The ids are read only after this wait.
        ASSERT_TRUE(QTest::qWaitFor(idle, kWaitMs));
        EXPECT_EQ(panel->session().scannedIds(), std::vector<std::uint8_t>{7});
        // The same button closes the port that its first click opened.
        QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("openDevButton")), Qt::LeftButton);
        ASSERT_FALSE(panel->openState());

        // Once the simulator has ended, its terminal leaves the list.
        ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
        ASSERT_TRUE(sim.waitForFinished(kWaitMs));
        // The simulator is expected to handle SIGTERM and end in the normal way.
        EXPECT_EQ(sim.exitCode(), 0);
        panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->showPopup();
        panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->hidePopup();
        EXPECT_LT(panel->findChild<MyQComboBox *>(QStringLiteral("portNumCBox"))->findText(entry), 0);
        // No file may be left behind. The list is also empty when the folder itself has gone.
        EXPECT_TRUE(QDir(runtime.filePath(QStringLiteral("vestrel-dongle-sim"))).entryList(QDir::Files).isEmpty());
        window.close();
    }
    // Leaves the temporary folder before `work` is destroyed and deletes it.
    QDir::setCurrent(previous_dir);
}

} // namespace
