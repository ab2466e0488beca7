#include "cli_log_printer.h"

#include "cli_event_queue.h"
#include "cli_options.h"
#include "float_text.h"
#include "language_control.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int BAR_WIDTH = 30;
constexpr double KIB = 1024.0;

QString ansi(const QString &text, const std::optional<LogColor> &fg, bool bold)
{
    const bool coloured = fg && *fg != LogColor{0, 0, 0};
    if (!coloured && !bold)
        return text;
    QStringList codes;
    if (bold)
        codes.append(QStringLiteral("1"));
    if (coloured)
        codes.append(QStringLiteral("38;2;%1;%2;%3").arg(fg->r).arg(fg->g).arg(fg->b));
    return QStringLiteral("\x1b[%1m%2\x1b[0m").arg(codes.join(QLatin1Char(';')), text);
}

template <typename T> T itemAt(const std::vector<T> &list, int i, T fallback)
{
    return i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : fallback;
}

QString seconds(double s)
{
    return getFloatText(std::max(s, 0.0), CliLogPrinter::TIME_DECIMALS);
}

QString clockText(double s)
{
    const long long whole = std::llround(std::max(s, 0.0));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

int percentOf(double max_value, double value)
{
    if (max_value <= 0)
        return 100;
    return static_cast<int>(std::clamp(value * 100.0 / max_value, 0.0, 100.0));
}

} // namespace

QString CliLogPrinter::progressText(const QString &stage_key, double max_value, double value, double elapsed_s)
{
    const int percent = percentOf(max_value, value);
    const int filled = percent * BAR_WIDTH / 100;
    QString text = QStringLiteral("[%1%2] %3%")
                       .arg(QString(filled, QLatin1Char('#')), QString(BAR_WIDTH - filled, QLatin1Char('.')))
                       .arg(percent, 3);
    if (stage_key == QLatin1String("start_up")) {
        const double done = std::min(value, max_value);
        text += QStringLiteral("  %1/%2 KiB").arg(getFloatText(done / KIB, 1), getFloatText(max_value / KIB, 1));
        if (elapsed_s > 0 && done > 0) {
            const double rate = done / elapsed_s;
            text += QStringLiteral("  %1 KiB/s  %2 left")
                        .arg(getFloatText(rate / KIB, 1), clockText((max_value - done) / rate));
        }
    } else if (stage_key == QLatin1String("open_scan")) {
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
    clock.start();
}

double CliLogPrinter::now() const
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void CliLogPrinter::startView()
{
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

void CliLogPrinter::setDisplay(const OtaLogLine &line)
{
    // The times are taken now, on the logging thread, as the log view does.
    Entry entry{line, std::nullopt, std::nullopt};
    const double t = now();
    if (line.end & OtaLogLine::END_USED_TIME)
        entry.used = t - last_mark.load();
    if (line.end & OtaLogLine::END_TOTAL_TIME)
        entry.total = t - start_mark.load();
    if (line.end & OtaLogLine::END_TOTAL_TIME_RESET)
        start_mark = t;
    if (line.end & OtaLogLine::END_USED_TIME_RESET)
        last_mark = t;
    queue.post([this, entry] { print(entry); });
}

void CliLogPrinter::setProgress(const OtaProgress &progress)
{
    const QString key = QString::fromLatin1(OtaCodes::stageKey(progress.stage));
    const double max_value = progress.max_value;
    const double value = progress.value;
    queue.post([this, key, max_value, value] { showProgress(key, max_value, value); });
}

QString CliLogPrinter::stageTitle(const QString &key) const
{
    return language.getStr(key);
}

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
        text += (color ? ansi(suffix, TIME_COLOR, false) : suffix) + QLatin1Char('\n');
    }
    text += QString(line.e_lf_n, QLatin1Char('\n'));
    return text;
}

