#include "record_query.h"

#include "record_table.h"
#include "sqlite_record_store.h"

#include <QMetaObject>
#include <QSaveFile>

#include <algorithm>

RecordQuery::RecordQuery(const QString &file_, QObject *parent) : QObject(parent), file(file_)
{
    qRegisterMetaType<std::vector<UpgradeRecord>>("std::vector<UpgradeRecord>");
    qRegisterMetaType<std::vector<SummaryRow>>("std::vector<SummaryRow>");
    worker = new QObject;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
}

RecordQuery::~RecordQuery()
{
    // The request under way ends at its next batch; the others are dropped.
    stopping = true;
    thread.quit();
    thread.wait();
}

int RecordQuery::post(std::function<void(int)> job)
{
    const int request = ++next_request;
    QMetaObject::invokeMethod(worker, [job = std::move(job), request] { job(request); }, Qt::QueuedConnection);
    return request;
}

bool RecordQuery::openStore(int request)
{
    if (store)
        return true;
    auto opened = std::make_unique<SqliteRecordStore>(file);
    if (!opened->open()) {
        emit failed(request, opened->lastError());
        return false;
    }
    store = std::move(opened);
    return true;
}

int RecordQuery::requestPage(const RecordFilter &filter, int page, int page_size)
{
    return post([this, filter, page, page_size](int request) {
        if (!openStore(request))
            return;
        RecordFilter paged = filter;
        // One more than the page tells whether an older page exists.
        paged.limit = page_size + 1;
        paged.offset = std::max(page, 0) * page_size;
        auto records = store->find(paged);
        if (!records) {
            emit failed(request, store->lastError());
            return;
        }
        const bool more = static_cast<int>(records->size()) > page_size;
        if (more)
            records->erase(records->begin());
        std::reverse(records->begin(), records->end());
        emit pageReady(request, *records, more);
    });
}

int RecordQuery::requestSummary(const RecordFilter &filter)
{
    return post([this, filter](int request) {
        if (!openStore(request))
            return;
        const auto rows = store->summary(filter);
        if (!rows) {
            emit failed(request, store->lastError());
            return;
        }
        emit summaryReady(request, *rows);
    });
}

int RecordQuery::requestCsv(const RecordFilter &filter, const QString &path)
{
    return post([this, filter, path](int request) {
        if (!openStore(request))
            return;
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            emit failed(request, QStringLiteral("%1: %2").arg(path, out.errorString()));
            return;
        }
        // Newest first, as the window shows them, a batch at a time: a
        // million attempts are never all in memory.
        QByteArray text = RecordTable::csvLine(RecordTable::attemptColumns()).toUtf8();
        int count = 0;
        for (int offset = 0;; offset += CSV_BATCH) {
            RecordFilter batch = filter;
            batch.limit = CSV_BATCH;
            batch.offset = offset;
            const auto records = store->find(batch);
            if (!records) {
                emit failed(request, store->lastError());
                return;
            }
            for (auto r = records->rbegin(); r != records->rend(); ++r) {
                QStringList cells = RecordTable::attemptCells(*r);
                for (QString &c : cells)
                    c = RecordTable::csvText(c);
                text += RecordTable::csvLine(cells).toUtf8();
            }
            count += static_cast<int>(records->size());
            if (out.write(text) != text.size()) {
                emit failed(request, QStringLiteral("%1: %2").arg(path, out.errorString()));
                return;
            }
            text.clear();
            if (static_cast<int>(records->size()) < CSV_BATCH)
                break;
            if (stopping)
                return; // the unfinished file is not kept
        }
        if (!out.commit()) {
            emit failed(request, QStringLiteral("%1: %2").arg(path, out.errorString()));
            return;
        }
        emit csvWritten(request, count);
    });
}
