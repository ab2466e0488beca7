/*
 * Runs the command-line program as a separate process and checks it from outside: exit codes,
 * stdout and stderr, help pages, the port list and the libraries it links. The tables of refused
 * and accepted values work as a pair: the first expects exit code 2 with a message, the second
 * exit code 4, which comes after the argument checks. Port name matching is tested differently, by
 * calling CliPortMatch directly with made-up ports and no process.
 */
#include "cli_case_name.h"
#include "cli_port_match.h"
#include "cli_process.h"
#include "serial_port_find.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// A port name that no system has: values that pass their checks end in
// exit code 4 (port not present) instead of 2 (usage error).
const QString ABSENT_PORT = QStringLiteral("/dev/vestrel-absent-port7");

// One command line that has to be refused. The message is matched as a part of stderr, so one row
// can spell out the range, as BaudTooLow does, while BaudTooHigh stops at "is not accepted".
struct UsageCase
{
    const char *name;
    QStringList args;
    const char *message; // expected in stderr
    const char *help;    // the command whose help the message points to, or ""
};

std::ostream &operator<<(std::ostream &os, const UsageCase &c)
{
    return os << c.name;
}

// Puts the port right after the command: config --baud 109 becomes config --port
// /dev/vestrel-absent-port7 --baud 109. Without it a row would also lack a port, which is a usage
// error with the same exit code. The list must hold at least the command, since the inserts go to
// positions 1 and 2.
QStringList withPort(QStringList args)
{
    args.insert(1, QStringLiteral("--port"));
    args.insert(2, ABSENT_PORT);
    return args;
}

class UsageError : public testing::TestWithParam<UsageCase>
{
};

TEST_P(UsageError, ExitsWithTwoAndNamesTheOptionAndItsRange)
{
    const UsageCase &c = GetParam();
    const CliRun run = runCli(c.args);
    EXPECT_EQ(run.exit_code, 2) << run.err.toStdString();
    // Exit code 2 is shared by all the rows, so this text is what shows that the intended check
    // refused the arguments.
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    // An empty help stands for errors without a known command, where the hint names only the
    // program. With "config" it reads Try 'vestrel-ota-cli config --help'.
    const QString hint = *c.help ? QStringLiteral("Try 'vestrel-ota-cli %1 --help'.").arg(QLatin1String(c.help))
                                 : QStringLiteral("Try 'vestrel-ota-cli --help'.");
    EXPECT_TRUE(run.err.contains(hint)) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
}

const QString BAUD_RANGE = QStringLiteral("expected a whole number from 110 to 2000000 (bit/s)");