void CliLogPrinter::print(const Entry &entry)
{
    const OtaLogLine &line = entry.line;
    const bool is_title = line.role == OtaLogLine::Role::Title;
    if (is_title) {
        stage_key = line.stage ? QString::fromLatin1(OtaCodes::stageKey(*line.stage)) : QString();
        stage_start = now();
        last_percent = -1;
        clearBar();
    }

    if (format == Format::Json) {
        const QString plain = line.texts.join(QString());
        if (plain.trimmed().isEmpty())
            return;
        nlohmann::ordered_json json;
        json["type"] = is_title ? "stage" : "log";
        json["stage"] = stage_key.toStdString();
        json["text"] = plain.toStdString();
        if (line.tab_n > 0)
            json["indent"] = line.tab_n;
        if (entry.used)
            json["used_s"] = std::round(*entry.used * 1000.0) / 1000.0;
        if (entry.total)
            json["total_s"] = std::round(*entry.total * 1000.0) / 1000.0;
        writeJson(QString::fromStdString(json.dump()));
        return;
    }
    clearBar();
    QString text = formatLine(line, entry.used, entry.total, format == Format::Color);
    if (line.h_lf && line_open)
        text.prepend(QLatin1Char('\n'));
    writeOut(text);
}

void CliLogPrinter::showProgress(const QString &key, double max_value, double value)
{
    const int percent = percentOf(max_value, value);
    if (format == Format::Json) {
        if (percent == last_percent)
            return;
        last_percent = percent;
        nlohmann::ordered_json json;
        json["type"] = "progress";
        json["stage"] = key.toStdString();
        json["value"] = value;
        json["max"] = max_value;
        json["percent"] = percent;
        writeJson(QString::fromStdString(json.dump()));
        return;
    }
    if (!bar_enabled)
        return;
    const double t = now();
    if (percent == last_percent && t - last_bar_draw < BAR_REDRAW_MS / 1000.0)
        return;
    last_percent = percent;
    last_bar_draw = t;
    const QString text = QStringLiteral("\r") + progressText(key, max_value, value, t - stage_start)
                         + QStringLiteral("\x1b[K");
    std::fputs(text.toUtf8().constData(), out);
    std::fflush(out);
    bar_shown = true;
}

void CliLogPrinter::clearBar()
{
    if (!bar_shown)
        return;
    std::fputs("\r\x1b[K", out);
    bar_shown = false;
}

void CliLogPrinter::writeOut(const QString &text)
{
    if (text.isEmpty())
        return;
    std::fputs(text.toUtf8().constData(), out);
    std::fflush(out);
    line_open = !text.endsWith(QLatin1Char('\n'));
}

void CliLogPrinter::writeJson(const QString &json)
{
    writeOut(json + QLatin1Char('\n'));
}

void CliLogPrinter::printResult(const CliResult &result)
{
    clearBar();
    const QString stage = result.stage_key.isEmpty() ? QString() : stageTitle(result.stage_key);
    if (format == Format::Json) {
        nlohmann::ordered_json json;
        json["type"] = "result";
        json["command"] = result.command.toStdString();
        json["status"] = result.status.toStdString();
        json["exit_code"] = result.exit_code;
        if (!result.stage_key.isEmpty()) {
            json["stage"] = result.stage_key.toStdString();
            json["stage_title"] = stage.toStdString();
        }
        if (!result.message.isEmpty())
            json["message"] = result.message.toStdString();
        if (!result.hint.isEmpty())
            json["hint"] = result.hint.toStdString();
        json["devices"] = result.devices;
        writeJson(QString::fromStdString(json.dump()));
        return;
    }
    if (line_open)
        writeOut(QStringLiteral("\n"));
    QString text;
    if (result.status == QLatin1String("success")) {
        text = QStringLiteral("%1: %2").arg(result.command, language.getStr(QStringLiteral("success")));
        if (!result.devices.empty()) {
            QStringList ids;
            for (int id : result.devices)
                ids.append(QString::number(id));
            text += QStringLiteral(" %1: %2").arg(language.getStr(QStringLiteral("dev_id")), ids.join(QStringLiteral(", ")));
        }
        writeOut(text + QLatin1Char('\n'));
        return;
    }
    const QString program = QLatin1String(CliArgParser::PROGRAM);
    if (result.status == QLatin1String("stopped"))
        text = QStringLiteral("%1: %2 stopped").arg(program, result.command);
    else if (result.status == QLatin1String("port_error"))
        text = QStringLiteral("%1: %2: cannot open the serial port").arg(program, result.command);
    else
        text = QStringLiteral("%1: %2 failed").arg(program, result.command);
    if (!stage.isEmpty())
        text += QStringLiteral(" at stage \"%1\"").arg(stage);
    if (!result.message.isEmpty())
        text += QStringLiteral(": ") + result.message;
    text += QLatin1Char('\n');
    if (!result.hint.isEmpty())
        text += result.hint + QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), err);
    std::fflush(err);
}
