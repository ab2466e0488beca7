/*
 * Runs the CLI as a separate process, usually with a simulated dongle on a pseudo-terminal, and
 * checks exit codes, printed text or JSON lines, and the frames the dongle received. CliDongle
 * starts the simulator and builds arguments; parameterized suites such as CliEnds derive from it
 * and take their rows from case structs. A test sets the dongle's answers and faults before it
 * starts the program, which begins talking at once. The exit codes are 0 for success, 1 for a
 * failed operation, 2 for a usage error, 3 for a stop and 4 for a port error.
 */
#include "cli_case_name.h"
#include "cli_process.h"
#include "cli_terminal.h"
#include "pty_dongle_runner.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSerialPort>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int SECTOR = 4096;     // bytes, the default sector size
constexpr int PACKET = 250;      // bytes, the default packet size
// Command bytes, which come first in a frame. The tests ask the simulator how many frames it got
// for each of them.
constexpr std::uint8_t CMD_RF = 0x10;
constexpr std::uint8_t CMD_TRAN = 0x13;
constexpr std::uint8_t CMD_RETRAN = 0x15;
constexpr std::uint8_t CMD_VERIFY = 0x16;
constexpr std::uint8_t CMD_OVER = 0x17;

// Fills an image with a pattern that shows lost, swapped or shifted packets. Byte i is (i * 13 +
// 7) % 251, so byte 0 is 7 and byte 1 is 20. The period of 251 differs from the packet size of
// 250, so packet 0 starts with 7 but packet 1 with 245. The largest value is 250, so a 0xFF fill
// byte cannot be mistaken for content.
QByteArray imageBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + 7) % 251);
    return bytes;
}

// Returns the bytes as the dongle should hold them, filled with 0xFF up to a whole sector. For
// 5000 bytes the remainder is 904, the fill 3192 and the result 8192. The outer modulo makes the
// fill 0, not a whole sector, when the size is already a multiple of 4096.
QByteArray aligned(QByteArray bytes)
{
    const int fill = (SECTOR - bytes.size() % SECTOR) % SECTOR;
    return bytes.append(QByteArray(fill, '\xFF'));
}

// Lists the stage names in output order, repeats included, so comparing the list also checks the
// order.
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
        // A fatal failure in SetUp() keeps the test body from running, so the tests need not check
        // the runner or the directory again.
        ASSERT_TRUE(runner.start());
        ASSERT_TRUE(dir.isValid());
    }

    QString port() const { return QString::fromStdString(runner.slavePath()); }

    // Writes a patterned image as fw.bin and keeps the same bytes in `image`, against which tests
    // compare what the dongle received. A second call overwrites both. The file is closed, and so
    // flushed, when it goes out of scope on return.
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

    // Writes the image and builds the arguments of an ordinary upgrade. `extra` comes last so that
    // it can repeat an option: a test that adds --scan-timeout 0.2 runs with 0.2, not with 0.5.
    QStringList upgradeArgs(int size, const QStringList &extra = {})
    {
        return QStringList{"upgrade", "--port", port(), "--image", writeImage(size), "--scan-timeout", "0.5"}
               + extra;
    }

    // Changes a copy of the present settings and puts it back, so fields the callback leaves alone
    // keep their values.
    void configure(const std::function<void(DongleConfig &)> &change)
    {
        DongleConfig config = runner.peer().config();
        change(config);
        runner.peer().setConfig(config);
    }

    PtyDongleRunner runner;
    QTemporaryDir dir;
    // Content of the last file from writeImage(), without the sector fill.
    QByteArray image;
};

// One row of the whole-upgrade test: the mode, the devices in range and what the run must report
// for them.
struct WholeUpgradeCase
{
    const char *mode;
    SimBytes ids;
    std::vector<int> devices; // reported by the scan
    int verifies;             // 0x16 requests: single-device mode only
    QStringList stages;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes. The other case structs have one for the same reason.
std::ostream &operator<<(std::ostream &os, const WholeUpgradeCase &c)
{
    return os << c.mode;
}

// CliDongle already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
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

    // Each start_up line at 100 percent overwrites the flag, so the last one decides. Its max has
    // to be 8192, the filled size, not the 5000 bytes of the file.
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
    // The comparison covers the length as well as the content, so a missing or surplus fill byte
    // also fails.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.data()), static_cast<int>(got.size())), expected);
    // 5000 bytes need two sectors of 4096.
    EXPECT_EQ(runner.peer().sectorNum(), 2);
    EXPECT_EQ(runner.peer().packetSize(), PACKET);
    // 8192 bytes in packets of 250 are 32 full packets and a last one with 192 bytes, so 33 in
    // all. A higher count would mean that some packet went out twice under this command.
    EXPECT_EQ(runner.peer().count(CMD_TRAN), 33);
    EXPECT_EQ(runner.peer().count(CMD_VERIFY), c.verifies);
    EXPECT_EQ(runner.peer().count(CMD_OVER), 1);
}

// Single mode takes its one device through verification, hence the one verify request and the
// single_ck stage. Multi mode has three devices, sends no verify request and has no single_ck,
// though up_verify is still reported.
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
    // The transfer itself goes through; the device then answers the verify request with a wrong
    // sum, so the failure belongs to the verification stage.
    runner.peer().addRule({CMD_VERIFY, 0, FaultKind::WrongImageSum, 0, {}});
    const CliRun run = runCli(upgradeArgs(5000));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Verification failed!"))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral(
        "vestrel-ota-cli: upgrade failed at stage \"Single device upgrade verification\"")))
        << run.err.toStdString();
    // A successful upgrade sends this command once at its end; after a failed verification it must
    // not go out.
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
}

TEST_F(CliDongle, MissingPacketsAreResentAndTheUpgradeSucceeds)
{
    // Packets 3 and 7 are both lost on their first sending. Each is sent again under the resend
    // command, which gives the count of 2 below.
    runner.peer().dropPacket(3);
    runner.peer().dropPacket(7);
    const CliRun run = runCli(upgradeArgs(5000, {"--json"}));
    ASSERT_EQ(run.exit_code, 0) << run.out.toStdString();
    EXPECT_EQ(runner.peer().count(CMD_RETRAN), 2);
    bool resend_logged = false;
    for (const QJsonObject &line : run.jsonLines())
        resend_logged |= line.value(QStringLiteral("text")).toString() == QLatin1String("Resend: 1");
    EXPECT_TRUE(resend_logged) << run.out.toStdString();
    // The resent packets have to land in their own places: only then does the dongle's image equal
    // the filled file.
    const SimBytes got = runner.peer().image();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(got.data()), static_cast<int>(got.size())), aligned(image));
}

