#pragma once

#include "app_context.h"
#include "dongle_peer.h"
#include "function.h"
#include "load_wait_dlg.h"
#include "log_text_edit.h"
#include "main_window.h"
#include "mcheck_box.h"
#include "my_qcombo_box.h"
#include "my_qline_edit.h"
#include "ota_24g_dlg.h"
#include "ota_device_control.h"
#include "owned_update_port.h"
#include "simulated_dongle_port.h"
#include "source_root.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

constexpr int kWaitMs = 10000;
// The waits of the panel and the main window as the tests set them; the
// program's own values have a test of their own.
constexpr double kLoadingWaitS = 0.0;
// Long enough that no click of a test passes the stop guard by accident,
// until passStopGuard() shortens it.
constexpr double kLongStopGuardS = 600.0;
constexpr int kShortStopGuardMs = 100;
constexpr int kShortPortRefreshMs = 50;
const QString kSimPort = QStringLiteral("SIM #Simulated OTA dongle");

// Answers the file and folder choosers the panel opens through gol().fun.
class AnsweringFunction : public Function
{
public:
    QString openAnswer;
    QString dirAnswer;
    QStringList openStartDirs;
    QStringList dirStartDirs;

    QString getOpenFileName(const QString &, const QStringList &, const QString &f_dir, QWidget *) override
    {
        openStartDirs << f_dir;
        return openAnswer;
    }

    QString getSaveDirName(const QString &, const QString &f_dir, QWidget *) override
    {
        dirStartDirs << f_dir;
        return dirAnswer;
    }
};

// A widget of `root` by its object name, as an operator's tools find it.
template <class W>
W *childOf(QWidget &root, const char *name)
{
    W *found = root.findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// What a message box showed before it was answered.
struct BoxSeen
{
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers every message box that comes up while it lives: clicks the button
// with the text `button` (the first button when empty) and records the box.
class BoxAnswer
{
public:
    explicit BoxAnswer(const QString &button = {})
    {
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last)
                return;
            last = box;
            seen.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon()});
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *each : buttons) {
                if (button.isEmpty() || each->text() == button) {
                    QTest::mouseClick(each, Qt::LeftButton);
                    return;
                }
            }
        });
        timer.start(10);
    }

    std::vector<BoxSeen> seen;

private:
    QTimer timer;
    QPointer<QMessageBox> last;
};

