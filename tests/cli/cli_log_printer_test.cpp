/*
 * Tests how log lines, progress and stage events become terminal text or JSON lines. The static
 * formatting functions are checked with tables of exact strings for plain and coloured lines,
 * progress bars and the colour palette. The JSON tests send reports through a CliLogPrinter and
 * its event queue, drain the queue, and read the objects back from a temporary file. Single-check
 * endings are built directly from facts and an event, without a printer.
 */
#include "cli_case_name.h"
#include "cli_event_queue.h"
#include "cli_log_printer.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_log_formatter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// Both colours appear in the palette table below: the grey is written without a colour code, and
// the blue becomes 94.
constexpr LogColor GREY{100, 100, 100};
constexpr LogColor BLUE_VALUE{0, 85, 255};

// Has three pieces of text but only two colours and two weights. The last piece, " MHz", is
// therefore expected in the default style, which the "Coloured" row checks. No stage is set here.
OtaLogLine valueLine()
{
    OtaLogLine line;
    line.texts = QStringList{QStringLiteral("Frequency: "), QStringLiteral("2510"), QStringLiteral(" MHz")};
    line.fg_colors = {GREY, BLUE_VALUE};
    line.bolds = {false, true};
    line.tab_n = 1;
    line.e_lf_n = 1;
    return line;
}

// Asks for both times at its end. With the times the expected output closes with two line breaks,
// against one for valueLine(), although e_lf_n is 1 in both.
OtaLogLine resultLine(const QString &word, int tab_n = 1)
{
    OtaLogLine line;
    line.texts = QStringList{word};
    line.fg_colors = {LogColor{0, 200, 0}};
    line.bolds = {true};
    line.tab_n = tab_n;
    line.end = OtaLogLine::END_USED_TIME | OtaLogLine::END_TOTAL_TIME;
    line.e_lf_n = 1;
    return line;
}

// Leaves tab_n at its default, for which the expected output has no arrow. The flags at the end
// are the resetting ones, and no times are printed for it.
OtaLogLine titleLine(const QString &title, OtaStage stage = OtaStage::Transfer)
{
    OtaLogLine line;
    line.stage = stage;
    line.role = OtaLogLine::Role::Title;
    line.texts = QStringList{title};
    line.sizes = {OtaLogFormatter::TITLE_SIZE};
    line.bolds = {true};
    line.end = OtaLogLine::END_USED_TIME_RESET | OtaLogLine::END_TOTAL_TIME_RESET;
    line.e_lf_n = 1;
    return line;
}

// An empty `used` or `total` means that no such time is known, and the output then leaves it out
// instead of writing zero.
struct FormatCase
{
    const char *name;
    OtaLogLine line;
    std::optional<double> used;
    std::optional<double> total;
    bool color;
    QString expected;
};

std::ostream &operator<<(std::ostream &os, const FormatCase &c)
{
    return os << c.name;
}

class LogLineFormat : public testing::TestWithParam<FormatCase>
{
};

// Compares as std::string so that a failure prints escape codes and line breaks in readable form.
TEST_P(LogLineFormat, WritesTheArrowPiecesTimesAndLineBreaks)
{
    const FormatCase &c = GetParam();
    EXPECT_EQ(CliLogPrinter::formatLine(c.line, c.used, c.total, c.color).toStdString(), c.expected.toStdString());
}