// The dongle vanishing mid-transfer is a lost port, not a failed stage.
TEST_F(CliDongle, HangUpDuringTheTransferIsALostPortWithFour)
{
    runner.peer().addRule({CMD_TRAN, 5, FaultKind::HangUp, 0, {}});
    const CliRun run = runCli(upgradeArgs(5000, {"--json"}));
    EXPECT_EQ(run.exit_code, 4) << run.out.toStdString();
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("port_error"));
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(),
              port() + QStringLiteral(": The serial link was lost!"));
    // The status tells of the port, but the result still names the stage that was running, by its
    // identifier and by its title.
    EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
    EXPECT_EQ(result.value(QStringLiteral("stage_title")).toString(), QStringLiteral("Start Upgrade"));
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
}

TEST_F(CliDongle, InterruptDuringTheTransferStopsCleanlyWithThree)
{
    // Slows the transfer so that the signal lands while packets are still being sent. 16 KiB are
    // 16384 bytes, or 66 packets of 250.
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
    QProcess process;
    process.start(cliPath(), upgradeArgs(16 * 1024, {"--json"}));
    ASSERT_TRUE(process.waitForStarted(10000));

    // Ctrl+C once the transfer is under way.
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    bool transferring = false;
    // Output may arrive in pieces, so it is collected and searched as a whole each time; a marker
    // split between two reads is still found. The loop also ends on a timeout or when the program
    // exits, and the assertion below then shows what was printed.
    while (!transferring && clock.elapsed() < 30000 && process.waitForReadyRead(30000)) {
        seen += process.readAllStandardOutput();
        transferring = seen.contains("\"type\":\"progress\",\"stage\":\"start_up\"");
    }
    ASSERT_TRUE(transferring) << seen.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    // Adds what was printed between the signal and the exit; the result line is in this last part.
    seen += process.readAllStandardOutput();

    // The program has to catch the signal and exit by itself; QProcess reports a death by signal
    // as CrashExit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 3);
    // A CliRun filled by hand lets result() parse output that was gathered outside runCli().
    CliRun run;
    run.out = QString::fromUtf8(seen);
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
    // The whole image takes 66 packets, so a lower count proves that the stop came before the end
    // of the transfer.
    EXPECT_LT(runner.peer().count(CMD_TRAN), 66);
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
}

// stdout on a terminal: the log in colour and a progress bar with bytes,
// KiB/s and the time left, redrawn in place.
TEST_F(CliDongle, TerminalShowsColoursAndTheTransferProgressBar)
{
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.01, {}});
    const TerminalRun run = runOnTerminal(upgradeArgs(16 * 1024));
    const QByteArray &screen = run.screen;

    EXPECT_EQ(run.exit_code, 0) << screen.toStdString();
    // The sequence 1;36 selects bold cyan and 0 goes back to the normal style.
    EXPECT_TRUE(screen.contains("\x1b[1;36mStart Upgrade\x1b[0m")) << screen.toStdString();
    // 16384 bytes are exactly four sectors, so no fill is added and the bar ends at 16 of 16 KiB.
    // The carriage return goes back to the start of the line, so each bar is drawn over the one
    // before.
    EXPECT_TRUE(screen.contains("\r[##############################] 100%  16/16 KiB  ")) << screen.toStdString();
    // The sequence at the end clears the rest of the line, which could otherwise keep the tail of
    // a longer bar.
    EXPECT_TRUE(screen.contains(" KiB/s  0:00 left\x1b[K")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("upgrade: Success! Device ID: 5")) << screen.toStdString();
}

TEST_F(CliDongle, NoDeviceAnsweringFailsAtTheScan)
{
    configure([](DongleConfig &config) { config.device_ids = {}; });
    // With no device in range the scan has to run out. The message gives 0.2 s, the later of the
    // two --scan-timeout values on the command line.
    const CliRun run = runCli(upgradeArgs(5000, {"--scan-timeout", "0.2"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("upgrade failed at stage \"Open Scan\": No device answered the scan (0.2 s)")))
        << run.err.toStdString();
    EXPECT_EQ(runner.peer().count(CMD_TRAN), 0);
}

TEST_F(CliDongle, ConfigSendsTheGivenRadioValuesAsPlainText)
{
    const CliRun run = runCli({"config", "--port", port(), "--power", "-10", "--freq", "2402", "--addr", "12 34"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const auto frames = runner.peer().received();
    // front() below needs a frame to exist; asking for exactly one also shows that the
    // configuration was not sent twice.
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
    // The dongle gets the frame but keeps its answer back, so the run has to end by itself and
    // name the stage that got no reply.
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
    // The last byte is the sum of those before it, in hex 10 + 05 + 09 + 62 + 01 + 02 + 03 + 04 =
    // 8A. The pair 09 62 is the frequency, 2402.
    EXPECT_EQ(frames.front().frame, (SimBytes{CMD_RF, 0x05, 0x09, 0x62, 0x01, 0x02, 0x03, 0x04, 0x8A}));
    // The file asks for Simplified Chinese; --language overrides it.
    EXPECT_TRUE(run.out.contains(QStringLiteral("成功！"))) << run.out.toStdString();
    const CliRun english = runCli({"config", "--port", port(), "--settings", settings, "--language", "en"});
    EXPECT_TRUE(english.out.contains(QStringLiteral("Success!"))) << english.out.toStdString();
}

TEST_F(CliDongle, SettingsFileValueOutOfRangeIsAUsageError)
{
    // 9999 lies above the upper limit of 2510. The message has to name the file, the key and the
    // option whose range applies.
    const QString settings = writeSettings(R"({"ota_rf_freq": 9999})");
    const CliRun run = runCli({"config", "--port", port(), "--settings", settings});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("settings file '%1': ota_rf_freq is '9999', which --freq does not "
                                                "accept; expected a whole number from 2360 to 2510 (MHz)")
                                     .arg(settings)))
        << run.err.toStdString();
    // The settings are checked before the port is used, so not one frame has arrived.
    EXPECT_TRUE(runner.peer().received().empty());
}

TEST_F(CliDongle, MissingImageIsAUsageErrorBeforeThePortIsUsed)
{
    // No test step creates none.bin, and the directory is fresh for each test.
    const CliRun run = runCli({"upgrade", "--port", port(), "--image", dir.filePath(QStringLiteral("none.bin"))});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("--image: '%1' does not exist").arg(dir.filePath(QStringLiteral("none.bin")))))
        << run.err.toStdString();
    EXPECT_TRUE(runner.peer().received().empty());
}

