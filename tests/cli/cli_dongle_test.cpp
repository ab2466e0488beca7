#include "cli_process.h"
#include "pty_dongle_runner.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int SECTOR = 4096;     // bytes, the default sector size
constexpr int PACKET = 250;      // bytes, the default packet size
constexpr std::uint8_t CMD_RF = 0x10;
constexpr std::uint8_t CMD_TRAN = 0x13;
constexpr std::uint8_t CMD_RETRAN = 0x15;
constexpr std::uint8_t CMD_VERIFY = 0x16;
constexpr std::uint8_t CMD_OVER = 0x17;

QByteArray imageBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + 7) % 251);
    return bytes;
}

QByteArray aligned(QByteArray bytes)
{
    const int fill = (SECTOR - bytes.size() % SECTOR) % SECTOR;
    return bytes.append(QByteArray(fill, '\xFF'));
}

QStringList stagesOf(const QList<QJsonObject> &lines)
{
    QStringList stages;
    for (const QJsonObject &line : lines) {
        if (line.value(QStringLiteral("type")).toString() == QLatin1String("stage"))
            stages.append(line.value(QStringLiteral("stage")).toString());
    }
    return stages;
}

// The simulated dongle on a pseudo-terminal; the CLI opens its slave path
// through the real serial port code.
class CliDongle : public testing::Test
{
protected:
    void SetUp() override
    {
        DongleConfig config;
        config.device_ids = {5};
        runner.peer().setConfig(config);
        ASSERT_TRUE(runner.start());
        ASSERT_TRUE(dir.isValid());
    }

    QString port() const { return QString::fromStdString(runner.slavePath()); }

    QString writeImage(int size)
    {
        image = imageBytes(size);
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        return path;
    }

    QString writeSettings(const QByteArray &json)
    {
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        return path;
    }

    QStringList upgradeArgs(int size, const QStringList &extra = {})
    {
        return QStringList{"upgrade", "--port", port(), "--image", writeImage(size), "--scan-timeout", "0.5"}
               + extra;
    }

    void configure(const std::function<void(DongleConfig &)> &change)
    {
        DongleConfig config = runner.peer().config();
        change(config);
        runner.peer().setConfig(config);
    }

    PtyDongleRunner runner;
    QTemporaryDir dir;
    QByteArray image;
};

struct WholeUpgradeCase
{
    const char *mode;
    SimBytes ids;
    std::vector<int> devices; // reported by the scan
    int verifies;             // 0x16 requests: single-device mode only
    QStringList stages;
};

std::ostream &operator<<(std::ostream &os, const WholeUpgradeCase &c)
{
    return os << c.mode;
}

class CliWholeUpgrade : public CliDongle, public testing::WithParamInterface<WholeUpgradeCase>
{
};

TEST_P(CliWholeUpgrade, SendsTheAlignedImageAndReportsSuccessAsJsonLines)
{
    const WholeUpgradeCase &c = GetParam();
    configure([&](DongleConfig &config) { config.device_ids = c.ids; });
    const CliRun run = runCli(upgradeArgs(5000, {"--mode", QLatin1String(c.mode), "--json"}));
    ASSERT_EQ(run.exit_code, 0) << run.out.toStdString() << run.err.toStdString();

    const QList<QJsonObject> lines = run.jsonLines();
    EXPECT_EQ(stagesOf(lines), c.stages);
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("type")).toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
    EXPECT_EQ(result.value(QStringLiteral("exit_code")).toInt(), 0);
    std::vector<int> devices;
    for (const QJsonValue &id : result.value(QStringLiteral("devices")).toArray())
        devices.push_back(id.toInt());
    EXPECT_EQ(devices, c.devices);

    bool transfer_done = false;
    for (const QJsonObject &line : lines) {
        if (line.value(QStringLiteral("type")).toString() == QLatin1String("progress")
            && line.value(QStringLiteral("stage")).toString() == QLatin1String("start_up")
            && line.value(QStringLiteral("percent")).toInt() == 100)
            transfer_done = line.value(QStringLiteral("max")).toDouble() == 8192;
    }
    EXPECT_TRUE(transfer_done);

    const SimBytes got = runner.peer().image();
    const QByteArray expected = aligned(image);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.data()), static_cast<int>(got.size())), expected);
    EXPECT_EQ(runner.peer().sectorNum(), 2);
    EXPECT_EQ(runner.peer().packetSize(), PACKET);
    EXPECT_EQ(runner.peer().count(CMD_TRAN), 33);
    EXPECT_EQ(runner.peer().count(CMD_VERIFY), c.verifies);
    EXPECT_EQ(runner.peer().count(CMD_OVER), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliWholeUpgrade,
    testing::Values(WholeUpgradeCase{"single",
                                     {5},
                                     {5},
                                     1,
                                     {"set_cfg", "open_scan", "stop_scan", "set_fw_info", "start_up", "up_verify",
                                      "single_ck", "update_over"}},
                    WholeUpgradeCase{"multi",
                                     {1, 2, 3},
                                     {1, 2, 3},
                                     0,
                                     {"set_cfg", "open_scan", "stop_scan", "set_fw_info", "start_up", "up_verify",
                                      "update_over"}}),
    [](const testing::TestParamInfo<WholeUpgradeCase> &info) { return std::string(info.param.mode); });

