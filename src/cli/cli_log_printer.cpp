/*
 * Renders a run's log lines, progress and events as plain text, coloured text or JSON lines, and
 * copies the log text to an optional file. setDisplay() and setProgress() only take the times and
 * post to the queue; the posted calls then do the printing, so the atomic time marks are what the
 * logging side changes directly. In JSON mode a title or result line is held back until the
 * matching stage event arrives and is merged into it; flushHeld() releases what found no event,
 * before another line overtakes it. printResult() comes last, settles the exit code and returns
 * it.
 */
#include "cli_log_printer.h"

#include "cli_event_queue.h"
#include "cli_options.h"
#include "float_text.h"
#include "language_control.h"
#include "ota_transfer_rate.h"
#include "record_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int BAR_WIDTH = 30;
constexpr double KIB = 1024.0;

// The basic colours used; bright blue because the normal one is hard to
// read on a dark background.
constexpr int ANSI_RED = 31;
constexpr int ANSI_GREEN = 32;
constexpr int ANSI_YELLOW = 33;
constexpr int ANSI_MAGENTA = 35;
constexpr int ANSI_CYAN = 36;
constexpr int ANSI_BRIGHT_BLUE = 94;
// Colours whose channels differ less than this are greys: the default colour.
constexpr int GREY_SPREAD = 60;

// Wraps the text in one escape sequence and a reset, or returns it untouched when it is neither
// bold nor coloured. Bold orange (255, 100, 0) maps to yellow and gives the codes "1;33".
QString ansi(const QString &text, const std::optional<LogColor> &fg, bool bold)
{
    const std::optional<int> code = fg ? CliLogPrinter::basicColor(*fg) : std::nullopt;
    if (!code && !bold)
        return text;
    QStringList codes;
    if (bold)
        codes.append(QStringLiteral("1"));
    if (code)
        codes.append(QString::number(*code));
    // Both values go in with one arg() call, so a "%1" inside the text itself is not taken for a
    // place marker.
    return QStringLiteral("\x1b[%1m%2\x1b[0m").arg(codes.join(QLatin1Char(';')), text);
}

// Lets the colour and bold lists be shorter than the list of texts: pieces past their end get the
// fallback. A negative index is not caught, so callers count up from 0.
template <typename T> T itemAt(const std::vector<T> &list, int i, T fallback)
{
    return i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : fallback;
}

// A negative time is shown as zero.
QString seconds(double s)
{
    return getFloatText(std::max(s, 0.0), CliLogPrinter::TIME_DECIMALS);
}

