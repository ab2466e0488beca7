#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <string_view>
#include <vector>

// One row of a result, read by column index.
class SqlRow
{
public:
    virtual ~SqlRow() = default;
    virtual bool isNull(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    virtual QString text(int column) const = 0;
    // The text's UTF-8 bytes, valid until the next row: no copy for a value
    // that is only compared.
    virtual std::string_view utf8(int column) const = 0;
};

// The little of a database connection the record stores need. Statements
// use `?` placeholders; values are always bound, never spliced into SQL. An
// invalid QVariant binds NULL; an empty text stays an empty text.
// A link is used by one thread at a time.
class SqlLink
{
public:
    virtual ~SqlLink() = default;
    // Runs one statement; false with lastError() on failure.
    virtual bool exec(const QString &sql, const std::vector<QVariant> &params = {}) = 0;
    virtual bool select(const QString &sql, const std::vector<QVariant> &params,
                        const std::function<void(const SqlRow &)> &row) = 0;
    // Rows changed by the last exec.
    virtual qint64 changes() const = 0;
    // A transaction that writes; the SQLite link takes its write lock at once.
    virtual bool beginWrite() = 0;
    bool commit() { return exec(QStringLiteral("COMMIT")); }
    void rollback() { exec(QStringLiteral("ROLLBACK")); }
    virtual QString lastError() const = 0;
};
