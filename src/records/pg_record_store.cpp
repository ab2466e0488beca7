/*
 * Connects the record store to PostgreSQL through libpq. Connection options come from a conninfo
 * text or from key and value pairs, and both ways end in checked(), which refuses passwords and
 * fills in defaults. open() gives the options to libpq, wraps the connection in a link that owns
 * it, and then runs migrate(). Statements written with `?` pass through one function that numbers
 * the placeholders, sends the values as text and calls back once for each row.
 */
#include "pg_record_store.h"

#include <libpq-fe.h>

#include <memory>

namespace {

// Serialises schema updates of several stations starting at once.
constexpr qint64 MIGRATION_LOCK_KEY = 0x5665737472656c; // "Vestrel"

struct PgResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultFree>;

// A view of one row that owns nothing: it is valid only during the row callback, since the result
// is cleared when run() returns. A string_view from utf8() must be copied to outlive that. SQL
// NULL reads as 0 or empty text, so isNull() is the only way to tell it apart.
class PgRow : public SqlRow
{
public:
    PgRow(const PGresult *result_, int row_) : result(result_), row(row_) {}
    bool isNull(int column) const override { return PQgetisnull(result, row, column) != 0; }
    // Results are requested in text format, so numbers arrive as decimal digits; text that is not
    // a number gives 0.
    qint64 integer(int column) const override { return QByteArray(PQgetvalue(result, row, column)).toLongLong(); }
    QString text(int column) const override
    {
        return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
    }
    std::string_view utf8(int column) const override
    {
        return std::string_view(PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column)));
    }

private:
    const PGresult *result;
    const int row;
};

// Owns the connection from construction on and closes it in the destructor, so nobody else may
// call PQfinish on it.
class PgLink : public SqlLink
{
public:
    explicit PgLink(PGconn *conn_) : conn(conn_) {}
    ~PgLink() override { PQfinish(conn); }

    bool exec(const QString &sql, const std::vector<QVariant> &params) override
    {
        return run(sql, params, nullptr);
    }
    bool select(const QString &sql, const std::vector<QVariant> &params,
                const std::function<void(const SqlRow &)> &row) override
    {
        return run(sql, params, &row);
    }
    qint64 changes() const override { return last_changes; }
    bool beginWrite() override { return exec(QStringLiteral("BEGIN"), {}); }
    QString lastError() const override { return error; }
    // Reports what libpq noticed during its last exchange and sends nothing itself: a connection
    // that dropped while idle still looks healthy until the next statement fails.
    bool broken() const { return PQstatus(conn) != CONNECTION_OK; }

private:
    // `?` becomes $1, $2, ... in order; the statements hold no `?` elsewhere.
    static QByteArray numbered(const QString &sql)
    {
        // For example "a = ? AND b = ?" becomes "a = $1 AND b = $2". Parameters therefore have to
        // be passed in the order of their question marks.
        QString out;
        int n = 0;
        for (const QChar c : sql) {
            if (c == QLatin1Char('?'))
                out += QStringLiteral("$%1").arg(++n);
            else
                out += c;
        }
        return out.toUtf8();
    }

