// The local file's recorder, the line database's connection values, and
// store and forward between the two.
#include "attempt_recorder.h"
#include "record_fixtures.h"
#include "record_keeper.h"
#include "record_sender.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int SEND_DEADLINE_MS = 60000;

TEST(PgConnectionOptionsTest, ValuesAreCheckedAndPassedOneByOne)
{
    struct Case
    {
        const char *name;
        const char *address;
        const char *error;   // part of the refusal; nullptr when accepted
        const char *keyword; // then this keyword must carry `value`
        const char *value;
    };
    const std::vector<Case> cases{
        {"password in the address", "postgresql://line:secret@db.example/records?sslrootcert=/ca.crt",
         "password", nullptr, nullptr},
        {"password as a keyword", "host=db.example password=secret sslrootcert=/ca.crt", "password file", nullptr,
         nullptr},
        {"verifying without a root certificate", "postgresql://line@db.example/records", "sslrootcert", nullptr,
         nullptr},
        {"not a connection string", "host='unterminated", "cannot be read", nullptr, nullptr},
        {"TLS with verification by default", "postgresql://line@db.example/records?sslrootcert=/ca.crt", nullptr,
         "sslmode", "verify-full"},
        {"a Windows path stays as written", "host=db.example sslrootcert='C:\\\\Line DB\\\\ca.crt'", nullptr,
         "sslrootcert", "C:\\Line DB\\ca.crt"},
        {"a quote inside a value stays a quote",
         "postgresql://line@db.example/rec%27ords?sslrootcert=%2Fca.crt", nullptr, "dbname", "rec'ords"},
        {"a service file may name everything", "service=line", nullptr, "service", "line"},
        {"a bounded connect", "host=db.example sslrootcert=/ca.crt", nullptr, "connect_timeout", "10"},
    };
    for (const Case &c : cases) {
        const auto parsed = PgConnectionOptions::parse(QString::fromUtf8(c.address));
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.name;
            EXPECT_TRUE(std::get<QString>(parsed).contains(QLatin1String(c.error))) << c.name;
            EXPECT_FALSE(std::get<QString>(parsed).contains(QStringLiteral("secret"))) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PgConnectionOptions>(parsed)) << c.name << ": "
                                                                          << std::get<QString>(parsed).toStdString();
        const auto &options = std::get<PgConnectionOptions>(parsed);
        EXPECT_EQ(options.value(c.keyword), QString::fromUtf8(c.value)) << c.name;
    }
}

// The settings dialog's fields go to libpq one by one, with the address's checks.
TEST(PgConnectionOptionsTest, FieldValuesAreCheckedAndKeptAsTyped)
{
    using Values = std::vector<std::pair<QByteArray, QByteArray>>;
    struct Case
    {
        const char *name;
        Values values;
        const char *error;   // part of the refusal; nullptr when accepted
        const char *keyword; // then this keyword must carry `value`
        const char *value;
    };
    const std::vector<Case> cases{
        {"a password field", {{"host", "db"}, {"password", "secret"}, {"sslrootcert", "/ca.crt"}}, "password",
         nullptr, nullptr},
        {"verifying without a root certificate", {{"host", "db"}, {"sslmode", "verify-full"}}, "sslrootcert",
         nullptr, nullptr},
        {"a Windows path with spaces and quotes",
         {{"host", "db"}, {"sslrootcert", "C:\\Line DB\\it's ca.crt"}}, nullptr, "sslrootcert",
         "C:\\Line DB\\it's ca.crt"},
        {"an empty field is left out", {{"host", "db"}, {"user", "  "}, {"sslrootcert", "/ca.crt"}}, nullptr, "user",
         ""},
        {"verify-full when none is chosen", {{"host", "db"}, {"sslrootcert", "/ca.crt"}}, nullptr, "sslmode",
         "verify-full"},
    };
    for (const Case &c : cases) {
        const auto made = PgConnectionOptions::fromValues(c.values);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<QString>(made)) << c.name;
            EXPECT_TRUE(std::get<QString>(made).contains(QLatin1String(c.error))) << c.name;
            EXPECT_FALSE(std::get<QString>(made).contains(QStringLiteral("secret"))) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PgConnectionOptions>(made)) << c.name << ": "
                                                                        << std::get<QString>(made).toStdString();
        EXPECT_EQ(std::get<PgConnectionOptions>(made).value(c.keyword), QString::fromUtf8(c.value)) << c.name;
    }
}

