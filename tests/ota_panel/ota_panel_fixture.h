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
#include "panel_window_fixture.h"
#include "simulated_dongle_port.h"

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

constexpr int kWaitMs = 10000;
// The panel's waits as the tests set them; the program's own values have a
// test of their own. Long enough that no click of a test passes the stop
// guard by accident, until passStopGuard() shortens it.
constexpr double kLongStopGuardS = 600.0;
constexpr int kShortPortRefreshMs = 50;
// Below the engine's reply time-out of a packet.
constexpr double kHeldReplyS = 0.1;
const QString kSimPort = QStringLiteral("SIM #Simulated OTA dongle");

// The main window with the OTA panel.
class OtaPanelTest : public PanelWindowTest
{
protected:
    void startWindow(SerialPortFind::Enumerator enumerator = noSystemPorts())
    {
        makeWindow({[enumerator](MainWindow *owner) {
            auto *made = new Ota24gDlg(owner, enumerator);
            made->setStopGuard(kLongStopGuardS);
            return made;
        }});
        // The upgrades' records go to the test's folder.
        window->setRecordsFile(path(QStringLiteral("records.sqlite")));
        showWindow(kWaitMs);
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
                // Each operation's inputs come back only when its end reaches
                // the panel, after the worker is done.
                return !panel->session().isBusy() && !panel->scanState() && !panel->updateState() &&
                       rfCfgSettingCBox()->isEnabled() && pgSettingGBox()->isEnabled() && scanModeCBox()->isEnabled();
            },
            kWaitMs);
        // What the end queued behind itself is shown too.
        QCoreApplication::processEvents();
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
    // image loaded that goes out in 40 packets, the dongle holding back its
    // replies: an upgrade started now lasts long enough to act on it, and
    // runs on at full speed once released.
    void readySlowUpgrade()
    {
        gol().face_cfg.setConfig({{"ota_pack_wait", 1}, {"ota_sector_wait", 0}, {"ota_tran_size", 100},
                                  {"ota_scan_timeout", 0.2}});
        startWindow();
        loadImage(writeImage(QStringLiteral("fw.bin"), 4000));
        openSim();
        scan();
        holdReplies(true);
    }

    // Held, the dongle answers every request kHeldReplyS late: 40 packets
    // take 4 s, ample on a loaded machine to act on the running upgrade.
    // Released, it answers as the "SIM" port always does.
    void holdReplies(bool hold)
    {
        DongleConfig c = dongle().config();
        c.reply_delay_s = hold ? kHeldReplyS : SimulatedDonglePort::REPLY_DELAY;
        dongle().setConfig(c);
    }

    // Until the image's packets go out: the bar moves only then.
    bool waitTransferRunning()
    {
        return QTest::qWaitFor([this] { return progressBar()->value() > 0 || !panel->updateState(); }, kWaitMs) &&
               panel->updateState();
    }

    // Call once the scan or upgrade runs: the stop guard is over at once.
    void passStopGuard() { panel->setStopGuard(0.0); }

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

    Ota24gDlg *panel = nullptr;
};