    bool run(const QString &sql, const std::vector<QVariant> &params,
             const std::function<void(const SqlRow &)> *row)
    {
        // `values` holds bare pointers into the buffers owned by `texts`, so `texts` must stay
        // alive until PQexecParams has returned.
        std::vector<QByteArray> texts;
        texts.reserve(params.size());
        std::vector<const char *> values;
        for (const QVariant &value : params) {
            // An invalid QVariant is sent as SQL NULL, while a valid but empty string is sent as
            // an empty string.
            if (!value.isValid()) {
                values.push_back(nullptr);
                continue;
            }
            texts.push_back(value.toString().toUtf8());
            values.push_back(texts.back().constData());
        }
        const QByteArray text = numbered(sql);
        PgResultPtr result(PQexecParams(conn, text.constData(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        // Both codes count as success, so exec() can also run a SELECT, whose rows are then
        // dropped.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
            return false;
        }
        // PQcmdTuples gives an empty string for statements such as BEGIN, which reads as 0. A
        // failed statement returns earlier and leaves the previous count standing.
        last_changes = QByteArray(PQcmdTuples(result.get())).toLongLong();
        if (row) {
            const int rows = PQntuples(result.get());
            for (int i = 0; i < rows; ++i)
                (*row)(PgRow(result.get(), i));
        }
        return true;
    }

    PGconn *conn;
    QString error;
    qint64 last_changes = 0;
};

struct ConninfoFree
{
    void operator()(PQconninfoOption *options) const { PQconninfoFree(options); }
};

} // namespace

std::variant<PgConnectionOptions, QString> PgConnectionOptions::parse(const QString &conninfo)
{
    char *message = nullptr;
    const QByteArray text = conninfo.trimmed().toUtf8();
    // On a syntax error libpq returns null and allocates a message that must be released with
    // PQfreemem; a null result without a message means it ran out of memory.
    std::unique_ptr<PQconninfoOption, ConninfoFree> parsed(PQconninfoParse(text.constData(), &message));
    if (!parsed) {
        const QString why = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
        PQfreemem(message);
        return QStringLiteral("the line database's address cannot be read: %1").arg(why);
    }
    PgConnectionOptions options;
    // The array lists every option libpq knows, set or not, and ends with a null keyword. Values
    // are copied because the array is freed on return.
    for (const PQconninfoOption *o = parsed.get(); o->keyword; ++o) {
        if (o->val && *o->val)
            options.list.emplace_back(QByteArray(o->keyword), QByteArray(o->val));
    }
    return checked(std::move(options));
}

std::variant<PgConnectionOptions, QString>
PgConnectionOptions::fromValues(const std::vector<std::pair<QByteArray, QByteArray>> &values)
{
    PgConnectionOptions options;
    for (const auto &[key, val] : values) {
        if (!val.trimmed().isEmpty())
            options.list.emplace_back(key, val.trimmed());
    }
    return checked(std::move(options));
}

std::variant<PgConnectionOptions, QString> PgConnectionOptions::checked(PgConnectionOptions options)
{
    if (!options.value("password").isEmpty()) {
        return QStringLiteral("a password in the line database's address is not accepted: put it in libpq's "
                              "password file (~/.pgpass, %APPDATA%\\postgresql\\pgpass.conf, or passfile=) or "
                              "a service file");
    }
    // A service file may set sslmode itself, and an explicit option would override it, so no
    // default is added when a service is named. Adding the default before the next test makes that
    // test cover it too.
    if (options.value("sslmode").isEmpty() && options.value("service").isEmpty())
        options.list.emplace_back("sslmode", DEFAULT_SSLMODE);
    const QString mode = options.value("sslmode");
    if ((mode == QLatin1String("verify-full") || mode == QLatin1String("verify-ca")) &&
        options.value("sslrootcert").isEmpty() && options.value("service").isEmpty()) {
        return QStringLiteral("sslmode=%1 needs sslrootcert=<file>: the certificate of the authority that "
                              "signed the line database's certificate")
            .arg(mode);
    }
    if (options.value("connect_timeout").isEmpty())
        options.list.emplace_back("connect_timeout", QByteArray::number(DEFAULT_CONNECT_TIMEOUT_S));
    if (options.value("application_name").isEmpty())
        options.list.emplace_back("application_name", "vestrel-ota");
    return options;
}

QString PgConnectionOptions::value(const char *keyword) const
{
    // An absent key and an empty value both come back as empty text, which is how checked()
    // decides that a default is needed.
    for (const auto &[key, val] : list) {
        if (key == keyword)
            return QString::fromUtf8(val);
    }
    return {};
}

void PgConnectionOptions::capConnectTimeout(int seconds)
{
    for (auto &[key, val] : list) {
        if (key == "connect_timeout") {
            bool ok = false;
            // With a cap of 5, "10" becomes 5 and "3" stays, while "0" and "abc" become 5.
            const int given = val.toInt(&ok);
            // libpq reads 0 or nothing as "wait for ever".
            if (!ok || given <= 0 || given > seconds)
                val = QByteArray::number(seconds);
            return;
        }
    }
    list.emplace_back("connect_timeout", QByteArray::number(seconds));
}

QString PgConnectionOptions::displayText() const
{
    QStringList shown;
    // An allow list: options outside it, such as passfile, stay out of the error messages built
    // from this text.
    for (const char *key : {"service", "host", "hostaddr", "port", "dbname", "user", "sslmode"}) {
        const QString v = value(key);
        if (!v.isEmpty())
            shown << QStringLiteral("%1=%2").arg(QLatin1String(key), v);
    }
    return shown.join(QLatin1Char(' '));
}

PgRecordStore::PgRecordStore(PgConnectionOptions options_) : options(std::move(options_)) {}

PgRecordStore::~PgRecordStore() = default;

bool PgRecordStore::open()
{
    std::vector<const char *> keys;
    std::vector<const char *> values;
    for (const auto &[key, value] : options.values()) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    // libpq finds the end of both arrays by a null keyword. The final 0 in the call below keeps
    // dbname a plain name instead of expanding it as a connection string.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn)
        return fail(QStringLiteral("%1: out of memory").arg(options.displayText()));
    // A failed attempt still returns a connection object. Its error text belongs to that object,
    // so it is copied before PQfinish.
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        return fail(QStringLiteral("%1: %2").arg(options.displayText(), why));
    }
    // The link must be in place before migrate(): hasSchemaTable() and lockForMigration() use
    // sqlLink() without testing it for null.
    setLink(std::make_unique<PgLink>(conn));
    return migrate();
}

bool PgRecordStore::connectionLost() const
{
    // The cast relies on open() installing a PgLink. Before the first successful connection there
    // is no link, which counts as lost.
    const auto *link = static_cast<const PgLink *>(sqlLink());
    return !link || link->broken();
}

std::optional<bool> PgRecordStore::hasSchemaTable()
{
    // Nothing is returned when the query fails, so a caller can tell an unreadable database from
    // one without the table. Only the current schema is searched; a table of that name elsewhere
    // does not count.
    qint64 count = 0;
    if (!sqlLink()->select(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = "
                                          "current_schema() AND tablename = 'schema_version'"),
                           {}, [&](const SqlRow &row) { count = row.integer(0); }))
        return std::nullopt;
    return count > 0;
}

bool PgRecordStore::lockForMigration()
{
    // Waits until no other session holds the key. The lock ends with the transaction, so this has
    // to run after beginWrite(); outside a transaction it would be released as soon as the
    // statement finished.
    return sqlLink()->exec(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {MIGRATION_LOCK_KEY});
}
