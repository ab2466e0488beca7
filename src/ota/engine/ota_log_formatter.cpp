/*
 * Turns the engine's typed reports into styled log lines and hands them to the sink. A stage
 * report becomes a title, then label and value lines, and at its end optional warnings followed by
 * a result line; these carry their stage and role. Reports that belong to no single stage line,
 * such as image loads, summaries and port errors, go through frontLine and carry no stage. Texts,
 * colours and bold flags are parallel lists matched by position, so a piece added to one needs its
 * entry in the others.
 */
#include "ota_log_formatter.h"

#include "float_text.h"
#include "language_control.h"
#include "ota_program.h"
#include "ota_transfer_rate.h"

#include <QDir>
#include <QStringList>

namespace {

// The flags are separate bits that the sink receives in the line's end field: 4 | 8 gives 12 here,
// STEP_START is 4 alone, and BOTH_TIMES is 1 | 2, which is 3. A section start resets both times,
// while a step start leaves the total running.
constexpr int SECTION_START = OtaLogLine::END_USED_TIME_RESET | OtaLogLine::END_TOTAL_TIME_RESET;
constexpr int STEP_START = OtaLogLine::END_USED_TIME_RESET;
constexpr int BOTH_TIMES = OtaLogLine::END_USED_TIME | OtaLogLine::END_TOTAL_TIME;
constexpr int SCAN_TIMEOUT_DECIMALS = 3;
// This label bypasses the language lookup and reads the same in every language. Being a QString,
// it is built during static initialization, so no formatter call may run from another file's
// static initializer.
const QString CHECK_SUM_LABEL = QStringLiteral("Check Sum: ");
const QString SEPARATOR = QStringLiteral(" | ");
// Stands in for a summary value that is absent, so that an unknown size or rate is not shown as 0.
const QString NONE = QStringLiteral("–");
constexpr int KB_DECIMALS = 3;

// Common base of the stage lines: one tab in, one line feed after. Titles and separators set the
// tab back to 0 themselves.
OtaLogLine lineOf(OtaStage stage, OtaLogLine::Role role = OtaLogLine::Role::Detail)
{
    OtaLogLine line;
    line.stage = stage;
    line.role = role;
    line.tab_n = 1;
    line.e_lf_n = 1;
    return line;
}

} // namespace

// The sink is an abstract class held by reference, so it must outlive the formatter.
OtaLogFormatter::OtaLogFormatter(OtaLogSink &log_, const LanguageControl &language_) : log(log_), language(language_)
{
}

// Keys are read as Latin-1, which suits the plain ASCII keys used here; the lookup is repeated at
// each call and nothing is cached.
QString OtaLogFormatter::text(const char *key) const
{
    return language.getStr(QString::fromLatin1(key));
}

// Upper-casing applies to the digits alone, before they are joined to the prefix, so 6699 gives
// 0x1A2B and not 0X1A2B.
QString OtaLogFormatter::sumText(int sum)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(sum, 2, 16, QLatin1Char(' ')).toUpper();
}

// Shows the same byte count twice, in hex and in units of 1024: 74752 bytes gives 0x12400 and 73
// KB. Both strings go into one arg call, so they are substituted in a single pass.
QString OtaLogFormatter::sizeText(long long bytes)
{
    return QStringLiteral("0x%1(%2 KB)")
        .arg(QString::number(bytes, 16).toUpper(), getFloatText(static_cast<double>(bytes) / 1024.0, KB_DECIMALS));
}