// One image that must be refused for its kind or its size alone.
struct EarlyImageCase
{
    const char *name;
    // Makes the image in `dir`; returns its path.
    std::function<QString(const QTemporaryDir &dir)> make;
    // Options that move the limit, such as a smaller sector or packet.
    QStringList extra;
    const char *message; // %1: the path
};

std::ostream &operator<<(std::ostream &os, const EarlyImageCase &c)
{
    return os << c.name;
}

// Makes a file of the given size by resizing it, without writing content; only the size matters to
// the tests that use it.
QString fileOfSize(const QTemporaryDir &dir, qint64 size)
{
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
}

class CliEarlyImage : public CliDongle, public testing::WithParamInterface<EarlyImageCase>
{
};

TEST_P(CliEarlyImage, IsRefusedWithTwoBeforeAnythingReachesThePort)
{
    const EarlyImageCase &c = GetParam();
    const QString path = c.make(dir);
    // The clock covers the whole run. /dev/zero has no end, so reading it before checking its kind
    // would show here as a run far over the limit.
    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli(QStringList{"upgrade", "--port", port(), "--image", path, "--json"} + c.extra);
    EXPECT_EQ(run.exit_code, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message).arg(path))) << run.err.toStdString();
    // A usage error gives no result line even with --json; the reason goes to stderr only.
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(runner.peer().received().empty());
    EXPECT_LT(clock.elapsed(), 10000) << "nothing is read before the check";
}

// The protocol carries 255 sectors and 65536 packets, and the tighter limit counts. With 4096 and
// 250 bytes, 255 * 4096 = 1044480 is less than 65536 * 250 = 16384000, so 256 sectors are too
// many. With sectors of 128 the limit is 255 * 128 = 32640, which 32641 passes by one byte. With
// packets of 1 byte it is 65536, although 65537 bytes would need only 17 sectors.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliEarlyImage,
    testing::Values(
        EarlyImageCase{"Directory", [](const QTemporaryDir &d) { return d.path(); }, {},
                       "--image: '%1' is not a regular file"},
        EarlyImageCase{"DeviceFile", [](const QTemporaryDir &) { return QStringLiteral("/dev/zero"); }, {},
                       "--image: '%1' is not a regular file"},
        EarlyImageCase{"Empty", [](const QTemporaryDir &d) { return fileOfSize(d, 0); }, {},
                       "--image: '%1' is empty"},
        EarlyImageCase{"TwoHundredFiftySixSectors",
                       [](const QTemporaryDir &d) { return fileOfSize(d, 256LL * SECTOR); },
                       {},
                       "--image: '%1' is 1048576 bytes; the protocol carries at most 1044480 bytes "
                       "(255 sectors of 4096 bytes, 65536 packets of 250 bytes)"},
        EarlyImageCase{"OneSectorPastTheSmallSectors",
                       [](const QTemporaryDir &d) { return fileOfSize(d, 255LL * 128 + 1); },
                       {"--sector", "128"},
                       "--image: '%1' is 32641 bytes; the protocol carries at most 32640 bytes"},
        EarlyImageCase{"MorePacketsThanTheIndexHolds",
                       [](const QTemporaryDir &d) { return fileOfSize(d, 65536 + 1); },
                       {"--packet", "1"},
                       "--image: '%1' is 65537 bytes; the protocol carries at most 65536 bytes"}),
    CaseName());

TEST_F(CliDongle, ImageOfTheLargestSizeIsAccepted)
{
    // 255 * 128 = 32640 bytes, the exact limit that the small-sector row above passes by one byte.
    // Only the acceptance is tested: the run may end in any way except as a usage error, and
    // frames have to reach the dongle.
    const QString path = fileOfSize(dir, 255LL * 128);
    const CliRun run = runCli({"upgrade", "--port", port(), "--image", path, "--sector", "128", "--scan-timeout",
                               "0.2", "--json"});
    EXPECT_NE(run.exit_code, 2) << run.err.toStdString();
    EXPECT_FALSE(runner.peer().received().empty());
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
    // path.size() + 2 is the length of the name and the ": " after it, so anything longer has some
    // text as the reason.
    EXPECT_GT(message.size(), path.size() + 2) << "the system's reason follows the name";
    // The user may open the file: no group would help.
    EXPECT_FALSE(result.contains(QStringLiteral("hint"))) << result.value(QStringLiteral("hint")).toString().toStdString();
}

TEST_F(CliDongle, BusyPortIsReportedAsBusyWithoutAGroupHint)
{
    // The test itself plays the other program. The holder lives until the end of the test, so the
    // port stays taken during the whole run.
    QSerialPort holder(port());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    const CliRun run = runCli({"config", "--port", port(), "--json"});
    EXPECT_EQ(run.exit_code, 4);
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("port_error"));
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(),
              port() + QStringLiteral(": The port is used by another program."));
    // A hint about user groups would mislead here, since the port is taken and not forbidden.
    EXPECT_FALSE(result.contains(QStringLiteral("hint")));
    EXPECT_TRUE(runner.peer().received().empty());
}

