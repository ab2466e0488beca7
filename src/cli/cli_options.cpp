/*
 * Turns a command line into CliOptions or a usage error, and writes the help texts. Two constant
 * tables, one of options and one of commands, drive both, so an option is accepted and listed for
 * the same commands. Parsing finds the command first, then looks up each argument in the option
 * table and sends its value to the options struct, to CliRecordsOptions or to a CliInputCheck
 * field. The first error ends it, and no half-filled options are returned. The help takes ranges
 * and defaults of settings from CliInputCheck and the settings store, while other limits stand in
 * the table's own text.
 */
#include "cli_options.h"

#include "face_config_control.h"

#include <QTextStream>

#include <algorithm>

namespace {

// Each command has its own bit, so the commands that take an option fit in one mask and a single &
// tells whether it applies.
enum CommandBit : unsigned {
    PORTS = 1u << 0,
    CONFIG = 1u << 1,
    SCAN = 1u << 2,
    UPGRADE = 1u << 3,
    HISTORY = 1u << 4,
};
// The commands that share the port and radio options: 2 + 4 + 8 = 14. Ports and history are
// outside it and must be added by name, as in RADIO | HISTORY.
constexpr unsigned RADIO = CONFIG | SCAN | UPGRADE;

// A name may have several rows when its help differs by command, as --json has. Their masks should
// not overlap: the lookup takes the first row that fits, while the help would print both.
struct OptionInfo
{
    // Written with its dashes and compared exactly, after parse has cut off any "=value" part.
    const char *name;
    const char *metavar; // nullptr: a flag without value
    unsigned commands;
    // Only the first line is indented by helpText, so further lines carry their own six spaces
    // after the \n.
    const char *help;
};

// The options in help order. Value options of the settings store carry
// their range and default in the help text.
const std::vector<OptionInfo> &optionTable()
{
    // Built on the first call and kept for the whole run, since optionByName hands out pointers
    // into it. A new row needs its counterpart in parse: a flag without a branch of its own there
    // sets json, and a value option without one must be a field that CliInputCheck::fieldByOption
    // knows. The --help row serves the listing; parse answers a plain --help before it looks at
    // options.
    static const std::vector<OptionInfo> table{
        {"--port", "NAME", RADIO | HISTORY,
         "serial port of the dongle: device name (/dev/ttyUSB0, COM3) or short name (ttyUSB0),\n      display name, "
         "/dev/serial/by-id link, serial number or VID:PID (see 'ports');\n      history: only attempts on this device name"},
        {"--baud", "BAUD", RADIO, "baud rate of the port"},
        {"--power", "DBM", RADIO, "transmit power"},
        {"--freq", "MHZ", RADIO, "radio frequency"},
        {"--addr", "\"HH HH HH HH\"", RADIO, "radio address; missing bytes are filled with FF"},
        {"--mode", "MODE", SCAN | UPGRADE, "scan mode: one device or many at once"},
        {"--scan-timeout", "SECONDS", SCAN | UPGRADE, "how long to scan for devices"},
        {"--image", "FILE", UPGRADE, "firmware image to send"},
        {"--sector", "BYTES", UPGRADE, "flash sector size the image is aligned to"},
        {"--packet", "BYTES", UPGRADE, "data bytes per upgrade packet"},
        {"--pack-wait", "PACKETS", UPGRADE, "packets sent between two pauses"},
        {"--pause-ms", "MS", UPGRADE, "length of each pause"},
        {"--settings", "FILE", RADIO, "read the defaults from a settings file saved by the GUI"},
        {"--language", "en|zh", RADIO, "language of the log (default: the settings file's, else en)"},
        {"--expect", "N", SCAN | UPGRADE,
         "fail (exit 1) unless at least N devices answer the scan;\n      from 1 to 255, 1 in single mode"},
        {"--retries", "N", UPGRADE,
         "after a failed upgrade, scan and upgrade again, up to N more times;\n      from 0 to 100; default: 0"},
        {"--log-file", "PATH", RADIO,
         "also write the text log to PATH as it happens (the file is replaced);\n      a write that fails is "
         "reported on stderr and in the JSON result"},
        {"--log-required", nullptr, RADIO,
         "a log file that cannot be written fails the run (exit 1): it stops at once"},
        {"--json", nullptr, PORTS, "print the ports as one JSON array"},
        {"--json", nullptr, RADIO | HISTORY, "print JSON lines instead of text"},
        {"--records", "ADDRESS", UPGRADE | HISTORY,
         "the line's PostgreSQL database, postgresql://USER@HOST/DB?sslrootcert=FILE\n"
         "      (default: $VESTREL_RECORDS); TLS verify-full; the password only in libpq's password file.\n"
         "      history reads the line's records when --records is given, else this PC's"},
        {"--station", "NAME", UPGRADE | HISTORY,
         "station recorded with the attempt (default: the host name); history: only its attempts"},
        {"--operator", "NAME", UPGRADE, "operator recorded with the attempt"},
        {"--from", "TIME", HISTORY, "attempts started at or after TIME (UTC: 2026-03-01 or 2026-03-01T08:00:00)"},
        {"--to", "TIME", HISTORY, "attempts started before TIME (UTC; a date alone includes that day)"},
        {"--device", "ID", UPGRADE | HISTORY,
         "upgrade: only the device with this ID (0 to 255, single mode): the scan is repeated\n"
         "      until it answers alone, so no other device takes the image; history: attempts that included it"},
        {"--refuse-several", nullptr, UPGRADE,
         "single mode: fail (exit 1) instead of upgrading when several devices answer the scan;\n"
         "      the scan then lasts its whole time-out"},
        {"--sha256", "HEX", HISTORY, "attempts that sent the image with this SHA-256"},
        {"--result", "RESULT", HISTORY, "success, failure, stopped, interrupted or running"},
        {"--limit", "N", HISTORY, "only the newest N attempts"},
        {"--summary", nullptr, HISTORY,
         "per UTC day and image: units, passed, failed, pass rate, median duration, units per hour"},
        {"--csv", nullptr, HISTORY, "print CSV"},
        {"--sync", nullptr, HISTORY,
         "send the records the line database has not got yet (exit 0 when none waits any more)"},
        {"--quiet", nullptr, RADIO, "print only the result (with --json also the device events)"},
        {"--no-color", nullptr, RADIO, "no colours on a terminal (as when NO_COLOR is set)"},
        {"--help", nullptr, PORTS | RADIO | HISTORY, "show this help"},
    };
    return table;
}

struct CommandInfo
{
    CliCommand command;
    const char *name;
    unsigned bit;
    // Starts in lower case and has no full stop: the general help prints it as it is, and the help
    // of one command adds the capital and the stop.
    const char *summary;
};

const std::vector<CommandInfo> &commandTable()
{
    // The row order is the order of the general help. Every CliCommand value needs a row here,
    // because infoOf relies on finding one.
    static const std::vector<CommandInfo> table{
        {CliCommand::Ports, "ports", PORTS,
         "list the serial ports present (device, name, manufacturer, VID:PID, serial number, by-id link)"},
        {CliCommand::Config, "config", CONFIG, "open the dongle's port and send the RF configuration"},
        {CliCommand::Scan, "scan", SCAN, "open the port, send the RF configuration and scan for devices"},
        {CliCommand::Upgrade, "upgrade", UPGRADE,
         "open the port, send the RF configuration, scan and upgrade the firmware"},
        {CliCommand::History, "history", HISTORY,
         "list the recorded upgrade attempts, sum them up, or send them to the line database"},
    };
    return table;
}

const CommandInfo &infoOf(CliCommand command)
{
    const auto &table = commandTable();
    // The result is dereferenced without a test for end(), which holds as long as each enumerator
    // has its row in commandTable.
    return *std::find_if(table.begin(), table.end(), [command](const CommandInfo &c) { return c.command == command; });
}

unsigned commandBit(CliCommand command)
{
    return infoOf(command).bit;
}

// The match is exact and case-sensitive: "scan" is found, "Scan" gives nullopt.
std::optional<CliCommand> commandByName(const QString &name)
{
    for (const CommandInfo &c : commandTable()) {
        if (name == QLatin1String(c.name))
            return c.command;
    }
    return std::nullopt;
}

// The option of that name for the command, else of another command (which
// the caller then refuses); nullptr for an unknown name.
const OptionInfo *optionByName(const QString &name, unsigned command_bit)
{
    // Remembers the first row of that name that belongs to other commands. For scan, --json passes
    // the ports row, keeps it here, and then returns the second row, which fits. For history,
    // --baud finds no fitting row, so this one comes back and parse can say that the option does
    // not apply instead of calling it unknown.
    const OptionInfo *other = nullptr;
    for (const OptionInfo &option : optionTable()) {
        if (name != QLatin1String(option.name))
            continue;
        if (option.commands & command_bit)
            return &option;
        if (!other)
            other = &option;
    }
    return other;
}

QString commandSummary(CliCommand command)
{
    return QLatin1String(infoOf(command).summary);
}

// Used by the general help and by the help of config, scan and upgrade. The numbers are typed out
// here, so they must be kept equal to the constants in CliExit.
QString exitCodesText()
{
    return QStringLiteral("Exit codes:\n"
                          "  0  success\n"
                          "  1  failure (the message names the stage)\n"
                          "  2  usage error (the message names the option and its range)\n"
                          "  3  stopped by Ctrl+C, SIGTERM, SIGHUP or a closed stdout; the dongle got its stop\n"
                          "  4  the serial port could not be opened, or vanished during the operation\n");
}

QString defaultText(const CliField &field)
{
    // Asks a newly constructed settings store. A file named with --settings plays no part, as
    // helpText is given nothing but the command.
    const auto values = FaceConfigControl().getConfig({field.key});
    // A key without a value adds nothing to the help, whereas a value that displays as empty is
    // shown as "default: none".
    if (values.empty())
        return {};
    const QString shown = CliInputCheck::display(field, values.front());
    if (shown.isEmpty())
        return QStringLiteral("; default: none");
    return QStringLiteral("; default: %1").arg(shown);
}

// Joins the table's text with the range and default of the matching settings field. Options that
// are no such field, like --retries, come out just as the table has them, so a change of
// MAX_RETRIES or MAX_EXPECT must be repeated in the table's words.
QString optionHelp(const OptionInfo &option)
{
    QString text = QLatin1String(option.help);
    if (const CliField *field = CliInputCheck::fieldByOption(QLatin1String(option.name))) {
        // Free text has no range to state, so such a field gets its default alone.
        if (field->kind != CliField::Kind::Text)
            text += QStringLiteral(";\n      %1").arg(CliInputCheck::expected(*field));
        text += defaultText(*field);
    }
    return text;
}

// The command is nullopt as long as none has been recognised; the message then belongs to no
// command's help.
CliUsageError usage(const QString &message, std::optional<CliCommand> command)
{
    return CliUsageError{message, command};
}

} // namespace