// The arrow follows tab_n: 0 gives none, 1 gives ">>> " and 2 gives "=>>> ". Times drop digits
// that say nothing, so 1.0004 is written as "1s" while 0.25 stays "0.25s". In the coloured rows
// the arrow has a code of its own, bold is joined to the colour as in "1;94", and a reset follows
// each styled piece.
INSTANTIATE_TEST_SUITE_P(
    Cli, LogLineFormat,
    testing::Values(
        FormatCase{"Plain", valueLine(), {}, {}, false, QStringLiteral(">>> Frequency: 2510 MHz\n")},
        FormatCase{"Coloured", valueLine(), {}, {}, true,
                   QStringLiteral("\x1b[94m>>> \x1b[0mFrequency: \x1b[1;94m2510\x1b[0m MHz\n")},
        FormatCase{"BothTimes", resultLine(QStringLiteral("Success!")), 0.25, 1.0004, false,
                   QStringLiteral(">>> Success! (0.25s, 1s)\n\n")},
        FormatCase{"TotalOnlyWithDeeperArrow", resultLine(QStringLiteral("Stop"), 2), {}, 2.0, false,
                   QStringLiteral("=>>> Stop (2s)\n\n")},
        FormatCase{"ColouredTimes", resultLine(QStringLiteral("Success!"), 0), 0.5, 0.5, true,
                   QStringLiteral("\x1b[1;32mSuccess!\x1b[0m (0.5s, 0.5s)\n\n")},
        FormatCase{"Title", titleLine(QStringLiteral("Open Scan")), {}, {}, false, QStringLiteral("Open Scan\n")}),
    CaseName());

// The rate and the time left come last with empty defaults, so rows for stages without a transfer
// speed can omit them.
struct BarCase
{
    const char *name;
    OtaStage stage;
    double max_value;
    double value;
    double elapsed_s;
    QString expected;
    std::optional<double> bytes_per_s = std::nullopt;
    std::optional<double> seconds_left = std::nullopt;
};

std::ostream &operator<<(std::ostream &os, const BarCase &c)
{
    return os << c.name;
}

class ProgressBar : public testing::TestWithParam<BarCase>
{
};

// The whole bar is compared, its width and spacing included, so a change in layout has to be made
// in the table as well.
TEST_P(ProgressBar, ShowsThePercentageAndTheStagesOwnUnits)
{
    const BarCase &c = GetParam();
    EXPECT_EQ(CliLogPrinter::progressText(c.stage, c.max_value, c.value, c.elapsed_s, c.bytes_per_s,
                                          c.seconds_left)
                  .toStdString(),
              c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ProgressBar,
    testing::Values(
        BarCase{"TransferBytesRateAndTimeLeft", OtaStage::Transfer, 8192, 2048, 0.5,
                QStringLiteral("[#######.......................]  25%  2/8 KiB  4 KiB/s  0:02 left"), 4096.0, 2.0},
        BarCase{"LastPacketPastTheEnd", OtaStage::Transfer, 8192, 8250, 2.0,
                QStringLiteral("[##############################] 100%  8/8 KiB  4 KiB/s  0:00 left"), 4096.0, 0.0},
        BarCase{"RateWithoutTimeLeft", OtaStage::Transfer, 8192, 1024, 0.2,
                QStringLiteral("[###...........................]  12%  1/8 KiB  5 KiB/s"), 5120.0, std::nullopt},
        BarCase{"TransferNotStarted", OtaStage::Transfer, 8192, 0, 0,
                QStringLiteral("[..............................]   0%  0/8 KiB")},
        BarCase{"ScanSeconds", OtaStage::Scan, 2.0, 0.5, 0.52,
                QStringLiteral("[#######.......................]  25%  0.5 s")},
        BarCase{"ScanAnsweredInSingleMode", OtaStage::Scan, 100, 100, 0.04,
                QStringLiteral("[##############################] 100%  0 s")},
        BarCase{"ScanTimeoutZero", OtaStage::Scan, 0, 0, 0,
                QStringLiteral("[##############################] 100%  0 s")},
        BarCase{"ResentPackets", OtaStage::CheckResend, 4, 1, 0.1, QStringLiteral("[#######.......................]  25%")}),
    CaseName());

// `code` is the terminal's foreground colour number; empty means that the text keeps the
// terminal's default colour.
struct PaletteCase
{
    const char *name;
    LogColor color;
    std::optional<int> code;
};

std::ostream &operator<<(std::ostream &os, const PaletteCase &c)
{
    return os << c.name;
}

class Palette : public testing::TestWithParam<PaletteCase>
{
};

// The engine's colours map to basic colours that read on dark and light
// backgrounds: no dark blue, no 24-bit codes, greys and black stay default.
TEST_P(Palette, MapsTheEnginesColourToABasicOne)
{
    const PaletteCase &c = GetParam();
    EXPECT_EQ(CliLogPrinter::basicColor(c.color), c.code);
}

// Different shades of one hue share a code: {255, 100, 0} and {255, 85, 0} both give 33, and the
// two blues both give 94, the bright blue. Compare the whole table when a threshold is changed, as
// a new limit can move a neighbouring shade to another code.
INSTANTIATE_TEST_SUITE_P(Cli, Palette,
                         testing::Values(PaletteCase{"Success", {0, 200, 0}, 32}, PaletteCase{"Failure", {200, 0, 0}, 31},
                                         PaletteCase{"Busy", {255, 100, 0}, 33}, PaletteCase{"Power", {255, 85, 0}, 33},
                                         PaletteCase{"TitleBlue", {0, 0, 255}, 94},
                                         PaletteCase{"FrequencyBlue", {0, 85, 255}, 94},
                                         PaletteCase{"ScanTitle", {51, 179, 204}, 36},
                                         PaletteCase{"UpgradeTitle", {0, 204, 153}, 36},
                                         PaletteCase{"StopScanTitle", {204, 51, 102}, 31},
                                         PaletteCase{"EndTitle", {138, 138, 46}, 33},
                                         PaletteCase{"GreyLabel", {100, 100, 100}, std::nullopt},
                                         PaletteCase{"Black", {0, 0, 0}, std::nullopt}),
                         CaseName());

// rewind() is needed before reading for two reasons: the position is at the end after printing,
// and C requires a flush or a repositioning between writing to a stream and reading from it. A
// line has to be shorter than 4096 bytes to be parsed as one object.
QList<QJsonObject> jsonLinesOf(std::FILE *file)
{
    std::rewind(file);
    QList<QJsonObject> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file))
        lines.append(QJsonDocument::fromJson(QByteArray(buffer)).object());
    return lines;
}

