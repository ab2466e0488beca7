// Every upgrade attempt of the command line goes to the records: history
// lists and sums them up, a killed run shows as interrupted, and a line
// database that is down gets everything once it is back.
#include "cli_process.h"
#include "pty_dongle_runner.h"
#include "sqlite_record_store.h"

#ifdef VESTREL_TEST_PG
#include "pg_test_server.h"
#endif

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace {

// Runs the command line program as a separate process against a simulated dongle, then checks what
// it left in the upgrade records, either through its own history command or by opening the SQLite
// file. The fixture gives a test its own data folder and the child's environment points there, so
// the several runs of one test share one records file. Most tests upgrade first, let the process
// end, and only then list. The tests with a line database server are built only when
// VESTREL_TEST_PG is defined; they stop that shared server, collect records and start it again.
constexpr int RUN_DEADLINE_MS = 60000;
// Command byte the kill test delays and counts at the dongle's end, to know that the transfer is
// under way.
constexpr std::uint8_t CMD_TRAN = 0x13;

class CliRecords : public testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running. The dongle gets its configuration
    // before it starts, so the first scan already finds device 5. The image is 6000 equal bytes,
    // written out when the QFile goes out of scope; the upgrade test computes its expected size
    // and SHA-256 from the same bytes.
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        DongleConfig config;
        config.device_ids = {5};
        runner.peer().setConfig(config);
        ASSERT_TRUE(runner.start());
        QFile file(imagePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(6000, '\x5a'));
    }

    // This test's own data folder: the records never reach the user's.
    QProcessEnvironment environment() const
    {
        // Starts from the system environment, so the child still finds its libraries and locale,
        // and changes only the two variables that matter to the records.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        // A line database set in the developer's shell would otherwise reach the child. The checks
        // that no pending count is reported, and that sync is refused, depend on its absence.
        env.remove(QStringLiteral("VESTREL_RECORDS"));
        return env;
    }

    // Where the program puts its file below XDG_DATA_HOME. Tests that open the store themselves
    // rely on this being the same path the child uses, and two of them compare it with the file
    // named in the result.
    QString recordsFile() const { return data.filePath(QStringLiteral("vestrel-ota/records.sqlite")); }
    QString imagePath() const { return data.filePath(QStringLiteral("fw.bin")); }
    QString port() const { return QString::fromStdString(runner.slavePath()); }

    // The extra arguments go after the common ones. The port is read from the running dongle, so
    // SetUp has to have started it.
    QStringList upgradeArgs(const QStringList &extra = {}) const
    {
        return QStringList{"upgrade", "--port", port(), "--image", imagePath(), "--scan-timeout", "0.5", "--json"} +
               extra;
    }

    // Differs from runCli in passing the test's own environment; a test that called runCli here
    // would write to the user's records. On a failed start or a timeout it kills the child,
    // reports a failure and returns the default result, with exit code -1 and empty output.
    // ADD_FAILURE is used because the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    CliRun run(const QStringList &args) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(cliPath(), args);
        CliRun result;
        // While it waits, QProcess also collects the child's output, so a child that prints a lot
        // does not block on a full pipe.
        if (!process.waitForStarted(10000) || !process.waitForFinished(RUN_DEADLINE_MS)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "did not finish: " << args.join(QLatin1Char(' ')).toStdString();
            return result;
        }
        // A child ended by a signal has no exit code of its own, so it is given -1, which none of
        // the expected codes equals.
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // One JSON object per record, so the size of the list is the number of records. A failing
    // history command is reported here but does not stop the test; callers check the size before
    // they index.
    QList<QJsonObject> history(const QStringList &extra = {}) const
    {
        const CliRun listed = run(QStringList{"history", "--json"} + extra);
        EXPECT_EQ(listed.exit_code, 0) << listed.err.toStdString();
        return listed.jsonLines();
    }

    // Declared before the dongle and so destroyed after it: the folder is removed once the dongle
    // is gone.
    QTemporaryDir data;
    PtyDongleRunner runner;
};

