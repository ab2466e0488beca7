// View > Station in the Windows build, on three COM ports whose far ends are
// three simulated dongles of the build machine, as windows_com_test.sh sets
// them up: the COM names are the program's last arguments. Driven through
// the panel's widgets as an operator does.
#include "app_context.h"
#include "function.h"
#include "load_wait_dlg.h"
#include "log_text_edit.h"
#include "main_window.h"
#include "menu_control.h"
#include "my_qcombo_box.h"
#include "ota_24g_dlg.h"
#include "owned_update_port.h"
#include "port_name_rules.h"
#include "source_root.h"
#include "station.h"
#include "station_panel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int SMALL_IMAGE_BYTES = 4096;
constexpr int LARGE_IMAGE_BYTES = 48 * 1024; // long enough to act mid-transfer
constexpr int PACKET_BYTES = 128;
constexpr int WAIT_MS = 120000; // generous: Wine on a loaded machine
constexpr int SLOTS = 3;

QStringList comPorts()
{
    QStringList ports;
    for (const QString &arg : QCoreApplication::arguments()) {
        if (PortNameRules::windowsPortNumber(arg))
            ports << arg;
    }
    return ports;
}

// Answers the file chooser the panel opens through gol().fun.
class ImageChooser : public Function
{
public:
    QString answer;
    QString getOpenFileName(const QString &, const QStringList &, const QString &, QWidget *) override
    {
        return answer;
    }
};

// Clicks `button` in every message box that opens while it lives, and keeps
// the boxes' titles.
class BoxAnswer
{
public:
    explicit BoxAnswer(const QString &button)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last)
                return;
            last = box;
            titles << box->windowTitle();
            for (QAbstractButton *each : box->buttons()) {
                if (each->text() == button) {
                    QTest::mouseClick(each, Qt::LeftButton);
                    return;
                }
            }
        });
        timer.start(10);
    }

    QStringList titles;

private:
    QTimer timer;
    QPointer<QMessageBox> last;
};

class StationPanelCom : public testing::Test
{
protected:
    void SetUp() override
    {
        ports = comPorts();
        ASSERT_EQ(ports.size(), SLOTS) << "run with three COM ports as the last arguments";
        ASSERT_TRUE(dir.isValid());
        previous_dir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        ASSERT_TRUE(update_port.isListening());
        AppContext::first_init(qApp, Version(QStringLiteral("127.0.0.1"), update_port.port()));
        auto chooser = std::make_unique<ImageChooser>();
        image_chooser = chooser.get();
        gol().fun = std::move(chooser);
        gol().res.setRoot(sourceRoot());
        gol().face_cfg.setConfig({{"language", 1}, {"ota_log_to_file", true}, {"ota_log_dir", "log"}});
    }

    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previous_dir);
    }

    // The main window with both panels, the station selected through View,
    // and one slot per COM port, each on the port of its row.
    void startStation(int image_bytes)
    {
        const QStringList names = ports;
        const SerialPortFind::Enumerator enumerator = [names] {
            QList<SerialPortInfoEntry> entries;
            for (const QString &name : names)
                entries.append(SerialPortInfoEntry{name, name, QStringLiteral("OTA dongle")});
            return entries;
        };
        window = std::make_unique<MainWindow>(std::vector<PanelFactory>{
            [](MainWindow *owner) { return new Ota24gDlg(owner, [] { return QList<SerialPortInfoEntry>(); }); },
            [enumerator](MainWindow *owner) { return new StationPanel(owner, enumerator); }});
        window->setLoadingWaitSeconds(0.0);
        window->show();
        const QPointer<LoadWaitDlg> loading(window->loadWaitDlg());
        ASSERT_FALSE(loading.isNull());
        ASSERT_TRUE(QTest::qWaitFor([loading] { return loading.isNull(); }, WAIT_MS));
        panel = dynamic_cast<StationPanel *>(window->child_ctrl->panel(1));
        ASSERT_NE(panel, nullptr);
        QAction *station = viewAction(QStringLiteral("Ctrl+Alt+T"));
        ASSERT_NE(station, nullptr);
        station->trigger();

        writeImage(image_bytes);
        widget<QSpinBox>("stTranSizeBox")->setValue(PACKET_BYTES);
        widget<QSpinBox>("stPackWaitBox")->setValue(16);
        widget<QSpinBox>("stPauseBox")->setValue(1);
        widget<QDoubleSpinBox>("stScanTimeoutBox")->setValue(0.3);
        image_chooser->answer = image;
        click(widget<QPushButton>("stLoadImageButton"));
        ASSERT_TRUE(widget<QLabel>("stImageInfoLabel")->text().contains(QLatin1String("SHA-256")));
        while (panel->slotRows() > 0) {
            table()->selectRow(0);
            click(widget<QPushButton>("stRemoveSlotButton"));
        }
        for (int i = 0; i < SLOTS; ++i)
            click(widget<QPushButton>("stAddSlotButton"));
        ASSERT_EQ(panel->slotRows(), SLOTS);
        for (int i = 0; i < SLOTS; ++i)
            ASSERT_EQ(panel->setup().slot_configs[std::size_t(i)].port, ports[i]);
    }

    void writeImage(int bytes_count)
    {
        image = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(bytes_count, '\0');
        for (int i = 0; i < bytes_count; ++i)
            bytes[i] = static_cast<char>(i * 7 % 251);
        file.write(bytes);
    }

    QAction *viewAction(const QString &keys) const { return menuAction(window->menuControl()->viewMenu(), QKeySequence(keys)); }
    static QAction *menuAction(QMenu *menu, const QKeySequence &keys)
    {
        for (QAction *a : menu->actions()) {
            if (a->shortcut() == keys)
                return a;
            if (a->menu()) {
                if (QAction *inner = menuAction(a->menu(), keys))
                    return inner;
            }
        }
        return nullptr;
    }

    template <class W>
    W *widget(const char *name) const
    {
        W *found = panel->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableWidget *table() const { return widget<QTableWidget>("stSlotTable"); }
    QString state(int row) const { return table()->item(row, StationPanel::COL_STATE)->text(); }
    QString counts(int row) const { return table()->item(row, StationPanel::COL_COUNTS)->text(); }
    QString totals() const { return widget<QLabel>("stTotalsLabel")->text(); }
    static QString tr(const char *key) { return gol().language.getStr(QString::fromLatin1(key)); }
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    bool waitRunEnded() const
    {
        return QTest::qWaitFor([this] { return !panel->isRunning(); }, WAIT_MS);
    }
    bool everyRowUpgrading() const
    {
        for (int row = 0; row < SLOTS; ++row) {
            if (!state(row).startsWith(tr("st_upgrading")))
                return false;
        }
        return true;
    }

    // Start all, then every row passed with one unit, and the totals say so.
    void expectStartAllPasses(const QString &totals_start)
    {
        click(widget<QPushButton>("stStartAllButton"));
        ASSERT_TRUE(waitRunEnded());
        for (int row = 0; row < SLOTS; ++row) {
            EXPECT_EQ(state(row), tr("st_passed")) << row;
            EXPECT_EQ(counts(row), QStringLiteral("1 / 0")) << row;
        }
        EXPECT_TRUE(totals().startsWith(totals_start)) << totals().toStdString();
    }

    QStringList ports;
    OwnedUpdatePort update_port;
    QTemporaryDir dir;
    QString previous_dir;
    QString image;
    ImageChooser *image_chooser = nullptr;
    std::unique_ptr<MainWindow> window;
    StationPanel *panel = nullptr;
};