// Lines logged on an operation thread come out on the printer's thread, in
// order. The typed events make the stage lines: the title's words go into
// the start's `text`, the result line's words and times into the end's,
// and what the stage ended with comes from the event, never from words.
TEST(CliLogPrinterJson, TypedEventsMakeTheStageLinesAndTheLogGivesOnlyTheirText)
{
    LanguageControl language;
    language.load(language_string_dict());
    language.setMode(1);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(out);
    CliEventQueue queue;
    // The same file serves as output and error stream, so anything the printer wrote to the error
    // stream would show up as an extra line.
    CliLogPrinter printer(CliLogPrinter::Format::Json, false, language, queue, out.get(), out.get());
    printer.startView();

    // As the engine reports: its log lines first, then the owner's event.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // The title comes before the typed start event, and its words are expected in the "text"
        // of the stage line. "Any words" is no real title, which shows that the stage is not
        // recognised by its wording.
        printer.setDisplay(titleLine(QStringLiteral("Any words"), OtaStage::SetFwInfo));
        // Carries no stage of its own, yet the printed line is expected under set_fw_info, the
        // stage that is running.
        printer.setDisplay(valueLine());
        OtaStageStart start;
        start.operation = OtaOperation::Upgrade;
        start.stage = OtaStage::SetFwInfo;
        start.sector_num = 2;
        start.image_sum = 0x5A;
        // The event is captured by value because it runs in drain(), when the worker's local
        // variables are gone. The printer may be captured by reference, as it outlives the queue's
        // last call.
        queue.post([&printer, start] { printer.printStageStart(start); });
        OtaProgress progress;
        progress.stage = OtaStage::SetFwInfo;
        progress.max_value = 8192;
        // Half of the maximum, so the progress line has to say 50 percent.
        progress.value = 4096;
        printer.setProgress(progress);
        // Says "Success!" on purpose, while the event below reports a failure. The two disagree so
        // that the test can tell which of them decides the result.
        OtaLogLine result = resultLine(QStringLiteral("Success!"));
        result.stage = OtaStage::SetFwInfo;
        result.role = OtaLogLine::Role::Result;
        printer.setDisplay(result);
        // A separator only spaces out the text for people, so it must leave no trace in the JSON.
        OtaLogLine separator;
        separator.texts = QStringList{QStringLiteral(" ")};
        separator.role = OtaLogLine::Role::Separator;
        separator.e_lf_n = 1;
        printer.setDisplay(separator);
        OtaStageEnd end;
        end.operation = OtaOperation::Upgrade;
        end.stage = OtaStage::SetFwInfo;
        end.result = OtaResult::Failure;
        end.reason = OtaReason::NoReply;
        // Posted after the result line, so the printer already has the words and times that go
        // into the end line.
        queue.post([&printer, end] { printer.printStageEnd(end); });
    }));
    worker->start();
    // Waiting for the worker first means that everything it reported is queued before drain()
    // handles it on this thread. If the thread did not finish, the test stops here.
    ASSERT_TRUE(worker->wait(10000));
    queue.drain();

    const QList<QJsonObject> lines = jsonLinesOf(out.get());
    // Seven reports make four lines: the title joins the stage line, the result line joins the
    // stage_end line, and the separator disappears. Fatal, because the entries are indexed below.
    ASSERT_EQ(lines.size(), 4) << "the blank separator line is left out";
    for (const QJsonObject &line : lines)
        EXPECT_EQ(line.value(QStringLiteral("schema")).toInt(), 1);
    EXPECT_EQ(lines[0].value(QStringLiteral("type")).toString(), QStringLiteral("stage"));
    EXPECT_EQ(lines[0].value(QStringLiteral("stage")).toString(), QStringLiteral("set_fw_info"));
    EXPECT_EQ(lines[0].value(QStringLiteral("operation")).toString(), QStringLiteral("upgrade"));
    EXPECT_EQ(lines[0].value(QStringLiteral("text")).toString(), QStringLiteral("Any words"));
    EXPECT_EQ(lines[0].value(QStringLiteral("sector_num")).toInt(), 2);
    EXPECT_EQ(lines[0].value(QStringLiteral("image_sum")).toInt(), 0x5A);
    EXPECT_EQ(lines[1].value(QStringLiteral("type")).toString(), QStringLiteral("log"));
    EXPECT_EQ(lines[1].value(QStringLiteral("stage")).toString(), QStringLiteral("set_fw_info"));
    // The three pieces are joined to one text without arrow, colour or line break.
    EXPECT_EQ(lines[1].value(QStringLiteral("text")).toString(), QStringLiteral("Frequency: 2510 MHz"));
    EXPECT_EQ(lines[2].value(QStringLiteral("type")).toString(), QStringLiteral("progress"));
    EXPECT_EQ(lines[2].value(QStringLiteral("percent")).toInt(), 50);
    EXPECT_EQ(lines[3].value(QStringLiteral("type")).toString(), QStringLiteral("stage_end"));
    EXPECT_EQ(lines[3].value(QStringLiteral("stage")).toString(), QStringLiteral("set_fw_info"));
    EXPECT_EQ(lines[3].value(QStringLiteral("result")).toString(), QStringLiteral("fail"))
        << "the event decides, whatever the line's words say";
    EXPECT_EQ(lines[3].value(QStringLiteral("reason")).toString(), QStringLiteral("no_reply"));
    EXPECT_EQ(lines[3].value(QStringLiteral("text")).toString(), QStringLiteral("Success!"));
    // The times depend on the clock, so only their presence is checked.
    EXPECT_TRUE(lines[3].contains(QStringLiteral("used_s")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("total_s")));
}

