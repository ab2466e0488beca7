// View > Station in the Windows build, on three COM ports whose far ends are
// three simulated dongles of the build machine, as windows_com_test.sh sets
// them up: the COM names are the program's last arguments. Driven through
// the panel's widgets as an operator does.
#include "log_text_edit.h"
#include "port_name_rules.h"
#include "station.h"
#include "station_panel_fixture.h"

#include <QDir>
#include <QStackedWidget>

namespace {

constexpr int SMALL_IMAGE_BYTES = 4096;
constexpr int LARGE_IMAGE_BYTES = 48 * 1024; // long enough to act mid-transfer
constexpr double SCAN_TIMEOUT_S = 0.3;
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

class StationPanelCom : public StationPanelFixture
{
protected:
    // One slot per COM port, each on the port of its row.
    void startStation(int image_bytes)
    {
        const QStringList ports = comPorts();
        ASSERT_EQ(ports.size(), SLOTS) << "run with three COM ports as the last arguments";
        wait_ms = WAIT_MS;
        writeImage(image_bytes);
        startWindow([ports] {
            QList<SerialPortInfoEntry> entries;
            for (const QString &name : ports)
                entries.append(SerialPortInfoEntry{name, name, QStringLiteral("OTA dongle")});
            return entries;
        });
        setUpBench(SLOTS, SCAN_TIMEOUT_S);
        for (int i = 0; i < SLOTS; ++i)
            ASSERT_EQ(panel->setup().slot_configs[std::size_t(i)].port, ports[i]);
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
        ASSERT_EQ(answer.titles(), QStringList{tr("stop_up")});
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