TEST_F(CliRecords, UpgradeIsRecordedWithItsValuesAndEachDevicesOutcome)
{
    // The operator's name is not ASCII on purpose: it has to survive the way through the argument
    // list, the database and the JSON output unchanged.
    const CliRun upgrade = run(upgradeArgs({"--station", "line-7", "--operator", "李雷", "--power", "4"}));
    ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err.toStdString();
    const QJsonObject result = upgrade.result();
    const QJsonObject records = result.value(QStringLiteral("records")).toObject();
    // The upgrade's last line names the file and the record id. The id is compared with the listed
    // record below, which ties the two outputs to the same attempt.
    EXPECT_EQ(records.value(QStringLiteral("file")).toString(), recordsFile());
    EXPECT_FALSE(records.contains(QStringLiteral("error"))) << records.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_FALSE(records.contains(QStringLiteral("pending"))) << "no line database is set";

    const QList<QJsonObject> lines = history();
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject r = lines.front();
    EXPECT_EQ(r.value(QStringLiteral("id")).toString(), records.value(QStringLiteral("id")).toString());
    EXPECT_EQ(r.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    EXPECT_EQ(r.value(QStringLiteral("reason")).toString(), QStringLiteral("none"));
    EXPECT_EQ(r.value(QStringLiteral("station")).toString(), QStringLiteral("line-7"));
    EXPECT_EQ(r.value(QStringLiteral("operator")).toString(), QStringLiteral("李雷"));
    EXPECT_EQ(r.value(QStringLiteral("front_end")).toString(), QStringLiteral("cli"));
    EXPECT_EQ(r.value(QStringLiteral("port")).toString(), port());
    // The value given with --power, read back as a number from the nested rf object.
    EXPECT_EQ(r.value(QStringLiteral("rf")).toObject().value(QStringLiteral("power_dbm")).toInt(), 4);
    const QJsonObject image = r.value(QStringLiteral("image")).toObject();
    EXPECT_EQ(image.value(QStringLiteral("name")).toString(), QStringLiteral("fw.bin"));
    EXPECT_EQ(image.value(QStringLiteral("bytes")).toInt(), 6000);
    EXPECT_EQ(image.value(QStringLiteral("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray(6000, '\x5a'), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(r.value(QStringLiteral("tool_version")).toString(), result.value(QStringLiteral("tool_version")).toString());
    const QJsonArray devices = r.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("id")).toInt(), 5);
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("verified"));
    EXPECT_GT(r.value(QStringLiteral("duration_s")).toDouble(), 0.0);
}

// With no device answering, an attempt ends with no_device. One retry means 1 + 1 = 2 attempts, so
// two records with different ids are expected, not one record that was updated.
TEST_F(CliRecords, EveryFailedAttemptOfARetryingRunIsItsOwnRecord)
{
    // Changes a copy of the running dongle's configuration and sets it back, so the other values
    // stay as SetUp left them.
    DongleConfig config = runner.peer().config();
    config.device_ids = {};
    runner.peer().setConfig(config);
    const CliRun upgrade = run(upgradeArgs({"--retries", "1"}));
    EXPECT_EQ(upgrade.exit_code, 1);

    const QList<QJsonObject> lines = history();
    ASSERT_EQ(lines.size(), 2);
    for (const QJsonObject &r : lines) {
        EXPECT_EQ(r.value(QStringLiteral("result")).toString(), QStringLiteral("failure"));
        EXPECT_EQ(r.value(QStringLiteral("reason")).toString(), QStringLiteral("no_device"));
    }
    EXPECT_NE(lines[0].value(QStringLiteral("id")), lines[1].value(QStringLiteral("id")));
}

TEST_F(CliRecords, AnUpgradeKilledMidTransferShowsInterruptedAtTheNextStart)
{
    // Slows the answers to the transfer command, so that the kill arrives while packets are still
    // outstanding. Without it the small image could be through before the loop below notices.
    runner.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.03, {}});
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(cliPath(), upgradeArgs());
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // Three things end the loop: three transfer commands seen, the deadline, or the process ending
    // by itself. The 5 ms wait for the end doubles as the pause between polls and lets QProcess
    // notice an early exit. The assertion after the loop tells the first case from the other two.
    while (runner.peer().count(CMD_TRAN) < 3 && clock.elapsed() < RUN_DEADLINE_MS &&
           process.state() == QProcess::Running)
        process.waitForFinished(5);
    ASSERT_GE(runner.peer().count(CMD_TRAN), 3);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the program has no chance to complete its record. The wait
    // makes sure it is gone before history starts, and Qt reports a death by signal as CrashExit.
    ASSERT_TRUE(process.waitForFinished(RUN_DEADLINE_MS));
    ASSERT_EQ(process.exitStatus(), QProcess::CrashExit);

    // This is the next start. The record, its image name and its device must have been stored
    // before the kill, since the killed process could add nothing afterwards.
    const QList<QJsonObject> lines = history();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(lines[0].value(QStringLiteral("reason")).toString(), QStringLiteral("unfinished"));
    EXPECT_EQ(lines[0].value(QStringLiteral("image")).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("fw.bin"));
    const QJsonArray devices = lines[0].value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 1) << "the scan had found the device";
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));
}

