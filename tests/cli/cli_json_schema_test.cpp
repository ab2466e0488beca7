/*
 * Runs the vestrel-ota-cli process against simulated dongles on pseudo-terminals and holds the
 * JSON lines it prints to the stream schema. For a single upgrade, a table of fault cases is
 * crossed with two languages; parsedLines() turns the captured output into objects, and the test
 * then checks the schema, the pairing of stage lines and the final outcome. A station run with
 * three dongles is sorted by slot before the same pairing check. The schema itself is tested too:
 * the documented examples must pass it, and hand-written bad lines must be rejected.
 */
#include "cli_process.h"
#include "cli_stream_schema.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "pty_dongle_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Command bytes that the fault rules below are keyed on: a rule acts on the dongle's handling of
// the command it names.
constexpr std::uint8_t CMD_TRAN = 0x13;
constexpr std::uint8_t CMD_VERIFY = 0x16;

// Parsing runs with exceptions off, so a line that is not JSON comes back as a discarded value. It
// is recorded as a test failure and left out, which lets callers index the objects they get
// without checking them again. Blank lines are skipped.
std::vector<nlohmann::json> parsedLines(const QString &out)
{
    std::vector<nlohmann::json> lines;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        nlohmann::json parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line.toStdString();
        if (!parsed.is_discarded())
            lines.push_back(parsed);
    }
    return lines;
}

// Keeps the order of the input, which is what allows the i-th "stage" to be compared with the i-th
// "stage_end". A line without a type counts as having an empty one and so matches no real type.
// The lines must be JSON objects, since value() throws on anything else.
std::vector<nlohmann::json> linesOfType(const std::vector<nlohmann::json> &lines, const std::string &type)
{
    std::vector<nlohmann::json> found;
    for (const nlohmann::json &line : lines) {
        if (line.value("type", std::string()) == type)
            found.push_back(line);
    }
    return found;
}

// One row of the run table: what is done to the dongle and the process, then what the run must end
// with. The expected names are compared with the JSON in both languages, so they must be the
// schema's names and not translated words.
struct RunCase
{
    const char *name;
    // Installed on the simulated dongle before the process starts; empty for a dongle that answers
    // normally.
    std::vector<FaultRule> rules;
    std::vector<int> dropped; // packets the dongle misses on their first sending
    QStringList extra;        // options beside port, image, scan time-out, language
    bool interrupt;           // Ctrl+C once the transfer is under way
    // The process's own exit code. A crash is reported as -1 by run() and so matches no row.
    int exit_code;
    // The last stage_end of the run.
    const char *last_stage;
    const char *last_result;
    const char *last_reason;
    // Looked up in the language table under the mode of the run, so one key serves both the
    // English and the Chinese text.
    const char *result_key; // language key of its text
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const RunCase &c)
{
    return os << c.name;
}

// The two members must name the same language: `option` goes to the process as --language, while
// `mode` selects the column the test itself reads the expected text from.
struct Language
{
    const char *option;
    int mode; // of the language table
};

// Each combination of case and language gets a fresh fixture, so fault rules and dropped packets
// do not carry over from one run to the next.
class CliJsonSchema : public testing::TestWithParam<std::tuple<RunCase, Language>>
{
protected:
    // A failed ASSERT here keeps the test body from running, so the body can rely on a loaded
    // schema, a started dongle and a usable directory. The device id is configured before the
    // runner starts.
    void SetUp() override
    {
        ASSERT_TRUE(streamSchema().isLoaded()) << VESTREL_CLI_JSON_SCHEMA_PATH;
        DongleConfig config;
        config.device_ids = {5};
        runner.peer().setConfig(config);
        ASSERT_TRUE(runner.start());
        ASSERT_TRUE(dir.isValid());
    }

