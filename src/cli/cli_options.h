#pragma once

#include "cli_input_check.h"
#include "cli_records_options.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

enum class CliCommand { Ports, Config, Scan, Upgrade, History };

// Exit codes of vestrel-ota-cli.
namespace CliExit {
constexpr int SUCCESS = 0;
constexpr int FAILURE = 1;     // a stage failed; the message names it
constexpr int USAGE = 2;       // bad command line or settings value
constexpr int STOPPED = 3;     // interrupted (Ctrl+C, SIGTERM, SIGHUP, closed stdout), stopped cleanly
constexpr int PORT_ERROR = 4;  // the serial port could not be opened, or vanished
} // namespace CliExit

// What the command line asked for. Values are kept as settings values so
// that they override the settings store key by key.
struct CliOptions
{
    std::optional<CliCommand> command;
    bool help = false;
    bool version = false;
    bool json = false;
    bool quiet = false;    // only the final result (and, in JSON, the device events)
    bool no_color = false; // also when NO_COLOR is set
    std::optional<int> expect; // fail unless at least this many devices answer the scan
    std::optional<int> device; // upgrade: only this device ID, scanning until it answers
    bool refuse_several = false; // upgrade, single mode: no upgrade while several devices answer
    int retries = 0;           // further attempts after a failed upgrade
    std::optional<QString> log_file;
    bool log_required = false; // a log file that cannot be written fails the run
    std::optional<QString> settings_file;
    std::optional<int> language; // language mode: 0 Simplified Chinese, 1 English
    CliRecordsOptions records;
    std::vector<std::pair<const CliField *, CliInputCheck::Value>> values;
};

struct CliUsageError
{
    QString message;
    std::optional<CliCommand> command; // whose help the message points to
};

class CliArgParser
{
public:
    static constexpr const char *PROGRAM = "vestrel-ota-cli";
    static constexpr int MAX_EXPECT = 255;  // devices; a device ID is one byte
    static constexpr int MAX_RETRIES = 100; // attempts after the first

    // args without the program name.
    static std::variant<CliOptions, CliUsageError> parse(const QStringList &args);

    static QString helpText(std::optional<CliCommand> command);
    static QString commandName(CliCommand command);
};
