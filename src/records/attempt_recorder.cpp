#include "attempt_recorder.h"

#include <QDir>
#include <QFileInfo>

AttemptRecorder::AttemptRecorder(SqliteRecordStore &store_)
    : store(store_), lock_dir(QFileInfo(store_.path()).absoluteFilePath() + QStringLiteral(".running"))
{
}

AttemptRecorder::~AttemptRecorder() = default;

QString AttemptRecorder::lockPath(const QUuid &id) const
{
    return QDir(lock_dir).filePath(id.toString(QUuid::WithoutBraces) + QStringLiteral(".lock"));
}

std::optional<int> AttemptRecorder::markAbandoned()
{
    const auto running = store.runningAttempts();
    if (!running) {
        error = store.lastError();
        return std::nullopt;
    }
    int marked = 0;
    for (const QUuid &id : *running) {
        if (held.count(id))
            continue;
        // A lock whose process is gone is stale and taken over; a live
        // program's lock is refused.
        QLockFile lock(lockPath(id));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        if (!store.markInterrupted(id)) {
            error = store.lastError();
            return std::nullopt;
        }
        ++marked;
    }
    return marked;
}

bool AttemptRecorder::begin(const UpgradeRecord &record)
{
    if (!QDir().mkpath(lock_dir)) {
        error = QStringLiteral("%1: the folder cannot be created").arg(lock_dir);
        return false;
    }
    auto lock = std::make_unique<QLockFile>(lockPath(record.id));
    // Held for as long as the attempt runs, however long that is.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        error = QStringLiteral("%1: the attempt's lock cannot be taken").arg(lockPath(record.id));
        return false;
    }
    if (!store.begin(record)) {
        error = store.lastError();
        return false;
    }
    held[record.id] = std::move(lock);
    return true;
}

bool AttemptRecorder::update(const UpgradeRecord &record)
{
    // The start and the end wait for the disk; what the attempt learns in
    // between rides on the end's sync, so it costs no wait of its own.
    bool ok = store.setSyncEachCommit(false) && store.complete(record);
    if (!ok)
        error = store.lastError();
    if (!store.setSyncEachCommit(true)) {
        error = store.lastError();
        ok = false;
    }
    return ok;
}

bool AttemptRecorder::complete(const UpgradeRecord &record)
{
    const bool ok = store.complete(record);
    if (!ok)
        error = store.lastError();
    held.erase(record.id);
    return ok;
}
