#pragma once

#include "upgrade_record.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SqliteRecordStore;

// Reads this PC's records on a thread of its own, so that a window paging
// through a million attempts never waits for the disk. Every request gets a
// number and its answer carries it: a window drops the answers to requests it
// has replaced since.
class RecordQuery : public QObject
{
    Q_OBJECT

public:
    explicit RecordQuery(const QString &file, QObject *parent = nullptr);
    ~RecordQuery() override;

    // Newest first: page 0 is the newest `page_size` attempts.
    int requestPage(const RecordFilter &filter, int page, int page_size);
    int requestSummary(const RecordFilter &filter);
    // Every attempt of the filter, newest first, as CSV into `path`.
    int requestCsv(const RecordFilter &filter, const QString &path);

    static constexpr int CSV_BATCH = 5000; // attempts read at a time for an export

signals:
    void pageReady(int request, const std::vector<UpgradeRecord> &records, bool more);
    void summaryReady(int request, const std::vector<SummaryRow> &rows);
    void csvWritten(int request, int attempts);
    void failed(int request, const QString &error);
    // From the reading thread: answers wait to be handed out.
    void answersWaiting();

private:
    int post(std::function<void(int)> job);
    void run();
    // On the reading thread: the answer is emitted on the object's thread.
    void answer(std::function<void()> emit_answer);
    void deliver();
    bool openStore(int request);

    const QString file;
    std::unique_ptr<SqliteRecordStore> store; // the reading thread's
    int next_request = 0;                     // the object's thread only
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;      // guarded by mutex
    std::vector<std::function<void()>> answers;  // guarded by mutex
    std::thread reader;
};