TEST(AttemptRecorderTest, OnlyAnAttemptWhoseProgramEndedIsMarkedInterrupted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    SqliteRecordStore running_store(path);
    ASSERT_TRUE(running_store.open());
    auto running = std::make_unique<AttemptRecorder>(running_store);
    UpgradeRecord r = sampleRecord("2026-03-01T08:00:00", 0, RecordResult::Running, {});
    running->begin(r);
    ASSERT_TRUE(running->flush()) << running->lastError().toStdString();

    // Another front end starting meanwhile leaves the live attempt alone.
    SqliteRecordStore other_store(path);
    ASSERT_TRUE(other_store.open());
    AttemptRecorder other(other_store);
    EXPECT_EQ(other.markAbandoned(), std::optional<int>(0));

    // The program ends without completing the attempt: its lock goes with it.
    running.reset();
    EXPECT_EQ(other.markAbandoned(), std::optional<int>(1));
    const auto records = other_store.find({});
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().result, RecordResult::Interrupted);
    EXPECT_EQ(other_store.pendingCount(), std::optional<int>(1)) << "an interrupted attempt goes to the line too";
    EXPECT_EQ(other.markAbandoned(), std::optional<int>(0));
}

// A front end's keeper opens the file on its writer: the call returns at
// once, and an attempt whose program died is marked before any new write.
TEST(RecordKeeperTest, OpeningInTheBackgroundMarksAnAbandonedAttemptFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    UpgradeRecord abandoned = sampleRecord("2026-03-01T08:00:00", 0, RecordResult::Running, {device(3, "found")});
    {
        SqliteRecordStore earlier(path);
        ASSERT_TRUE(earlier.open());
        ASSERT_TRUE(earlier.begin(abandoned)); // no lock file: its program is gone
    }
    UpgradeRecord next = sampleRecord("2026-03-01T09:00:00", 0, RecordResult::Running, {});
    {
        RecordKeeper keeper(path, std::nullopt);
        keeper.open();
        keeper.recorder().begin(next);
        next.devices = {device(4, "verified")};
        next.finish(RecordResult::Success, RecordReason::None);
        keeper.recorder().complete(next);
        EXPECT_TRUE(keeper.recorder().flush()) << keeper.recorder().lastError().toStdString();
        EXPECT_FALSE(keeper.hasLine());
    }
    SqliteRecordStore store(path);
    ASSERT_TRUE(store.open());
    const auto records = store.find({});
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    for (const UpgradeRecord &r : *records) {
        if (r.id == abandoned.id)
            EXPECT_EQ(r.result, RecordResult::Interrupted);
        else
            EXPECT_EQ(r.result, RecordResult::Success) << "the new attempt is not taken for an abandoned one";
    }
}

// The writes run on the recorder's thread: a failed one is told by the next
// flush, once, and the writes after it still happen.
TEST(AttemptRecorderTest, AFailedWriteIsToldByTheNextFlushOnly)
{
    QTemporaryDir dir;
    SqliteRecordStore store(dir.filePath(QStringLiteral("records.sqlite")));
    ASSERT_TRUE(store.open());
    UpgradeRecord first = sampleRecord("2026-03-01T08:00:00", 0, RecordResult::Running, {});
    // Already there: writing it `running` again breaks its key.
    ASSERT_TRUE(store.begin(first));
    UpgradeRecord second = sampleRecord("2026-03-01T08:01:00", 0, RecordResult::Running, {});
    {
        AttemptRecorder recorder(store);
        recorder.begin(first);
        recorder.begin(second);
        second.devices = {device(4, "verified")};
        second.finish(RecordResult::Success, RecordReason::None);
        recorder.complete(second);
        EXPECT_FALSE(recorder.flush());
        EXPECT_FALSE(recorder.lastError().isEmpty());
        EXPECT_TRUE(recorder.flush()) << "a failure is told once";
    }
    const auto records = store.find({});
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(records->back().result, RecordResult::Success);
    EXPECT_EQ(records->back().devices.size(), 1u);
}

