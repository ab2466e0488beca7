/*
 * Answers one history request and turns its outcome into an exit code. run() either hands over to
 * sync() or opens one record store, the line's PostgreSQL database or the local SQLite file, and
 * reads it through the common RecordStore interface. The records or summary rows then go to out as
 * JSON lines, CSV or tab-separated text. Failures reported through fail() go to err, so they do
 * not mix with output that is piped elsewhere.
 */
#include "cli_history.h"

#include "attempt_recorder.h"
#include "cli_json_lines.h"
#include "pg_record_store.h"
#include "record_paths.h"
#include "record_sender.h"
#include "record_table.h"
#include "sqlite_record_store.h"

#include <nlohmann/json.hpp>

#include <memory>

using RecordTable::csv;
using RecordTable::devicesText;
using RecordTable::isoTime;
using RecordTable::rounded;
using RecordTable::seconds;

// Keeps a reference to the options and both stream pointers, so all of them must outlive this
// object. The streams are not closed here.
CliHistory::CliHistory(const CliOptions &options_, const QString &file_, std::FILE *out_, std::FILE *err_)
    : options(options_), file(file_), out(out_), err(err_)
{
}

void CliHistory::write(std::FILE *stream, const QString &text)
{
    // The text goes out as UTF-8 whatever the locale. The temporary byte array lives until the end
    // of this statement, so the pointer from constData() stays valid for the whole call.
    std::fputs(text.toUtf8().constData(), stream);
    // Flushing each write keeps out and err in the order they were written when both lead to the
    // same terminal.
    std::fflush(stream);
}

// Hands the code back unchanged, so a caller can report and leave in one statement.
int CliHistory::fail(int code, const QString &message)
{
    write(err, QStringLiteral("%1 history: %2\n").arg(QLatin1String(CliArgParser::PROGRAM), message));
    return code;
}

int CliHistory::run()
{
    if (options.records.sync)
        return sync();
    std::unique_ptr<RecordStore> store;
    // --records on the command line reads the whole line; otherwise this PC.
    if (options.records.line) {
        // parse() yields either the connection options or a QString that says why the text was
        // refused. The QString must be ruled out first, because std::get would throw on the wrong
        // alternative.
        const auto parsed = PgConnectionOptions::parse(*options.records.line);
        if (const auto *why = std::get_if<QString>(&parsed))
            return fail(CliExit::USAGE, QStringLiteral("--records: %1").arg(*why));
        store = std::make_unique<PgRecordStore>(std::get<PgConnectionOptions>(parsed));
        if (!store->open())
            return fail(CliExit::USAGE, store->lastError());
    } else {
        // Held by its concrete type at first and moved into store only after open() and
        // markAbandoned(), which still use local. Marking comes before the queries below so that
        // they read the updated results.
        auto local = std::make_unique<SqliteRecordStore>(file);
        if (!local->open())
            return fail(CliExit::USAGE, local->lastError());
        // Like any start: an attempt whose program died shows as interrupted.
        AttemptRecorder(*local).markAbandoned();
        store = std::move(local);
    }
    if (options.records.summary) {
        // An unset optional means the query failed, while an empty list is a valid answer and
        // still ends in SUCCESS. find() below is treated the same way.
        const auto rows = store->summary(options.records.filter);
        if (!rows)
            return fail(CliExit::USAGE, store->lastError());
        printSummary(*rows);
        return CliExit::SUCCESS;
    }
    const auto records = store->find(options.records.filter);
    if (!records)
        return fail(CliExit::USAGE, store->lastError());
    printRecords(*records);
    return CliExit::SUCCESS;
}

