// `vestrel-ota-cli station`, run as a process against simulated dongles on
// pseudo-terminals; its option parsing in-process.
#include "cli_process.h"
#include "cli_station.h"
#include "cli_stream_schema.h"
#include "cli_terminal.h"

#include "pty_dongle_runner.h"
#include "scoped_env.h"
#include "simulator_ports.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Checks the station command at two levels: its slot texts, port matching and settings file by
// calling the parser directly, and its behaviour by running the program against simulated dongles.
// The process tests share a fixture that writes an image and keeps the dongles; a dongle's place
// in that list is its slot number when the command line is built from it. Results are read from
// the JSON lines, the last of which is the summary, and compared with the commands the dongles
// counted. Derived fixtures add dongles that come and go, and stopping by signal.
constexpr std::uint8_t CMD_TRAN = 0x13;
// A dongle counts one of these for a unit taken to its end and none when the run was stopped, so
// the count tells a completed transfer from a broken one.
constexpr std::uint8_t CMD_OVER = 0x17;

// One slot text and what it should be read as. An empty optional means the text gave no such
// setting, and the parser has to leave it unset instead of filling in a default.
struct SlotSpecCase
{
    const char *name;
    const char *text;
    const char *port; // nullptr: refused
    std::optional<int> freq;
    std::optional<int> power;
    std::optional<std::vector<std::uint8_t>> addr;
};

class CliStationSlotSpec : public testing::TestWithParam<SlotSpecCase>
{
};

// The parser returns either a slot or a text that explains the refusal. A refused case checks only
// which of the two came back, not the wording.
TEST_P(CliStationSlotSpec, ReadsThePortAndItsOwnRfSettings)
{
    const SlotSpecCase &c = GetParam();
    const auto parsed = CliStation::parseSlot(QString::fromUtf8(c.text));
    if (!c.port) {
        EXPECT_TRUE(std::holds_alternative<QString>(parsed));
        return;
    }
    // The message is built only when the assertion fails. That matters, because std::get for the
    // text would throw when the parser did return a slot.
    ASSERT_TRUE(std::holds_alternative<StationSlotConfig>(parsed)) << std::get<QString>(parsed).toStdString();
    const StationSlotConfig &slot = std::get<StationSlotConfig>(parsed);
    EXPECT_EQ(slot.port, QString::fromUtf8(c.port));
    EXPECT_EQ(slot.freq_mhz, c.freq);
    EXPECT_EQ(slot.power_dbm, c.power);
    EXPECT_EQ(slot.addr, c.addr);
}

// Commas separate the settings, so the address can hold spaces: 71 76 41 29 becomes the four bytes
// 0x71, 0x76, 0x41, 0x29. Three bytes, or a byte that is not hexadecimal, refuse the whole slot,
// and so does a text that starts with a comma and names no port. The case names become part of the
// test names, where GoogleTest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Specs, CliStationSlotSpec,
    testing::Values(
        SlotSpecCase{"PortOnly", "/dev/ttyUSB0", "/dev/ttyUSB0", std::nullopt, std::nullopt, std::nullopt},
        SlotSpecCase{"Everything", "/dev/ttyUSB1,freq=2426,addr=71 76 41 29,power=-4", "/dev/ttyUSB1", 2426, -4,
                     std::vector<std::uint8_t>{0x71, 0x76, 0x41, 0x29}},
        SlotSpecCase{"AddressTooShort", "/dev/ttyUSB1,addr=71 76 41", nullptr, {}, {}, {}},
        SlotSpecCase{"AddressNotHex", "/dev/ttyUSB1,addr=71 76 41 ZZ", nullptr, {}, {}, {}},
        SlotSpecCase{"UnknownSetting", "/dev/ttyUSB1,speed=9", nullptr, {}, {}, {}},
        SlotSpecCase{"FrequencyNotANumber", "/dev/ttyUSB1,freq=high", nullptr, {}, {}, {}},
        SlotSpecCase{"NoPort", ",freq=2402", nullptr, {}, {}, {}}),
    [](const testing::TestParamInfo<SlotSpecCase> &info) { return std::string(info.param.name); });