#ifdef VESTREL_TEST_PG

class LineDatabaseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!backend.setUp(StoreKind::Postgres)) {
            if (!backend.skipReason().isEmpty())
                GTEST_SKIP() << backend.skipReason().toStdString();
            FAIL();
        }
    }

    StoreBackend backend;
};

TEST_F(LineDatabaseTest, ConnectionIsRefusedUnlessTlsChecksTheServer)
{
    PgTestServer &server = *backend.pg();
    struct Case
    {
        const char *name;
        QString address;
        const char *error; // nullptr: connects
    };
    const QString base = QStringLiteral("user=%1 dbname=%2 port=%3 passfile=%4 connect_timeout=5 ")
                             .arg(QLatin1String(PgTestServer::LINE_ROLE), QLatin1String(PgTestServer::DATABASE))
                             .arg(server.port())
                             .arg(server.passFilePath());
    const std::vector<Case> cases{
        {"verified", base + QStringLiteral("host=127.0.0.1 sslrootcert=") + server.rootCertPath(), nullptr},
        {"a name the certificate does not carry",
         base + QStringLiteral("host=localhost hostaddr=127.0.0.1 sslrootcert=") + server.rootCertPath(),
         "does not match host name"},
        {"another authority", base + QStringLiteral("host=127.0.0.1 sslrootcert=") + server.passFilePath(),
         "certificate"},
        {"no TLS", base + QStringLiteral("host=127.0.0.1 sslmode=disable"), "no encryption"},
        {"no password in the password file",
         QStringLiteral("user=%1 dbname=%2 port=%3 host=127.0.0.1 passfile=%4 sslrootcert=%5")
             .arg(QLatin1String(PgTestServer::LINE_ROLE), QLatin1String(PgTestServer::DATABASE))
             .arg(server.port())
             .arg(QDir(QFileInfo(server.passFilePath()).absolutePath()).filePath(QStringLiteral("none")),
                  server.rootCertPath()),
         "password"},
    };
    for (const Case &c : cases) {
        const auto parsed = PgConnectionOptions::parse(c.address);
        ASSERT_TRUE(std::holds_alternative<PgConnectionOptions>(parsed)) << c.name;
        PgRecordStore store(std::get<PgConnectionOptions>(parsed));
        const bool opened = store.open();
        if (!c.error) {
            EXPECT_TRUE(opened) << c.name << ": " << store.lastError().toStdString();
            continue;
        }
        EXPECT_FALSE(opened) << c.name;
        EXPECT_TRUE(store.lastError().contains(QLatin1String(c.error))) << c.name << ": "
                                                                        << store.lastError().toStdString();
    }
}