// The main window with the OTA panel in a scratch working folder, in
// English, with the file choosers answered by the test.
class OtaPanelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous_dir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // The start-up update check goes to a port of this test's own.
        ASSERT_TRUE(update_port.isListening());
        AppContext::first_init(qApp, Version(QStringLiteral("127.0.0.1"), update_port.port()));
        auto answering = std::make_unique<AnsweringFunction>();
        fun = answering.get();
        gol().fun = std::move(answering);
        // The icons of the source tree stand in for those the build lays out beside the program.
        gol().res.setRoot(sourceRoot());
        gol().face_cfg.setConfig({{"language", 1}});
    }

    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previous_dir);
    }

    void startWindow(SerialPortFind::Enumerator enumerator = noSystemPorts())
    {
        window = std::make_unique<MainWindow>(std::vector<PanelFactory>{[enumerator](MainWindow *owner) {
            auto *made = new Ota24gDlg(owner, enumerator);
            made->setStopGuard(kLongStopGuardS);
            return made;
        }});
        window->setLoadingWaitSeconds(kLoadingWaitS);
        // The upgrades' records go to the test's folder.
        window->setRecordsFile(path(QStringLiteral("records.sqlite")));
        window->show();
        // The loading dialog goes once it has closed.
        const QPointer<LoadWaitDlg> loading(window->loadWaitDlg());
        ASSERT_FALSE(loading.isNull());
        ASSERT_TRUE(QTest::qWaitFor([loading] { return loading.isNull(); }, kWaitMs));
        panel = dynamic_cast<Ota24gDlg *>(window->child_ctrl->panel(0));
        ASSERT_NE(panel, nullptr);
        // One device in reach: when a slow machine makes the scan send its
        // request again, the late answer comes from the device the
        // verification expects, not from the next one in turn.
        DongleConfig one = dongle().config();
        one.device_ids.resize(1);
        dongle().setConfig(one);
    }

    // Only the simulated dongle: the machine's own ports stay out of the tests.
    static SerialPortFind::Enumerator noSystemPorts()
    {
        return [] { return QList<SerialPortInfoEntry>(); };
    }

    static QString tr(const char *key) { return gol().language.getStr(QString::fromLatin1(key)); }

    QString path(const QString &name) const { return dir.filePath(name); }

    QString writeImage(const QString &name, int size, char seed = 1) const
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(seed + i * 7);
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }

    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Replaces the text of a line edit as the operator does, ending with Enter.
    static void typeInto(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    void loadImage(const QString &file)
    {
        fun->openAnswer = file;
        click(loadPgButton());
    }

    void selectPort(const QString &name)
    {
        const int index = portNumCBox()->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        portNumCBox()->setCurrentIndex(index);
    }

    // Waits until the worker has ended and its end has reached the panel.
    bool waitIdle()
    {
        const bool idle = QTest::qWaitFor(
            [this] {
                return !panel->session().isBusy() && !panel->scanState() && !panel->updateState() &&
                       rfCfgSettingCBox()->isEnabled();
            },
            kWaitMs);
        QTest::qWait(20);
        return idle;
    }

    void openSim()
    {
        selectPort(kSimPort);
        click(openDevButton());
        ASSERT_TRUE(panel->openState());
        ASSERT_TRUE(waitIdle());
    }

    void scan()
    {
        click(startScanButton());
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(panel->session().hasScannedDevice());
    }

    // Connected to the simulated dongle, a device scanned and a 4000-byte
    // image loaded that goes out in 40 packets with pause_ms after each:
    // an upgrade started now lasts long enough to act on it.
    void readySlowUpgrade(int pause_ms)
    {
        gol().face_cfg.setConfig({{"ota_pack_wait", 1}, {"ota_sector_wait", pause_ms}, {"ota_tran_size", 100},
                                  {"ota_scan_timeout", 0.2}});
        startWindow();
        loadImage(writeImage(QStringLiteral("fw.bin"), 4000));
        openSim();
        scan();
    }

    // Call once the scan or upgrade runs: shortens the stop guard and waits
    // it out. The panel's clock started with the operation, before this one.
    void passStopGuard()
    {
        panel->setStopGuard(kShortStopGuardMs / 1000.0);
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(QTest::qWaitFor([&since] { return since.elapsed() > kShortStopGuardMs; }, kWaitMs));
    }

    // The panel's widgets, found by object name as an operator's tools find them.
    template <class W>
    W *widget(const char *name) const
    {
        return childOf<W>(*panel, name);
    }
    MyQComboBox *portNumCBox() const { return widget<MyQComboBox>("portNumCBox"); }
    MyQComboBox *baudCBox() const { return widget<MyQComboBox>("baudCBox"); }
    MyQComboBox *sectorSizeCBox() const { return widget<MyQComboBox>("sectorSizeCBox"); }
    MyQComboBox *txPowCBox() const { return widget<MyQComboBox>("txPowCBox"); }
    MyQComboBox *freqCBox() const { return widget<MyQComboBox>("freqCBox"); }
    MyQComboBox *scanModeCBox() const { return widget<MyQComboBox>("scanModeCBox"); }
    MyQLineEdit *addrLEdit() const { return widget<MyQLineEdit>("addrLEdit"); }
    MyQLineEdit *transPackSizeLEdit() const { return widget<MyQLineEdit>("transPackSizeLEdit"); }
    MyQLineEdit *packNumWaitLEdit() const { return widget<MyQLineEdit>("packNumWaitLEdit"); }
    MyQLineEdit *onceWaitLEdit() const { return widget<MyQLineEdit>("onceWaitLEdit"); }
    MyQLineEdit *scanTimeoutLEdit() const { return widget<MyQLineEdit>("scanTimeoutLEdit"); }
    MCheckBox *logCkBox() const { return widget<MCheckBox>("logCkBox"); }
    LogTextEdit *logTextEdit() const { return widget<LogTextEdit>("logTextEdit"); }
    QPushButton *updateButton() const { return widget<QPushButton>("updateButton"); }
    QPushButton *openDevButton() const { return widget<QPushButton>("openDevButton"); }
    QPushButton *startScanButton() const { return widget<QPushButton>("startScanButton"); }
    QPushButton *setConfigButton() const { return widget<QPushButton>("setConfigButton"); }
    QPushButton *loadPgButton() const { return widget<QPushButton>("loadPgButton"); }
    QPushButton *clearLogButton() const { return widget<QPushButton>("clearLogButton"); }
    QLabel *resultLabel() const { return widget<QLabel>("resultLabel"); }
    QLabel *pgInfoLabel() const { return widget<QLabel>("pgInfoLabel"); }
    QLabel *txPowLabel() const { return widget<QLabel>("txPowLabel"); }
    QGroupBox *portSettingGBox() const { return widget<QGroupBox>("portSettingGBox"); }
    QGroupBox *rfCfgSettingCBox() const { return widget<QGroupBox>("rfCfgSettingCBox"); }
    QGroupBox *pgSettingGBox() const { return widget<QGroupBox>("pgSettingGBox"); }
    QGroupBox *logParamGBox() const { return widget<QGroupBox>("logParamGBox"); }
    QLineEdit *pgPathLEdit() const { return widget<QLineEdit>("pgPathLEdit"); }
    QLineEdit *logOutPathLEdit() const { return widget<QLineEdit>("logOutPathLEdit"); }
    QProgressBar *progressBar() const { return widget<QProgressBar>("progressBar"); }

    DonglePeer &dongle() { return panel->simulatedPort().peer(); }
    QString logText() const { return logTextEdit()->toPlainText(); }
    QString status() const { return window->statusLabel()->text(); }

    OwnedUpdatePort update_port;
    QTemporaryDir dir;
    QString previous_dir;
    AnsweringFunction *fun = nullptr;
    std::unique_ptr<MainWindow> window;
    Ota24gDlg *panel = nullptr;
};