QString CliArgParser::commandName(CliCommand command)
{
    return QLatin1String(infoOf(command).name);
}

// Works from left to right and returns at the first error. When a simple option is repeated, the
// last one wins; repeated settings fields are all kept, in the order given.
std::variant<CliOptions, CliUsageError> CliArgParser::parse(const QStringList &args)
{
    CliOptions options;
    if (args.isEmpty())
        return usage(QStringLiteral("no command given"), std::nullopt);

    // --version and the word help count only in first place. After a command, "--version" is
    // looked up like any option and refused as unknown.
    const QString first = args.front();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        options.help = true;
        return options;
    }
    if (first == QLatin1String("--version")) {
        options.version = true;
        return options;
    }
    if (first == QLatin1String("help")) {
        options.help = true;
        // "help" alone leaves the command empty, which selects the general help; "help scan"
        // selects that of scan. The command is checked before surplus arguments, so "help foo bar"
        // complains about foo.
        if (args.size() > 1) {
            options.command = commandByName(args.at(1));
            if (!options.command)
                return usage(QStringLiteral("unknown command '%1'").arg(args.at(1)), std::nullopt);
        }
        if (args.size() > 2)
            return usage(QStringLiteral("unexpected argument '%1'").arg(args.at(2)), options.command);
        return options;
    }
    options.command = commandByName(first);
    if (!options.command)
        return usage(QStringLiteral("unknown command '%1'").arg(first), std::nullopt);
    const CliCommand command = *options.command;
    // Help wins over whatever else the line holds.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        // The search covers the whole list, including a word meant as a value: "scan --log-file
        // --help" shows the help. Nothing else on the line is checked, so a wrong option beside
        // --help gives no error.
        options.help = true;
        return options;
    }

    // Starts at 1 because args[0] is the command. The body moves i on once more when a value
    // stands in the next argument.
    for (int i = 1; i < args.size(); ++i) {
        QString name = args.at(i);
        std::optional<QString> value;
        const int eq = name.indexOf(QLatin1Char('='));
        // Splits "--port=COM3" at index 6 into "--port" and "COM3". Only the first '=' counts, so
        // a database address may contain more of them. With eq > 2 at least one character must
        // follow the dashes; "--=x" stays whole and is reported as unknown.
        if (name.startsWith(QLatin1String("--")) && eq > 2) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        const OptionInfo *option = optionByName(name, commandBit(command));
        if (!option) {
            // Both cases are refused; only the wording differs, between a stray word and a
            // mistyped option.
            if (!name.startsWith(QLatin1Char('-')))
                return usage(QStringLiteral("unexpected argument '%1'").arg(name), command);
            return usage(QStringLiteral("unknown option '%1'").arg(name), command);
        }
        // True only when no row of that name fits the command, since optionByName prefers one that
        // does.
        if (!(option->commands & commandBit(command))) {
            return usage(QStringLiteral("option %1 does not apply to '%2'").arg(name, commandName(command)),
                         command);
        }
        if (!option->metavar) {
            // Tests whether a value is present, not whether it has text, so "--json=" is refused
            // too.
            if (value)
                return usage(QStringLiteral("option %1 takes no value").arg(name), command);
            if (name == QLatin1String("--quiet"))
                options.quiet = true;
            else if (name == QLatin1String("--csv"))
                options.records.csv = true;
            else if (name == QLatin1String("--summary"))
                options.records.summary = true;
            else if (name == QLatin1String("--sync"))
                options.records.sync = true;
            else if (name == QLatin1String("--no-color"))
                options.no_color = true;
            else if (name == QLatin1String("--log-required"))
                options.log_required = true;
            else if (name == QLatin1String("--refuse-several"))
                options.refuse_several = true;
            else
                options.json = true;
            // Flags end here, so the code below can count on a value option. --json is the flag
            // that reaches the last branch above.
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size())
                return usage(QStringLiteral("option %1 needs a value (%2)").arg(name, QLatin1String(option->metavar)),
                             command);
            // The next argument is taken as it is, even with a leading dash, so "--power -5" hands
            // "-5" to the check. An empty value given as "--baud=" counts as present and does not
            // use up the next argument.
            value = args.at(++i);
        }
        // For upgrade the ID is a single target kept in options.device, so it is taken before
        // CliRecordsOptions sees the name. For history the same option is a filter and goes on to
        // the steps below.
        if (command == CliCommand::Upgrade && name == QLatin1String("--device")) {
            options.device = CliInputCheck::wholeNumber(*value, 0, 255);
            // Tests for a missing optional, not for zero: device ID 0 is accepted.
            if (!options.device)
                return usage(QStringLiteral("--device: '%1' is not accepted; expected a device ID from 0 to 255")
                                 .arg(*value),
                             command);
            continue;
        }
        bool records_option = false;
        // Two answers come back: an error text, and through records_option whether the name was
        // one of its own. The error is looked at first; a name it does not claim continues below.
        const QString records_error = CliRecordsOptions::take(name, *value, options.records, records_option);
        if (!records_error.isEmpty())
            return usage(records_error, command);
        if (records_option)
            continue;
        // History opens no port, so here the name is a filter on the records and is stored as
        // typed. For config, scan and upgrade, --port passes this test and is checked as a
        // settings field further down.
        if (command == CliCommand::History && name == QLatin1String("--port")) {
            options.records.filter.port = *value;
            continue;
        }
        if (name == QLatin1String("--settings")) {
            if (value->isEmpty())
                return usage(QStringLiteral("--settings: the file name is empty"), command);
            options.settings_file = *value;
        } else if (name == QLatin1String("--expect") || name == QLatin1String("--retries")) {
            // Both counts share one check with different limits: 1 to 255 for --expect, 0 to 100
            // for --retries. Zero is left out for --expect because "at least 0 devices" could
            // never fail.
            const bool expect = name == QLatin1String("--expect");
            const int min = expect ? 1 : 0;
            const int max = expect ? MAX_EXPECT : MAX_RETRIES;
            const std::optional<int> count = CliInputCheck::wholeNumber(*value, min, max);
            if (!count)
                return usage(QStringLiteral("%1: '%2' is not accepted; expected a whole number from %3 to %4")
                                 .arg(name, *value)
                                 .arg(min)
                                 .arg(max),
                             command);
            if (expect)
                options.expect = *count;
            else
                options.retries = *count;
        } else if (name == QLatin1String("--log-file")) {
            if (value->isEmpty())
                return usage(QStringLiteral("--log-file: the file name is empty"), command);
            options.log_file = *value;
        } else if (name == QLatin1String("--language")) {
            if (*value == QLatin1String("zh"))
                options.language = 0;
            else if (*value == QLatin1String("en"))
                options.language = 1;
            else
                return usage(QStringLiteral("--language: '%1' is not accepted; expected en or zh").arg(*value),
                             command);
        } else {
            // Every name that reaches this point must be a settings field, as the pointer is used
            // without a test. A value that cannot be read is answered with the field's expected
            // form, a readable one with the result of check, where an empty text means accepted.
            // The append below therefore needs expected() to return some text whenever parsing
            // failed.
            const CliField *field = CliInputCheck::fieldByOption(name);
            const auto parsed = CliInputCheck::parse(*field, *value);
            const QString error = parsed ? CliInputCheck::check(*field, *parsed) : CliInputCheck::expected(*field);
            if (!error.isEmpty())
                return usage(QStringLiteral("%1: '%2' is not accepted; expected %3").arg(name, *value, error),
                             command);
            // Stores the pointer to the field, not a copy, so the fields must outlive the options.
            options.values.emplace_back(field, *parsed);
        }
    }
    // Checked after the loop so that --log-required may stand before or after --log-file.
    if (options.log_required && !options.log_file)
        return usage(QStringLiteral("--log-required: no log file given; use --log-file PATH"), command);
    return options;
}