// Builds a finished record without running an upgrade, so the history test can choose days,
// stations and outcomes freely. Only success and failure are told apart: a result other than
// Success gets the outcome failed and the reason NoReply. The texts go through QLatin1String, so
// they have to stay within Latin-1.
UpgradeRecord stored(const char *started, const char *station, const char *image, RecordResult result, int device)
{
    UpgradeRecord r;
    r.id = QUuid::createUuid();
    r.started_utc = QDateTime::fromString(QLatin1String(started), Qt::ISODate);
    // The text has no zone, so it is parsed as local time. This relabels it as UTC without moving
    // the clock: 08:00:00 stays 08:00:00 whatever zone the test machine is in.
    r.started_utc.setTimeSpec(Qt::UTC);
    r.station = QLatin1String(station);
    r.front_end = QStringLiteral("cli");
    r.port = QStringLiteral("COM3");
    r.image_name = QLatin1String(image);
    // Gives the image whose name starts with an equals sign another hash, 64 times b instead of 64
    // times a, so that selecting by SHA-256 can separate the two images.
    r.image_sha256 = QString(64, QLatin1Char(image[0] == '=' ? 'b' : 'a'));
    r.devices = {{device, result == RecordResult::Success ? QStringLiteral("verified") : QStringLiteral("failed"),
                  std::nullopt, std::nullopt}};
    r.result = result;
    r.reason = result == RecordResult::Success ? RecordReason::None : RecordReason::NoReply;
    // Kept in step with duration_ms: 30 seconds after the start is 30000 ms.
    r.ended_utc = r.started_utc.addSecs(30);
    r.duration_ms = 30000;
    return r;
}