TEST(CliStationPorts, EveryPortOfTheIdentityBecomesASlotWithThePlansFrequencies)
{
    QList<SerialPortInfoEntry> ports;
    const auto add = [&](const char *device, std::uint16_t vid, std::uint16_t pid, const char *serial) {
        // The second value is the path without its first five characters, /dev/, so /dev/ttyUSB0
        // gives ttyUSB0.
        SerialPortInfoEntry e{QString::fromUtf8(device), QString::fromUtf8(device).mid(5), QStringLiteral("x")};
        e.vendor_id = vid;
        e.product_id = pid;
        e.serial_number = QString::fromUtf8(serial);
        ports.append(e);
    };
    add("/dev/ttyUSB0", 0x0403, 0x6001, "A1");
    add("/dev/ttyACM0", 0x2341, 0x0043, "B1");
    add("/dev/ttyUSB1", 0x0403, 0x6001, "A2");
    add("/dev/ttyUSB2", 0x0403, 0x6001, "A3");
    // The plan is dealt out over the matching ports only, starting again at its end: 2402, 2480,
    // 2402. The foreign port in second place must not use up a frequency; if it did, ttyUSB1 would
    // get 2402 instead of 2480.
    const auto slots_found = CliStation::slotsMatching(QStringLiteral("0403:6001"), {2402, 2480}, ports);
    ASSERT_EQ(slots_found.size(), 3u);
    EXPECT_EQ(slots_found[0].port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(slots_found[2].serial_number, QStringLiteral("A3"));
    EXPECT_EQ(slots_found[0].freq_mhz, 2402);
    EXPECT_EQ(slots_found[1].freq_mhz, 2480);
    EXPECT_EQ(slots_found[2].freq_mhz, 2402);
}

// Holds what a station run needs: an image and the dongles to send it to. The image is 8192 bytes
// and args asks for 128 per packet, so a full transfer takes 8192 / 128 = 64 packets, a number the
// signal test relies on.
class CliStationRun : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        image = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, '\x5A'));
    }

    // The returned reference stays valid when more dongles are added: the vector may move its
    // pointers, but not the dongles they point to.
    PtyDongleRunner &addDongle()
    {
        runners.push_back(std::make_unique<PtyDongleRunner>());
        EXPECT_TRUE(runners.back()->start());
        return *runners.back();
    }

    // Takes the slots from the dongles present at the time of the call, so add them first. They
    // are passed in order, which makes slot 1 the dongle at runners[1].
    QStringList args(const QStringList &extra) const
    {
        QStringList a{"station", "--image", image, "--json", "--tran-size", "128", "--pause-ms", "1",
                      "--scan-timeout", "0.1"};
        for (const auto &r : runners)
            a << "--slot" << QString::fromStdString(r->slavePath());
        return a + extra;
    }

    QTemporaryDir dir;
    QString image;
    std::vector<std::unique_ptr<PtyDongleRunner>> runners;
};

TEST_F(CliStationRun, AFailedSlotEndsWithOneAndTheResultNamesIt)
{
    addDongle();
    // Only the second dongle loses a packet. The first must still pass, which shows that one
    // slot's failure does not stop the other.
    addDongle().peer().dropPacket(5, 4);
    const CliRun run = runCli(args({}));
    EXPECT_EQ(run.exit_code, CliStation::EXIT_FAILED) << run.err.toStdString();
    const QJsonObject result = run.result();
    EXPECT_EQ(result.value(QStringLiteral("type")).toString(), QStringLiteral("station_result"));
    EXPECT_EQ(result.value(QStringLiteral("passed")).toInt(), 1);
    EXPECT_EQ(result.value(QStringLiteral("failed")).toInt(), 1);
    const QJsonArray slot_list = result.value(QStringLiteral("slots")).toArray();
    ASSERT_EQ(slot_list.size(), 2);
    EXPECT_EQ(slot_list[1].toObject().value(QStringLiteral("port")).toString(),
              QString::fromStdString(runners[1]->slavePath()));
    const QJsonObject failed = slot_list[1].toObject().value(QStringLiteral("outcomes")).toArray()[0].toObject();
    EXPECT_EQ(failed.value(QStringLiteral("reason")).toString(), QStringLiteral("missing_packets"));
    // A reader has to be able to sort the mixed lines of several slots, so a line other than the
    // final result must name its slot and port.
    for (const QJsonObject &line : run.jsonLines()) {
        EXPECT_TRUE(line.contains(QStringLiteral("type")));
        if (line.value(QStringLiteral("type")) != QStringLiteral("station_result")) {
            EXPECT_TRUE(line.contains(QStringLiteral("slot")));
            EXPECT_TRUE(line.contains(QStringLiteral("port")));
        }
    }
}