// A udev link (/dev/serial/by-id/...) names the port it points to.
TEST_F(CliDongle, PortGivenByALinkOpensWhatItPointsTo)
{
    const QString link = dir.filePath(QStringLiteral("usb-Vestrel_OTA_Dongle_0001-if00"));
    ASSERT_TRUE(QFile::link(port(), link));
    const CliRun run = runCli({"config", "--port", link, "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The result names the port itself, not the link that was given on the command line.
    EXPECT_EQ(run.result().value(QStringLiteral("port")).toString(), port());
    EXPECT_EQ(runner.peer().count(CMD_RF), 1);
}

// ---------------------------------------------------------------- ends

constexpr std::uint8_t CMD_SCAN = 0x12;
// The scan command, a zero and the sum of the two: in hex, 12 + 00 = 12.
const SimBytes STOP_SCAN_FRAME{CMD_SCAN, 0x00, 0x12};

// Compares whole frames, because the command byte is shared with the frames that keep a scan going
// and so does not show a stop by itself.
bool sawStopScan(const DonglePeer &peer)
{
    for (const ReceivedFrame &frame : peer.received()) {
        if (frame.frame == STOP_SCAN_FRAME)
            return true;
    }
    return false;
}

// What the program is doing when the end comes: sending packets, waiting between groups of
// packets, or scanning.
enum class EndPhase { Transfer, Pause, Scan };

// One way to end the program from outside, and the moment at which it happens.
struct EndCase
{
    const char *name;
    int signal;        // 0: stdout is closed by its reader instead
    EndPhase phase;
};

std::ostream &operator<<(std::ostream &os, const EndCase &c)
{
    return os << c.name;
}

class CliEnds : public CliDongle, public testing::WithParamInterface<EndCase>
{
protected:
    // Builds the arguments for a phase and, for Transfer, also slows the dongle, so it has to be
    // called before the program starts. Transfer and Pause use 16 KiB, or 66 packets, which leaves
    // plenty to send when the stop comes.
    QStringList argsFor(EndPhase phase)
    {
        switch (phase) {
        case EndPhase::Transfer:
            runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
            return upgradeArgs(16 * 1024, {"--json"});
        case EndPhase::Pause:
            // Four packets, then a pause far longer than the test waits.
            return upgradeArgs(16 * 1024, {"--json", "--pack-wait", "4", "--pause-ms", "10000"});
        case EndPhase::Scan:
            // The scan may last 60 s, longer than the 30 s in which the test waits for the phase,
            // so it cannot run out first.
            return {"scan", "--port", port(), "--mode", "multi", "--scan-timeout", "60", "--json"};
        }
        return {};
    }

    // The phase is under way as the dongle sees it.
    bool reached(EndPhase phase)
    {
        // Asks the dongle's counters, not the program's output. Three packets or scan frames show
        // that the phase has begun; the pause begins after the four packets that --pack-wait
        // allows.
        switch (phase) {
        case EndPhase::Transfer:
            return runner.peer().count(CMD_TRAN) >= 3;
        case EndPhase::Pause:
            return runner.peer().count(CMD_TRAN) >= 4;
        case EndPhase::Scan:
            return runner.peer().count(CMD_SCAN) >= 3;
        }
        return false;
    }
};

TEST_P(CliEnds, StopTheDongleAndEndWithTheResultAndThree)
{
    const EndCase &c = GetParam();
    const QStringList args = argsFor(c.phase);
    QProcess process;
    // A signal can go straight to the program, while a closed stdout needs a pipeline, where the
    // process started here is bash. In its script $0 is the CLI and $@ its arguments; grep quits
    // at the first match, and PIPESTATUS[0] passes on the CLI's exit code instead of grep's.
    if (c.signal) {
        process.start(cliPath(), args);
    } else {
        // As in `vestrel-ota-cli ... | grep -m1 -q ...`: the reader goes away.
        process.start(QStringLiteral("/bin/bash"),
                      QStringList{"-c", "\"$0\" \"$@\" | grep -m1 -q '\"type\":\"progress\",\"stage\":\"start_up\"'; "
                                  "exit ${PIPESTATUS[0]}",
                                  cliPath()}
                          + args);
    }
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // Only the signal rows wait for the phase here. In the pipeline, grep's first match marks the
    // moment.
    if (c.signal) {
        // waitForFinished(5) serves as a short pause between two looks at the counters. The state
        // check ends the loop early if the program quits before the phase is reached, and the
        // assertion below then fails at once.
        while (!reached(c.phase) && clock.elapsed() < 30000 && process.state() == QProcess::Running)
            process.waitForFinished(5);
        ASSERT_TRUE(reached(c.phase));
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
    }
    ASSERT_TRUE(process.waitForFinished(30000));
    const int sent = runner.peer().count(CMD_TRAN);

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // In the pipeline row this is the code bash passes on: a CLI killed by SIGPIPE would show as
    // 128 + 13 = 141, not as 3. The streamed stderr is read only if the check fails, so a passing
    // run leaves it for the result below.
    EXPECT_EQ(process.exitCode(), 3) << process.readAllStandardError().toStdString();
    CliRun run;
    // With stdout gone the result line goes to stderr.
    run.out = QString::fromUtf8(c.signal ? process.readAllStandardOutput() : process.readAllStandardError());
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("type")).toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    EXPECT_EQ(result.value(QStringLiteral("exit_code")).toInt(), 3);

    // The two upgrade phases have to name the stage they were stopped in; the scan has to show
    // instead that it told the dongle to stop.
    switch (c.phase) {
    case EndPhase::Scan:
        EXPECT_TRUE(sawStopScan(runner.peer()));
        break;
    case EndPhase::Pause:
        EXPECT_EQ(sent, 4) << "no packet after the stop in the pause";
        EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
        break;
    case EndPhase::Transfer:
        EXPECT_GT(sent, 0);
        // 66 packets would be the complete image.
        EXPECT_LT(sent, 66);
        EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
        break;
    }
    EXPECT_EQ(runner.peer().count(CMD_OVER), 0);
    // Gives bytes that are still on their way through the pseudo-terminal time to be counted
    // before the comparison with `sent`.
    QThread::msleep(100);
    EXPECT_EQ(runner.peer().count(CMD_TRAN), sent) << "nothing is sent once the program ended";
}

// The 0 in the last row selects the pipeline branch; it is not passed to kill(), which would send
// nothing for it.
INSTANTIATE_TEST_SUITE_P(Cli, CliEnds,
                         testing::Values(EndCase{"TermMidTransfer", SIGTERM, EndPhase::Transfer},
                                         EndCase{"HupMidTransfer", SIGHUP, EndPhase::Transfer},
                                         EndCase{"IntMidTransfer", SIGINT, EndPhase::Transfer},
                                         EndCase{"TermMidPause", SIGTERM, EndPhase::Pause},
                                         EndCase{"HupMidPause", SIGHUP, EndPhase::Pause},
                                         EndCase{"IntMidPause", SIGINT, EndPhase::Pause},
                                         EndCase{"TermMidScan", SIGTERM, EndPhase::Scan},
                                         EndCase{"StdoutClosedMidTransfer", 0, EndPhase::Transfer}),
                         CaseName());

// The port vanishes: the dongle's program is gone, not a stage that failed.
TEST_F(CliDongle, VanishedPortExitsWithFourAndTheReason)
{
    // Stretches the transfer so that it is still running when the third packet has been seen and
    // the dongle is taken away.
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
    QProcess process;
    process.start(cliPath(), upgradeArgs(16 * 1024, {"--json"}));
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // Waits for the third packet as the dongle counts it, in steps of at most 5 ms, and gives up
    // after 30 s.
    while (runner.peer().count(CMD_TRAN) < 3 && clock.elapsed() < 30000)
        process.waitForFinished(5);
    // Ends the dongle's side while the program is still sending, so the loss falls into start_up.
    runner.stop();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 4);
    CliRun run;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("port_error"));
    EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
    EXPECT_TRUE(result.value(QStringLiteral("message")).toString().endsWith(QStringLiteral("The serial link was lost!")));
}

// ---------------------------------------------------------------- JSON events