// Whole-number ranges are tested one step outside each end: 109 and 2000001 for --baud, -11 and 8
// for --power. The two long scan timeouts break one rule each: 1000.001 has three decimals and is
// only too large, while 1.2345 is in range but has one decimal too many. Among the addresses, five
// bytes are one too many, and 123 is a single byte above FF. UnknownLanguage gives no port and
// PacketZero no image, so a bad value has to be reported even while something required is missing.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageError,
    testing::Values(
        UsageCase{"NoCommand", {}, "no command given", ""},
        UsageCase{"UnknownCommand", {"flash"}, "unknown command 'flash'", ""},
        UsageCase{"HelpOfUnknownCommand", {"help", "flash"}, "unknown command 'flash'", ""},
        UsageCase{"UnknownOption", {"config", "--speed", "9"}, "unknown option '--speed'", "config"},
        UsageCase{"StrayArgument", {"scan", "now"}, "unexpected argument 'now'", "scan"},
        UsageCase{"OptionOfAnotherCommand", {"config", "--image", "a.bin"},
                  "option --image does not apply to 'config'", "config"},
        UsageCase{"ScanTakesNoPacketSize", {"scan", "--packet", "10"}, "option --packet does not apply to 'scan'",
                  "scan"},
        UsageCase{"PortsTakesNoRadioOption", {"ports", "--power", "0"}, "option --power does not apply to 'ports'",
                  "ports"},
        UsageCase{"MissingValue", {"config", "--port"}, "option --port needs a value (NAME)", "config"},
        UsageCase{"FlagWithValue", {"ports", "--json=yes"}, "option --json takes no value", "ports"},
        UsageCase{"NoPort", {"config"}, "no serial port given: use --port NAME", "config"},
        UsageCase{"NoImage", withPort({"upgrade"}), "no firmware image given: use --image FILE", "upgrade"},
        UsageCase{"EmptySettingsName", {"config", "--settings="}, "--settings: the file name is empty", "config"},
        UsageCase{"MissingSettingsFile", withPort({"config", "--settings", "/nonexistent/x.json"}),
                  "--settings: '/nonexistent/x.json' cannot be read as a settings file", "config"},
        UsageCase{"LogRequiredWithoutALogFile", withPort({"config", "--log-required"}),
                  "--log-required: no log file given; use --log-file PATH", "config"},
        UsageCase{"UnknownLanguage", {"config", "--language", "fr"},
                  "--language: 'fr' is not accepted; expected en or zh", "config"},
        UsageCase{"BaudTooLow", withPort({"config", "--baud", "109"}),
                  "--baud: '109' is not accepted; expected a whole number from 110 to 2000000 (bit/s)", "config"},
        UsageCase{"BaudTooHigh", withPort({"config", "--baud=2000001"}), "--baud: '2000001' is not accepted",
                  "config"},
        UsageCase{"BaudNotANumber", withPort({"config", "--baud", "fast"}), "--baud: 'fast' is not accepted",
                  "config"},
        UsageCase{"PowerTooLow", withPort({"config", "--power", "-11"}),
                  "--power: '-11' is not accepted; expected a whole number from -10 to 7 (dBm)", "config"},
        UsageCase{"PowerTooHigh", withPort({"config", "--power", "8"}), "--power: '8' is not accepted", "config"},
        UsageCase{"PowerFraction", withPort({"config", "--power", "1.5"}), "--power: '1.5' is not accepted",
                  "config"},
        UsageCase{"FreqTooLow", withPort({"config", "--freq", "2359"}),
                  "--freq: '2359' is not accepted; expected a whole number from 2360 to 2510 (MHz)", "config"},
        UsageCase{"FreqTooHigh", withPort({"config", "--freq", "2511"}), "--freq: '2511' is not accepted", "config"},
        UsageCase{"AddrTooLong", withPort({"config", "--addr", "71 76 41 29 11"}),
                  "--addr: '71 76 41 29 11' is not accepted; expected 1 to 4 hexadecimal bytes", "config"},
        UsageCase{"AddrNotHex", withPort({"config", "--addr", "71 GG"}), "--addr: '71 GG' is not accepted",
                  "config"},
        UsageCase{"AddrByteTooWide", withPort({"config", "--addr", "123"}), "--addr: '123' is not accepted",
                  "config"},
        UsageCase{"AddrEmpty", withPort({"config", "--addr", " "}), "--addr: ' ' is not accepted", "config"},
        UsageCase{"ModeUnknown", withPort({"scan", "--mode", "both"}),
                  "--mode: 'both' is not accepted; expected single or multi", "scan"},
        UsageCase{"ScanTimeoutNegative", withPort({"scan", "--scan-timeout", "-0.5"}),
                  "--scan-timeout: '-0.5' is not accepted; expected a number of seconds from 0 to 1000 with at "
                  "most 3 decimals",
                  "scan"},
        UsageCase{"ScanTimeoutTooLong", withPort({"scan", "--scan-timeout", "1000.001"}),
                  "--scan-timeout: '1000.001' is not accepted", "scan"},
        UsageCase{"ScanTimeoutTooManyDecimals", withPort({"scan", "--scan-timeout", "1.2345"}),
                  "--scan-timeout: '1.2345' is not accepted", "scan"},
        UsageCase{"SectorNotInTable", withPort({"upgrade", "--image", "a.bin", "--sector", "3000"}),
                  "--sector: '3000' is not accepted; expected a sector size in bytes, one of 4096, 2048, 1024, 512, "
                  "256, 128",
                  "upgrade"},
        UsageCase{"PacketZero", withPort({"upgrade", "--packet", "0"}),
                  "--packet: '0' is not accepted; expected a whole number from 1 to 255 (bytes per packet)",
                  "upgrade"},
        UsageCase{"PacketTooLarge", withPort({"upgrade", "--packet", "256"}), "--packet: '256' is not accepted",
                  "upgrade"},
        UsageCase{"PackWaitZero", withPort({"upgrade", "--pack-wait", "0"}),
                  "--pack-wait: '0' is not accepted; expected a whole number from 1 to 255 (packets)", "upgrade"},
        UsageCase{"PackWaitTooLarge", withPort({"upgrade", "--pack-wait", "256"}),
                  "--pack-wait: '256' is not accepted", "upgrade"},
        UsageCase{"PauseNegative", withPort({"upgrade", "--pause-ms", "-1"}),
                  "--pause-ms: '-1' is not accepted; expected a whole number from 0 to 10000 (ms)", "upgrade"},
        UsageCase{"PauseTooLong", withPort({"upgrade", "--pause-ms", "10001"}), "--pause-ms: '10001' is not accepted",
                  "upgrade"}),
    CaseName());