// On a terminal each slot keeps one line, redrawn in place, and a unit's
// end stays on the screen above them.
TEST_F(CliStationRun, OnATerminalEverySlotHasALineRedrawnInPlace)
{
    addDongle();
    addDongle();
    QStringList a = args({});
    // Without JSON the program writes for people, and that output is redrawn only on a terminal;
    // hence the run on one instead of through pipes.
    a.removeAll(QStringLiteral("--json"));
    const TerminalRun run = runOnTerminal(a);
    EXPECT_EQ(run.exit_code, CliStation::EXIT_PASSED) << run.screen.toStdString();
    // Contains the raw bytes, escape sequences included, not the picture they would leave. Earlier
    // states such as upgrading can therefore still be found after the line was overwritten.
    const QString screen = QString::fromUtf8(run.screen);
    // Back up over the two slot lines, each cleared before it is written.
    EXPECT_TRUE(screen.contains(QStringLiteral("\x1b[2A"))) << run.screen.toStdString();
    for (int slot = 0; slot < 2; ++slot) {
        const QString port = QString::fromStdString(runners[std::size_t(slot)]->slavePath());
        // ESC [2K clears the line, so the remains of a longer earlier text cannot show. The
        // sequence directly before the text proves that the clearing comes first.
        EXPECT_TRUE(screen.contains(QStringLiteral("\x1b[2Kslot %1 %2  upgrading").arg(slot).arg(port)))
            << run.screen.toStdString();
        EXPECT_TRUE(screen.contains(QStringLiteral("\x1b[2Kslot %1 %2: unit 1 success").arg(slot).arg(port)))
            << run.screen.toStdString();
        EXPECT_TRUE(screen.contains(QStringLiteral("\x1b[2Kslot %1 %2  finished         device 1  passed 1 failed 0")
                                        .arg(slot)
                                        .arg(port)))
            << run.screen.toStdString();
    }
    EXPECT_TRUE(screen.contains(QStringLiteral("station: 2 passed, 0 failed"))) << run.screen.toStdString();
}

TEST_F(CliStationRun, EveryPortLostEndsWithFour)
{
    // Neither path is expected to exist, so both slots are lost without a dongle in the test. That
    // has an exit code of its own, apart from the one for failed units.
    const CliRun run = runCli({"station", "--image", image, "--json", "--slot", "/dev/pts/987654", "--slot",
                               "/dev/ttyNOSUCH7"});
    EXPECT_EQ(run.exit_code, CliStation::EXIT_ALL_LOST) << run.err.toStdString();
    EXPECT_TRUE(run.result().value(QStringLiteral("slots")).toArray()[0].toObject().value(QStringLiteral("lost")).toBool());
}

TEST_F(CliStationRun, BadSlotSettingsAreAUsageError)
{
    // Two address bytes instead of four. The message has to name the setting, so the user can see
    // which part of the slot text to change.
    const CliRun run = runCli({"station", "--image", image, "--slot", "/dev/ttyUSB0,addr=1 2"});
    EXPECT_EQ(run.exit_code, CliStation::EXIT_USAGE);
    EXPECT_TRUE(run.err.contains(QStringLiteral("addr="))) << run.err.toStdString();
}