bool isTimeStamp(const QString &text)
{
    // ISO 8601 in UTC with exactly three digits of milliseconds; the anchors refuse anything
    // before or after it. The pattern is static, so it is built once for all lines.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    return pattern.match(text).hasMatch();
}

TEST_F(CliDongle, EveryJsonLineParsesCarriesATimeStampAndTheResultSumsUpTheRun)
{
    // Device 7 answers twice. It has to be reported once, and the order numbers have to follow the
    // answers, not the ids: 7 is first, 3 second and 9 third.
    configure([](DongleConfig &config) { config.device_ids = {7, 3, 7, 9}; });
    // One lost packet gives the run exactly one resend pass, whose list of missing packets is just
    // 3.
    runner.peer().dropPacket(3);
    const CliRun run = runCli(upgradeArgs(5000, {"--json", "--mode", "multi"}));
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QList<QJsonObject> lines = run.jsonLines();
    ASSERT_FALSE(lines.isEmpty());
    QList<QPair<int, int>> devices; // id, order
    for (const QJsonObject &line : lines) {
        EXPECT_TRUE(isTimeStamp(line.value(QStringLiteral("time")).toString()))
            << QJsonDocument(line).toJson().toStdString();
        if (line.value(QStringLiteral("type")).toString() == QLatin1String("device")) {
            EXPECT_EQ(line.value(QStringLiteral("attempt")).toInt(), 1);
            devices.append({line.value(QStringLiteral("id")).toInt(), line.value(QStringLiteral("order")).toInt()});
        }
    }
    // The extra parentheses keep the commas of the template and of the list from splitting the
    // macro's arguments.
    EXPECT_EQ(devices, (QList<QPair<int, int>>{{7, 1}, {3, 2}, {9, 3}}));

    const QJsonObject result = run.result();
    // The size of the file as given, not the 8192 bytes that are sent after filling.
    EXPECT_EQ(result.value(QStringLiteral("image_size")).toInt(), 5000);
    EXPECT_EQ(result.value(QStringLiteral("port")).toString(), port());
    EXPECT_EQ(result.value(QStringLiteral("tool_version")).toString(), QStringLiteral("Vestrel 2.4G OTA V0.0.008"));
    EXPECT_GT(result.value(QStringLiteral("duration_s")).toDouble(), 0.0);
    EXPECT_EQ(result.value(QStringLiteral("attempts")).toInt(), 1);
    const QJsonArray outcomes = result.value(QStringLiteral("device_outcomes")).toArray();
    // Three outcomes for four answers, as the repeated 7 counts once. They read "delivered"
    // because multi mode sends no verify request that could confirm more.
    ASSERT_EQ(outcomes.size(), 3);
    for (const QJsonValue &outcome : outcomes)
        EXPECT_EQ(outcome.toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("delivered"));
    const QJsonArray passes = result.value(QStringLiteral("resend_passes")).toArray();
    ASSERT_EQ(passes.size(), 1);
    EXPECT_EQ(passes.at(0).toObject().value(QStringLiteral("missing")).toArray(), (QJsonArray{3}));

    // Records that some line carried a speed. Without it the checks inside the inner block could
    // pass by never having run.
    bool rate_shown = false;
    for (const QJsonObject &line : lines) {
        if (line.value(QStringLiteral("type")).toString() != QLatin1String("progress"))
            continue;
        EXPECT_LE(line.value(QStringLiteral("value")).toDouble(), line.value(QStringLiteral("max")).toDouble());
        EXPECT_LE(line.value(QStringLiteral("percent")).toInt(), 100);
        // Speed and time left may be missing from a progress line, but a line that has a speed
        // must belong to start_up and give a usable time left.
        if (line.contains(QStringLiteral("kib_s"))) {
            EXPECT_EQ(line.value(QStringLiteral("stage")).toString(), QStringLiteral("start_up"));
            EXPECT_GT(line.value(QStringLiteral("kib_s")).toDouble(), 0.0);
            EXPECT_GE(line.value(QStringLiteral("seconds_left")).toDouble(), 0.0);
            rate_shown = true;
        }
    }
    EXPECT_TRUE(rate_shown) << "the transfer's progress carries its speed and time left";
}

TEST_F(CliDongle, VerifyMismatchNamesTheDevicesAnswer)
{
    // Device 5 answers the verify request with a sum that does not match the image, which has to
    // show as its own outcome.
    runner.peer().addRule({CMD_VERIFY, 0, FaultKind::WrongImageSum, 0, {}});
    const CliRun run = runCli(upgradeArgs(5000, {"--json"}));
    EXPECT_EQ(run.exit_code, 1);
    const QJsonArray outcomes = run.result().value(QStringLiteral("device_outcomes")).toArray();
    ASSERT_EQ(outcomes.size(), 1);
    const QJsonObject device = outcomes.at(0).toObject();
    EXPECT_EQ(device.value(QStringLiteral("id")).toInt(), 5);
    EXPECT_EQ(device.value(QStringLiteral("outcome")).toString(), QStringLiteral("mismatch"));
    // Only the presence of the sum is checked here; the next test checks how the text summary
    // writes it.
    EXPECT_TRUE(device.contains(QStringLiteral("answered_sum")));
}

TEST_F(CliDongle, VerifyMismatchSummaryWritesTheAnsweredSumInHexOnly)
{
    runner.peer().addRule({CMD_VERIFY, 0, FaultKind::WrongImageSum, 0, {}});
    const CliRun run = runCli(upgradeArgs(5000));
    EXPECT_EQ(run.exit_code, 1);
    // Asks for 0x, exactly two capital hex digits, the closing bracket and the end of the line, so
    // no second form of the number can follow.
    static const QRegularExpression summary(QStringLiteral("Devices: 5 \\(mismatch, answered sum 0x[0-9A-F]{2}\\)\n"));
    EXPECT_TRUE(summary.match(run.out).hasMatch()) << run.out.toStdString();
}

// ---------------------------------------------------------------- line options

struct ExpectCase
{
    const char *name;
    QStringList extra;
    // 2 when the value itself is refused, 1 when the scan ran but too few devices answered.
    int exit_code;
    const char *message; // in stderr; "" for none
};

std::ostream &operator<<(std::ostream &os, const ExpectCase &c)
{
    return os << c.name;
}

class CliExpect : public CliDongle, public testing::WithParamInterface<ExpectCase>
{
};

TEST_P(CliExpect, FailsUnlessEnoughDevicesAnswered)
{
    const ExpectCase &c = GetParam();
    // Three devices answer, so --expect 3 is met and --expect 4 is not.
    configure([](DongleConfig &config) { config.device_ids = {1, 2, 3}; });
    const CliRun run = runCli(QStringList{"scan", "--port", port(), "--scan-timeout", "0.5"} + c.extra);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
}