TEST_F(StationPanelCom, StartAllPassesEveryDongleAndEachSlotKeepsItsLog)
{
    startStation(SMALL_IMAGE_BYTES);
    expectStartAllPasses(QStringLiteral("Passed 3 | failed 0"));

    table()->selectRow(2);
    auto *shown = qobject_cast<LogTextEdit *>(widget<QStackedWidget>("stLogStack")->currentWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([shown] { return shown->toPlainText().contains(QLatin1String("Upgrade summary")); }, WAIT_MS))
        << shown->toPlainText().toStdString();
    const QStringList files = QDir(dir.filePath(QStringLiteral("log"))).entryList({QStringLiteral("station_slot*")}, QDir::Files);
    EXPECT_EQ(files.size(), SLOTS) << files.join(QLatin1Char(' ')).toStdString();
}

TEST_F(StationPanelCom, StopAllMidUpgradeAsksThenEveryPortServesTheNextRun)
{
    startStation(LARGE_IMAGE_BYTES);
    click(widget<QPushButton>("stStartAllButton"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return everyRowUpgrading(); }, WAIT_MS));
    {
        BoxAnswer answer(QStringLiteral("Yes"));
        click(widget<QPushButton>("stStopAllButton"));
        ASSERT_EQ(answer.titles, QStringList{tr("stop_up")});
    }
    ASSERT_TRUE(waitRunEnded());
    EXPECT_TRUE(panel->station()->result().stopped);
    for (int row = 0; row < SLOTS; ++row) {
        EXPECT_EQ(state(row), tr("st_idle")) << row;
        EXPECT_FALSE(counts(row).startsWith(QLatin1String("1 /"))) << row << " passed no unit";
    }

    // The stopped dongles and their ports take the next run from the start.
    writeImage(SMALL_IMAGE_BYTES);
    expectStartAllPasses(QStringLiteral("Passed 3 | failed 0"));
}

TEST_F(StationPanelCom, ALanguageSwitchMidRunKeepsTheRunAndItsRows)
{
    startStation(LARGE_IMAGE_BYTES);
    click(widget<QPushButton>("stStartAllButton"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return everyRowUpgrading(); }, WAIT_MS));
    QAction *chinese = viewAction(QStringLiteral("Ctrl+Alt+C"));
    ASSERT_NE(chinese, nullptr);
    chinese->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return gol().language.getMode() == 0 && everyRowUpgrading(); }, WAIT_MS))
        << "the rows say in Chinese that they upgrade";
    EXPECT_TRUE(panel->isRunning()) << "the run goes on";
    ASSERT_TRUE(waitRunEnded());
    for (int row = 0; row < SLOTS; ++row) {
        EXPECT_EQ(state(row), tr("st_passed")) << row;
        EXPECT_EQ(counts(row), QStringLiteral("1 / 0")) << row;
    }
    EXPECT_TRUE(totals().startsWith(QStringLiteral("成功 3"))) << totals().toStdString();
}

} // namespace