// The exit code tells how much is left, not how much was sent: SUCCESS when nothing is waiting,
// FAILURE when records remain, and USAGE when there is no usable address or the waiting count is
// unknown. Sending 3 records with 2 left over gives FAILURE.
int CliHistory::sync()
{
    const QString address = options.records.lineAddress();
    if (address.isEmpty())
        return fail(CliExit::USAGE, QStringLiteral("--sync: no line database is set: use --records ADDRESS or %1")
                                        .arg(QLatin1String(RecordPaths::LINE_ENV)));
    const auto parsed = PgConnectionOptions::parse(address);
    if (const auto *why = std::get_if<QString>(&parsed))
        return fail(CliExit::USAGE, QStringLiteral("--records: %1").arg(*why));
    const SendReport report = RecordSender(file, std::get<PgConnectionOptions>(parsed)).sendPending();
    // The -1 is a placeholder that does not reach the user: the text output prints a question mark
    // instead, and the unknown case returns before pending is compared with 0.
    const int pending = report.pending.value_or(-1);
    if (options.json) {
        // ordered_json keeps the keys in the order they are added. "pending" is left out when the
        // count is unknown and "error" when there is none, so a reader must allow for either being
        // absent.
        nlohmann::ordered_json json{{"event", "sync"},
                                    {"line", std::get<PgConnectionOptions>(parsed).displayText().toStdString()},
                                    {"sent", report.sent}};
        if (report.pending)
            json["pending"] = *report.pending;
        if (!report.error.isEmpty())
            json["error"] = report.error.toStdString();
        write(out, QString::fromStdString(json.dump()) + QLatin1Char('\n'));
    } else {
        write(out, QStringLiteral("sent %1, %2 waiting\n").arg(report.sent).arg(report.pending ? QString::number(pending) : QStringLiteral("?")));
        if (!report.error.isEmpty())
            write(err, QStringLiteral("%1 history: %2\n").arg(QLatin1String(CliArgParser::PROGRAM), report.error));
    }
    if (!report.pending)
        return CliExit::USAGE;
    return pending == 0 ? CliExit::SUCCESS : CliExit::FAILURE;
}

// CSV is tested first, so it wins if JSON is set as well. With no records the JSON form writes
// nothing at all; the notice on err belongs to the plain text form.
void CliHistory::printRecords(const std::vector<UpgradeRecord> &records)
{
    if (options.records.csv) {
        std::vector<QStringList> rows;
        for (const UpgradeRecord &r : records)
            rows.push_back(RecordTable::attemptCells(r));
        write(out, csv(RecordTable::attemptColumns(), rows));
        return;
    }
    if (options.json) {
        QString text;
        for (const UpgradeRecord &r : records) {
            nlohmann::ordered_json json{{"id", r.id.toString(QUuid::WithoutBraces).toStdString()},
                                        {"started_utc", isoTime(r.started_utc).toStdString()}};
            // An attempt without an end time gets null rather than losing the key, so each line
            // has the same set of keys. Wrapping the string in ordered_json gives both branches of
            // the conditional a common type.
            json["ended_utc"] = r.ended_utc ? nlohmann::ordered_json(isoTime(*r.ended_utc).toStdString()) : nullptr;
            // Milliseconds become seconds with the fraction kept: 12345 is written as 12.345.
            json["duration_s"] =
                r.duration_ms ? nlohmann::ordered_json(static_cast<double>(*r.duration_ms) / 1000.0) : nullptr;
            json["result"] = RecordNames::result(r.result).toStdString();
            json["reason"] = RecordNames::reason(r.reason).toStdString();
            json["stage"] = r.stage.toStdString();
            json["station"] = r.station.toStdString();
            json["operator"] = r.operator_name.toStdString();
            json["front_end"] = r.front_end.toStdString();
            json["port"] = r.port.toStdString();
            json["dongle_serial"] = r.dongle_serial.toStdString();
            json["dongle_vid_pid"] = r.dongle_vid_pid.toStdString();
            // Each inner pair starts with a string, which makes nlohmann::json read the braces as
            // an object and not as an array of arrays.
            json["rf"] = {{"power_dbm", r.rf_power_dbm}, {"freq_mhz", r.rf_freq_mhz}, {"addr", r.rf_addr.toStdString()}};
            json["transfer"] = {{"baud", r.baud},           {"packet_bytes", r.packet_bytes},
                                {"pack_wait", r.pack_wait}, {"pause_ms", r.pause_ms},
                                {"sector_bytes", r.sector_bytes}};
            json["image"] = {{"name", r.image_name.toStdString()},
                             {"bytes", r.image_bytes},
                             {"sha256", r.image_sha256.toStdString()}};
            json["tool_version"] = r.tool_version.toStdString();
            json["scan_mode"] = r.scan_mode;
            json["resend_passes"] = r.resend_passes;
            nlohmann::ordered_json devices = nlohmann::ordered_json::array();
            for (const DeviceOutcome &d : r.devices)
                devices.push_back(CliJson::deviceOutcome(d.device_id, d.outcome, d.answered_id, d.answered_sum));
            json["devices"] = devices;
            text += QString::fromStdString(json.dump()) + QLatin1Char('\n');
        }
        write(out, text);
        return;
    }
    QString text;
    for (const UpgradeRecord &r : records) {
        // A missing reason or duration is printed as a dash, so those columns do not look blank.
        // The image hash is cut to 12 characters here, while the JSON form carries it in full.
        text += QStringList{isoTime(r.started_utc),
                            RecordNames::result(r.result),
                            r.reason == RecordReason::None ? QStringLiteral("-") : RecordNames::reason(r.reason),
                            seconds(r.duration_ms).isEmpty() ? QStringLiteral("-") : seconds(r.duration_ms) + QLatin1Char('s'),
                            r.station,
                            r.port,
                            r.image_name,
                            r.image_sha256.left(12),
                            devicesText(r)}
                    .join(QLatin1Char('\t')) +
                QLatin1Char('\n');
    }
    // Goes to err so that out stays empty when there is nothing to list.
    if (records.empty())
        write(err, QStringLiteral("No upgrade attempt is recorded%1.\n")
                       .arg(options.records.line ? QStringLiteral(" in the line database") : QString()));
    write(out, text);
}