// Rows without --mode run in single mode, where 1 is the only accepted value: asking for 2 is a
// usage error, not a failed scan. 0 lies just below the general range of 1 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliExpect,
    testing::Values(ExpectCase{"MultiMet", {"--mode", "multi", "--expect", "3"}, 0, ""},
                    ExpectCase{"MultiNotMet", {"--mode", "multi", "--expect", "4"}, 1,
                               "scan failed at stage \"Open Scan\": 3 device(s) answered the scan, 4 expected"},
                    ExpectCase{"SingleMet", {"--expect", "1"}, 0, ""},
                    ExpectCase{"SingleAsksForTwo", {"--expect", "2"}, 2,
                               "--expect: '2' is not accepted in single mode; expected 1"},
                    ExpectCase{"Zero", {"--expect", "0"}, 2,
                               "--expect: '0' is not accepted; expected a whole number from 1 to 255"}),
    CaseName());

// One set of devices in range, the options that choose among them and how the run has to end.
struct DeviceChoiceCase
{
    const char *name;
    SimBytes ids; // answering the scan
    QStringList extra;
    int exit_code;
    const char *reason;
    // Whether transfer packets have to reach the dongle; false means not a single one.
    bool transferred;
};

std::ostream &operator<<(std::ostream &os, const DeviceChoiceCase &c)
{
    return os << c.name;
}

class CliDeviceChoice : public CliDongle, public testing::WithParamInterface<DeviceChoiceCase>
{
};

// Every device in range takes a single-mode upgrade: a chosen device is
// upgraded only when it answers alone, and --refuse-several fails a scan
// that several answered instead of upgrading one of them.
TEST_P(CliDeviceChoice, UpgradesOnlyALoneAnswerThatWasAskedFor)
{
    const DeviceChoiceCase &c = GetParam();
    configure([&](DongleConfig &config) { config.device_ids = c.ids; });
    const CliRun run = runCli(upgradeArgs(4096, QStringList{"--json", "--scan-timeout", "0.2"} + c.extra));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString() << run.out.toStdString();
    // A successful run carries the reason "none"; a result without the field would read as an
    // empty string and fail here.
    EXPECT_EQ(run.result().value(QStringLiteral("reason")).toString(), QLatin1String(c.reason));
    // Checks both directions: a refused row must have sent no packet, and an accepted one must
    // have sent some.
    EXPECT_EQ(runner.peer().count(CMD_TRAN) > 0, c.transferred);
}

// In the last row device 2 was asked for and did answer, but so did device 1, and --refuse-several
// ends the run. Without that option the program would go on scanning, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliDeviceChoice,
    testing::Values(DeviceChoiceCase{"ChosenAnswersAlone", {2}, {"--device", "2"}, 0, "none", true},
                    DeviceChoiceCase{"LoneDeviceWithRefuseSeveral", {5}, {"--refuse-several"}, 0, "none", true},
                    DeviceChoiceCase{"SeveralRefused", {1, 2}, {"--refuse-several"}, 1, "several_devices", false},
                    DeviceChoiceCase{"ChosenAmongOthersRefused", {1, 2}, {"--device", "2", "--refuse-several"}, 1,
                                     "several_devices", false}),
    CaseName());

TEST_F(CliDongle, ChosenDeviceThatDoesNotAnswerAloneIsNeverUpgraded)
{
    // Device 1 is in range for the whole run, so device 2 cannot answer alone. The program scans
    // again and again and ends only by the Ctrl+C.
    configure([](DongleConfig &config) { config.device_ids = {1, 2}; });
    QProcess process;
    process.start(cliPath(), upgradeArgs(4096, {"--json", "--scan-timeout", "0.1", "--device", "2"}));
    ASSERT_TRUE(process.waitForStarted(10000));
    // Scan after scan: wait for a few of them, then Ctrl+C.
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    while (seen.count("\"type\":\"operation_end\",\"operation\":\"scan\"") < 3 && clock.elapsed() < 30000
           && process.waitForReadyRead(30000))
        seen += process.readAllStandardOutput();
    // The loop also ends on a timeout or an early exit; this makes sure that three scans were
    // really completed before the signal is sent.
    ASSERT_GE(seen.count("\"type\":\"operation_end\",\"operation\":\"scan\""), 3) << seen.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 3);
    // Several complete scans and still no packet: repeating the scan does not lead to an upgrade
    // of the wrong device.
    EXPECT_EQ(runner.peer().count(CMD_TRAN), 0);
}

TEST_F(CliDongle, ChosenDeviceIsRefusedInMultiMode)
{
    const CliRun run = runCli(upgradeArgs(4096, {"--mode", "multi", "--device", "2"}));
    // A usage error although each option is accepted on its own: --device belongs to single mode.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("--device: a chosen device is upgraded alone"))) << run.err.toStdString();
}

// One allowance of retries and the number of attempts it has to lead to, where attempts counts the
// first try as well.
struct RetryCase
{
    const char *name;
    int retries;
    int exit_code;
    int attempts;
};

std::ostream &operator<<(std::ostream &os, const RetryCase &c)
{
    return os << c.name;
}

class CliRetries : public CliDongle, public testing::WithParamInterface<RetryCase>
{
};

// Packet 3 is lost four times: the first attempt's three resend passes fail.
TEST_P(CliRetries, RepeatAFailedUpgradeWithItsOwnEvents)
{
    const RetryCase &c = GetParam();
    // Within one attempt packet 3 is sent once and resent up to three times. Four losses use up
    // all four sendings, so the first attempt fails and the second gets the packet through at
    // once.
    runner.peer().dropPacket(3, 4);
    const CliRun run = runCli(upgradeArgs(5000, {"--json", "--retries", QString::number(c.retries)}));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    QList<int> device_attempts;
    QList<int> attempt_lines;
    for (const QJsonObject &line : run.jsonLines()) {
        const QString type = line.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("device"))
            device_attempts.append(line.value(QStringLiteral("attempt")).toInt());
        if (type == QLatin1String("attempt"))
            attempt_lines.append(line.value(QStringLiteral("attempt")).toInt());
    }
    // For two attempts this builds 1, 2. Every attempt reports the one device again, so the device
    // lines have to give 1, 2. The "attempt" lines start with the second attempt, which mid(1)
    // expresses as just 2.
    QList<int> expected_attempts;
    for (int i = 1; i <= c.attempts; ++i)
        expected_attempts.append(i);
    EXPECT_EQ(device_attempts, expected_attempts);
    EXPECT_EQ(attempt_lines, expected_attempts.mid(1));
    EXPECT_EQ(run.result().value(QStringLiteral("attempts")).toInt(), c.attempts);
    // The command that ends an upgrade goes out once, in the attempt that succeeds, and not at all
    // when none does.
    EXPECT_EQ(runner.peer().count(CMD_OVER), c.exit_code == 0 ? 1 : 0);
}

