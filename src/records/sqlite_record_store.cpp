#include "sqlite_record_store.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <map>

namespace {

// A view of the statement's current row that owns nothing. run() steps the statement underneath
// it, so it must not be kept beyond the row callback.
class SqliteRow : public SqlRow
{
public:
    explicit SqliteRow(sqlite3_stmt *stmt_) : stmt(stmt_) {}
    // Ask this before reading the column in another form, because SQLite does not define the type
    // after a conversion.
    bool isNull(int column) const override { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }
    qint64 integer(int column) const override { return sqlite3_column_int64(stmt, column); }
    QString text(int column) const override
    {
        // The text is fetched before its size, so that the byte count is that of the UTF-8 form.
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, column));
    }
    std::string_view utf8(int column) const override
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        // A NULL column has no bytes to point to and gives an empty view.
        return bytes ? std::string_view(bytes, static_cast<size_t>(size)) : std::string_view();
    }

private:
    sqlite3_stmt *stmt;
};

class SqliteLink : public SqlLink
{
public:
    // Statements kept prepared: the few a record needs are reused, the
    // one-off lists of ids are not.
    static constexpr size_t MAX_CACHED_STATEMENTS = 32;

    // Takes over the connection; the destructor closes it.
    explicit SqliteLink(sqlite3 *db_) : db(db_) {}
    ~SqliteLink() override
    {
        // Statements go before the connection, since sqlite3_close_v2 keeps a connection alive
        // while it still has unfinalised ones.
        for (auto &entry : cache)
            sqlite3_finalize(entry.second);
        sqlite3_close_v2(db);
    }

    bool exec(const QString &sql, const std::vector<QVariant> &params) override
    {
        return run(sql, params, nullptr);
    }
    bool select(const QString &sql, const std::vector<QVariant> &params,
                const std::function<void(const SqlRow &)> &row) override
    {
        return run(sql, params, &row);
    }
    // SQLite counts the rows an UPDATE matched, even if their values stay the same. complete() can
    // therefore take 0 to mean that the attempt is missing.
    qint64 changes() const override { return sqlite3_changes(db); }
    // With a plain BEGIN, the write lock would be requested at the first write, and a transaction
    // that had read before could then fail as busy midway. Here the waiting happens at the start.
    bool beginWrite() override { return exec(QStringLiteral("BEGIN IMMEDIATE"), {}); }
    QString lastError() const override { return error; }

private:
    // `cached` tells the caller who owns the statement: if true the cache keeps it and it must be
    // reset, if false the caller must finalise it.
    sqlite3_stmt *prepare(const QString &sql, bool &cached)
    {
        const auto it = cache.find(sql);
        if (it != cache.end()) {
            cached = true;
            return it->second;
        }
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt, nullptr) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            return nullptr;
        }
        // Nothing is evicted: the first 32 different SQL texts stay until the link is destroyed,
        // and later ones are prepared anew for each use.
        cached = cache.size() < MAX_CACHED_STATEMENTS;
        if (cached)
            cache.emplace(sql, stmt);
        return stmt;
    }

    // Binds, steps to the end and tidies up for both exec() and select(). The row callback must
    // not run the same SQL on this link, as it could get the very statement that is being stepped.
    bool run(const QString &sql, const std::vector<QVariant> &params,
             const std::function<void(const SqlRow &)> *row)
    {
        bool cached = false;
        sqlite3_stmt *stmt = prepare(sql, cached);
        if (!stmt)
            return false;
        bool ok = true;
        // SQLite numbers its parameters from 1, unlike result columns, which start at 0.
        int index = 1;
        for (const QVariant &value : params) {
            if (!bind(stmt, index++, value)) {
                ok = false;
                break;
            }
        }
        if (ok) {
            const SqliteRow view(stmt);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                if (row)
                    (*row)(view);
            }
            // The loop also ends on errors such as a busy database, so only SQLITE_DONE is
            // success. Rows handed out before an error have already reached the callback.
            ok = rc == SQLITE_DONE;
        }
        // Read before the clean-up below, because further calls on the connection can replace the
        // message.
        if (!ok)
            error = QString::fromUtf8(sqlite3_errmsg(db));
        if (cached) {
            // Without the reset, a cached statement could keep its read lock and would refuse new
            // values. The reset leaves the old values bound, so they are cleared separately.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        } else {
            sqlite3_finalize(stmt);
        }
        return ok;
    }

    static bool bind(sqlite3_stmt *stmt, int index, const QVariant &value)
    {
        // Only an invalid QVariant becomes NULL. One that holds an empty text is valid and is
        // bound below as a text of length 0.
        if (!value.isValid())
            return sqlite3_bind_null(stmt, index) == SQLITE_OK;
        switch (static_cast<QMetaType::Type>(value.userType())) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Bool:
            return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
        case QMetaType::Double:
            return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
        default: {
            const QByteArray utf8 = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is gone
            // before the statement is stepped.
            return sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
        }
        }
    }

    sqlite3 *db;
    std::map<QString, sqlite3_stmt *> cache;
    QString error;
};

} // namespace

