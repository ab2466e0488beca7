/*
 * Answers questions about the records file without blocking the thread that asks. A request
 * becomes a numbered job in a queue; one reading thread runs the jobs in order and wraps each
 * result in a function that emits the matching signal. Those functions wait in a second list until
 * deliver() calls them on the object's own thread, so that thread needs a running event loop. One
 * mutex guards both lists, while the store belongs to the reading thread alone.
 */
#include "record_query.h"

#include "record_table.h"
#include "sqlite_record_store.h"

#include <QSaveFile>

#include <algorithm>

RecordQuery::RecordQuery(const QString &file_, QObject *parent) : QObject(parent), file(file_)
{
    // Queued, because the signal is emitted on the reading thread. The connection is made before
    // the thread starts, so no answer can precede it.
    connect(this, &RecordQuery::answersWaiting, this, &RecordQuery::deliver, Qt::QueuedConnection);
    reader = std::thread([this] { run(); });
}

RecordQuery::~RecordQuery()
{
    // The request under way ends at its next batch; the others are dropped.
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        jobs.clear();
    }
    wake.notify_all();
    // The reader uses the mutex, the queue and the store, so it must end before they are
    // destroyed. Answers it still adds are not delivered.
    reader.join();
}

int RecordQuery::post(std::function<void(int)> job)
{
    // The answer comes through the event loop, so the caller has this number before the signal
    // that carries it.
    const int request = ++next_request;
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back([job = std::move(job), request] { job(request); });
    }
    wake.notify_all();
    return request;
}

void RecordQuery::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            break;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        // The job runs unlocked: post() must not wait for a long read, and answer() takes this
        // same mutex, which cannot be locked twice.
        lock.unlock();
        job();
        lock.lock();
    }
    lock.unlock();
    store.reset();
}

void RecordQuery::answer(std::function<void()> emit_answer)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(std::move(emit_answer));
    }
    emit answersWaiting();
}

void RecordQuery::deliver()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Several signals may be waiting: the first call takes all the answers, later ones find
        // the list empty. Emitting after the lock is released lets a slot post a new request.
        ready.swap(answers);
    }
    for (const auto &emit_answer : ready)
        emit_answer();
}

bool RecordQuery::openStore(int request)
{
    // Opened by the first request and then kept. A failed open leaves it null, so the next request
    // tries again.
    if (store)
        return true;
    auto opened = std::make_unique<SqliteRecordStore>(file);
    if (!opened->open()) {
        answer([this, request, why = opened->lastError()] { emit failed(request, why); });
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
        // Page 2 of 100 gives offset 200 and limit 101; a negative page counts as page 0.
        paged.offset = std::max(page, 0) * page_size;
        auto records = store->find(paged);
        if (!records) {
            answer([this, request, why = store->lastError()] { emit failed(request, why); });
            return;
        }
        const bool more = static_cast<int>(records->size()) > page_size;
        // The store returns oldest first, so the extra record is at the front: of 101 records the
        // first goes and 100 remain, which are then reversed.
        if (more)
            records->erase(records->begin());
        std::reverse(records->begin(), records->end());
        answer([this, request, records = std::move(*records), more] { emit pageReady(request, records, more); });
    });
}

int RecordQuery::requestSummary(const RecordFilter &filter)
{
    return post([this, filter](int request) {
        if (!openStore(request))
            return;
        const auto rows = store->summary(filter);
        if (!rows) {
            answer([this, request, why = store->lastError()] { emit failed(request, why); });
            return;
        }
        answer([this, request, rows = *rows] { emit summaryReady(request, rows); });
    });
}

int RecordQuery::requestCsv(const RecordFilter &filter, const QString &path)
{
    return post([this, filter, path](int request) {
        if (!openStore(request))
            return;
        // The data goes to a temporary file that replaces `path` only on commit(), so an early
        // return leaves an existing export as it was.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            answer([this, request, why = QStringLiteral("%1: %2").arg(path, out.errorString())] {
                emit failed(request, why);
            });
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
                answer([this, request, why = store->lastError()] { emit failed(request, why); });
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
                answer([this, request, why = QStringLiteral("%1: %2").arg(path, out.errorString())] {
                emit failed(request, why);
            });
                return;
            }
            text.clear();
            // A short batch is the last: 12000 attempts are read as 5000, 5000 and 2000. With
            // exactly 10000, a third, empty batch ends the loop.
            if (static_cast<int>(records->size()) < CSV_BATCH)
                break;
            if (stopping)
                return; // the unfinished file is not kept
        }
        if (!out.commit()) {
            answer([this, request, why = QStringLiteral("%1: %2").arg(path, out.errorString())] {
                emit failed(request, why);
            });
            return;
        }
        answer([this, request, count] { emit csvWritten(request, count); });
    });
}