    // Fills the image with a pattern that is easy to reproduce: byte 0 is 7, byte 1 is 20, and
    // byte 19 is 254 % 251 = 3. As 13 and 251 share no factor, the pattern repeats only after 251
    // bytes. The QFile is closed by its destructor on return, so the content is written out before
    // the caller starts the process.
    QString writeImage(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 13 + 7) % 251);
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The CLI as a process; with `interrupt`, SIGINT once the first transfer
    // progress line is out.
    CliRun run(const QStringList &args, bool interrupt)
    {
        CliRun result;
        QProcess process;
        process.start(cliPath(), args, QIODevice::ReadWrite | QIODevice::Text);
        // The failure is already recorded when the default result is returned, so the caller's
        // later checks only add to it.
        if (!process.waitForStarted(10000)) {
            ADD_FAILURE() << "vestrel-ota-cli did not start";
            return result;
        }
        QByteArray out;
        // Starts as true when no interrupt is wanted. That keeps the signal from being sent, and
        // lets the check after the loop pass for such runs.
        bool interrupted = !interrupt;
        QElapsedTimer clock;
        clock.start();
        // Polls in steps of at most 100 ms, so the marker is noticed soon after it is printed, and
        // gives up after 60 s.
        while (process.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            // Searches all output so far and not just the newest chunk, because a read may end in
            // the middle of a line. The match is on exact bytes: it needs compact JSON with
            // "stage" directly after "type", so a change in key order would leave the signal
            // unsent.
            if (!interrupted && out.contains("\"type\":\"progress\",\"stage\":\"start_up\"")) {
                ::kill(static_cast<pid_t>(process.processId()), SIGINT);
                // Ensures that a single SIGINT is sent, although the marker stays in `out` on
                // later rounds.
                interrupted = true;
            }
        }
        // Reached with a live process only when the 60 s are used up. It gets 30 s more and is
        // then killed, so that a hanging process cannot block the suite.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "vestrel-ota-cli did not finish";
            return result;
        }
        EXPECT_TRUE(interrupted) << "the transfer never began: " << out.toStdString();
        // Picks up what arrived between the last read in the loop and the end of the process; the
        // final result line may be in it.
        out += process.readAllStandardOutput();
        // After a crash exitCode() has no meaning, so -1 stands in for it.
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(out);
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    PtyDongleRunner runner;
    QTemporaryDir dir;
};

// Every line of a whole run, in both languages, holds against the schema;
// the stage lines pair up, and the run's end is told by names, not words.
TEST_P(CliJsonSchema, EveryLineOfTheRunHoldsAgainstTheSchema)
{
    const RunCase &c = std::get<0>(GetParam());
    const Language &language = std::get<1>(GetParam());
    // Rules and dropped packets have to be in place before run(), as the process starts talking to
    // the dongle at once.
    for (const FaultRule &rule : c.rules)
        runner.peer().addRule(rule);
    for (int packet : c.dropped)
        runner.peer().dropPacket(packet);
    // The interrupted case uses 16 KiB instead of 5000 bytes. Together with its delay rule this
    // stretches the transfer, so there is still something to stop when the signal arrives. The
    // case's own options come last.
    const QStringList args = QStringList{"upgrade", "--port", QString::fromStdString(runner.slavePath()), "--image",
                                         writeImage(c.interrupt ? 16 * 1024 : 5000), "--scan-timeout", "0.5",
                                         "--language", QLatin1String(language.option), "--json"}
                             + c.extra;
    const CliRun cli = run(args, c.interrupt);
    EXPECT_EQ(cli.exit_code, c.exit_code) << cli.out.toStdString() << cli.err.toStdString();

    const std::vector<nlohmann::json> lines = parsedLines(cli.out);
    // Fatal, because back() is called on the list below.
    ASSERT_FALSE(lines.empty()) << cli.err.toStdString();
    for (const nlohmann::json &line : lines)
        EXPECT_EQ(streamSchema().errorsOf(line), "") << line.dump();
    EXPECT_EQ(lines.back().value("type", std::string()), "result");

    const std::vector<nlohmann::json> starts = linesOfType(lines, "stage");
    const std::vector<nlohmann::json> ends = linesOfType(lines, "stage_end");
    // Fatal, because the loop below indexes `ends` with the positions of `starts`. Equal counts
    // also mean that a stopped or failed run still closes the stage it was in.
    ASSERT_EQ(starts.size(), ends.size()) << cli.out.toStdString();
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(ends[i]["stage"], starts[i]["stage"]) << "stage " << i;
    ASSERT_FALSE(ends.empty());

    // An independent copy of the language table, set to the mode that belongs to the --language
    // option. The last stage's text must equal its entry, while `stage`, `result` and `reason`
    // stay the same in either language.
    LanguageControl table;
    table.load(language_string_dict());
    table.setMode(language.mode);
    const nlohmann::json &last = ends.back();
    EXPECT_EQ(last["stage"], c.last_stage);
    EXPECT_EQ(last["result"], c.last_result);
    EXPECT_EQ(last["reason"], c.last_reason);
    EXPECT_EQ(QString::fromStdString(last["text"].get<std::string>()), table.getStr(QLatin1String(c.result_key)));
    // The closing result line has to repeat the outcome of the last stage, so a reader may look at
    // either.
    EXPECT_EQ(lines.back()["result"], c.last_result);
}