TEST_F(CliDongle, VerifyFailureExitsWithOneNamingTheStage)
{
    runner.peer().addRule({CMD_VERIFY, 0, FaultKind::WrongImageSum, 0, {}});
    const CliRun run = runCli(upgradeArgs(5000));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Verification failed!"))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral(
        "vestrel-ota-cli: upgrade failed at stage \"Single device upgrade verification\"")))
        << run.err.toStdString();
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
}

TEST_F(CliDongle, MissingPacketsAreResentAndTheUpgradeSucceeds)
{
    runner.peer().dropPacket(3);
    runner.peer().dropPacket(7);
    const CliRun run = runCli(upgradeArgs(5000, {"--json"}));
    ASSERT_EQ(run.exit_code, 0) << run.out.toStdString();
    EXPECT_EQ(runner.peer().count(CMD_RETRAN), 2);
    bool resend_logged = false;
    for (const QJsonObject &line : run.jsonLines())
        resend_logged |= line.value(QStringLiteral("text")).toString() == QLatin1String("Resend: 1");
    EXPECT_TRUE(resend_logged) << run.out.toStdString();
    const SimBytes got = runner.peer().image();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.data()), static_cast<int>(got.size())), aligned(image));
}

TEST_F(CliDongle, HangUpDuringTheTransferFailsAtTheTransfer)
{
    runner.peer().addRule({CMD_TRAN, 5, FaultKind::HangUp, 0, {}});
    const CliRun run = runCli(upgradeArgs(5000, {"--json"}));
    EXPECT_EQ(run.exit_code, 1) << run.out.toStdString();
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("failure"));
    EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
    EXPECT_EQ(result.value(QStringLiteral("stage_title")).toString(), QStringLiteral("Start Upgrade"));
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
}

TEST_F(CliDongle, InterruptDuringTheTransferStopsCleanlyWithThree)
{
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
    QProcess process;
    process.start(cliPath(), upgradeArgs(16 * 1024, {"--json"}));
    ASSERT_TRUE(process.waitForStarted(10000));

    // Ctrl+C once the transfer is under way.
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    bool transferring = false;
    while (!transferring && clock.elapsed() < 30000 && process.waitForReadyRead(30000)) {
        seen += process.readAllStandardOutput();
        transferring = seen.contains("\"type\":\"progress\",\"stage\":\"start_up\"");
    }
    ASSERT_TRUE(transferring) << seen.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    seen += process.readAllStandardOutput();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 3);
    CliRun run;
    run.out = QString::fromUtf8(seen);
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
    EXPECT_LT(runner.peer().count(CMD_TRAN), 66);
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
}

// stdout on a terminal: the log in colour and a progress bar with bytes,
// KiB/s and the time left, redrawn in place.
TEST_F(CliDongle, TerminalShowsColoursAndTheTransferProgressBar)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.01, {}});

    QProcess process;
    process.setStandardOutputFile(QString::fromLocal8Bit(::ptsname(master)));
    process.start(cliPath(), upgradeArgs(16 * 1024));
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray screen;
    auto readScreen = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            screen.append(buffer, static_cast<int>(n));
    };
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(20) && clock.elapsed() < 60000)
        readScreen();
    readScreen();
    ::close(master);

    EXPECT_EQ(process.exitCode(), 0) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\x1b[1;38;2;0;204;153mStart Upgrade\x1b[0m")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\r[##############################] 100%  16/16 KiB  ")) << screen.toStdString();
    EXPECT_TRUE(screen.contains(" KiB/s  0:00 left\x1b[K")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("upgrade: Success! Device ID: 5")) << screen.toStdString();
}

