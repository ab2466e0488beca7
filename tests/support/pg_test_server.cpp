/*
 * Builds and runs a private PostgreSQL cluster in a temporary folder, driving openssl, initdb and
 * pg_ctl through run() and sending SQL through libpq. shared() makes the instance, and setUp()
 * goes through fixed steps: find the binaries, make a certificate, initdb, write the
 * configuration, start, create role and database. The administrator comes in through a Unix socket
 * in server_dir, the line role over TLS with the password file. The `up` flag is shared by
 * start(), stop() and the destructor, so a server that runs is stopped before its folder goes.
 */
#include "pg_test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>

#include <libpq-fe.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// pg_ctl itself waits up to START_TIMEOUT_S, so the limit here is longer: 60 * 1000 + 10000 =
// 70000 ms. With a shorter one run() would kill pg_ctl before it could report its own timeout.
constexpr int COMMAND_TIMEOUT_MS = PgTestServer::START_TIMEOUT_S * 1000 + 10000;
constexpr const char *SERVER_ACCOUNT = "postgres";
constexpr const char *ADMIN_ROLE = "vestrel_admin";

std::unique_ptr<PgTestServer> &sharedSlot()
{
    static std::unique_ptr<PgTestServer> server;
    return server;
}

// Called while the QCoreApplication is being destroyed, so pg_ctl is run from there and not from
// static destruction. The slot is null afterwards.
void stopShared()
{
    sharedSlot().reset();
}

// True when the file opens and write() accepts the whole text. The default mode truncates an
// existing file; a caller that must keep its content adds Append.
bool writeFile(const QString &path, const QByteArray &text, QFile::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    return f.open(mode) && f.write(text) == text.size();
}

