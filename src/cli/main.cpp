// vestrel-ota-cli: the command-line front end of the OTA engine, for
// scripted and production-line upgrades.
#include "cli_event_queue.h"
#include "cli_history.h"
#include "cli_log_printer.h"
#include "cli_options.h"
#include "cli_run_values.h"
#include "cli_signal_watcher.h"
#include "cli_station.h"
#include "cli_upgrade_recording.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_cli_control.h"
#include "port_latency.h"
#include "record_paths.h"
#include "serial_port_find.h"
#include "version.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>


namespace {

// Writes UTF-8 whatever the locale and flushes at once, so lines on stdout and stderr keep their
// order when both go to the same place.
void printText(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// Returns the exit code, so a caller can print and leave in one statement. The hint names the
// command's own help when the error knows its command, otherwise the general help.
int usageError(const CliUsageError &error)
{
    QString text = QStringLiteral("%1: %2\n").arg(QLatin1String(CliArgParser::PROGRAM), error.message);
    text += error.command ? QStringLiteral("Try '%1 %2 --help'.\n")
                                .arg(QLatin1String(CliArgParser::PROGRAM), CliArgParser::commandName(*error.command))
                          : QStringLiteral("Try '%1 --help'.\n").arg(QLatin1String(CliArgParser::PROGRAM));
    printText(stderr, text);
    return CliExit::USAGE;
}

// The pointer leads into the caller's list and holds only while that list lives unchanged; null
// means the device has no entry.
const SerialPortInfoEntry *detailsOf(const QList<SerialPortInfoEntry> &details, const QString &device)
{
    for (const SerialPortInfoEntry &e : details) {
        if (e.device_name == device)
            return &e;
    }
    return nullptr;
}

// An upgrade waits for a reply after every packet: a slow adapter timer
// costs more than the wire.
QString latencyHint(const QString &device, int timer_ms)
{
    // Each arg() fills every occurrence of the lowest marker left, so the order of the three calls
    // matters: the advised value lands in both %2 places, in the sentence and in the echo command.
    return QStringLiteral("the adapter's latency timer is %1 ms; upgrades run faster at %2 ms: "
                          "echo %2 > %3 (as root, or a udev rule)")
        .arg(timer_ms)
        .arg(PortLatency::ADVISED_MAX_TIMER_MS)
        .arg(PortLatency::latencyTimerFile(device));
}

// Joins two lists by device name: the first decides which ports appear and in what order, the
// second adds the USB details. A port without details is still listed, with empty fields in JSON
// and dashes in text. Finding no port is not an error and still returns success.
int listPorts(bool json)
{
    const SerialPortFind::PortList ports = SerialPortFind().findPortList();
    const QList<SerialPortInfoEntry> details = SerialPortFind::systemPorts();
    using Index = SerialPortFind::ListIndex;
    if (json) {
        // Starts as an explicit array, so that no ports print as [] and not as null; the ordered
        // type keeps the keys in the sequence written below.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto &entry : ports) {
            const QString device = std::get<Index::com_index>(entry);
            const SerialPortInfoEntry *e = detailsOf(details, device);
            list.push_back({{"number", std::get<Index::num_index>(entry)},
                            {"device", device.toStdString()},
                            {"name", std::get<Index::name_index>(entry).toStdString()},
                            {"manufacturer", e ? e->manufacturer.toStdString() : std::string()},
                            {"vid_pid", e ? e->vidPid().toStdString() : std::string()},
                            {"serial_number", e ? e->serial_number.toStdString() : std::string()},
                            {"by_id", e ? e->by_id.toStdString() : std::string()}});
            const auto latency = PortLatency::latencyTimerMs(device);
            // An unknown timer is written as null, which a reader can tell from a real 0. The hint
            // key appears only above the advised maximum; a timer exactly at it gets none.
            list.back()["latency_timer_ms"] = latency ? nlohmann::ordered_json(*latency) : nlohmann::ordered_json();
            if (latency && *latency > PortLatency::ADVISED_MAX_TIMER_MS)
                list.back()["hint"] = latencyHint(device, *latency).toStdString();
        }
        printText(stdout, QString::fromStdString(list.dump()) + QLatin1Char('\n'));
        return CliExit::SUCCESS;
    }
    // Goes to stderr, so a script reading stdout sees an empty list and not a sentence.
    if (ports.isEmpty())
        printText(stderr, QStringLiteral("No serial port is present.\n"));
    // A dash stands for an empty value, so each line keeps its six tab-separated fields and can be
    // split by position.
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    for (const auto &entry : ports) {
        const QString device = std::get<Index::com_index>(entry);
        const SerialPortInfoEntry *e = detailsOf(details, device);
        QStringList fields{device, std::get<Index::name_index>(entry)};
        fields << orDash(e ? e->manufacturer : QString()) << orDash(e ? e->vidPid() : QString())
               << orDash(e ? e->serial_number : QString()) << orDash(e ? e->by_id : QString());
        printText(stdout, fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
        const auto latency = PortLatency::latencyTimerMs(device);
        // The hint goes to stderr here, because stdout must hold nothing but port lines; in JSON
        // it is part of the port's object.
        if (latency && *latency > PortLatency::ADVISED_MAX_TIMER_MS)
            printText(stderr, device + QStringLiteral(": ") + latencyHint(device, *latency) + QLatin1Char('\n'));
    }
    return CliExit::SUCCESS;
}

// Shared by the upgrade and history commands, so history reads the same file the upgrades write.
// Needs the QCoreApplication to exist, as the path is derived from the program's own location.
QString recordsFile()
{
    return RecordPaths::defaultFile(QCoreApplication::applicationFilePath());
}

// Every upgrade attempt goes to this PC's records, and on to the line's
// database when one is set; a bad line address is a usage error.
std::variant<std::unique_ptr<CliUpgradeRecording>, CliUsageError> upgradeRecording(const CliOptions &options,
                                                                                   const CliRunValues &values)
{
    // Stays empty without an address, and the attempts are then kept on this PC alone.
    std::optional<PgConnectionOptions> line;
    const QString address = options.records.lineAddress();
    if (!address.isEmpty()) {
        const auto parsed = PgConnectionOptions::parse(address);
        if (const auto *why = std::get_if<QString>(&parsed))
            return CliUsageError{QStringLiteral("--records (or %1): %2").arg(QLatin1String(RecordPaths::LINE_ENV), *why),
                                 options.command};
        line = std::get<PgConnectionOptions>(parsed);
    }
    auto recording = std::make_unique<CliUpgradeRecording>(values, options.records, recordsFile(), line);
    // A file that does not open is no error here: the recording keeps the reason and reports it
    // with the last result, and the upgrade goes ahead.
    recording->open();
    return recording;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program name, so the parsers see only what the user typed.
    args.removeFirst();
    // The station has its own parser and exit codes, so it branches off before the general parser
    // could refuse its options; mid(1) removes the word itself.
    if (!args.isEmpty() && args.first() == QLatin1String("station"))
        return CliStation::run(args.mid(1));

    const auto parsed = CliArgParser::parse(args);
    if (const auto *error = std::get_if<CliUsageError>(&parsed))
        return usageError(*error);
    // A reference into parsed, which must therefore live until main() ends.
    const CliOptions &options = std::get<CliOptions>(parsed);
    if (options.help) {
        printText(stdout, CliArgParser::helpText(options.command));
        return CliExit::SUCCESS;
    }
    if (options.version) {
        printText(stdout, Version().tool_name + QLatin1Char('\n'));
        return CliExit::SUCCESS;
    }
    // Listing ports and showing history need no run values, so both leave before these are
    // resolved and cannot fail on them.
    if (options.command == CliCommand::Ports)
        return listPorts(options.json);
    if (options.command == CliCommand::History)
        return CliHistory(options, recordsFile(), stdout, stderr).run();

    const auto resolved = CliRunValuesResolver::resolve(options);
    if (const auto *error = std::get_if<CliUsageError>(&resolved))
        return usageError(*error);
    const CliRunValues &values = std::get<CliRunValues>(resolved);
    // Before the port is opened: nothing reaches the dongle for an image it cannot take.
    if (options.command == CliCommand::Upgrade) {
        const QString refused = CliRunValuesResolver::checkImage(values.image, values.sector, values.tran_size);
        // An empty text means the image is accepted; otherwise it is the reason, shown as a usage
        // error.
        if (!refused.isEmpty())
            return usageError({refused, options.command});
    }

    LanguageControl language;
    language.load(language_string_dict());
    language.setMode(values.language);

    const bool terminal = CliLogPrinter::isTerminal(stdout);
    // JSON wins over any colour choice; colour is considered only for text, from whether stdout is
    // a terminal and from the no-colour option.
    const auto format = options.json ? CliLogPrinter::Format::Json
                        : CliLogPrinter::colorWanted(terminal, options.no_color) ? CliLogPrinter::Format::Color
                                                                                 : CliLogPrinter::Format::Text;
    CliEventQueue queue;
    CliLogPrinter printer(format, terminal, language, queue, stdout, stderr);
    printer.setQuiet(options.quiet);
    // The log would replace the firmware before it is read.
    if (options.log_file && !values.image.isEmpty() && QFileInfo(*options.log_file).exists()
        && QFileInfo(*options.log_file).canonicalFilePath() == QFileInfo(values.image).canonicalFilePath()) {
        // Canonical paths resolve links and "..", so a link to the image is caught as well.
        // exists() is asked first because a missing file has an empty canonical path, and two
        // missing files would compare as equal.
        return usageError({QStringLiteral("--log-file: '%1' is the firmware image; name another file")
                               .arg(*options.log_file),
                           options.command});
    }
    if (options.log_file && !printer.openLogFile(*options.log_file)) {
        return usageError({QStringLiteral("--log-file: '%1' cannot be written: %2")
                               .arg(*options.log_file, printer.logFileError()),
                           options.command});
    }
    std::unique_ptr<CliUpgradeRecording> recording;
    if (options.command == CliCommand::Upgrade) {
        // Made after the checks above, because it opens the records file and may start a
        // background send: a run refused earlier does neither.
        auto made = upgradeRecording(options, values);
        if (const auto *error = std::get_if<CliUsageError>(&made))
            return usageError(*error);
        recording = std::move(std::get<std::unique_ptr<CliUpgradeRecording>>(made));
    }
    // Watching before the port opens: a signal during the start is not lost.
    CliSignalWatcher watcher;
    OtaCliControl control(*options.command, values, language, printer, queue);
    // Null for commands other than an upgrade. The control gets a bare pointer, so the recording
    // is declared before it and is destroyed after it.
    control.setRecording(recording.get());
    QObject::connect(&watcher, &CliSignalWatcher::interrupted, &control, &OtaCliControl::stop);
    // Queued, so that stop() runs from the event loop and not inside the print call that failed.
    QObject::connect(&printer, &CliLogPrinter::outputFailed, &control, &OtaCliControl::stop,
                     Qt::QueuedConnection);
    printer.setLogRequired(options.log_required);
    // Without this option, a failed log write is not connected to any stop and does not end the
    // run here.
    if (options.log_required) {
        QObject::connect(&printer, &CliLogPrinter::logWriteFailed, &control, &OtaCliControl::stopForLog,
                         Qt::QueuedConnection);
    }
    // Queued, so the control returns from emitting finished() before the loop is told to quit; the
    // code becomes the return value of exec() and so of the program.
    QObject::connect(&control, &OtaCliControl::finished, &app, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    // Starts on the first turn of the event loop, when all connections are in place and the queued
    // ones can be delivered. An exit() called before exec() would have no effect.
    QTimer::singleShot(0, &control, &OtaCliControl::start);
    return QCoreApplication::exec();
}