// Values at the edges of every range pass the checks: the run goes on to
// the port, which is not present.
class AcceptedValues : public testing::TestWithParam<QStringList>
{
};

TEST_P(AcceptedValues, PassTheChecksAndReachThePort)
{
    const CliRun run = runCli(withPort(GetParam()));
    EXPECT_EQ(run.exit_code, 4) << run.err.toStdString();
    // The text is checked too, because exit code 4 stands for a port that could not be opened,
    // whatever the reason.
    EXPECT_TRUE(run.err.contains(QStringLiteral("no such port is present"))) << run.err.toStdString();
}

// Options with a range appear at their lowest and highest value, such as --pack-wait 1 and 255, so
// a bound moved inwards fails here. The rows also vary the spelling: --baud 110 and --baud=2000000
// are both taken, and 0x71 ff 0X41 29 mixes prefixes and letter case. 0.125 uses all three
// decimals allowed. The upgrade rows name an image because leaving it out is a usage error.
INSTANTIATE_TEST_SUITE_P(
    Cli, AcceptedValues,
    testing::Values(
        QStringList{"config", "--baud", "110", "--power", "-10", "--freq", "2360", "--addr", "0"},
        QStringList{"config", "--baud=2000000", "--power=7", "--freq=2510", "--addr=0x71 ff 0X41 29"},
        QStringList{"scan", "--mode", "multi", "--scan-timeout", "0"},
        QStringList{"scan", "--mode", "single", "--scan-timeout", "1000", "--language", "zh"},
        QStringList{"scan", "--scan-timeout", "0.125"},
        QStringList{"upgrade", "--image", VESTREL_SMALL_IMAGE_PATH, "--sector", "128", "--packet", "1", "--pack-wait", "1",
                    "--pause-ms", "0"},
        QStringList{"upgrade", "--image", VESTREL_SMALL_IMAGE_PATH, "--sector", "4096", "--packet", "255", "--pack-wait",
                    "255", "--pause-ms", "10000"}));

// One help page. The options list also holds ranges, defaults and exit code lines, so a changed
// default in the program has to be changed here too.
struct HelpCase
{
    const char *command; // "" for the program's own help
    QStringList options; // every option the help must list
    QStringList absent;  // options of other commands it must not list
};

std::ostream &operator<<(std::ostream &os, const HelpCase &c)
{
    return os << (*c.command ? c.command : "program");
}

class HelpText : public testing::TestWithParam<HelpCase>
{
};