int freeLoopbackPort()
{
    // Port 0 lets the system pick a free port. The probe closes on return, which frees the number
    // for PostgreSQL; 0 is returned when listening fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool chownTo(const QString &path, const passwd *account)
{
    return ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

} // namespace

// A failed set-up is remembered in `failure` and not tried again: later calls return nullptr with
// the same reason. After success `why_not` receives an empty string.
PgTestServer *PgTestServer::shared(QString *why_not)
{
    static QString failure;
    std::unique_ptr<PgTestServer> &slot = sharedSlot();
    if (!slot && failure.isEmpty()) {
        // std::make_unique cannot reach the private constructor. If setUp() fails, this pointer
        // destroys the half-built server at the end of the block, stopping it if it was already
        // up.
        std::unique_ptr<PgTestServer> server(new PgTestServer);
        if (server->setUp(&failure)) {
            slot = std::move(server);
            qAddPostRoutine(stopShared);
        }
    }
    if (why_not)
        *why_not = failure;
    return slot.get();
}

// The body runs before the members are destroyed, so the server has been told to stop before
// QTemporaryDir removes the folder under it.
PgTestServer::~PgTestServer()
{
    stop();
}

QString PgTestServer::bin(const char *program) const
{
    return QDir(bin_dir).filePath(QLatin1String(program));
}

// Succeeds when the program started, ended in time, and exited normally with code 0. `output` gets
// stdout and stderr together, also on failure, and setUp() puts it into its reasons. `as_server`
// matters only when the tests run as root.
bool PgTestServer::run(const QString &program, const QStringList &args, QString *output, bool as_server) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server account may have no access to the folder the tests were started from, so the
    // programs start in one that setUp() opens to it.
    process.setWorkingDirectory(dir.path());
    // The `--` ends runuser's own options, so that arguments such as -D reach the program.
    if (as_postgres && as_server)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QLatin1String(SERVER_ACCOUNT),
                                                             QStringLiteral("--"), program} +
                                                     args);
    else
        process.start(program, args);
    const bool finished = process.waitForStarted() && process.waitForFinished(COMMAND_TIMEOUT_MS);
    if (!finished)
        process.kill();
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Stops at the first step that fails and writes the reason through `why_not`, which must not be
// null. A failure after start() leaves `up` true, and the destructor then stops the server.
bool PgTestServer::setUp(QString *why_not)
{
    QStringList found;
    for (const QString &version : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A version folder counts only if it holds pg_ctl; one without the server programs is
        // passed over.
        if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/pg_ctl").arg(version)))
            found << version;
    }
    if (found.isEmpty()) {
        *why_not = QStringLiteral("no PostgreSQL server is installed (Debian package postgresql)");
        return false;
    }
    // Sorted as numbers, because as text "9" would come after "16". A name that is not a whole
    // number, such as "9.6", converts to 0 and goes to the front, so back() is the highest whole
    // version.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    bin_dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(found.back());
    if (!dir.isValid()) {
        *why_not = QStringLiteral("no temporary folder");
        return false;
    }
    const passwd *account = nullptr;
    as_postgres = ::geteuid() == 0;
    // PostgreSQL refuses to run as root. QTemporaryDir makes its folder for the owner alone, so it
    // is opened to 0755 to let the server account reach server_dir inside. `account` stays null
    // otherwise and is used only under `as_postgres`.
    if (as_postgres) {
        account = ::getpwnam(SERVER_ACCOUNT);
        if (!account) {
            *why_not = QStringLiteral("running as root, and there is no '%1' account to run the server as")
                           .arg(QLatin1String(SERVER_ACCOUNT));
            return false;
        }
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    }
    // Key, certificate, data, socket and log live in this subfolder, which may change owner. The
    // client's root.crt and pgpass lie beside it and stay with the account running the tests.
    server_dir = dir.filePath(QStringLiteral("server"));
    QDir().mkpath(server_dir);
    const QString key = QDir(server_dir).filePath(QStringLiteral("server.key"));
    const QString cert = QDir(server_dir).filePath(QStringLiteral("server.crt"));
    // openssl runs as the current account, since server_dir has not been handed over yet. The
    // certificate is self-signed, so a copy of it serves as the client's root certificate.
    QString output;
    // The client checks the server against this certificate and the address 127.0.0.1.
    if (!run(QStringLiteral("openssl"),
             {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
              QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
              QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")},
             &output, false) ||
        !QFile::copy(cert, rootCertPath())) {
        *why_not = QStringLiteral("openssl could not make a test certificate: %1").arg(output);
        return false;
    }
    ::chmod(QFile::encodeName(key).constData(), 0600);
    // This has to come before initdb, which runs as the server account and creates `data` in this
    // folder. The key, at mode 0600, must belong to the account that reads it.
    if (as_postgres) {
        ::chmod(QFile::encodeName(server_dir).constData(), 0700);
        if (!chownTo(server_dir, account) || !chownTo(key, account) || !chownTo(cert, account)) {
            *why_not = QStringLiteral("the server folder cannot be handed to '%1'").arg(QLatin1String(SERVER_ACCOUNT));
            return false;
        }
    }
    // initdb makes ADMIN_ROLE the superuser. The C locale keeps sorting and messages independent
    // of the machine, and -N skips the sync to disk.
    const QString data = QDir(server_dir).filePath(QStringLiteral("data"));
    if (!run(bin("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QLatin1String(ADMIN_ROLE),
                             QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                             QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-N")},
             &output)) {
        *why_not = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    server_port = freeLoopbackPort();
    // Turning off fsync and its companions gives up crash recovery for speed, which a throwaway
    // cluster can afford. The three paths are filled in by one arg() call, so a percent sign in
    // one path is not taken for a placeholder.
    const QByteArray conf = QStringLiteral("listen_addresses = '127.0.0.1'\n"
                                           "port = %1\n"
                                           "unix_socket_directories = '%2'\n"
                                           "ssl = on\n"
                                           "ssl_cert_file = '%3'\n"
                                           "ssl_key_file = '%4'\n"
                                           "password_encryption = 'scram-sha-256'\n"
                                           "fsync = off\n"
                                           "synchronous_commit = off\n"
                                           "full_page_writes = off\n")
                                .arg(server_port)
                                .arg(server_dir, cert, key)
                                .toUtf8();
    // Over TCP only TLS with a password; the superuser only on the private socket.
    const QByteArray hba = QStringLiteral("local all %1 trust\n"
                                          "hostssl all all 127.0.0.1/32 scram-sha-256\n"
                                          "host all all 0.0.0.0/0 reject\n")
                               .arg(QLatin1String(ADMIN_ROLE))
                               .toUtf8();
    // The settings are appended because the last value of a name wins in postgresql.conf.
    // pg_hba.conf is replaced because there the first matching line wins, and the trust lines from
    // initdb would come first.
    if (!writeFile(QDir(data).filePath(QStringLiteral("postgresql.conf")), conf,
                   QIODevice::WriteOnly | QIODevice::Append) ||
        !writeFile(QDir(data).filePath(QStringLiteral("pg_hba.conf")), hba)) {
        *why_not = QStringLiteral("the server's configuration cannot be written");
        return false;
    }
    if (!start()) {
        *why_not = QStringLiteral("the server did not start: see %1").arg(QDir(server_dir).filePath(QStringLiteral("log")));
        return false;
    }
    // A password of this run, known to the password file only.
    const QString password = QString::number(QRandomGenerator::system()->generate64(), 16) +
                             QString::number(QRandomGenerator::system()->generate64(), 16);
    QString error;
    // libpq looks a password up by host, port, database and role, so these four must agree with
    // lineAddress(). It ignores a password file that group or others can read, hence 0600. The
    // password is hexadecimal and needs no escaping here or in the SQL below.
    if (!writeFile(passFilePath(), QStringLiteral("127.0.0.1:%1:%2:%3:%4\n")
                                       .arg(server_port)
                                       .arg(QLatin1String(DATABASE), QLatin1String(LINE_ROLE), password)
                                       .toUtf8()) ||
        ::chmod(QFile::encodeName(passFilePath()).constData(), 0600) != 0) {
        *why_not = QStringLiteral("the password file cannot be written");
        return false;
    }
    // The role comes first because it owns the database. The statements are sent separately
    // because CREATE DATABASE cannot run inside a transaction block, which one combined string
    // would form.
    QStringList setup{QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(QLatin1String(LINE_ROLE), password),
                      QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(QLatin1String(DATABASE), QLatin1String(LINE_ROLE))};
    for (const QString &statement : setup) {
        // A host that is a folder path makes libpq use the Unix socket there, matching the `local`
        // trust line. The `postgres` database is used because DATABASE does not exist yet.
        const QString conninfo = QStringLiteral("host=%1 port=%2 user=%3 dbname=postgres")
                                     .arg(server_dir)
                                     .arg(server_port)
                                     .arg(QLatin1String(ADMIN_ROLE));
        PGconn *conn = PQconnectdb(conninfo.toUtf8().constData());
        PGresult *result = PQexec(conn, statement.toUtf8().constData());
        // A failed connection needs no check of its own: PQexec() then gives a null result, whose
        // status counts as a fatal error.
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        // Copied here because PQfinish() frees the text.
        error = QString::fromUtf8(PQerrorMessage(conn));
        PQclear(result);
        PQfinish(conn);
        if (!ok) {
            *why_not = QStringLiteral("setting up the test database failed: %1").arg(error);
            return false;
        }
    }
    return true;
}

// Does nothing when already up. -w makes pg_ctl wait until the server accepts connections, and the
// same data folder and port are used each time, so records and lineAddress() hold across stop()
// and start().
bool PgTestServer::start()
{
    if (up)
        return true;
    const QString data = QDir(server_dir).filePath(QStringLiteral("data"));
    up = run(bin("pg_ctl"), {QStringLiteral("-D"), data, QStringLiteral("-l"),
                             QDir(server_dir).filePath(QStringLiteral("log")), QStringLiteral("-w"),
                             QStringLiteral("-t"), QString::number(START_TIMEOUT_S), QStringLiteral("start")});
    return up;
}

// Fast mode disconnects open sessions and does not wait for clients to leave. If pg_ctl fails,
// `up` stays true, so a later call or the destructor tries again.
bool PgTestServer::stop()
{
    if (!up)
        return true;
    const QString data = QDir(server_dir).filePath(QStringLiteral("data"));
    up = !run(bin("pg_ctl"), {QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("fast"),
                              QStringLiteral("-w"), QStringLiteral("-t"), QString::number(START_TIMEOUT_S),
                              QStringLiteral("stop")});
    return !up;
}

QString PgTestServer::rootCertPath() const
{
    return dir.filePath(QStringLiteral("root.crt"));
}

QString PgTestServer::passFilePath() const
{
    return dir.filePath(QStringLiteral("pgpass"));
}

QString PgTestServer::lineAddress() const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3?sslmode=verify-full&sslrootcert=%4&passfile=%5"
                          "&connect_timeout=5")
        .arg(QLatin1String(LINE_ROLE))
        .arg(server_port)
        .arg(QLatin1String(DATABASE), rootCertPath(), passFilePath());
}

// Statements run one by one and stop at the first failure; those before it stay in effect. An
// empty list just tests the connection. `error` is written only on failure.
bool PgTestServer::admin(const QStringList &statements, QString *error) const
{
    // Raising the message level keeps notices out of the test output, such as those of DROP TABLE
    // IF EXISTS for a missing table.
    const QString conninfo = QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 options='-c client_min_messages=warning'")
                                 .arg(server_dir)
                                 .arg(server_port)
                                 .arg(QLatin1String(ADMIN_ROLE), QLatin1String(DATABASE));
    PGconn *conn = PQconnectdb(conninfo.toUtf8().constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    for (const QString &statement : statements) {
        if (!ok)
            break;
        PGresult *result = PQexec(conn, statement.toUtf8().constData());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
    }
    if (!ok && error)
        *error = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

// A single statement, so the tables go together or not at all, and IF EXISTS lets it succeed on an
// empty database. A table not named here stays.
bool PgTestServer::reset(QString *error) const
{
    return admin({QStringLiteral("DROP TABLE IF EXISTS device_outcome, upgrade_attempt, schema_version")}, error);
}
