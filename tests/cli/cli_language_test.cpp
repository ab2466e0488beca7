/*
 * Checks that the words of the language table influence neither the exit code nor the
 * machine-readable output. Each case runs the command twice in this process against a fresh
 * simulated dongle, once with the real table and once with a table whose entries all read the
 * same. runWith() drives the control in an event loop and reads its JSON back from a temporary
 * file; scriptView() then strips what may differ between runs, and the two views must be equal.
 */
#include "cli_case_name.h"
#include "cli_event_queue.h"
#include "cli_log_printer.h"
#include "cli_options.h"
#include "cli_run_values.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_cli_control.h"
#include "pty_dongle_runner.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

namespace {

// One run of the command line's control in this process, with the language
// table given, against the simulated dongle on a pseudo-terminal.
struct InProcessRun
{
    // Stays -1 if the temporary files cannot be made or the run never finishes, which no case
    // expects.
    int exit_code = -1;
    QList<QJsonObject> lines;
};

InProcessRun runWith(const LanguageControl &language, CliCommand command, const CliRunValues &values)
{
    InProcessRun run;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::tmpfile(), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> err(std::tmpfile(), &std::fclose);
    if (!out || !err)
        return run;
    {
        // The queue and the printer are declared before the control that refers to them, so they
        // are destroyed after it. The block ends before the output is read.
        CliEventQueue queue;
        CliLogPrinter printer(CliLogPrinter::Format::Json, false, language, queue, out.get(), err.get());
        OtaCliControl control(command, values, language, printer, queue);
        QEventLoop loop;
        QObject::connect(&control, &OtaCliControl::finished, &loop, [&](int code) {
            run.exit_code = code;
            loop.quit();
        });
        // Started from within the loop, so a run that finishes at once still finds a running loop
        // to quit.
        QTimer::singleShot(0, &control, &OtaCliControl::start);
        // Ends a run that hangs after 60 s, leaving exit_code at -1.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::rewind(out.get());
    char buffer[8192];
    // fgets() stops at a line break or after 8191 bytes, so a JSON line has to be shorter than
    // that to be parsed whole.
    while (std::fgets(buffer, sizeof buffer, out.get()))
        run.lines.append(QJsonDocument::fromJson(QByteArray(buffer)).object());
    return run;
}

// What a script reads from a run: the kind and stage of every line but the
// progress reports (their count follows the clock), and the result without
// its texts for people.
QStringList scriptView(const InProcessRun &run)
{
    // The exit code is the first entry, so comparing two views compares the codes too.
    QStringList view{QString::number(run.exit_code)};
    // Taken by value, as fields are removed from the copy while the run keeps its lines intact.
    for (QJsonObject line : run.lines) {
        const QString type = line.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("progress"))
            continue;
        // Texts for people, times and the pseudo-terminal's name differ from run to run.
        for (const char *text : {"text", "message", "stage_title", "used_s", "total_s", "time", "duration_s", "port"})
            line.remove(QLatin1String(text));
        // QJsonObject keeps its keys sorted, so equal objects give equal text whatever order they
        // were printed in.
        view.append(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    }
    return view;
}

// Every text of the table the same word: no title, result or outcome can be
// told apart by its words.
nlohmann::ordered_json sameWordTable()
{
    // Starts from the real table so that the keys stay complete; only the words are replaced.
    nlohmann::ordered_json table = language_string_dict();
    for (auto &item : table.items())
        item.value() = {"词", "Word"};
    return table;
}

struct LanguageCase
{
    const char *name;
    CliCommand command;
    SimBytes ids;
    std::vector<FaultRule> rules;
    int exit_code;
    const char *stage; // of the result; empty for none
};

std::ostream &operator<<(std::ostream &os, const LanguageCase &c)
{
    return os << c.name;
}

class CliLanguage : public testing::TestWithParam<LanguageCase>
{
protected:
    // Builds a new dongle on every call, so that rules used up by the first run act again in the
    // second.
    InProcessRun run(const nlohmann::ordered_json &table)
    {
        const LanguageCase &c = GetParam();
        PtyDongleRunner runner;
        DongleConfig config;
        config.device_ids = c.ids;
        runner.peer().setConfig(config);
        for (const FaultRule &rule : c.rules)
            runner.peer().addRule(rule);
        EXPECT_TRUE(runner.start());

        QByteArray image(5000, '\0');
        // The cast keeps the low eight bits: byte 19 is 254, and byte 20 is 267 - 256 = 11.
        for (int i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 13 + 7);
        QFile file(dir.filePath(QStringLiteral("fw.bin")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();

        // Filled in directly, so no command-line parsing takes part. The 0.3 scan time-out keeps
        // the case in which no device answers short.
        CliRunValues values;
        values.port = QString::fromStdString(runner.slavePath());
        values.baud = 115200;
        values.rf_power = 0;
        values.rf_freq = 2510;
        values.rf_addr = {0x71, 0x76, 0x41, 0x29};
        values.scan_mode = 0;
        values.scan_timeout = 0.3;
        values.image = file.fileName();
        values.sector = 4096;
        values.tran_size = 250;
        values.pack_wait = 32;
        values.once_wait_ms = 0;
        values.language = 1;

        LanguageControl language;
        EXPECT_TRUE(language.load(table));
        // Mode 1 selects the second word of an entry, "Word" in the changed table.
        language.setMode(1);
        return runWith(language, c.command, values);
    }

    QTemporaryDir dir;
};

TEST_P(CliLanguage, ChangedWordsLeaveTheExitCodeAndTheJsonAlone)
{
    const LanguageCase &c = GetParam();
    const InProcessRun english = run(language_string_dict());
    const InProcessRun changed = run(sameWordTable());

    EXPECT_EQ(english.exit_code, c.exit_code);
    // Fatal, because back() needs at least one line.
    ASSERT_FALSE(english.lines.isEmpty());
    const QJsonObject result = english.lines.back();
    // A line without a "stage" gives an empty string, which is what the successful case expects.
    EXPECT_EQ(result.value(QStringLiteral("stage")).toString(), QLatin1String(c.stage));
    EXPECT_EQ(scriptView(changed), scriptView(english));
}

// The rows reach several ways of ending: success, a failed check, no device, a lost port with exit
// code 4, and a configuration that gets no answer.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliLanguage,
    testing::Values(
        LanguageCase{"UpgradeSucceeds", CliCommand::Upgrade, {5}, {}, 0, ""},
        LanguageCase{"VerifyFails", CliCommand::Upgrade, {5}, {{0x16, 0, FaultKind::WrongImageSum, 0, {}}}, 1,
                     "single_ck"},
        LanguageCase{"NoDeviceAnswers", CliCommand::Upgrade, {}, {}, 1, "open_scan"},
        LanguageCase{"HangUpInTheTransfer", CliCommand::Upgrade, {5}, {{0x13, 5, FaultKind::HangUp, 0, {}}}, 4,
                     "start_up"},
        LanguageCase{"SilentDongleFailsTheConfiguration", CliCommand::Config, {5},
                     {{0x10, 0, FaultKind::Withhold, 0, {}}}, 1, "set_cfg"}),
    CaseName());

} // namespace