TEST_P(HelpText, ListsTheOptionsOfItsCommandWithRangesAndDefaults)
{
    const HelpCase &c = GetParam();
    const QString command = QLatin1String(c.command);
    const CliRun run = runCli(command.isEmpty() ? QStringList{"--help"} : QStringList{command, "--help"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
    const QString usage = command.isEmpty() ? QStringLiteral("Usage: vestrel-ota-cli COMMAND [OPTIONS]")
                                            : QStringLiteral("Usage: vestrel-ota-cli %1 [OPTIONS]").arg(command);
    EXPECT_TRUE(run.out.startsWith(usage)) << run.out.toStdString();
    for (const QString &option : c.options)
        EXPECT_TRUE(run.out.contains(option)) << option.toStdString() << "\n" << run.out.toStdString();
    // The search is by substring: --port is not found in the word ports, but it would be found in
    // any longer option that begins with it.
    for (const QString &option : c.absent)
        EXPECT_FALSE(run.out.contains(option)) << option.toStdString() << "\n" << run.out.toStdString();

    // The same text through "help COMMAND" and "-h".
    if (!command.isEmpty()) {
        EXPECT_EQ(runCli({"help", command}).out, run.out);
        EXPECT_EQ(runCli({command, "-h"}).out, run.out);
    }
}

// Ranges are worded as in the usage errors, with the default added after a semicolon. The ports
// page has to promise one JSON array and not mention JSON lines, which is the form upgrade prints.
// An empty absent list, as in the first and last rows, checks nothing.
INSTANTIATE_TEST_SUITE_P(
    Cli, HelpText,
    testing::Values(
        HelpCase{"",
                 {"ports", "config", "scan", "upgrade", "history", "station", "--version", "Exit codes:",
                  "3  stopped by Ctrl+C",
                  "4  the serial port could not be opened"},
                 {}},
        HelpCase{"ports", {"--json", "one JSON array", "--help"}, {"--port", "--baud", "Exit codes:", "JSON lines"}},
        HelpCase{"config",
                 {"--port NAME", "--baud BAUD", "from 110 to 2000000 (bit/s); default: 1500000", "--power DBM",
                  "from -10 to 7 (dBm); default: 0", "--freq MHZ", "from 2360 to 2510 (MHz); default: 2510",
                  "--addr", "default: 71 76 41 29", "--settings FILE", "--language en|zh", "--json",
                  "2  usage error"},
                 {"--mode", "--image", "--packet"}},
        HelpCase{"scan",
                 {"--port NAME", "--power DBM", "--mode MODE", "single or multi; default: single",
                  "--scan-timeout SECONDS", "from 0 to 1000 with at most 3 decimals; default: 1.0"},
                 {"--image", "--sector", "--pause-ms"}},
        HelpCase{"upgrade",
                 {"--port NAME", "--mode MODE", "--image FILE", "--sector BYTES",
                  "one of 4096, 2048, 1024, 512, 256, 128; default: 4096", "--packet BYTES",
                  "from 1 to 255 (bytes per packet); default: 250", "--pack-wait PACKETS",
                  "from 1 to 255 (packets); default: 32", "--pause-ms MS", "from 0 to 10000 (ms); default: 50",
                  "1  failure (the message names the stage)", "--log-file PATH", "--log-required",
                  "print JSON lines instead of text"},
                 {}}),
    [](const testing::TestParamInfo<HelpCase> &info) {
        // GoogleTest needs a non-empty, unique name for each case, so the empty command becomes
        // program.
        return std::string(*info.param.command ? info.param.command : "program");
    });

#ifndef Q_OS_WIN
// An ordinary blocking open of a FIFO for reading waits until a writer comes, and here none ever
// does. The command has to refuse the file without that wait, with the same exit code and message
// as for a missing file.
TEST(Cli, ASettingsFileThatIsAPipeIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("settings.json"));
    // Mode 0600 lets the owner read and write, so missing permission is not the reason for the
    // refusal.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const CliRun run = runCli(withPort({"config", "--settings", fifo}), 20000);
    EXPECT_EQ(run.exit_code, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("cannot be read as a settings file"))) << run.err.toStdString();
}
#endif

