#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The record tables, one step per schema version from the first release on.
// The same SQL runs on SQLite and PostgreSQL.
namespace RecordSchema {

constexpr int CURRENT_VERSION = 3;

struct Step
{
    int version;                 // the version this step reaches
    QStringList statements;      // both databases
    QStringList sqlite_only;     // the local file's send queue
};

const std::vector<Step> &steps();

} // namespace RecordSchema
