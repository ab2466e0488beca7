#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real PostgreSQL server for the tests, on a free loopback port, with TLS
// (a certificate made for this run) and password login: the test connects as
// a role whose password only the password file holds. initdb runs once per
// test program; the server is stopped and its folder removed when the
// program ends. As root it runs as the `postgres` account, which initdb needs.
class PgTestServer
{
public:
    static constexpr int START_TIMEOUT_S = 60;
    static constexpr const char *LINE_ROLE = "vestrel_line";
    static constexpr const char *DATABASE = "vestrel_records";

    // The program's server, started on first use; nullptr, with the reason in
    // `why_not`, when PostgreSQL or openssl is not installed or cannot start.
    static PgTestServer *shared(QString *why_not);

    ~PgTestServer();

    bool stop();
    bool start();
    bool running() const { return up; }

    // How the tool reaches the server: a postgresql:// address with
    // sslmode=verify-full, sslrootcert and passfile, and no password.
    QString lineAddress() const;
    QString rootCertPath() const;
    QString passFilePath() const;
    int port() const { return server_port; }
    // Runs statements as the server's superuser in the records database.
    bool admin(const QStringList &statements, QString *error = nullptr) const;
    // Empties the records database: every table of the line role dropped.
    bool reset(QString *error = nullptr) const;

private:
    PgTestServer() = default;
    bool setUp(QString *why_not);
    bool run(const QString &program, const QStringList &args, QString *output = nullptr,
             bool as_server = true) const;
    QString bin(const char *program) const;

    QTemporaryDir dir;
    QString bin_dir;
    QString server_dir;
    int server_port = 0;
    bool as_postgres = false;
    bool up = false;
};