// Gives for example "5 (failed, answered ID 7, answered sum 0x0A)"; the sum is padded to two
// upper-case hex digits, and an absent answer leaves its part out.
QString outcomeText(const CliDeviceOutcome &o)
{
    QString text = QStringLiteral("%1 (%2").arg(o.id).arg(o.outcome);
    if (o.answered_id)
        text += QStringLiteral(", answered ID %1").arg(*o.answered_id);
    if (o.answered_sum)
        text += QStringLiteral(", answered sum 0x%1").arg(QString::number(*o.answered_sum, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    return text + QLatin1Char(')');
}

int percentOf(double max_value, double value)
{
    // A scan time-out of 0 reports 0 of 0: nothing is left to wait for.
    if (max_value <= 0)
        return 100;
    return OtaTransferRate::percent(value, max_value);
}

} // namespace

// Reduces a colour to its hue and picks the nearest basic code by range, ignoring brightness. For
// (255, 100, 0) the span is 255 and the hue 60 * 100 / 255, about 23.5, which falls in the yellow
// range.
std::optional<int> CliLogPrinter::basicColor(const LogColor &c)
{
    const int max = std::max({c.r, c.g, c.b});
    const int min = std::min({c.r, c.g, c.b});
    // This also keeps the span at 60 or more, so the divisions below cannot meet a zero.
    if (max - min < GREY_SPREAD)
        return std::nullopt;
    const double span = max - min;
    double hue = 0;
    // The added 6 with fmod keeps the hue positive when blue exceeds green: (255, 0, 100) gives
    // about 336 and not -24.
    if (max == c.r)
        hue = 60.0 * std::fmod((c.g - c.b) / span + 6.0, 6.0);
    else if (max == c.g)
        hue = 60.0 * ((c.b - c.r) / span + 2.0);
    else
        hue = 60.0 * ((c.r - c.g) / span + 4.0);
    // Red lies on both sides of 0 degrees, hence the two-sided test; the later ranges can then
    // rely on the hue being at least 15 and below 330.
    if (hue < 15 || hue >= 330)
        return ANSI_RED;
    if (hue < 70)
        return ANSI_YELLOW;
    if (hue < 160)
        return ANSI_GREEN;
    if (hue < 200)
        return ANSI_CYAN;
    if (hue < 260)
        return ANSI_BRIGHT_BLUE;
    return ANSI_MAGENTA;
}

bool CliLogPrinter::colorWanted(bool terminal, bool no_color_option)
{
    // A NO_COLOR that is set but empty counts as not set.
    return terminal && !no_color_option && qEnvironmentVariableIsEmpty("NO_COLOR");
}

bool CliLogPrinter::isTerminal(std::FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// Discards what the file held before. On failure the QFile object is kept, so that logFileError()
// can still tell why; writeLog() checks isOpen() and skips it.
bool CliLogPrinter::openLogFile(const QString &path)
{
    log_file = std::make_unique<QFile>(path);
    return log_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

QString CliLogPrinter::logFileError() const
{
    return log_file ? log_file->errorString() : QString();
}

// Writes and flushes at once, so the file is current after each piece. The first failure is final:
// it is remembered in log_failure, reported once on the error stream and by signal, and later
// calls return at the top.
void CliLogPrinter::writeLog(const QString &text)
{
    if (!log_file || !log_file->isOpen() || !log_failure.isEmpty() || text.isEmpty())
        return;
    const QByteArray bytes = text.toUtf8();
    if (log_file->write(bytes) == bytes.size() && log_file->flush())
        return;
    // Composed before close(), which may clear the error string. Having it set before the signal
    // also stops a handler that logs from coming back through here.
    log_failure = QStringLiteral("--log-file: '%1' could not be written (%2); the log file is incomplete")
                      .arg(log_file->fileName(), log_file->errorString());
    log_file->close();
    writeErr(QStringLiteral("%1: %2\n").arg(QLatin1String(CliArgParser::PROGRAM), log_failure));
    emit logWriteFailed();
}

void CliLogPrinter::writeErr(const QString &text)
{
    std::fputs(text.toUtf8().constData(), err);
    std::fflush(err);
}

// Opens a stage: clears the facts of the previous one, then merges the held title's text into the
// stage line. The details that were logged after the title follow it, so the stage line stays
// ahead of them.
void CliLogPrinter::printStageStart(const OtaStageStart &start)
{
    facts = CliJson::StageFacts{};
    facts.expected_id = start.device_id;
    facts.image_sum = start.image_sum;
    if (!jsonShown())
        return;
    const bool titled = held_title && held_title->line.stage == start.stage;
    writeJson(CliJson::stageStarted(start, titled ? held_title->line.texts.join(QString()) : QString()));
    held_title.reset();
    const std::vector<Entry> details = std::move(held_details);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    held_details.clear();
    for (const Entry &entry : details)
        printLogJson(entry);
}

// Closes a stage with the text and times of its held result line. Without a matching line the text
// is empty and the two times are left out.
void CliLogPrinter::printStageEnd(const OtaStageEnd &end)
{
    if (!jsonShown())
        return;
    std::optional<Entry> result_line;
    // Taken out before flushHeld(), which would otherwise print the same line as a `log` line too.
    // A result of another stage stays held and is printed that way.
    if (held_result && held_result->line.stage == end.stage)
        result_line.swap(held_result);
    flushHeld();
    writeJson(CliJson::stageFinished(end, facts,
                                     result_line ? result_line->line.texts.join(QString()) : QString(),
                                     result_line ? result_line->used : std::nullopt,
                                     result_line ? result_line->total : std::nullopt));
}

void CliLogPrinter::printResend(const OtaResendPass &pass)
{
    // Recorded before the output check, because printStageEnd() reads the passes from the facts.
    facts.passes.push_back(pass);
    if (!jsonShown())
        return;
    flushHeld();
    writeJson(CliJson::resendPass(pass));
}

void CliLogPrinter::printDevice(int attempt, const OtaDeviceFound &found)
{
    // Only the format is checked, not quiet, so a quiet JSON run still gets its device lines.
    if (format != Format::Json)
        return;
    flushHeld();
    CliJson::Json json = CliJson::line("device");
    json["attempt"] = attempt;
    json["id"] = found.id;
    json["order"] = found.order;
    writeJson(json);
}

void CliLogPrinter::printOperationEnd(int attempt, const OtaOperationEnd &end)
{
    if (!jsonShown())
        return;
    flushHeld();
    writeJson(CliJson::operationFinished(attempt, end));
}

// Announces a new attempt in the log file and on the output. The JSON line is written before quiet
// is looked at, so quiet silences the text form alone.
void CliLogPrinter::printAttempt(int attempt, int attempts, const QString &why, const QString &reason,
                                 const std::optional<OtaStage> &failed_stage)
{
    clearBar();
    const QString text = QStringLiteral("Attempt %1 of %2, after: %3\n").arg(attempt).arg(attempts).arg(why);
    writeLog(text);
    if (format == Format::Json) {
        flushHeld();
        CliJson::Json json = CliJson::line("attempt");
        json["attempt"] = attempt;
        json["attempts"] = attempts;
        json["reason"] = reason.toStdString();
        json["stage"] = failed_stage ? CliJson::Json(CliJson::stageName(*failed_stage)) : CliJson::Json(nullptr);
        json["text"] = why.toStdString();
        writeJson(json);
        return;
    }
    if (quiet)
        return;
    // The last log line may have ended without a line feed; this keeps the notice from being glued
    // to it.
    if (line_open)
        writeOut(QStringLiteral("\n"));
    writeOut(format == Format::Color ? ansi(text, LogColor{255, 100, 0}, true) : text);
}

// Builds the bar's text without drawing it. At 45 percent, 45 * 30 / 100 gives 13 '#' and 17 '.',
// followed by the percentage padded to three places. A transfer adds sizes and speed, a scan its
// elapsed seconds.
QString CliLogPrinter::progressText(OtaStage stage, double max_value, double value, double elapsed_s,
                                    std::optional<double> bytes_per_s, std::optional<double> seconds_left)
{
    const int percent = percentOf(max_value, value);
    const int filled = percent * BAR_WIDTH / 100;
    QString text = QStringLiteral("[%1%2] %3%")
                       .arg(QString(filled, QLatin1Char('#')), QString(BAR_WIDTH - filled, QLatin1Char('.')))
                       .arg(percent, 3);
    if (stage == OtaStage::Transfer) {
        // The count may run past the end with the last packet; the shown size stops at the total.
        const double done = std::min(value, max_value);
        text += QStringLiteral("  %1/%2 KiB").arg(getFloatText(done / KIB, 1), getFloatText(max_value / KIB, 1));
        if (bytes_per_s) {
            text += QStringLiteral("  %1 KiB/s").arg(getFloatText(*bytes_per_s / KIB, 1));
            // The time left appears only beside a known speed.
            if (seconds_left)
                text += QStringLiteral("  %1 left").arg(OtaTransferRate::formatDuration(*seconds_left));
        }
    } else if (stage == OtaStage::Scan) {
        // A single-device scan reports 100 of 100 when a device answers, so
        // the time comes from the stage's own clock.
        text += QStringLiteral("  %1 s").arg(getFloatText(elapsed_s, 1));
    }
    return text;
}

CliLogPrinter::CliLogPrinter(Format format_, bool progress_bar, const LanguageControl &language_,
                             CliEventQueue &queue_, std::FILE *out_, std::FILE *err_, QObject *parent)
    : QObject(parent), format(format_), bar_enabled(progress_bar && format_ != Format::Json), language(language_),
      queue(queue_), out(out_), err(err_)
{
    // Started here because now() reads it, and with it every time mark and stage time.
    clock.start();
}

double CliLogPrinter::now() const
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void CliLogPrinter::startView()
{
    // One reading for both marks, so the total and the used time begin at the same instant.
    const double t = now();
    start_mark = t;
    last_mark = t;
}

void CliLogPrinter::resetTime(bool first, bool last)
{
    const double t = now();
    if (first)
        start_mark = t;
    if (last)
        last_mark = t;
}

// Fixes the line's times, moves the marks and posts the printing. The lambda carries its own copy
// of the entry, so the caller's line may go away; the printer itself has to outlive the queued
// calls.
void CliLogPrinter::setDisplay(const OtaLogLine &line)
{
    // The times are taken now, on the logging thread, as the log view does.
    Entry entry{line, std::nullopt, std::nullopt};
    const double t = now();
    if (line.end & OtaLogLine::END_USED_TIME)
        entry.used = t - last_mark.load();
    if (line.end & OtaLogLine::END_TOTAL_TIME)
        entry.total = t - start_mark.load();
    // The marks move only after the times were taken, so a line can report a span and start the
    // next one: with the last mark at 10 and now at 12.5 it shows 2.5, and the next span counts
    // from 12.5.
    if (line.end & OtaLogLine::END_TOTAL_TIME_RESET)
        start_mark = t;
    if (line.end & OtaLogLine::END_USED_TIME_RESET)
        last_mark = t;
    queue.post([this, entry] { print(entry); });
}

void CliLogPrinter::setProgress(const OtaProgress &progress)
{
    queue.post([this, progress] { showProgress(progress); });
}

// Joins arrow, text pieces, times and line feeds. A tab_n of 3 gives "==>>> ", one '=' fewer than
// the number; 0 gives no arrow.
QString CliLogPrinter::formatLine(const OtaLogLine &line, std::optional<double> used, std::optional<double> total,
                                  bool color)
{
    QString text;
    if (line.tab_n > 0) {
        const QString arrow = QString(line.tab_n - 1, QLatin1Char('=')) + QStringLiteral(">>> ");
        text += color ? ansi(arrow, HEAD_COLOR, false) : arrow;
    }
    for (int i = 0; i < line.texts.size(); ++i) {
        const QString &piece = line.texts.at(i);
        text += color ? ansi(piece, itemAt<std::optional<LogColor>>(line.fg_colors, i, std::nullopt),
                             itemAt<bool>(line.bolds, i, false))
                      : piece;
    }
    if (used || total) {
        QStringList times;
        if (used)
            times.append(seconds(*used) + QLatin1Char('s'));
        if (total)
            times.append(seconds(*total) + QLatin1Char('s'));
        const QString suffix = QStringLiteral(" (") + times.join(QStringLiteral(", ")) + QLatin1Char(')');
        // The times bring their own line feed, in addition to the e_lf_n ones: a timed line with
        // e_lf_n 1 ends in two.
        text += (color ? ansi(suffix, TIME_COLOR, false) : suffix) + QLatin1Char('\n');
    }
    text += QString(line.e_lf_n, QLatin1Char('\n'));
    return text;
}

// Prints one queued log line: first to the log file, always without colours, then to the output
// unless quiet. A title also starts the stage's clock for the bar and forgets the last percentage.
void CliLogPrinter::print(const Entry &entry)
{
    const OtaLogLine &line = entry.line;
    if (line.role == OtaLogLine::Role::Title) {
        stage = line.stage;
        stage_start = now();
        // No real percentage equals -1, so the first report of a stage is shown even at 0 percent.
        last_percent = -1;
        clearBar();
    }

    QString log_text = formatLine(line, entry.used, entry.total, false);
    // h_lf asks for a fresh line, which costs a line feed only if the last one was left open. File
    // and output keep separate flags, since they do not receive the same text.
    if (line.h_lf && log_line_open)
        log_text.prepend(QLatin1Char('\n'));
    if (!log_text.isEmpty())
        log_line_open = !log_text.endsWith(QLatin1Char('\n'));
    writeLog(log_text);
    if (quiet)
        return;
    if (format == Format::Json) {
        printJson(entry);
        return;
    }
    clearBar();
    QString text = formatLine(line, entry.used, entry.total, format == Format::Color);
    if (line.h_lf && line_open)
        text.prepend(QLatin1Char('\n'));
    writeOut(text);
}

// Decides whether a log line goes out now or waits. Titles and results wait for printStageStart()
// and printStageEnd(); details wait only while a title does, so they cannot come out ahead of
// their stage.
void CliLogPrinter::printJson(const Entry &entry)
{
    switch (entry.line.role) {
    case OtaLogLine::Role::Title:
        // An older held line has to leave first, as there is room for one title and one result.
        flushHeld();
        held_title = entry;
        return;
    case OtaLogLine::Role::Result:
        flushHeld();
        held_result = entry;
        return;
    case OtaLogLine::Role::Detail:
    case OtaLogLine::Role::Separator:
        break;
    }
    if (held_title)
        held_details.push_back(entry);
    else
        printLogJson(entry);
}

// Writes a log line as a `log` object of its own. Lines holding nothing but white space, such as
// separators, are dropped, and a line without a stage takes that of the last title.
void CliLogPrinter::printLogJson(const Entry &entry)
{
    const OtaLogLine &line = entry.line;
    const QString plain = line.texts.join(QString());
    if (plain.trimmed().isEmpty())
        return;
    CliJson::Json json = CliJson::line("log");
    const std::optional<OtaStage> of = line.stage ? line.stage : stage;
    json["stage"] = of ? CliJson::Json(CliJson::stageName(*of)) : CliJson::Json(nullptr);
    json["text"] = plain.toStdString();
    if (line.tab_n > 0)
        json["indent"] = line.tab_n;
    if (entry.used)
        json["used_s"] = RecordTable::rounded(*entry.used, CliJson::SECONDS_DECIMALS);
    if (entry.total)
        json["total_s"] = RecordTable::rounded(*entry.total, CliJson::SECONDS_DECIMALS);
    writeJson(json);
}

// Gives up waiting: the held title becomes a bare `stage` line without the start's fields, then
// come the details, then the result, the order in which they are held. Calling it with nothing
// held does nothing, so it can precede each JSON line.
void CliLogPrinter::flushHeld()
{
    if (held_title) {
        CliJson::Json json = CliJson::line("stage");
        json["stage"] = held_title->line.stage ? CliJson::stageName(*held_title->line.stage) : "";
        json["text"] = held_title->line.texts.join(QString()).toStdString();
        held_title.reset();
        writeJson(json);
    }
    const std::vector<Entry> details = std::move(held_details);
    held_details.clear();
    for (const Entry &entry : details)
        printLogJson(entry);
    if (held_result) {
        const Entry result_line = *held_result;
        // Copied out and released before printing, so the same line cannot be flushed twice.
        held_result.reset();
        printLogJson(result_line);
    }
}

// Updates the transfer rate and the facts, then shows the progress as a JSON line or a redrawn
// bar. The rate is kept up even when quiet, since the byte counts go into the stage's facts.
void CliLogPrinter::showProgress(const OtaProgress &progress)
{
    const double max_value = progress.max_value;
    const double value = progress.value;
    std::optional<double> bytes_per_s;
    std::optional<double> seconds_left;
    if (progress.stage == OtaStage::Transfer) {
        // Taken up at a report that already counts a packet: those bytes left
        // before now and are no speed; the next report gives the first one.
        if (progress.bytes_sent <= 0 || rate.bytesTotal() != progress.bytes_total
            || progress.bytes_sent < rate.bytesSent())
            rate.start(progress.bytes_total, OtaTransferRate::Clock::now(), progress.bytes_sent);
        else
            rate.update(progress.bytes_sent);
        bytes_per_s = rate.bytesPerSecond();
        seconds_left = rate.secondsLeft();
        facts.bytes_sent = rate.bytesSent();
        facts.bytes_total = rate.bytesTotal();
    }
    if (quiet)
        return;
    const int percent = percentOf(max_value, value);
    if (format == Format::Json) {
        // One line per change of percentage, however many packets report in between.
        if (percent == last_percent)
            return;
        last_percent = percent;
        flushHeld();
        CliJson::Json json = CliJson::line("progress");
        json["stage"] = CliJson::stageName(progress.stage);
        // The last packet can carry the count past the end.
        json["value"] = max_value > 0 ? std::min(value, max_value) : value;
        json["max"] = max_value;
        json["percent"] = percent;
        if (bytes_per_s)
            json["kib_s"] = RecordTable::rounded(*bytes_per_s / KIB, 1);
        if (seconds_left)
            json["seconds_left"] = RecordTable::rounded(*seconds_left, 1);
        writeJson(json);
        return;
    }
    if (!bar_enabled)
        return;
    const double t = now();
    // The same percentage is redrawn only after BAR_REDRAW_MS, which keeps speed and time moving;
    // a new percentage is drawn at once.
    if (percent == last_percent && t - last_bar_draw < BAR_REDRAW_MS / 1000.0)
        return;
    last_percent = percent;
    last_bar_draw = t;
    const QString bar = progressText(progress.stage, max_value, value, t - stage_start, bytes_per_s, seconds_left);
    // Without colours no escape sequence at all: spaces wipe a longer bar.
    const QString wipe = format == Format::Color ? QStringLiteral("\x1b[K")
                                                 : QString(std::max(0, bar_width - static_cast<int>(bar.size())), QLatin1Char(' '));
    // Goes through writeRaw() so that line_open keeps describing the log text and not the bar. If
    // the last bar had 60 characters and this one has 52, 8 spaces wipe the rest.
    writeRaw((QStringLiteral("\r") + bar + wipe).toUtf8());
    bar_width = static_cast<int>(bar.size());
    bar_shown = true;
}

// Wipes the bar and returns to the start of the row, so that the next text does not mix with it.
// Has to run before other text is written; without a bar it does nothing.
void CliLogPrinter::clearBar()
{
    if (!bar_shown)
        return;
    if (format == Format::Color)
        writeRaw("\r\x1b[K");
    else
        writeRaw((QStringLiteral("\r") + QString(bar_width, QLatin1Char(' ')) + QStringLiteral("\r")).toUtf8());
    bar_shown = false;
    bar_width = 0;
}

// Writes text and notes whether it left the line open, which later decides on an extra line feed.
// Empty text leaves that note as it was.
void CliLogPrinter::writeOut(const QString &text)
{
    if (text.isEmpty())
        return;
    writeRaw(text.toUtf8());
    line_open = !text.endsWith(QLatin1Char('\n'));
}

// The one place that writes to the output stream. It flushes each time, because a closed pipe or
// full disk may show only then; after the first failure it emits outputFailed() once and drops
// later output.
void CliLogPrinter::writeRaw(const QByteArray &bytes)
{
    if (out_broken)
        return;
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out)
                             == static_cast<std::size_t>(bytes.size())
                         && std::fflush(out) == 0;
    if (written)
        return;
    out_broken = true;
    emit outputFailed();
}

void CliLogPrinter::writeJson(const CliJson::Json &json)
{
    // dump() without an indent stays on one line and escapes line feeds inside strings, which
    // keeps one object a line.
    writeOut(QString::fromStdString(json.dump()) + QLatin1Char('\n'));
}

// The attempt's record and what waits for the line database.
static nlohmann::ordered_json recordsJson(const CliResult &result)
{
    nlohmann::ordered_json records{{"file", result.records_file.toStdString()}};
    if (!result.record_id.isEmpty())
        records["id"] = result.record_id.toStdString();
    if (!result.records_error.isEmpty())
        records["error"] = result.records_error.toStdString();
    if (result.records_pending)
        records["pending"] = *result.records_pending;
    if (!result.records_line_error.isEmpty())
        records["line_error"] = result.records_line_error.toStdString();
    return records;
}

// Mentions only what needs attention: a failed record, or more than 0 waiting. A count of 0 gives
// no text here, while the JSON form still carries it.
static QString recordsText(const CliResult &result)
{
    QString text;
    if (!result.records_error.isEmpty())
        text += QStringLiteral("records: not written: %1\n").arg(result.records_error);
    if (result.records_pending && *result.records_pending > 0) {
        text += QStringLiteral("records: %1 waiting for the line database").arg(*result.records_pending);
        if (!result.records_line_error.isEmpty())
            text += QStringLiteral(" (%1)").arg(result.records_line_error);
        text += QLatin1Char('\n');
    }
    return text;
}

// Prints the run's end, also when quiet, and returns the exit code. The result is taken by value
// because a failed log file may still change its status here, after the caller has filled it in.
int CliLogPrinter::printResult(CliResult result)
{
    clearBar();
    if (format == Format::Json && !quiet)
        flushHeld();
    const QString stage = result.stage_key.isEmpty() ? QString() : language.getStr(result.stage_key);
    // The log's last lines go first: a failure to write them is part of the result.
    const QString summary = summaryText(result);
    writeLog(summary);
    writeLog(finalLine(result, stage));
    // Only a success is turned into a failure; a run that had already failed or stopped keeps its
    // own reason, and the log's error still appears as `log_file_error`.
    if (log_required && !log_failure.isEmpty() && result.status == QLatin1String("success")) {
        result.exit_code = CliExit::FAILURE;
        result.status = QStringLiteral("failure");
        result.reason = QLatin1String(CliJson::REASON_LOG_WRITE_FAILED);
        result.message = log_failure;
    }
    if (format == Format::Json) {
        CliJson::Json json = CliJson::line("result");
        json["command"] = result.command.toStdString();
        json["status"] = result.status.toStdString();
        json["result"] = result.status == QLatin1String("success")   ? "success"
                         : result.status == QLatin1String("stopped") ? "stop"
                                                                     : "fail";
        json["reason"] = result.reason.toStdString();
        json["exit_code"] = result.exit_code;
        if (!result.stage_name.isEmpty()) {
            json["stage"] = result.stage_name.toStdString();
            json["stage_title"] = stage.toStdString();
        }
        if (!result.message.isEmpty())
            json["message"] = result.message.toStdString();
        if (!result.hint.isEmpty())
            json["hint"] = result.hint.toStdString();
        json["devices"] = result.devices;
        nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
        for (const CliDeviceOutcome &o : result.outcomes) {
            nlohmann::ordered_json device = CliJson::deviceOutcome(o.id, o.outcome, o.answered_id, o.answered_sum);
            device["order"] = o.order;
            outcomes.push_back(device);
        }
        json["device_outcomes"] = outcomes;
        nlohmann::ordered_json passes = nlohmann::ordered_json::array();
        for (const OtaResendPass &p : result.resend_passes)
            passes.push_back({{"pass", p.pass}, {"missing", p.missing}});
        json["resend_passes"] = passes;
        json["attempts"] = result.attempts;
        if (result.image_size)
            json["image_size"] = *result.image_size;
        if (!result.sha256.isEmpty())
            json["sha256"] = result.sha256.toStdString();
        json["port"] = result.port.toStdString();
        json["tool_version"] = result.tool_version.toStdString();
        json["duration_s"] = RecordTable::rounded(result.duration_s, CliJson::SECONDS_DECIMALS);
        if (!log_failure.isEmpty())
            json["log_file_error"] = log_failure.toStdString();
        if (!result.records_file.isEmpty())
            json["records"] = recordsJson(result);
        // Built again and not reused from the log, as the status and message may have changed
        // above.
        json["text"] = finalLine(result, stage).trimmed().toStdString();
        const QString line = QString::fromStdString(json.dump()) + QLatin1Char('\n');
        writeOut(line);
        // A supervisor's log still learns how the run ended.
        if (out_broken)
            writeErr(line);
        return result.exit_code;
    }
    if (line_open)
        writeOut(QStringLiteral("\n"));
    writeOut(summary);
    // Record problems go to the error stream even after a success, so they do not mix with the
    // normal output.
    writeErr(recordsText(result));
    const QString text = finalLine(result, stage);
    if (result.status != QLatin1String("success")) {
        writeErr(text);
        return result.exit_code;
    }
    writeOut(text);
    // With the output gone, the final line still reaches the error stream.
    if (out_broken)
        writeErr(text);
    return result.exit_code;
}

// Words the closing line: on success the command, the translated word and any device IDs;
// otherwise the program, what happened, the stage and the message. The text ends in a line feed,
// and a hint follows on a line of its own.
QString CliLogPrinter::finalLine(const CliResult &result, const QString &stage) const
{
    QString text;
    if (result.status == QLatin1String("success")) {
        text = QStringLiteral("%1: %2").arg(result.command, language.getStr(QStringLiteral("success")));
        if (!result.devices.empty()) {
            QStringList ids;
            for (int id : result.devices)
                ids.append(QString::number(id));
            text += QStringLiteral(" %1: %2").arg(language.getStr(QStringLiteral("dev_id")), ids.join(QStringLiteral(", ")));
        }
        return text + QLatin1Char('\n');
    }
    const QString program = QLatin1String(CliArgParser::PROGRAM);
    if (result.status == QLatin1String("stopped"))
        text = QStringLiteral("%1: %2 stopped").arg(program, result.command);
    else if (result.status == QLatin1String("port_error"))
        text = result.stage_key.isEmpty()
                   ? QStringLiteral("%1: %2: cannot open the serial port").arg(program, result.command)
                   : QStringLiteral("%1: %2: the serial port was lost").arg(program, result.command);
    else
        text = QStringLiteral("%1: %2 failed").arg(program, result.command);
    if (!stage.isEmpty())
        text += QStringLiteral(" at stage \"%1\"").arg(stage);
    if (!result.message.isEmpty())
        text += QStringLiteral(": ") + result.message;
    text += QLatin1Char('\n');
    if (!result.hint.isEmpty())
        text += result.hint + QLatin1Char('\n');
    return text;
}

// Collects the closing facts, one to a line. Devices, resend passes and image appear only if there
// are some; the port line is there in every case, so the text is never empty.
QString CliLogPrinter::summaryText(const CliResult &result) const
{
    QStringList lines;
    if (!result.outcomes.empty()) {
        QStringList devices;
        for (const CliDeviceOutcome &o : result.outcomes)
            devices.append(outcomeText(o));
        lines.append(QStringLiteral("Devices: ") + devices.join(QStringLiteral(", ")));
    }
    for (const OtaResendPass &p : result.resend_passes)
        lines.append(QStringLiteral("Resend pass %1: %2 packet(s) missing").arg(p.pass).arg(p.missing.size()));
    if (result.image_size) {
        QString image = QStringLiteral("Image: %1 bytes").arg(*result.image_size);
        if (!result.sha256.isEmpty())
            image += QStringLiteral(", SHA-256 ") + result.sha256;
        lines.append(image);
    }
    lines.append(QStringLiteral("Port: %1, %2, %3 s, attempt %4")
                     .arg(result.port, result.tool_version, seconds(result.duration_s))
                     .arg(result.attempts));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