// Without a command, lists the commands and the general rules; with one, lists the options whose
// mask holds its bit.
QString CliArgParser::helpText(std::optional<CliCommand> command)
{
    QString text;
    QTextStream out(&text);
    const QString program = QLatin1String(PROGRAM);
    if (!command) {
        out << "Usage: " << program << " COMMAND [OPTIONS]\n"
            << "Upgrades the firmware of 2.4 GHz radio devices over the air through a USB OTA dongle.\n\n"
            << "Commands:\n";
        // Nine columns leave two spaces after the longest names, such as "upgrade" with 7 letters.
        // leftJustified does not cut, so a name of nine letters or more would run into its
        // summary.
        for (const CommandInfo &c : commandTable())
            out << "  " << QString::fromLatin1(c.name).leftJustified(9) << c.summary << "\n";
        // The station reads its own options (see its --help).
        out << "  " << QStringLiteral("station").leftJustified(9)
            << "upgrade through several dongles at once, one slot per dongle, continuously if asked\n";
        out << "\n"
            << "  " << program << " COMMAND --help   options of a command\n"
            << "  " << program << " --version        the tool's name and version\n\n"
            << "Defaults come from the built-in settings, or from a settings file of the GUI\n"
            << "given with --settings; every option given overrides them.\n"
            << "Ctrl+C, SIGTERM and SIGHUP stop a running operation cleanly, as the GUI's stop\n"
            << "button does, and print the result; so does a stdout closed by its reader.\n"
            << "Colours are used on a terminal only, and not when NO_COLOR is set.\n\n"
            << exitCodesText();
        return text;
    }
    // Makes a sentence of the table's summary: "open the port, ..." becomes "Open the port, ..."
    // with a full stop.
    out << "Usage: " << program << " " << commandName(*command) << " [OPTIONS]\n"
        << commandSummary(*command).left(1).toUpper() << commandSummary(*command).mid(1) << ".\n\n"
        << "Options:\n";
    // The same mask test as in parse, so of the two --json rows just the one for this command is
    // printed.
    for (const OptionInfo &option : optionTable()) {
        if (!(option.commands & commandBit(*command)))
            continue;
        QString head = QLatin1String(option.name);
        if (option.metavar)
            head += QLatin1Char(' ') + QLatin1String(option.metavar);
        out << "  " << head << "\n      " << optionHelp(option) << "\n";
    }
    // History has its own list because its code 1 means that records still wait after --sync, and
    // its code 2 also covers records that cannot be read. The help of ports ends without any list.
    if (*command == CliCommand::History)
        out << "\nExit codes:\n"
            << "  0  success\n"
            << "  1  --sync: records still wait (the message says why the line database did not take them)\n"
            << "  2  usage error, or the records cannot be read\n";
    else if (*command != CliCommand::Ports)
        out << "\n" << exitCodesText();
    return text;
}