TEST(Cli, VersionNamesTheToolAndItsVersion)
{
    const CliRun run = runCli({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    // The whole output is compared, line end included, so a new version number has to be entered
    // here as well.
    EXPECT_EQ(run.out, QStringLiteral("Vestrel 2.4G OTA V0.0.008\n"));
}

// Compares the command's list with the one SerialPortFind gives in the test's own process, so the
// same ports have to be present for both. A system without ports expects an empty array.
TEST(Cli, PortsAsJsonListsWhatTheSystemEnumerates)
{
    const CliRun run = runCli({"ports", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8());
    ASSERT_TRUE(doc.isArray()) << run.out.toStdString();
    const SerialPortFind::PortList expected = SerialPortFind().findPortList();
    const QJsonArray ports = doc.array();
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(ports.size(), expected.size());
    for (int i = 0; i < ports.size(); ++i) {
        const QJsonObject port = ports.at(i).toObject();
        EXPECT_EQ(port.value(QStringLiteral("number")).toInt(), std::get<0>(expected.at(i)));
        EXPECT_EQ(port.value(QStringLiteral("device")).toString(), std::get<1>(expected.at(i)));
        EXPECT_EQ(port.value(QStringLiteral("name")).toString(), std::get<2>(expected.at(i)));
        // Unknown details must still be present as strings: a missing key or a null fails
        // isString.
        for (const char *key : {"manufacturer", "vid_pid", "serial_number", "by_id"})
            EXPECT_TRUE(port.value(QLatin1String(key)).isString()) << key;
    }
    const CliRun text = runCli({"ports"});
    EXPECT_EQ(text.exit_code, 0);
    // The text form has one line for each port and no heading, so two ports give two line ends.
    EXPECT_EQ(text.out.count(QLatin1Char('\n')), expected.size());
}

struct PortMatchCase
{
    const char *name;
    const char *arg;
    const char *port;
    const char *error; // contained in the error; "" for none
};

std::ostream &operator<<(std::ostream &os, const PortMatchCase &c)
{
    return os << c.name;
}

class PortMatch : public testing::TestWithParam<PortMatchCase>
{
};

TEST_P(PortMatch, ResolvesEveryFormThePortsListShows)
{
    const PortMatchCase &c = GetParam();
    // The three ports overlap on purpose: a and b share 0403:6001 but differ in serial number,
    // while c2 alone has 1a86:7523. Only a gets a by_id link and c2 gets no serial number, so
    // lookups also meet entries with unset fields.
    SerialPortInfoEntry a{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART")};
    a.manufacturer = QStringLiteral("FTDI");
    a.serial_number = QStringLiteral("A10K2B3C");
    a.vendor_id = 0x0403;
    a.product_id = 0x6001;
    a.by_id = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2B3C-if00-port0");
    SerialPortInfoEntry b{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("ttyUSB1"), QStringLiteral("FT232R USB UART")};
    b.serial_number = QStringLiteral("B77");
    b.vendor_id = 0x0403;
    b.product_id = 0x6001;
    SerialPortInfoEntry c2{QStringLiteral("/dev/ttyACM0"), QStringLiteral("ttyACM0"), QStringLiteral("OTA dongle")};
    c2.vendor_id = 0x1a86;
    c2.product_id = 0x7523;
    const CliPortMatch match = CliPortMatch::resolve(QLatin1String(c.arg), {a, b, c2});
    EXPECT_EQ(match.port, QLatin1String(c.port));
    // Every string contains the empty string, so rows that expect no error have to test for
    // emptiness instead.
    if (*c.error)
        EXPECT_TRUE(match.error.contains(QLatin1String(c.error))) << match.error.toStdString();
    else
        EXPECT_TRUE(match.error.isEmpty()) << match.error.toStdString();
}

// The device name, short name, by-id link, serial number and a vendor and product pair held by one
// port all resolve to the device name. The display name, a pair shared by two ports and an
// unlisted name come back as given. Of these only the shared pair sets an error, which names both
// candidates; /dev/ttyS9 passes without one. The pair 1A86:7523 also shows that upper-case digits
// match 0x1a86.
INSTANTIATE_TEST_SUITE_P(
    Cli, PortMatch,
    testing::Values(
        PortMatchCase{"DeviceName", "/dev/ttyUSB1", "/dev/ttyUSB1", ""},
        PortMatchCase{"ShortName", "ttyUSB1", "/dev/ttyUSB1", ""},
        PortMatchCase{"DisplayName", "ttyACM0 #OTA dongle", "ttyACM0 #OTA dongle", ""},
        PortMatchCase{"ByIdLink", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2B3C-if00-port0", "/dev/ttyUSB0",
                      ""},
        PortMatchCase{"SerialNumber", "B77", "/dev/ttyUSB1", ""},
        PortMatchCase{"VidPidOfOnePort", "1A86:7523", "/dev/ttyACM0", ""},
        PortMatchCase{"VidPidOfTwoPorts", "0403:6001", "0403:6001",
                      "'0403:6001' matches several ports (/dev/ttyUSB0, /dev/ttyUSB1)"},
        PortMatchCase{"Unknown", "/dev/ttyS9", "/dev/ttyS9", ""}),
    CaseName());

// ldd also lists the libraries that other libraries pull in, so an indirect dependency on Gui or
// Widgets fails too.
TEST(Cli, LinksNeitherQtGuiNorQtWidgets)
{
    const QString ldd = QStandardPaths::findExecutable(QStringLiteral("ldd"));
    if (ldd.isEmpty())
        GTEST_SKIP() << "no ldd on this system";
    QProcess process;
    process.start(ldd, {cliPath()});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString libraries = QString::fromUtf8(process.readAllStandardOutput());
    // QT_VERSION has the form 0xMMNNPP, so the shift leaves the major version: 0x060500 gives 6
    // and the prefix libQt6.
    const QString qt = QStringLiteral("libQt%1").arg(QT_VERSION >> 16);
    // Finding Core shows that ldd gave a usable list with names of this form; an empty output
    // would pass both checks below.
    ASSERT_TRUE(libraries.contains(qt + QStringLiteral("Core"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(qt + QStringLiteral("Gui"))) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains(qt + QStringLiteral("Widgets"))) << libraries.toStdString();
}

} // namespace