// The `engine_` members are the input, empty where the engine reports nothing. The `answered_`
// members are the JSON values expected in the line, with null written out.
struct SingleCheckCase
{
    const char *name;
    OtaResult result;
    OtaReason reason;
    std::optional<int> engine_answered_id;
    std::optional<int> engine_answered_sum;
    QJsonValue answered_id;
    QJsonValue answered_sum;
};

std::ostream &operator<<(std::ostream &os, const SingleCheckCase &c)
{
    return os << c.name;
}

class SingleCheckEnd : public testing::TestWithParam<SingleCheckCase>
{
};

// The engine names only the value that differed; the line always carries
// both, null where the device's answer is unknown.
TEST_P(SingleCheckEnd, CarriesTheExpectedAndTheAnsweredIdAndSum)
{
    const SingleCheckCase &c = GetParam();
    // The facts hold what the check was looking for, id 5 and sum 0x5A. The event adds only what
    // the device answered differently.
    CliJson::StageFacts facts;
    facts.expected_id = 5;
    facts.image_sum = 0x5A;
    OtaStageEnd end;
    end.operation = OtaOperation::Upgrade;
    end.stage = OtaStage::SingleCheck;
    end.result = c.result;
    end.reason = c.reason;
    end.answered_id = c.engine_answered_id;
    end.answered_sum = c.engine_answered_sum;
    // Written out and parsed again to get from the nlohmann object to Qt's types, in which the
    // expected values are given.
    const QJsonObject line =
        QJsonDocument::fromJson(QByteArray::fromStdString(CliJson::stageFinished(end, facts, {}, {}, {}).dump()))
            .object();
    EXPECT_EQ(line.value(QStringLiteral("expected_id")), QJsonValue(5));
    EXPECT_EQ(line.value(QStringLiteral("image_sum")), QJsonValue(0x5A));
    // A missing key would read as Undefined, which does not equal Null, so the rows that expect
    // null also require the key to be there.
    EXPECT_EQ(line.value(QStringLiteral("answered_id")), c.answered_id);
    EXPECT_EQ(line.value(QStringLiteral("answered_sum")), c.answered_sum);
    EXPECT_EQ(line.value(QStringLiteral("reason")).toString(), QLatin1String(CliJson::reasonName(c.reason)));
}