// The title comes before the stage's values because it opens the block and carries the time reset
// flags. The two direct clock resets sit on opposite sides of it: Scan resets after its value
// lines, Transfer before its title. Only the fields belonging to the given stage are read.
void OtaLogFormatter::stageStarted(const OtaStageStart &s)
{
    switch (s.stage) {
    case OtaStage::SetConfig: {
        title(s.stage, {0, 0, 255}, SECTION_START);
        value(s.stage, text("tx_power") + QStringLiteral(": "), QString::number(s.power_dbm), {255, 85, 0},
              QStringLiteral(" dbm"));
        value(s.stage, text("freq") + QStringLiteral(": "), QString::number(s.freq_mhz), {0, 85, 255},
              QStringLiteral(" MHz"));
        // Each byte is padded to two digits so that the address keeps its byte boundaries: 0x0A,
        // 0xFF becomes 0A FF.
        QStringList hex;
        for (std::uint8_t b : s.addr)
            hex.append(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
        value(s.stage, text("addr") + QStringLiteral("(Hex): "), hex.join(QLatin1Char(' ')), BLACK, QString(), false);
        break;
    }
    case OtaStage::Scan:
        title(s.stage, {51, 179, 204}, SECTION_START);
        value(s.stage, text("scan_mode") + QStringLiteral(": "), s.scan_mode_text, BLACK);
        value(s.stage, text("scan_timeout") + QStringLiteral(": "), getFloatText(s.scan_timeout_s, SCAN_TIMEOUT_DECIMALS),
              {255, 85, 0}, QStringLiteral(" s"));
        // The scan's result line shows the scan's own duration.
        log.resetTime(false, true);
        break;
    case OtaStage::StopScan:
        title(s.stage, {204, 51, 102}, STEP_START);
        break;
    case OtaStage::SetFwInfo:
        title(s.stage, STAGE, SECTION_START);
        value(s.stage, text("sector_num") + QStringLiteral(": "), QString::number(s.sector_num), COUNT_BLUE);
        value(s.stage, CHECK_SUM_LABEL, sumText(s.image_sum), BLACK);
        break;
    case OtaStage::Transfer:
        // The total times of the later stages count from the transfer's start.
        log.resetTime(true, true);
        title(s.stage, STAGE, STEP_START);
        break;
    case OtaStage::CheckResend:
        title(s.stage, STAGE, STEP_START);
        break;
    case OtaStage::SingleCheck:
        title(s.stage, {255, 160, 0}, STEP_START);
        // Without an expected device the line is still written, with an empty value after the
        // label.
        value(s.stage, text("dev_id") + QStringLiteral(": "), s.device_id ? QString::number(*s.device_id) : QString(),
              COUNT_BLUE);
        value(s.stage, CHECK_SUM_LABEL, sumText(s.image_sum), BLACK);
        break;
    case OtaStage::UpdateOver:
        title(s.stage, {138, 138, 46}, STEP_START);
        break;
    }
}

void OtaLogFormatter::deviceFound(const OtaDeviceFound &found)
{
    value(OtaStage::Scan, text("dev_id") + QStringLiteral(": "), QString::number(found.id), GREEN);
}

// Only the pass number is written; the list of missing packets in the report does not reach the
// log.
void OtaLogFormatter::resendPass(const OtaResendPass &pass)
{
    OtaLogLine line = lineOf(OtaStage::CheckResend);
    line.texts = QStringList{text("resend"), QStringLiteral(": "), QString::number(pass.pass)};
    line.fg_colors = {RESEND, BLACK, BLACK};
    line.bolds = {false, false, true};
    log.setDisplay(line);
}

// Explanations are written first, so the result line closes the stage's block and its times come
// last.
void OtaLogFormatter::stageFinished(const OtaStageEnd &end)
{
    if (end.stage == OtaStage::SetFwInfo && end.reason == OtaReason::ImageInvalid)
        warning(end.stage, "pg_file_err");
    else if (end.stage == OtaStage::SetFwInfo && end.reason == OtaReason::ImageTooLarge)
        warning(end.stage, "fw_too_large");
    if (end.stage == OtaStage::Scan) {
        if (end.reason == OtaReason::LinkLost)
            warning(end.stage, "link_lost");
        // The count is for multi-device scans and is written even when it is 0 or the link was
        // lost. A single-device scan has only its deviceFound lines.
        if (end.scan_mode == 1) {
            value(end.stage, text("scan_dev_num") + QStringLiteral(": "), QString::number(end.devices.size()),
                  {204, 77, 51});
        }
    }
    if (end.stage == OtaStage::SingleCheck) {
        // A wrong ID takes precedence: when both answers are set, only the ID is shown. With
        // neither set, as after a missing reply, the result line stands alone.
        if (end.answered_id)
            mismatch(end.stage, text("rpt_dev_id") + QStringLiteral(": "), QString::number(*end.answered_id));
        else if (end.answered_sum)
            mismatch(end.stage, CHECK_SUM_LABEL, sumText(*end.answered_sum));
    }
    result(end.stage, end.result);
}

void OtaLogFormatter::title(OtaStage stage, LogColor color, int end)
{
    OtaLogLine line = lineOf(stage, OtaLogLine::Role::Title);
    line.texts = QStringList{text(OtaCodes::stageKey(stage))};
    line.sizes = {TITLE_SIZE};
    line.fg_colors = {color};
    line.bolds = {true};
    line.tab_n = 0;
    line.end = end;
    log.setDisplay(line);
}

// The style lists cover the label and the value only. A unit is a third piece without entries, so
// it takes the default black, plain style.
void OtaLogFormatter::value(OtaStage stage, const QString &label, const QString &val, LogColor color,
                            const QString &unit, bool value_bold)
{
    OtaLogLine line = lineOf(stage);
    line.texts = QStringList{label, val};
    if (!unit.isEmpty())
        line.texts.append(unit);
    line.fg_colors = {GREY, color};
    line.bolds = {false, value_bold};
    log.setDisplay(line);
}

void OtaLogFormatter::mismatch(OtaStage stage, const QString &label, const QString &val)
{
    OtaLogLine line = lineOf(stage);
    line.texts = QStringList{label, val, QStringLiteral(" ") + text("verify_err")};
    line.fg_colors = {GREY, BLACK, RED};
    line.bolds = {false, true, false};
    log.setDisplay(line);
}

void OtaLogFormatter::warning(OtaStage stage, const char *key)
{
    OtaLogLine line = lineOf(stage);
    line.texts = QStringList{text(key)};
    line.fg_colors = {RED};
    log.setDisplay(line);
}

// Built without lineOf because no stage is passed in, so the line's stage stays empty.
void OtaLogFormatter::internalError(const QString &what)
{
    OtaLogLine line;
    line.tab_n = 1;
    line.e_lf_n = 1;
    line.texts = QStringList{text("op_internal_err"), what};
    line.fg_colors = {RED, RED};
    log.setDisplay(line);
}

// A stop shares the failure's red and differs by its word alone. Success and failure are followed
// by a blank separator line that still carries the stage.
void OtaLogFormatter::result(OtaStage stage, OtaResult res)
{
    OtaLogLine line = lineOf(stage, OtaLogLine::Role::Result);
    const bool stop = res == OtaResult::Stopped;
    const bool ok = res == OtaResult::Success;
    line.texts = QStringList{text(stop ? "stop" : ok ? "success" : "fail")};
    line.fg_colors = {ok ? GREEN : RED};
    line.bolds = {true};
    line.end = BOTH_TIMES;
    log.setDisplay(line);
    // A stop ends the operation there: no separator before the next step.
    if (stop)
        return;
    OtaLogLine separator = lineOf(stage, OtaLogLine::Role::Separator);
    separator.texts = QStringList{QStringLiteral(" ")};
    separator.tab_n = 0;
    log.setDisplay(separator);
}

// Starts with a line feed as well as ending with one, which sets these lines apart from a stage
// block. The style lists may be shorter than the texts, even empty; the remaining pieces then use
// the defaults.
void OtaLogFormatter::frontLine(const QStringList &texts, std::vector<std::optional<LogColor>> colors,
                                std::vector<bool> bolds)
{
    OtaLogLine line;
    line.texts = texts;
    line.fg_colors = std::move(colors);
    line.bolds = std::move(bolds);
    line.tab_n = 1;
    line.h_lf = true;
    line.e_lf_n = 1;
    log.setDisplay(line);
}

// Nine texts match nine colours and nine bold flags. Each separator is glued to the label after
// it, which keeps labels and values alternating. A reload is the one event whose heading is red.
void OtaLogFormatter::image(OtaImageEvent event, const OtaProgramInfo &info, int sum)
{
    const char *key = event == OtaImageEvent::Loaded     ? "pg_loaded"
                      : event == OtaImageEvent::Reloaded ? "pg_reloaded"
                                                         : "pg_up_image";
    frontLine({text(key), SEPARATOR + text("pg_size") + QStringLiteral(": "), sizeText(info.size),
               SEPARATOR + text("sector_num") + QStringLiteral(": "), QString::number(info.sector_num),
               SEPARATOR + CHECK_SUM_LABEL, sumText(sum), SEPARATOR + QStringLiteral("SHA-256: "), info.sha256},
              {event == OtaImageEvent::Reloaded ? RED : STAGE, GREY, COUNT_BLUE, GREY, COUNT_BLUE, GREY, BLACK, GREY,
               BLACK},
              {true, false, true, false, true, false, true, false, false});
}

// Unlike a stage's result line, a stopped upgrade has its own text and colour here, so it is not
// mistaken for a failure. The rate has no label, so its separator is a piece of its own and the
// eleven entries of each list stay aligned.
void OtaLogFormatter::upgradeSummary(const OtaUpgradeSummary &s)
{
    const char *key = s.result == OtaResult::Success ? "success" : s.result == OtaResult::Failure ? "fail" : "up_stopped";
    const LogColor outcome = s.result == OtaResult::Success ? GREEN : s.result == OtaResult::Failure ? RED : ASK;
    frontLine({text("up_summary"), QStringLiteral(": "), text(key),
               SEPARATOR + text("pg_size") + QStringLiteral(": "), s.image_size ? sizeText(*s.image_size) : NONE,
               SEPARATOR + text("up_time") + QStringLiteral(": "), OtaTransferRate::formatDuration(s.total_s),
               SEPARATOR, (s.kib_s ? QString::number(*s.kib_s, 'f', 1) : NONE) + QStringLiteral(" KiB/s"),
               SEPARATOR + text("scan_dev_num") + QStringLiteral(": "), QString::number(s.devices)},
              {STAGE, GREY, outcome, GREY, BLACK, GREY, BLACK, GREY, BLACK, GREY, BLACK},
              {true, false, true, false, true, false, true, false, true, false, true});
}

// The stage is named through the same key as its title, so both lines show the same words. A
// requester other than the three tested gets the exit text.
void OtaLogFormatter::stopRequested(OtaStopBy who, OtaStage stage)
{
    const char *key = who == OtaStopBy::Button      ? "stop_by_button"
                      : who == OtaStopBy::CloseLink ? "stop_by_close"
                      : who == OtaStopBy::Reopen    ? "stop_by_reopen"
                                                    : "stop_by_exit";
    frontLine({text(key), QStringLiteral(" (") + text("stop_stage") + QStringLiteral(": "),
               text(OtaCodes::stageKey(stage)), QStringLiteral(")")},
              {RED, GREY, BLACK, GREY}, {true, false, true, false});
}

// An empty hint stays in the list as an empty fifth piece, so the positions of the styles do not
// depend on it. On Windows the device path is shown with backslashes: //./COM10 becomes \\.\COM10.
void OtaLogFormatter::openFailed(const QString &device, const QString &reason, const QString &hint)
{
    frontLine({text("sr_openf"), QStringLiteral(" ") + QDir::toNativeSeparators(device), QStringLiteral(": "), reason,
               hint.isEmpty() ? QString() : QStringLiteral(" ") + hint},
              {RED, BLACK, GREY, RED, BLACK}, {true, true, false, false, true});
}

void OtaLogFormatter::portVanished(const QString &port_name)
{
    frontLine({text("port_vanished") + QStringLiteral(": "), port_name}, {RED, BLACK}, {false, true});
}

// Only returns the message and writes nothing to the log, so it can also be used where the log
// itself is not available.
QString OtaLogFormatter::logWriteFailedText(const QString &path) const
{
    return text("log_write_err") + QStringLiteral(": ") + QDir::toNativeSeparators(path);
}

// No bold flags are given, so both pieces are plain; the path is already part of the first one.
void OtaLogFormatter::logWriteFailed(const QString &path, const QString &reason)
{
    frontLine({logWriteFailedText(path), QStringLiteral(" (") + reason + QStringLiteral(")")}, {RED, GREY}, {});
}