// Four cases times two languages give eight tests. The rows cover three exit codes: 0 for success,
// also after a retry, 1 for a failed check and 3 for a run stopped by SIGINT.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliJsonSchema,
    testing::Combine(
        testing::Values(
            // Two packets missed: a resend pass, then every packet confirmed.
            RunCase{"Success", {}, {3, 7}, {}, false, 0, "update_over", "success", "none", "success"},
            RunCase{"VerifyAnswersAnotherSum",
                    {{CMD_VERIFY, 0, FaultKind::WrongImageSum, 0, {}}},
                    {},
                    {},
                    false,
                    1,
                    "single_ck",
                    "fail",
                    "mismatch",
                    "fail"},
            // A failed attempt, then a retry that succeeds: attempt and device lines too.
            RunCase{"FailsOnceThenSucceeds",
                    {{CMD_VERIFY, 1, FaultKind::WrongDeviceId, 0, {9}}},
                    {},
                    {"--retries", "1"},
                    false,
                    0,
                    "update_over",
                    "success",
                    "none",
                    "success"},
            RunCase{"StoppedInTheTransfer",
                    {{CMD_TRAN, 0, FaultKind::Delay, 0.03, {}}},
                    {},
                    {},
                    true,
                    3,
                    "start_up",
                    "stop",
                    "stopped",
                    "stop"}),
        testing::Values(Language{"en", 1}, Language{"zh", 0})),
    [](const testing::TestParamInfo<std::tuple<RunCase, Language>> &info) {
        // Joins both names, such as "Success_en" or "StoppedInTheTransfer_zh". GoogleTest needs
        // them unique and made of letters, digits and underscores.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).option;
    });

