#pragma once

#include "sqlite_record_store.h"

#include <QLockFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Writes attempts to the local file as they run. Each running attempt holds
// a lock file of its own beside the records, so the next start of any front
// end tells an attempt whose program died (crash, kill, power loss) from one
// another program is still running, and marks only the former `interrupted`.
//
// The writes wait for the disk (each start and end is synced), so they run
// on a writer thread of the recorder's own, in the order they were asked
// for: an upgrade, a station's slots and a window never wait for them, nor
// for each other. From construction on, the store is the writer's; flush()
// waits for what is queued. Every call may come from any thread.
class AttemptRecorder
{
public:
    explicit AttemptRecorder(SqliteRecordStore &store);
    // Writes what is queued, then lets the locks go.
    ~AttemptRecorder();

    // Marks the running attempts whose program has ended; how many, or
    // nothing when the file cannot be read. Waits for the answer.
    std::optional<int> markAbandoned();
    // Queues opening the store and marking the attempts of programs that
    // ended; returns at once. A failure is told by the next flush.
    void openAndMarkAbandoned();
    // Queues taking the attempt's lock and writing the attempt `running`.
    void begin(const UpgradeRecord &record);
    // Queues writing what a running attempt has learnt (the devices found),
    // so that an interrupted attempt still names them.
    void update(const UpgradeRecord &record);
    // Queues writing the attempt's end; its lock goes once that is written.
    void complete(const UpgradeRecord &record);
    // Waits until every queued write is done; false when one failed since
    // the last flush, with the first failure in lastError().
    bool flush();
    QString lastError() const;
    // Runs `done` on the writer thread once everything queued before it is
    // written; whether a write failed since the last flush. Never waits.
    void whenWritten(std::function<void(bool ok)> done);

private:
    QString lockPath(const QUuid &id) const;
    // On the writer thread.
    std::optional<int> markAbandonedNow();
    void post(std::function<void()> job);
    void writeLoop();
    void failed(const QString &why);

    SqliteRecordStore &store;
    const QString lock_dir;
    std::map<QUuid, std::shared_ptr<QLockFile>> held; // the writer's

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::function<void()>> jobs;
    bool writing = false;
    bool quitting = false;
    QString error;      // the first failure since the last flush
    QString last_error; // what lastError() says
    std::thread writer;
};
