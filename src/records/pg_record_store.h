#pragma once

#include "sql_record_store.h"

#include <QString>

#include <utility>
#include <variant>
#include <vector>

// How to reach the line's PostgreSQL database, as libpq keywords and values.
// Values are handed to libpq one by one, never spliced into a string, and a
// password is never among them: libpq takes it from its password file
// (~/.pgpass, %APPDATA%\postgresql\pgpass.conf, or passfile=) or a service file.
class PgConnectionOptions
{
public:
    static constexpr const char *DEFAULT_SSLMODE = "verify-full";
    static constexpr int DEFAULT_CONNECT_TIMEOUT_S = 10;

    // A postgresql:// address or key=value text. Refuses a password, and a
    // verifying TLS mode without an explicit sslrootcert (or a service that may
    // name one); sets sslmode=verify-full where none is given.
    static std::variant<PgConnectionOptions, QString> parse(const QString &conninfo);
    // The same checks for values given one by one (a settings dialog's
    // fields); empty values are left out.
    static std::variant<PgConnectionOptions, QString>
    fromValues(const std::vector<std::pair<QByteArray, QByteArray>> &values);

    const std::vector<std::pair<QByteArray, QByteArray>> &values() const { return list; }
    QString value(const char *keyword) const;
    // Waits at most `seconds` for a connection, whatever the address said.
    void capConnectTimeout(int seconds);
    // Where it connects to, fit for a log: no secret is ever part of it.
    QString displayText() const;

private:
    // Refuses a password and an unverifiable TLS mode; fills the defaults.
    static std::variant<PgConnectionOptions, QString> checked(PgConnectionOptions options);

    std::vector<std::pair<QByteArray, QByteArray>> list;
};

// The line's database: the same tables as the local file, reached with libpq.
class PgRecordStore : public SqlRecordStore
{
public:
    explicit PgRecordStore(PgConnectionOptions options);
    ~PgRecordStore() override;

    bool open() override;
    // The connection broke since open().
    bool connectionLost() const;

protected:
    std::optional<bool> hasSchemaTable() override;
    bool lockForMigration() override;

private:
    const PgConnectionOptions options;
};