// All three forms collect into one text that is written once at the end. JSON is tested first
// here, so it wins if CSV is set as well.
void CliHistory::printSummary(const std::vector<SummaryRow> &rows)
{
    const QStringList &columns = RecordTable::summaryColumns();
    // A plain function pointer, used by both the CSV and the text branch so that their cells come
    // from the same place.
    const auto cells = RecordTable::summaryCells;
    QString text;
    if (options.json) {
        for (const SummaryRow &r : rows) {
            const nlohmann::ordered_json json{{"day", r.day.toString(Qt::ISODate).toStdString()},
                                              {"image_sha256", r.image_sha256.toStdString()},
                                              {"image_name", r.image_name.toStdString()},
                                              {"attempts", r.attempts},
                                              {"units", r.units},
                                              {"passed", r.passed},
                                              {"failed", r.failed},
                                              {"pass_rate", rounded(r.pass_rate, 4)},
                                              {"median_duration_s", rounded(r.median_duration_s, 3)},
                                              {"units_per_hour", rounded(r.units_per_hour, 1)}};
            text += QString::fromStdString(json.dump()) + QLatin1Char('\n');
        }
    } else if (options.records.csv) {
        std::vector<QStringList> lines;
        for (const SummaryRow &r : rows)
            lines.push_back(cells(r));
        text = csv(columns, lines);
    } else {
        // The heading is written even when there are no rows, whereas the JSON form is then empty.
        text = columns.join(QLatin1Char('\t')) + QLatin1Char('\n');
        for (const SummaryRow &r : rows) {
            QStringList row = cells(r);
            // Shortens the second cell for reading on a terminal; the CSV branch leaves it whole.
            // The index relies on the cell order of summaryCells(), so a change of columns there
            // must be followed here.
            row[1] = row[1].left(12);
            text += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
    }
    write(out, text);
}