TEST_F(LineDatabaseTest, RecordsMadeWhileTheServerIsDownArriveOnceWhenItIsBack)
{
    PgTestServer &server = *backend.pg();
    ASSERT_TRUE(server.stop());
    SqliteRecordStore local(backend.sqlitePath());
    ASSERT_TRUE(local.open());
    AttemptRecorder recorder(local);
    RecordSendControl sender(backend.sqlitePath(), backend.lineOptions(), nullptr, 100, 400);
    QSignalSpy reports(&sender, &RecordSendControl::reported);
    std::vector<QUuid> made;
    for (const char *start : {"2026-03-01T08:00:00", "2026-03-01T08:01:00", "2026-03-01T08:02:00"}) {
        UpgradeRecord r = sampleRecord(start, 0, RecordResult::Running, {});
        recorder.begin(r);
        r.devices = {device(1, "verified")};
        r.finish(RecordResult::Success, RecordReason::None);
        recorder.complete(r);
        made.push_back(r.id);
        // An upgrade never waits for the line: the request returns at once.
        sender.requestSend();
    }
    // The records are written behind the upgrades; a try once they are there:
    ASSERT_TRUE(recorder.flush()) << recorder.lastError().toStdString();
    const int down_ticket = sender.requestSend();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !reports.isEmpty() && reports.last().at(0).value<SendReport>().ticket == down_ticket; },
        SEND_DEADLINE_MS));
    const SendReport down = reports.last().at(0).value<SendReport>();
    EXPECT_FALSE(down.error.isEmpty());
    EXPECT_EQ(down.pending, std::optional<int>(3));
    EXPECT_EQ(local.pendingCount(), std::optional<int>(3));
    reports.clear();

    ASSERT_TRUE(server.start());
    // The worker's back-off brings them over without another request.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !reports.isEmpty() && reports.last().at(0).value<SendReport>().pending == std::optional<int>(0);
        },
        SEND_DEADLINE_MS));
    const int ticket = sender.requestSend();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !reports.isEmpty() && reports.last().at(0).value<SendReport>().ticket == ticket; },
        SEND_DEADLINE_MS));
    EXPECT_EQ(reports.last().at(0).value<SendReport>().sent, 0);

    PgRecordStore line(backend.lineOptions());
    ASSERT_TRUE(line.open()) << line.lastError().toStdString();
    const auto arrived = line.find({});
    ASSERT_TRUE(arrived.has_value());
    std::vector<QUuid> ids;
    for (const UpgradeRecord &r : *arrived)
        ids.push_back(r.id);
    EXPECT_EQ(ids, made);
    EXPECT_EQ(local.pendingCount(), std::optional<int>(0));
}

TEST_F(LineDatabaseTest, AStationRoleThatMayOnlyInsertAndSelectSendsRecords)
{
    PgTestServer &server = *backend.pg();
    // The owner creates the tables once; a station needs no more rights than these.
    {
        PgRecordStore owner(backend.lineOptions());
        ASSERT_TRUE(owner.open()) << owner.lastError().toStdString();
    }
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(server.admin({QStringLiteral("DROP ROLE IF EXISTS vestrel_station"),
                              QStringLiteral("CREATE ROLE vestrel_station LOGIN PASSWORD '%1'").arg(password),
                              QStringLiteral("GRANT SELECT, INSERT ON upgrade_attempt, device_outcome, "
                                             "schema_version TO vestrel_station")}));
    QTemporaryDir dir;
    const QString passfile = dir.filePath(QStringLiteral("pgpass"));
    {
        QFile f(passfile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("127.0.0.1:%1:%2:vestrel_station:%3\n")
                    .arg(server.port())
                    .arg(QLatin1String(PgTestServer::DATABASE), password)
                    .toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(passfile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto station = PgConnectionOptions::parse(
        QStringLiteral("postgresql://vestrel_station@127.0.0.1:%1/%2?sslrootcert=%3&passfile=%4")
            .arg(server.port())
            .arg(QLatin1String(PgTestServer::DATABASE), server.rootCertPath(), passfile));
    ASSERT_TRUE(std::holds_alternative<PgConnectionOptions>(station));

    {
        SqliteRecordStore local(backend.sqlitePath());
        ASSERT_TRUE(local.open());
        UpgradeRecord r = sampleRecord("2026-03-01T08:00:00", 0, RecordResult::Running, {device(1, "found")});
        ASSERT_TRUE(local.begin(r));
        r.devices = {device(1, "verified")};
        r.finish(RecordResult::Success, RecordReason::None);
        ASSERT_TRUE(local.complete(r));
    }
    const SendReport report = RecordSender(backend.sqlitePath(), std::get<PgConnectionOptions>(station)).sendPending();
    EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
    EXPECT_EQ(report.sent, 1);
    EXPECT_EQ(report.pending, std::optional<int>(0));

    PgRecordStore line(std::get<PgConnectionOptions>(station));
    ASSERT_TRUE(line.open()) << line.lastError().toStdString();
    const auto arrived = line.find({});
    ASSERT_TRUE(arrived.has_value());
    EXPECT_EQ(arrived->size(), 1u);
}

#endif

} // namespace