TEST_F(CliRecords, HistorySelectsAndPrintsAsAsked)
{
    {
        // The store lives in its own block, so it is closed before the program opens the same
        // file. The return value 3 shows that none of the records was taken for one already
        // present.
        SqliteRecordStore store(recordsFile());
        ASSERT_TRUE(store.open()) << store.lastError().toStdString();
        ASSERT_EQ(store.insertIfAbsent({stored("2026-03-01T08:00:00", "line-1", "fw.bin", RecordResult::Success, 5),
                                        stored("2026-03-01T09:00:00", "line-1", "fw.bin", RecordResult::Failure, 6),
                                        stored("2026-03-02T08:00:00", "line-2", "=cmd|' /C calc'!A0.bin",
                                               RecordResult::Success, 7)}),
                  std::optional<int>(3));
    }
    struct Case
    {
        const char *name;
        QStringList args;
        int exit_code;
        // Empty lines are not counted. A CSV header is: one matching record gives 2. A refusal
        // expects 0, so its message must not appear on stdout.
        int lines;           // of stdout
        const char *contains; // in stdout, or in stderr for a refusal
    };
    // The three stored records are two of 1 March, at 08:00 and 09:00, and one of 2 March. An end
    // of 2026-03-01 keeps both of the first day, so 2 lines; a start of 08:30 drops only the
    // first, so 2 again. The summary groups by day and image: the two runs of fw.bin form one line
    // and the other image the second. In CSV a leading quote keeps a spreadsheet from evaluating
    // the image name as a formula.
    const std::vector<Case> cases{
        {"all, as text", {"history"}, 0, 3, "line-2"},
        {"a result, as JSON lines", {"history", "--json", "--result", "failure"}, 0, 1, "\"outcome\":\"failed\""},
        {"a device", {"history", "--device", "7"}, 0, 1, "7:verified"},
        {"a day given as the end includes it", {"history", "--to", "2026-03-01"}, 0, 2, "fw.bin"},
        {"from a time on", {"history", "--from", "2026-03-01T08:30:00"}, 0, 2, "line-2"},
        {"CSV with a header, a formula made harmless", {"history", "--csv", "--station", "line-2"}, 0, 2,
         ",'=cmd|' /C calc'!A0.bin,"},
        {"summary per day and image", {"history", "--summary", "--json"}, 0, 2, "\"units_per_hour\""},
        {"summary of one image", {"history", "--summary", "--csv", "--sha256", QString(64, QLatin1Char('a'))}, 0, 2,
         "2026-03-01"},
        {"a short SHA-256 is refused", {"history", "--sha256", "abc"}, 2, 0, "64 hexadecimal digits"},
        {"an unknown result is refused", {"history", "--result", "ok"}, 2, 0, "--result"},
        {"sync without a line database", {"history", "--sync"}, 2, 0, "VESTREL_RECORDS"},
    };
    // The checks are not fatal, so one failing row does not hide the rows after it; the case name
    // in the message says which one failed.
    for (const Case &c : cases) {
        const CliRun listed = run(c.args);
        EXPECT_EQ(listed.exit_code, c.exit_code) << c.name << ": " << listed.err.toStdString();
        EXPECT_EQ(listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), c.lines) << c.name << ":\n"
                                                                                          << listed.out.toStdString();
        const QString where = c.exit_code == 0 ? listed.out : listed.err;
        EXPECT_TRUE(where.contains(QString::fromUtf8(c.contains))) << c.name << ":\n" << where.toStdString();
    }
}

// `station` records every unit of every slot in the same file, under each
// slot's port, and its result says where and how many.
TEST_F(CliRecords, StationRecordsEveryUnitOfEverySlot)
{
    // The fixture's dongle answers as device 5 and this one as device 6, so a record stored under
    // the wrong port can be recognised.
    PtyDongleRunner second;
    DongleConfig config;
    config.device_ids = {6};
    second.peer().setConfig(config);
    ASSERT_TRUE(second.start());
    const QString second_port = QString::fromStdString(second.slavePath());
    const CliRun station = run({"station", "--image", imagePath(), "--json", "--scan-timeout", "0.2", "--station",
                                "line-9", "--operator", "Chen", "--slot", port(), "--slot", second_port});
    ASSERT_EQ(station.exit_code, 0) << station.out.toStdString() << station.err.toStdString();
    const QJsonObject records = station.result().value(QStringLiteral("records")).toObject();
    EXPECT_EQ(records.value(QStringLiteral("file")).toString(), recordsFile());
    EXPECT_EQ(records.value(QStringLiteral("attempts")).toInt(), 2);
    EXPECT_FALSE(records.contains(QStringLiteral("pending"))) << "no line database is set";

    SqliteRecordStore store(recordsFile());
    ASSERT_TRUE(store.open()) << store.lastError().toStdString();
    // An empty filter selects everything in the file, so a size of 2 also rules out extra records.
    const auto found = store.find({});
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 2u);
    std::map<QString, int> device_of_port;
    for (const UpgradeRecord &r : *found) {
        EXPECT_EQ(r.front_end, QStringLiteral("station"));
        EXPECT_EQ(r.station, QStringLiteral("line-9"));
        EXPECT_EQ(r.operator_name, QStringLiteral("Chen"));
        EXPECT_EQ(r.result, RecordResult::Success);
        ASSERT_EQ(r.devices.size(), 1u);
        device_of_port[r.port] = r.devices.front().device_id;
    }
    // Comparing through a map leaves the order open, as two slots may finish either way round. Two
    // records under the same port would leave one entry and fail.
    EXPECT_EQ(device_of_port, (std::map<QString, int>{{port(), 5}, {second_port, 6}}));
}