TEST_F(CliDongle, NoDeviceAnsweringFailsAtTheScan)
{
    configure([](DongleConfig &config) { config.device_ids = {}; });
    const CliRun run = runCli(upgradeArgs(5000, {"--scan-timeout", "0.2"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("upgrade failed at stage \"Open Scan\": No device was scanned")))
        << run.err.toStdString();
    EXPECT_EQ(runner.peer().count(CMD_TRAN), 0);
}

TEST_F(CliDongle, ConfigSendsTheGivenRadioValuesAsPlainText)
{
    const CliRun run = runCli({"config", "--port", port(), "--power", "-10", "--freq", "2402", "--addr", "12 34"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const auto frames = runner.peer().received();
    ASSERT_EQ(frames.size(), 1u);
    // power F6 (-10), 2402 = 09 62, the address filled up with FF, then the sum.
    EXPECT_EQ(frames.front().frame, (SimBytes{CMD_RF, 0xF6, 0x09, 0x62, 0x12, 0x34, 0xFF, 0xFF, 0xB5}));
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Set Configuration\n>>> Transmit power: -10 dbm\n")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QLatin1Char('\x1b'))) << "no colours when stdout is not a terminal";
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("config: Success!\n"))) << run.out.toStdString();
}

TEST_F(CliDongle, SilentDongleFailsTheConfiguration)
{
    runner.peer().addRule({CMD_RF, 0, FaultKind::Withhold, 0, {}});
    const CliRun run = runCli({"config", "--port", port()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("config failed at stage \"Set Configuration\"")))
        << run.err.toStdString();
}

TEST_F(CliDongle, SettingsFileGivesTheDefaultsAndOptionsOverrideThem)
{
    const QString settings = writeSettings(R"({"language": 0, "ota_rf_pow": 3, "ota_rf_freq": 2402,
                                               "ota_rf_addr": [1, 2, 3, 4], "ota_dev_baud": 115200.0})");
    const CliRun run = runCli({"config", "--port", port(), "--settings", settings, "--power", "5"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const auto frames = runner.peer().received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front().frame, (SimBytes{CMD_RF, 0x05, 0x09, 0x62, 0x01, 0x02, 0x03, 0x04, 0x8A}));
    // The file asks for Simplified Chinese; --language overrides it.
    EXPECT_TRUE(run.out.contains(QStringLiteral("成功！"))) << run.out.toStdString();
    const CliRun english = runCli({"config", "--port", port(), "--settings", settings, "--language", "en"});
    EXPECT_TRUE(english.out.contains(QStringLiteral("Success!"))) << english.out.toStdString();
}

TEST_F(CliDongle, SettingsFileValueOutOfRangeIsAUsageError)
{
    const QString settings = writeSettings(R"({"ota_rf_freq": 9999})");
    const CliRun run = runCli({"config", "--port", port(), "--settings", settings});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("settings file '%1': ota_rf_freq is '9999', which --freq does not "
                                                "accept; expected a whole number from 2360 to 2510 (MHz)")
                                     .arg(settings)))
        << run.err.toStdString();
    EXPECT_TRUE(runner.peer().received().empty());
}

TEST_F(CliDongle, UnreadableImageFailsBeforeThePortIsUsed)
{
    const CliRun run = runCli({"upgrade", "--port", port(), "--image", dir.filePath(QStringLiteral("none.bin"))});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("upgrade failed at stage \"Load program\": Failed to load the program!")))
        << run.err.toStdString();
    EXPECT_TRUE(runner.peer().received().empty());
}

TEST(CliPort, PortThatCannotBeOpenedExitsWithFourAndTheSystemsReason)
{
    // A plain file below /dev has a port's name but is no terminal.
    QTemporaryDir shm(QStringLiteral("/dev/shm/vestrel-cli-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm here";
    const QString path = shm.filePath(QStringLiteral("ttyFake3"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const CliRun run = runCli({"config", "--port", path, "--json"});
    EXPECT_EQ(run.exit_code, 4);
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("port_error"));
    const QString message = result.value(QStringLiteral("message")).toString();
    EXPECT_TRUE(message.startsWith(path + QStringLiteral(": "))) << message.toStdString();
    EXPECT_GT(message.size(), path.size() + 2) << "the system's reason follows the name";
#ifdef Q_OS_LINUX
    EXPECT_TRUE(result.value(QStringLiteral("hint")).toString().contains(QStringLiteral("dialout")));
#endif
}

// The README's example: vestrel-dongle-sim in one terminal, the CLI in another.
TEST(CliReadme, UpgradeAgainstTheDongleSimulatorProgram)
{
    QTemporaryDir dir;
    const QString fw = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(fw);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(imageBytes(3000));
    file.close();

    QProcess sim;
    sim.start(QStringLiteral(VESTREL_DONGLE_SIM_PATH), {"--ids", "7"});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QByteArray path;
    while (!path.contains('\n') && sim.waitForReadyRead(10000))
        path += sim.readAllStandardOutput();
    ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();

    const CliRun run = runCli({"upgrade", "--port", QString::fromUtf8(path.trimmed()), "--image", fw});
    EXPECT_EQ(run.exit_code, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("upgrade: Success! Device ID: 7\n"))) << run.out.toStdString();

    ::kill(static_cast<pid_t>(sim.processId()), SIGINT);
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);
}

} // namespace