SqliteRecordStore::SqliteRecordStore(const QString &path) : file(path) {}

SqliteRecordStore::~SqliteRecordStore() = default;

bool SqliteRecordStore::open()
{
    // SQLite creates a missing file but not its folder. A folder that exists already is fine for
    // mkpath.
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("%1: the folder cannot be created").arg(folder));
    sqlite3 *db = nullptr;
    // A store is used by one thread at a time (the writer's or the reader's),
    // so SQLite's own per-call mutex would only cost: a third of a summary's
    // CPU time over a million records went into it.
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle, which holds the message and has to be
        // closed. Closing a null one does nothing.
        const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        return fail(QStringLiteral("%1: %2").arg(file, why));
    }
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // From here on the link owns `db`, so the later returns do not close it.
    setLink(std::make_unique<SqliteLink>(db));
    // WAL lets the history be read while an upgrade writes; FULL makes the
    // `running` row survive a power loss.
    if (!sqlLink()->exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !sqlLink()->exec(QStringLiteral("PRAGMA synchronous = FULL")) ||
        !sqlLink()->exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return fail(file);
    return migrate();
}

// With NORMAL in WAL mode, a power loss can undo the latest commits but leaves the file
// consistent, in exchange for fewer syncs. Call it outside a transaction, where SQLite refuses the
// change. open() sets it back to FULL.
bool SqliteRecordStore::setSyncEachCommit(bool on)
{
    if (!sqlLink())
        return fail(QStringLiteral("not open"));
    return sqlLink()->exec(on ? QStringLiteral("PRAGMA synchronous = FULL") : QStringLiteral("PRAGMA synchronous = NORMAL")) ||
           fail(QStringLiteral("setting how commits are synced"));
}

std::optional<bool> SqliteRecordStore::hasSchemaTable()
{
    // The row's presence is the answer, so its content is not read. A failed query gives nullopt
    // instead of false.
    bool exists = false;
    if (!sqlLink()->select(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"), {},
            [&](const SqlRow &) { exists = true; }))
        return std::nullopt;
    return exists;
}

// Runs in the transaction of complete() or markInterrupted(), so a finished attempt and its place
// in the queue are stored together. Completing an attempt a second time finds it queued and is no
// error.
bool SqliteRecordStore::attemptFinished(const QUuid &id)
{
    return sqlLink()->exec(
        QStringLiteral("INSERT INTO pending_send (attempt_id) VALUES (?) ON CONFLICT (attempt_id) DO NOTHING"),
        {id.toString(QUuid::WithoutBraces)});
}

std::optional<int> SqliteRecordStore::pendingCount()
{
    if (!sqlLink()) {
        fail(QStringLiteral("not open"));
        return std::nullopt;
    }
    int count = 0;
    if (!sqlLink()->select(QStringLiteral("SELECT count(*) FROM pending_send"), {},
                           [&](const SqlRow &row) { count = static_cast<int>(row.integer(0)); })) {
        fail(QStringLiteral("counting the records to send"));
        return std::nullopt;
    }
    return count;
}

// Returns up to `count` queued records, oldest start first, and leaves them in the queue, so a
// batch that could not be sent comes up again until markSent() removes it.
std::optional<std::vector<UpgradeRecord>> SqliteRecordStore::pendingBatch(int count)
{
    if (!sqlLink()) {
        fail(QStringLiteral("not open"));
        return std::nullopt;
    }
    std::vector<QUuid> ids;
    if (!sqlLink()->select(QStringLiteral("SELECT p.attempt_id FROM pending_send p JOIN upgrade_attempt a "
                                          "ON a.id = p.attempt_id ORDER BY a.started_ms LIMIT ?"),
                           {count}, [&](const SqlRow &row) { ids.emplace_back(row.text(0)); })) {
        fail(QStringLiteral("reading the records to send"));
        return std::nullopt;
    }
    // An empty id list puts no condition on find(), which would then return all the records there
    // are.
    if (ids.empty())
        return std::vector<UpgradeRecord>();
    RecordFilter filter;
    filter.ids = ids;
    return find(filter);
}


// Takes the ids off the queue in one transaction and leaves the attempts themselves stored. An id
// that is not queued deletes nothing and is no failure, so the call can be repeated.
bool SqliteRecordStore::markSent(const std::vector<QUuid> &ids)
{
    if (!sqlLink())
        return fail(QStringLiteral("not open"));
    if (!sqlLink()->beginWrite())
        return fail(QStringLiteral("marking records sent"));
    for (const QUuid &id : ids) {
        if (!sqlLink()->exec(QStringLiteral("DELETE FROM pending_send WHERE attempt_id = ?"),
                             {id.toString(QUuid::WithoutBraces)})) {
            fail(QStringLiteral("marking records sent"));
            sqlLink()->rollback();
            return false;
        }
    }
    if (!sqlLink()->commit()) {
        fail(QStringLiteral("marking records sent"));
        sqlLink()->rollback();
        return false;
    }
    return true;
}