// A station of three dongles (one resends, one fails for good, one
// vanishes mid-transfer): every line holds, every slot's stages pair up,
// and the last line sums the station up.
TEST(CliJsonSchemaStation, EveryLineOfTheStationHoldsAgainstTheSchema)
{
    ASSERT_TRUE(streamSchema().isLoaded()) << VESTREL_CLI_JSON_SCHEMA_PATH;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(6000, '\x3C'));
    // Closed by hand because `file` lives until the end of the test; otherwise buffered bytes
    // might not be on disk when the process reads the image.
    file.close();
    // Held by pointer so that a runner keeps its address while the vector grows.
    std::vector<std::unique_ptr<PtyDongleRunner>> dongles;
    for (int i = 0; i < 3; ++i) {
        dongles.push_back(std::make_unique<PtyDongleRunner>());
        ASSERT_TRUE(dongles.back()->start());
    }
    // Slot 0 misses packet 2 and recovers by resending. Slot 1 misses packet 4 repeatedly, so it
    // ends with missing_packets. Slot 2 hangs up during the transfer.
    dongles[0]->peer().dropPacket(2);
    dongles[1]->peer().dropPacket(4, 4);
    dongles[2]->peer().addRule({CMD_TRAN, 5, FaultKind::HangUp, 0, {}});
    QStringList args{"station", "--image", image, "--json", "--scan-timeout", "0.2", "--pause-ms", "1"};
    // The order of the --slot options sets the slot numbers, so dongles[1] is slot 1 in the lines
    // and in the summary.
    for (const auto &d : dongles)
        args << "--slot" << QString::fromStdString(d->slavePath());
    const CliRun cli = runCli(args);
    // One slot passes and two do not, and the station as a whole reports 1.
    EXPECT_EQ(cli.exit_code, 1) << cli.err.toStdString();

    const std::vector<nlohmann::json> lines = parsedLines(cli.out);
    ASSERT_FALSE(lines.empty()) << cli.err.toStdString();
    std::set<std::string> types;
    for (const nlohmann::json &line : lines) {
        EXPECT_EQ(streamSchema().errorsOf(line), "") << line.dump();
        types.insert(line.value("type", std::string()));
    }
    // A set holds a type at most once, so the count is 1 when the type was seen, however many such
    // lines there were.
    for (const char *type : {"slot_state", "stage", "stage_end", "resend", "progress", "unit", "station_result"})
        EXPECT_EQ(types.count(type), 1u) << type;
    // Lines of different slots may be interleaved, so they are separated by slot before stages are
    // paired by position. A line without a slot reads as -1 and is skipped.
    for (int slot = 0; slot < 3; ++slot) {
        std::vector<nlohmann::json> starts;
        std::vector<nlohmann::json> ends;
        for (const nlohmann::json &line : lines) {
            if (line.value("slot", -1) != slot)
                continue;
            if (line["type"] == "stage")
                starts.push_back(line);
            else if (line["type"] == "stage_end")
                ends.push_back(line);
        }
        ASSERT_FALSE(starts.empty()) << "slot " << slot;
        // A vanished dongle ends its slot inside a stage.
        EXPECT_LE(starts.size() - ends.size(), slot == 2 ? 1u : 0u) << "slot " << slot;
        // Runs over the ends, since slot 2 may have one start without an end.
        for (std::size_t i = 0; i < ends.size(); ++i)
            EXPECT_EQ(ends[i]["stage"], starts[i]["stage"]) << "slot " << slot << " stage " << i;
    }
    const nlohmann::json &last = lines.back();
    // Fatal, because the fields read below belong to the station summary and not to other types of
    // line.
    ASSERT_EQ(last.value("type", std::string()), "station_result");
    EXPECT_EQ(last["passed"], 1);
    EXPECT_EQ(last["exit_code"], 1);
    EXPECT_EQ(last["slots"][1]["outcomes"][0]["reason"], "missing_packets");
    EXPECT_EQ(last["slots"][1]["outcomes"][0]["result"], "fail");
    EXPECT_TRUE(last["slots"][2]["lost"].get<bool>()) << last.dump();
}

// docs/cli-json.md shows one example of every type of line, and each holds.
TEST(CliJsonSchemaDocs, EveryTypeHasAnExampleAndEveryExampleHolds)
{
    ASSERT_TRUE(streamSchema().isLoaded());
    QFile doc(QStringLiteral(VESTREL_CLI_JSON_DOC_PATH));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly | QIODevice::Text)) << VESTREL_CLI_JSON_DOC_PATH;
    std::set<std::string> shown;
    bool in_json = false;
    while (!doc.atEnd()) {
        const QString line = QString::fromUtf8(doc.readLine()).trimmed();
        if (line.startsWith(QLatin1String("```"))) {
            // Any line beginning with a fence sets the state anew: "```json" turns it on, while a
            // closing fence or one for another language turns it off.
            in_json = line == QLatin1String("```json");
            continue;
        }
        if (!in_json)
            continue;
        // Inside a block each line is parsed by itself, so an example must stand on one line; a
        // blank or wrapped line fails here.
        const nlohmann::json example = nlohmann::json::parse(line.toStdString(), nullptr, false);
        ASSERT_FALSE(example.is_discarded()) << line.toStdString();
        EXPECT_EQ(streamSchema().errorsOf(example), "") << line.toStdString();
        shown.insert(example.value("type", std::string()));
    }
    // Equality works both ways: a type of the schema without an example fails, and so does an
    // example of a type the schema does not list.
    EXPECT_EQ(shown, streamSchema().types());
}

// A line that breaks the contract is rejected: the schema test above can fail.
struct BrokenLine
{
    const char *name;
    const char *line;
};