TEST_F(CliStationRun, AStationFileGivesTheSlotsAndSettings)
{
    addDongle();
    addDongle();
    QJsonArray slot_list;
    for (const auto &r : runners)
        slot_list.append(QJsonObject{{"port", QString::fromStdString(r->slavePath())}, {"freq", 2402}});
    // Holds everything the command line gives in the other tests, the image included, so the run
    // below needs nothing but the file.
    const QJsonObject station{{"station_format", 1},    {"station_image", image},
                              {"station_tran_size", 128}, {"station_sector_wait", 1},
                              {"station_scan_timeout", 0.1}, {"station_slots", slot_list}};
    const QString path = dir.filePath(QStringLiteral("bench.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(station).toJson());
    // Writes out the buffered text before the child reads it; the QFile object itself lives until
    // the end of the test.
    file.close();

    const CliRun run = runCli({"station", "--settings", path, "--json"});
    EXPECT_EQ(run.exit_code, CliStation::EXIT_PASSED) << run.err.toStdString();
    EXPECT_EQ(run.result().value(QStringLiteral("passed")).toInt(), 2);
    // Counted at the dongles, so a summary that claimed two passes without two finished transfers
    // would be noticed.
    for (const auto &r : runners)
        EXPECT_EQ(r->peer().count(CMD_OVER), 1);
}

TEST_F(CliStationRun, ABadStationFileIsAUsageErrorNamingTheKey)
{
    const QString path = dir.filePath(QStringLiteral("bench.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The packet size is out of range while the slot is well formed. The file names no image
    // either, yet the message must point to the packet size key.
    file.write(R"({"station_format": 1, "station_tran_size": 999, "station_slots": [{"port": "/dev/ttyUSB0"}]})");
    file.close();
    const CliRun run = runCli({"station", "--settings", path});
    EXPECT_EQ(run.exit_code, CliStation::EXIT_USAGE);
    EXPECT_TRUE(run.err.contains(QStringLiteral("station_tran_size"))) << run.err.toStdString();
}

// Options given beside one fixed settings file, and the values expected once both are merged.
struct FileOverrideCase
{
    const char *name;
    QStringList extra; // beside --settings
    int tran_size;
    int freq_of_first; // MHz
    QStringList ports;
};

class CliStationFileOverride : public testing::TestWithParam<FileOverrideCase>
{
};

// Only parses, so neither the ports nor the image have to exist. The image path is expected
// exactly as the file spells it, not resolved against the file's folder.
TEST_P(CliStationFileOverride, OptionsBesideTheFileOverrideIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"station_format": 1, "station_image": "fw.bin", "station_tran_size": 100,
                  "station_slots": [{"port": "/dev/ttyUSB0", "freq": 2402}, {"port": "/dev/ttyUSB1"}]})");
    file.close();
    const FileOverrideCase &c = GetParam();
    const auto parsed = CliStation::parse(QStringList{"--settings", path} + c.extra);
    ASSERT_TRUE(std::holds_alternative<CliStationOptions>(parsed)) << std::get<QString>(parsed).toStdString();
    const CliStationOptions &o = std::get<CliStationOptions>(parsed);
    EXPECT_EQ(o.station.image_path, QStringLiteral("fw.bin"));
    EXPECT_EQ(o.station.transfer.tran_size, c.tran_size);
    QStringList ports;
    for (const StationSlotConfig &slot : o.slot_configs)
        ports << slot.port;
    EXPECT_EQ(ports, c.ports);
    ASSERT_FALSE(o.slot_configs.empty());
    // A slot without a frequency reads as 0, which matches no case, so it is reported as a
    // difference.
    EXPECT_EQ(o.slot_configs[0].freq_mhz.value_or(0), c.freq_of_first);
}

// An option replaces just its own setting: --tran-size 64 leaves both slots of the file alone. A
// --slot replaces the whole list instead of adding to it, so the two ports of the file become the
// one given, with its 2480, while the packet size stays 100.
INSTANTIATE_TEST_SUITE_P(
    Options, CliStationFileOverride,
    testing::Values(FileOverrideCase{"FileAlone", {}, 100, 2402, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
                    FileOverrideCase{"PacketSizeBeside", {"--tran-size", "64"}, 64, 2402, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
                    FileOverrideCase{"SlotsBesideReplaceTheFilesSlots", {"--slot", "/dev/ttyACM0,freq=2480"}, 100, 2480,
                                     {"/dev/ttyACM0"}}),
    [](const testing::TestParamInfo<FileOverrideCase> &info) { return std::string(info.param.name); });

// Simulated dongles that the system lists with a USB identity: announced
// as the simulator program announces its terminals, in a runtime folder of
// the test's own that the station process inherits.
class CliStationHotPlug : public CliStationRun
{
protected:
    // The runtime folder has to be in the environment before a dongle is announced and before the
    // station starts, as the child takes its environment at that moment.
    void SetUp() override
    {
        CliStationRun::SetUp();
        ASSERT_TRUE(runtime.isValid());
        runtime_env.emplace("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }

    void TearDown() override
    {
        // Announcements are withdrawn while the variable still points to the test's folder; only
        // then does the old environment come back.
        announced.clear();
        runtime_env.reset();
    }

    // Starts a new dongle on a new terminal, also for a serial number used before, so coming back
    // means another port with the same identity. The dongle must run before it is announced,
    // because the announcement carries its terminal's path. The identity is the 1209:7A01 that the
    // test below asks the station to match.
    PtyDongleRunner &plugIn(const char *serial, std::uint8_t id)
    {
        DongleConfig config;
        config.device_ids = {id};
        runners.push_back(std::make_unique<PtyDongleRunner>(std::make_shared<DonglePeer>(config)));
        EXPECT_TRUE(runners.back()->start());
        announced[serial] = std::make_unique<SimulatorPorts::Announcement>(
            QString::fromStdString(runners.back()->slavePath()),
            SimulatorPorts::UsbIdentity{0x1209, 0x7A01, QString::fromUtf8(serial)});
        EXPECT_FALSE(announced[serial]->file().isEmpty());
        return *runners.back();
    }

    // Withdraws the announcement first, so that the port is no longer listed when the station
    // notices the hang-up. The dongle object stays in runners, and references to it remain valid.
    void unplug(const char *serial, PtyDongleRunner &dongle)
    {
        announced.erase(serial);
        dongle.hangUp();
    }

    // Reads the station's lines until one satisfies `wanted`; false when it ends first.
    bool waitForLine(QProcess &process, const std::function<bool(const QJsonObject &)> &wanted)
    {
        QElapsedTimer clock;
        clock.start();
        // Lines that were read are used up, so a later call sees only what came after the last
        // match; successive calls thus check the order of events too. Output already buffered is
        // read before the process state is looked at, so lines printed just before the end are not
        // missed.
        while (clock.elapsed() < 60000) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                out += line;
                const QJsonObject j = QJsonDocument::fromJson(line).object();
                if (wanted(j))
                    return true;
            }
            if (process.state() != QProcess::Running)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    static std::function<bool(const QJsonObject &)> lineOf(const char *type, int slot)
    {
        return [type, slot](const QJsonObject &j) {
            // A line without a slot reads as -1. With the usual default of 0 it would pass for
            // slot 0.
            return j.value(QStringLiteral("type")).toString() == QLatin1String(type) &&
                   j.value(QStringLiteral("slot")).toInt(-1) == slot;
        };
    }

    QTemporaryDir runtime;
    std::optional<ScopedEnv> runtime_env;
    std::map<std::string, std::unique_ptr<SimulatorPorts::Announcement>> announced;
    // Everything the station has printed so far, kept for the checks on the whole stream and for
    // the failure messages.
    QString out;
};

// --ports-matching --continuous: the dongle there at the start is slot 0;
// unplugged and back on another terminal (same serial number) it is slot
// 0 again; a dongle plugged in later joins as slot 1 and upgrades its unit.
TEST_F(CliStationHotPlug, ANewDongleJoinsAndOneThatComesBackIsReopened)
{
    PtyDongleRunner &first = plugIn("VST-A", 11);
    QProcess process;
    // No slot is named: the station has to find its ports by identity. The limit of 3 units ends
    // the continuous run by itself, two of them on slot 0 and one on the dongle that joins.
    process.start(cliPath(), {"station", "--image", image, "--json", "--tran-size", "128", "--pause-ms", "1",
                              "--scan-timeout", "0.1", "--removal-windows", "2", "--ports-matching", "1209:7A01",
                              "--continuous", "--units", "3", "--freq-plan", "2402,2480"});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(waitForLine(process, lineOf("unit", 0))) << out.toStdString();

    unplug("VST-A", first);
    ASSERT_TRUE(waitForLine(process, lineOf("lost", 0))) << out.toStdString();
    // Same serial number but device 12 instead of 11: the slot is recognised by the serial number,
    // while the unit behind it is a new one.
    plugIn("VST-A", 12);
    ASSERT_TRUE(waitForLine(process, lineOf("reopened", 0))) << out.toStdString();
    ASSERT_TRUE(waitForLine(process, lineOf("unit", 0))) << out.toStdString();

    PtyDongleRunner &joining = plugIn("VST-B", 13);
    ASSERT_TRUE(process.waitForFinished(60000)) << out.toStdString();
    // waitForLine stopped at the last line it wanted. The rest has to be added, or the final
    // result would be missing.
    out += QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), CliStation::EXIT_PASSED) << out.toStdString();

    CliRun run;
    run.out = out;
    ASSERT_TRUE(streamSchema().isLoaded());
    // The last argument turns off exceptions in the parser, so a broken line becomes a value for
    // the schema to judge instead of ending the test.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_EQ(streamSchema().errorsOf(nlohmann::json::parse(line.toStdString(), nullptr, false)), "")
            << line.toStdString();
    // Exactly one join is expected. The return of slot 0 is reported as reopened and must not
    // count as a new slot.
    int joined = 0;
    for (const QJsonObject &line : run.jsonLines()) {
        if (line.value(QStringLiteral("type")).toString() != QLatin1String("slot_joined"))
            continue;
        ++joined;
        EXPECT_EQ(line.value(QStringLiteral("slot")).toInt(), 1);
        EXPECT_EQ(line.value(QStringLiteral("port")).toString(), QString::fromStdString(joining.slavePath()));
    }
    EXPECT_EQ(joined, 1) << out.toStdString();
    const QJsonObject result = run.result();
    // The total of 3 is made up of 2 on slot 0, before and after its loss, and 1 on slot 1.
    EXPECT_EQ(result.value(QStringLiteral("passed")).toInt(), 3);
    const QJsonArray slot_list = result.value(QStringLiteral("slots")).toArray();
    ASSERT_EQ(slot_list.size(), 2) << out.toStdString();
    EXPECT_FALSE(slot_list[0].toObject().value(QStringLiteral("joined")).toBool());
    EXPECT_EQ(slot_list[0].toObject().value(QStringLiteral("passed")).toInt(), 2);
    EXPECT_EQ(slot_list[0].toObject().value(QStringLiteral("lost_count")).toInt(), 1);
    EXPECT_TRUE(slot_list[1].toObject().value(QStringLiteral("joined")).toBool());
    EXPECT_EQ(slot_list[1].toObject().value(QStringLiteral("passed")).toInt(), 1);
    EXPECT_EQ(joining.peer().count(CMD_OVER), 1);
}

// Adds the parameter through the interface class, since the fixture already derives from
// testing::Test and TestWithParam would bring in a second one.
class CliStationSignal : public CliStationRun, public testing::WithParamInterface<int>
{
};

// Sends the signal once both dongles have received at least two packets, so that there is a
// running transfer to stop on either slot. The delay on the transfer command keeps them from
// finishing first.
TEST_P(CliStationSignal, StopsEveryDongleAndEndsWithThree)
{
    for (int i = 0; i < 2; ++i)
        addDongle().peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.02, {}});
    QProcess process;
    process.start(cliPath(), args({}));
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    const auto transferring = [&] {
        for (const auto &r : runners) {
            if (r->peer().count(CMD_TRAN) < 2)
                return false;
        }
        return true;
    };
    while (!transferring() && clock.elapsed() < 30000 && process.state() == QProcess::Running)
        process.waitForFinished(5);
    // The loop also ends on the deadline or when the process exits. This check keeps the signal
    // from being sent in those cases.
    ASSERT_TRUE(transferring());
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(30000));
    // An unhandled SIGINT or SIGTERM would show as CrashExit. A normal exit means the program
    // caught the signal and shut down by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), CliStation::EXIT_STOPPED);
    for (const auto &r : runners) {
        // A whole image is 64 packets, so fewer shows that the transfer was cut short, and no
        // CMD_OVER shows that it was not closed as if complete.
        EXPECT_LT(r->peer().count(CMD_TRAN), 64) << "the transfer ended early";
        EXPECT_EQ(r->peer().count(CMD_OVER), 0);
    }
    CliRun run;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    // Even a stopped run has to print its summary as the last line.
    EXPECT_TRUE(run.result().value(QStringLiteral("stopped")).toBool());
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStationSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int> &info) {
                             // Anything but SIGINT is called Terminate. A third signal needs a
                             // name of its own, as GoogleTest does not accept two cases with the
                             // same name.
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

} // namespace