// On success both answers are filled in from the expected values. With another id, 9, the sum is
// unknown and becomes null, whereas with another sum, 0x11, the id is taken as the expected 5.
// Without a reply both are null.
INSTANTIATE_TEST_SUITE_P(
    Cli, SingleCheckEnd,
    testing::Values(
        SingleCheckCase{"Verified", OtaResult::Success, OtaReason::None, {}, {}, QJsonValue(5), QJsonValue(0x5A)},
        SingleCheckCase{"AnotherDevice", OtaResult::Failure, OtaReason::Mismatch, 9, {}, QJsonValue(9),
                        QJsonValue(QJsonValue::Null)},
        SingleCheckCase{"AnotherSum", OtaResult::Failure, OtaReason::Mismatch, {}, 0x11, QJsonValue(5),
                        QJsonValue(0x11)},
        SingleCheckCase{"NoAnswer", OtaResult::Failure, OtaReason::NoReply, {}, {}, QJsonValue(QJsonValue::Null),
                        QJsonValue(QJsonValue::Null)}),
    CaseName());

// The speed is taken up at a report that already counts a packet; those bytes
// went before the first sample, so that report shows no speed at all (counted,
// they read as hundreds of thousands of KiB/s on a fast machine).
TEST(CliLogPrinterJson, TheFirstTransferReportCarriesNoSpeedAndTheNextOneDoes)
{
    LanguageControl language;
    language.load(language_string_dict());
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(out);
    CliEventQueue queue;
    CliLogPrinter printer(CliLogPrinter::Format::Json, false, language, queue, out.get(), out.get());
    printer.startView();

    // Two reports of the same transfer, 1024 bytes apart. Draining after each one has it handled
    // before the next is made, so the second can be measured against the first.
    for (const long long sent : {1024LL, 2048LL}) {
        OtaProgress progress;
        progress.stage = OtaStage::Transfer;
        progress.max_value = 8192;
        progress.value = static_cast<double>(sent);
        progress.bytes_sent = sent;
        progress.bytes_total = 8192;
        printer.setProgress(progress);
        queue.drain();
    }

    const QList<QJsonObject> lines = jsonLinesOf(out.get());
    ASSERT_EQ(lines.size(), 2);
    // The key is left out altogether, so a reader can tell "not yet known" from a speed of zero.
    EXPECT_FALSE(lines[0].contains(QStringLiteral("kib_s"))) << QJsonDocument(lines[0]).toJson().toStdString();
    // The exact speed depends on the time between the two reports, so the test only asks for more
    // than zero.
    EXPECT_GT(lines[1].value(QStringLiteral("kib_s")).toDouble(), 0.0) << QJsonDocument(lines[1]).toJson().toStdString();
}

} // namespace