// With three retries allowed the run still stops after the second attempt, because that one
// succeeds; no retry gives one attempt and exit code 1.
INSTANTIATE_TEST_SUITE_P(Cli, CliRetries,
                         testing::Values(RetryCase{"NoRetryFails", 0, 1, 1}, RetryCase{"OneRetrySucceeds", 1, 0, 2},
                                         RetryCase{"SpareRetriesAreNotUsed", 3, 0, 2}),
                         CaseName());

TEST_F(CliDongle, LogFileHoldsTheTextLogWhileStdoutCarriesJson)
{
    const QString log = dir.filePath(QStringLiteral("run.log"));
    const CliRun run = runCli(upgradeArgs(5000, {"--json", "--log-file", log}));
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The file starts with the same heading that the text output has without --json.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Set Configuration\n>>> Transmit power: 0 dbm\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Start Upgrade\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Image: 5000 bytes"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("upgrade: Success! Device ID: 5\n"))) << text.toStdString();
    // No escape sequences and, below, no brace: neither terminal colours nor JSON lines may get
    // into the file.
    EXPECT_FALSE(text.contains(QLatin1Char('\x1b')));
    EXPECT_FALSE(text.contains(QLatin1Char('{')));
}

TEST_F(CliDongle, ALogFileNamingTheImageIsRefusedAndTheImageKept)
{
    const QString image_path = writeImage(5000);
    // The extra "./" makes the log path a different string for the same file, so comparing the two
    // texts alone would not notice it.
    const CliRun run = runCli({"upgrade", "--port", port(), "--image", image_path, "--log-file",
                               dir.filePath(QStringLiteral("./fw.bin"))});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("is the firmware image"))) << run.err.toStdString();
    QFile file(image_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Opening the image for a log would have emptied it or added to it; equal content shows that
    // the refusal came first.
    EXPECT_EQ(file.readAll(), image);
    EXPECT_TRUE(runner.peer().received().empty());
}

#ifdef Q_OS_LINUX
// The cases need /dev/full, which is a Linux device, so they are built there only.
struct LogWriteCase
{
    const char *name;
    QStringList extra;
    int exit_code;
    const char *status;
};

std::ostream &operator<<(std::ostream &os, const LogWriteCase &c)
{
    return os << c.name;
}

class CliLogWrite : public CliDongle, public testing::WithParamInterface<LogWriteCase>
{
};

// Every write to /dev/full fails as on a full disk. The failure is told on
// stderr and in the result; it fails the run only when the log is required.
TEST_P(CliLogWrite, FailureIsReportedAndFailsTheRunOnlyWhenRequired)
{
    const LogWriteCase &c = GetParam();
    const CliRun run = runCli(upgradeArgs(5000, QStringList{"--json", "--log-file", "/dev/full"} + c.extra));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    // The log has many lines, but the failure may be told only once.
    EXPECT_EQ(run.err.count(QStringLiteral("--log-file: '/dev/full' could not be written")), 1)
        << run.err.toStdString();
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QLatin1String(c.status));
    // The code inside the result has to agree with the one the process exits with.
    EXPECT_EQ(result.value(QStringLiteral("exit_code")).toInt(), c.exit_code);
    EXPECT_TRUE(result.value(QStringLiteral("log_file_error")).toString().contains(QStringLiteral("/dev/full")))
        << QJsonDocument(result).toJson().toStdString();
}

// The rows differ only in --log-required, which turns the same write failure from a note in a
// successful result into exit code 1.
INSTANTIATE_TEST_SUITE_P(Cli, CliLogWrite,
                         testing::Values(LogWriteCase{"NotRequired", {}, 0, "success"},
                                         LogWriteCase{"Required", {"--log-required"}, 1, "failure"}),
                         CaseName());
#endif

TEST_F(CliDongle, UnwritableLogFileIsAUsageError)
{
    // The parent directories do not exist, so the file cannot be created. Exit code 2 and a dongle
    // without frames show that the log is opened before the port is used.
    const CliRun run = runCli(upgradeArgs(5000, {"--log-file", dir.filePath(QStringLiteral("no/such/dir/run.log"))}));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("--log-file: '"))) << run.err.toStdString();
    EXPECT_TRUE(runner.peer().received().empty());
}

struct QuietCase
{
    const char *name;
    bool json;
};

std::ostream &operator<<(std::ostream &os, const QuietCase &c)
{
    return os << c.name;
}

class CliQuiet : public CliDongle, public testing::WithParamInterface<QuietCase>
{
};