std::ostream &operator<<(std::ostream &os, const BrokenLine &c)
{
    return os << c.name;
}

class CliJsonSchemaRejects : public testing::TestWithParam<BrokenLine>
{
};

// Adjacent raw literals are joined into a single line of JSON. It has the form that several of the
// broken lines below depart from.
constexpr const char *GOOD_STAGE_END =
    R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"stage_end","stage":"up_verify","operation":"upgrade",)"
    R"("result":"fail","reason":"missing_packets","text":"Fail!","used_s":3.01,"total_s":4.2,"passes":3,"missing":[4]})";

// The counterpart to the rejections: a schema that refused everything would pass those tests but
// fail this one.
TEST(CliJsonSchemaAccepts, AWellFormedStageEnd)
{
    ASSERT_TRUE(streamSchema().isLoaded());
    EXPECT_EQ(streamSchema().errorsOf(nlohmann::json::parse(GOOD_STAGE_END)), "");
}

TEST_P(CliJsonSchemaRejects, TheBrokenLine)
{
    ASSERT_TRUE(streamSchema().isLoaded());
    const nlohmann::json line = nlohmann::json::parse(GetParam().line, nullptr, false);
    // The line must be well-formed JSON, so that the rejection comes from the schema and not from
    // the parser.
    ASSERT_FALSE(line.is_discarded()) << GetParam().line;
    EXPECT_NE(streamSchema().errorsOf(line), "") << GetParam().line;
}

// The rows break different kinds of rule: a required field is absent, a value is outside the
// allowed names, a field is not documented, or two fields contradict each other. For the last
// kind, SuccessWithAReason pairs "success" with "no_reply", and the final row pairs status
// "failure" with result "success".
INSTANTIATE_TEST_SUITE_P(
    Cli, CliJsonSchemaRejects,
    testing::Values(
        BrokenLine{"StageEndWithoutResult",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"stage_end","stage":"up_verify",)"
                   R"("operation":"upgrade","reason":"missing_packets","text":"Fail!","passes":3,"missing":[4]})"},
        BrokenLine{"ResultInWords",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"stage_end","stage":"up_verify",)"
                   R"("operation":"upgrade","result":"Fail!","reason":"missing_packets","text":"Fail!","passes":3,)"
                   R"("missing":[4]})"},
        BrokenLine{"TranslatedStageName",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"stage_end","stage":"升级校验",)"
                   R"("operation":"upgrade","result":"fail","reason":"missing_packets","text":"失败！","passes":3,)"
                   R"("missing":[4]})"},
        BrokenLine{"SuccessWithAReason",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"stage_end","stage":"update_over",)"
                   R"("operation":"upgrade","result":"success","reason":"no_reply","text":"Success!"})"},
        BrokenLine{"VerifyEndWithoutTheAnswer",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"stage_end","stage":"single_ck",)"
                   R"("operation":"upgrade","result":"fail","reason":"mismatch","text":"Fail!","expected_id":5,)"
                   R"("image_sum":90})"},
        BrokenLine{"NoSchemaVersion",
                   R"({"time":"2026-03-01T08:00:00.000Z","type":"log","stage":"start_up","text":"Resend: 1"})"},
        BrokenLine{"AnotherSchemaVersion",
                   R"({"schema":2,"time":"2026-03-01T08:00:00.000Z","type":"log","stage":"start_up","text":"x"})"},
        BrokenLine{"UnknownType", R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"hello"})"},
        BrokenLine{"UndocumentedField",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"device","attempt":1,"id":5,"order":1,)"
                   R"("成功":true})"},
        BrokenLine{"ResultStatusAndResultDisagree",
                   R"({"schema":1,"time":"2026-03-01T08:00:00.000Z","type":"result","command":"scan",)"
                   R"("status":"failure","result":"success","reason":"none","exit_code":1,"devices":[],)"
                   R"("device_outcomes":[],"resend_passes":[],"attempts":1,"port":"/dev/pts/3",)"
                   R"("tool_version":"V0.0.008","duration_s":0.5,"text":"failed"})"}),
    [](const testing::TestParamInfo<BrokenLine> &info) { return std::string(info.param.name); });

} // namespace
