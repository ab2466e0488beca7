#pragma once

#include "upgrade_record.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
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

private:
    int post(std::function<void(int)> job);
    bool openStore(int request);

    QThread thread;
    QObject *worker = nullptr; // lives on `thread`
    const QString file;
    std::unique_ptr<SqliteRecordStore> store; // used on `thread` only
    int next_request = 0;
    std::atomic<bool> stopping{false};
};
