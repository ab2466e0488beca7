#include "attempt_recorder.h"

#include <QDir>
#include <QFileInfo>

AttemptRecorder::AttemptRecorder(SqliteRecordStore &store_)
    : store(store_), lock_dir(QFileInfo(store_.path()).absoluteFilePath() + QStringLiteral(".running"))
{
    writer = std::thread([this] { writeLoop(); });
}

AttemptRecorder::~AttemptRecorder()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    writer.join();
}

QString AttemptRecorder::lockPath(const QUuid &id) const
{
    return QDir(lock_dir).filePath(id.toString(QUuid::WithoutBraces) + QStringLiteral(".lock"));
}

void AttemptRecorder::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_all();
}

void AttemptRecorder::writeLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return quitting || !jobs.empty(); });
        // Quitting still writes what was asked for first.
        if (jobs.empty())
            break;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        writing = true;
        lock.unlock();
        job();
        lock.lock();
        writing = false;
        if (jobs.empty())
            drained.notify_all();
    }
    lock.unlock();
    held.clear();
}

void AttemptRecorder::failed(const QString &why)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (error.isEmpty())
        error = why;
    last_error = why;
}

bool AttemptRecorder::flush()
{
    std::unique_lock<std::mutex> lock(mutex);
    drained.wait(lock, [this] { return jobs.empty() && !writing; });
    const bool ok = error.isEmpty();
    error.clear();
    return ok;
}

QString AttemptRecorder::lastError() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return last_error;
}

std::optional<int> AttemptRecorder::markAbandonedNow()
{
    const auto running = store.runningAttempts();
    if (!running) {
        failed(store.lastError());
        return std::nullopt;
    }
    // Without the folder no program holds a lock there (a file copied from
    // another PC): its running attempts are abandoned too.
    if (!running->empty())
        QDir().mkpath(lock_dir);
    int count = 0;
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
            failed(store.lastError());
            return std::nullopt;
        }
        ++count;
    }
    return count;
}

std::optional<int> AttemptRecorder::markAbandoned()
{
    std::optional<int> marked;
    post([this, &marked] { marked = markAbandonedNow(); });
    flush();
    return marked;
}

void AttemptRecorder::openAndMarkAbandoned()
{
    post([this] {
        if (!store.open()) {
            failed(store.lastError());
            return;
        }
        markAbandonedNow();
    });
}

void AttemptRecorder::whenWritten(std::function<void(bool ok)> done)
{
    post([this, done = std::move(done)] {
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ok = error.isEmpty();
        }
        done(ok);
    });
}

void AttemptRecorder::begin(const UpgradeRecord &record)
{
    post([this, record] {
        if (!QDir().mkpath(lock_dir)) {
            failed(QStringLiteral("%1: the folder cannot be created").arg(lock_dir));
            return;
        }
        auto lock = std::make_shared<QLockFile>(lockPath(record.id));
        // Held for as long as the attempt runs, however long that is; taken
        // before the row is written, so no other start sees it unlocked.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            failed(QStringLiteral("%1: the attempt's lock cannot be taken").arg(lockPath(record.id)));
            return;
        }
        if (!store.begin(record))
            failed(store.lastError());
        held[record.id] = lock;
    });
}

void AttemptRecorder::update(const UpgradeRecord &record)
{
    post([this, record] {
        // The start and the end wait for the disk; what the attempt learns in
        // between rides on the end's sync.
        if (!store.setSyncEachCommit(false) || !store.complete(record))
            failed(store.lastError());
        if (!store.setSyncEachCommit(true))
            failed(store.lastError());
    });
}

void AttemptRecorder::complete(const UpgradeRecord &record)
{
    post([this, record] {
        if (!store.complete(record))
            failed(store.lastError());
        held.erase(record.id);
    });
}