#ifdef VESTREL_TEST_PG

TEST_F(CliRecords, UpgradesWhileTheLineDatabaseIsDownReachItOnceWhenItIsBack)
{
    QString why;
    // A null pointer means there is no server to test with; the reason goes into the skip message.
    PgTestServer *server = PgTestServer::shared(&why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    // The server is shared, so an earlier test may have left it stopped. It is brought up and
    // emptied first, and only then stopped for the upgrades.
    ASSERT_TRUE(server->running() || server->start());
    ASSERT_TRUE(server->reset());
    ASSERT_TRUE(server->stop());
    const QString line = server->lineAddress();

    QStringList ids;
    for (int i = 1; i <= 3; ++i) {
        const CliRun upgrade = run(upgradeArgs({"--records", line}));
        ASSERT_EQ(upgrade.exit_code, 0) << "the line being down never fails an upgrade: " << upgrade.err.toStdString();
        const QJsonObject records = upgrade.result().value(QStringLiteral("records")).toObject();
        // The backlog lives in the records file and outlasts the process: after the first run 1
        // record waits, then 2, then 3. The upgrade still succeeds, and the line's trouble shows
        // only in line_error.
        EXPECT_EQ(records.value(QStringLiteral("pending")).toInt(), i);
        EXPECT_FALSE(records.value(QStringLiteral("line_error")).toString().isEmpty());
        EXPECT_FALSE(upgrade.out.contains(QStringLiteral("password"))) << upgrade.out.toStdString();
        ids << records.value(QStringLiteral("id")).toString();
    }

    ASSERT_TRUE(server->start());
    // The first sync sends the 3 waiting records and leaves 0. The second finds nothing to send,
    // which shows that sent records are remembered as sent.
    const CliRun sync = run({"history", "--sync", "--json", "--records", line});
    EXPECT_EQ(sync.exit_code, 0) << sync.out.toStdString() << sync.err.toStdString();
    EXPECT_EQ(sync.result().value(QStringLiteral("sent")).toInt(), 3);
    EXPECT_EQ(sync.result().value(QStringLiteral("pending")).toInt(), 0);
    const CliRun again = run({"history", "--sync", "--json", "--records", line});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.result().value(QStringLiteral("sent")).toInt(), 0);

    QStringList arrived;
    for (const QJsonObject &r : history({"--records", line}))
        arrived << r.value(QStringLiteral("id")).toString();
    // Compared as lists: a record missing, doubled or out of the order of the upgrades fails.
    EXPECT_EQ(arrived, ids);
}

// A station's result says how many records wait while the line is down.
TEST_F(CliRecords, StationSaysHowManyRecordsWaitForTheLine)
{
    QString why;
    PgTestServer *server = PgTestServer::shared(&why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(server->running() || server->start());
    ASSERT_TRUE(server->reset());
    ASSERT_TRUE(server->stop());
    const CliRun station = run({"station", "--image", imagePath(), "--json", "--scan-timeout", "0.2", "--slot", port(),
                                "--records", server->lineAddress()});
    ASSERT_EQ(station.exit_code, 0) << "the line being down never fails a unit: " << station.err.toStdString();
    const QJsonObject records = station.result().value(QStringLiteral("records")).toObject();
    EXPECT_EQ(records.value(QStringLiteral("attempts")).toInt(), 1);
    EXPECT_EQ(records.value(QStringLiteral("pending")).toInt(), 1);
    EXPECT_FALSE(records.value(QStringLiteral("line_error")).toString().isEmpty());
    // Leaves the shared server running, as the tests after this one may use it.
    ASSERT_TRUE(server->start());
}

#endif

} // namespace