TEST_P(CliQuiet, PrintsOnlyTheResult)
{
    const QuietCase &c = GetParam();
    QStringList extra{"--quiet"};
    if (c.json)
        extra.append(QStringLiteral("--json"));
    const CliRun run = runCli(upgradeArgs(5000, extra));
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    if (c.json) {
        QStringList types;
        for (const QJsonObject &line : run.jsonLines())
            types.append(line.value(QStringLiteral("type")).toString());
        // Stage, progress and log lines are gone; one line for the one device and the result
        // remain, in this order.
        EXPECT_EQ(types, (QStringList{"device", "result"}));
    } else {
        EXPECT_FALSE(run.out.contains(QStringLiteral("Set Configuration"))) << run.out.toStdString();
        // The output now starts with the device summary. It says "verified" because the upgrade
        // ran in single mode.
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Devices: 5 (verified)\n"))) << run.out.toStdString();
        EXPECT_TRUE(run.out.endsWith(QStringLiteral("upgrade: Success! Device ID: 5\n"))) << run.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliQuiet, testing::Values(QuietCase{"Text", false}, QuietCase{"Json", true}),
                         CaseName());

// ---------------------------------------------------------------- terminal

struct NoColorCase
{
    const char *name;
    // Whether NO_COLOR is set for the program; the other row switches colours off by the option
    // instead.
    bool env;
    QStringList extra;
};

std::ostream &operator<<(std::ostream &os, const NoColorCase &c)
{
    return os << c.name;
}

class CliNoColor : public CliDongle, public testing::WithParamInterface<NoColorCase>
{
};

TEST_P(CliNoColor, TerminalGetsTheBarButNoEscapeSequence)
{
    const NoColorCase &c = GetParam();
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.01, {}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Takes away a value inherited from the environment of the test run, so that the row for
    // --no-color tests the option alone.
    env.remove(QStringLiteral("NO_COLOR"));
    if (c.env)
        env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    const TerminalRun run = runOnTerminal(upgradeArgs(16 * 1024, c.extra), env);
    const QByteArray &screen = run.screen;

    EXPECT_EQ(run.exit_code, 0) << screen.toStdString();
    EXPECT_FALSE(screen.contains('\x1b')) << screen.toStdString();
    // The bar is still redrawn in place, as a carriage return is not an escape sequence.
    EXPECT_TRUE(screen.contains("\r[##############################] 100%  16/16 KiB  ")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("upgrade: Success! Device ID: 5")) << screen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cli, CliNoColor,
                         testing::Values(NoColorCase{"NoColorVariable", true, {}},
                                         NoColorCase{"NoColorOption", false, {"--no-color"}}),
                         CaseName());

// The README's example: vestrel-dongle-sim in one terminal, the CLI in another.
TEST(CliReadme, UpgradeAgainstTheDongleSimulatorProgram)
{
    QTemporaryDir dir;
    const QString fw = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(fw);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(imageBytes(3000));
    // Closed before the CLI starts, so that the buffered bytes are in the file when it is read.
    file.close();

    QProcess sim;
    sim.start(QStringLiteral(VESTREL_DONGLE_SIM_PATH), {"--ids", "7"});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QByteArray path;
    // The simulator prints the path of its terminal on a line of its own. Reading goes on until
    // the newline has come, since half a path would name another port. A timeout ends the loop and
    // leaves the check below to fail.
    while (!path.contains('\n') && sim.waitForReadyRead(10000))
        path += sim.readAllStandardOutput();
    ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();

    const CliRun run = runCli({"upgrade", "--port", QString::fromUtf8(path.trimmed()), "--image", fw});
    EXPECT_EQ(run.exit_code, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("upgrade: Success! Device ID: 7\n"))) << run.out.toStdString();

    ::kill(static_cast<pid_t>(sim.processId()), SIGINT);
    EXPECT_TRUE(sim.waitForFinished(10000));
    // An interrupt is the simulator's ordinary way to end, so its exit code is 0.
    EXPECT_EQ(sim.exitCode(), 0);
}

// One command line for the simulator, its exit code and the text it must print on each stream.
struct SimUsageCase
{
    const char *name;
    QStringList args;
    int exit_code;
    const char *out; // in stdout
    const char *err; // in stderr
};

std::ostream &operator<<(std::ostream &os, const SimUsageCase &c)
{
    return os << c.name;
}

class DongleSimUsage : public testing::TestWithParam<SimUsageCase>
{
};

TEST_P(DongleSimUsage, HelpDescribesEveryOptionAndMistakesAreNamed)
{
    const SimUsageCase &c = GetParam();
    QProcess sim;
    sim.start(QStringLiteral(VESTREL_DONGLE_SIM_PATH), c.args);
    // None of these command lines may leave the simulator running; a mistake that it accepted
    // would show here as a wait of 10 s and a failure.
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), c.exit_code);
    const QString out = QString::fromUtf8(sim.readAllStandardOutput());
    const QString err = QString::fromUtf8(sim.readAllStandardError());
    EXPECT_TRUE(out.contains(QLatin1String(c.out))) << out.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String(c.err))) << err.toStdString();
    // Only the two help rows exit with 0. Their text has to list each option together with the
    // form of its value.
    if (c.exit_code == 0) {
        for (const char *option : {"--ids 1,2,3", "--sector BYTES", "--delay-ms MS", "--wire-baud BAUD",
                                   "--loss FRACTION", "--seed N", "--drop INDEX[:TIMES]", "--usb VID:PID[:SERIAL]",
                                   "--help"})
            EXPECT_TRUE(out.contains(QLatin1String(option))) << option;
    }
}

// Mistakes exit with 2 and are told on stderr, with the option and the value as given. In the last
// row 1209 lacks the colon and second part that VID:PID asks for.
INSTANTIATE_TEST_SUITE_P(
    Cli, DongleSimUsage,
    testing::Values(SimUsageCase{"Help", {"--help"}, 0, "Usage: vestrel-dongle-sim [OPTIONS]", ""},
                    SimUsageCase{"ShortHelp", {"-h"}, 0, "Usage: vestrel-dongle-sim [OPTIONS]", ""},
                    SimUsageCase{"UnknownOption", {"--speed", "9"}, 2, "",
                                 "vestrel-dongle-sim: unknown option '--speed'"},
                    SimUsageCase{"MissingValue", {"--ids"}, 2, "", "option --ids needs a value (1,2,3)"},
                    SimUsageCase{"BadIds", {"--ids", "1,300"}, 2, "", "--ids: '1,300' is not accepted"},
                    SimUsageCase{"BadDrop", {"--drop", "x"}, 2, "", "--drop: 'x' is not accepted"},
                    SimUsageCase{"BadUsbIdentity", {"--usb", "1209"}, 2, "", "--usb: '1209' is not accepted"}),
    CaseName());

// The README's production-line try-out: a simulator that loses packet 3
// four times fails the first upgrade; --retries repeats it.
TEST(CliReadme, RetriesAgainstALossySimulatorProgram)
{
    QTemporaryDir dir;
    const QString fw = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(fw);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(imageBytes(3000));
    file.close();

    QProcess sim;
    // 3:4 means INDEX:TIMES, so packet 3 is lost four times, which uses up the first attempt as in
    // CliRetries. The 3000 bytes are filled to 4096, or 17 packets, so a packet 3 exists.
    sim.start(QStringLiteral(VESTREL_DONGLE_SIM_PATH), {"--ids", "7", "--drop", "3:4"});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QByteArray path;
    while (!path.contains('\n') && sim.waitForReadyRead(10000))
        path += sim.readAllStandardOutput();
    ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();

    const CliRun run = runCli({"upgrade", "--port", QString::fromUtf8(path.trimmed()), "--image", fw, "--expect",
                               "1", "--retries", "1", "--json", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << run.out.toStdString() << run.err.toStdString();
    // The first attempt fails and the one allowed retry succeeds. The result line is there to read
    // because --quiet keeps it.
    EXPECT_EQ(run.result().value(QStringLiteral("attempts")).toInt(), 2);

    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    EXPECT_TRUE(sim.waitForFinished(10000));
    // SIGTERM has to end the simulator with 0, just as SIGINT does in the other README test.
    EXPECT_EQ(sim.exitCode(), 0);
}

} // namespace
