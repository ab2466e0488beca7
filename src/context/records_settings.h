#pragma once

#include "pg_record_store.h"

#include <QString>

#include <optional>
#include <variant>

class FaceConfigControl;

// The records' settings as the program keeps them: who records and where
// the line's database is. No password is among them: libpq takes it from
// its password file or a service file.
struct RecordsSettings
{
    QString station; // empty: the host name
    QString operator_name;
    QString host;    // empty: no line database
    int port = 5432;
    QString dbname;
    QString user;
    QString sslmode;
    QString sslrootcert;

    static RecordsSettings fromStore(const FaceConfigControl &store);
    void toStore(FaceConfigControl &store) const;

    bool hasLine() const { return !host.trimmed().isEmpty(); }
    // The line's connection values, one by one; nothing without a host, or
    // why they are refused.
    std::variant<std::optional<PgConnectionOptions>, QString> line() const;
    // The station name attempts are recorded with.
    QString stationName() const;
};
