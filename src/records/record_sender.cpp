/*
 * Forwards finished records from the local file to the line database and repeats the try after a
 * failure. RecordSender does one try from start to end and puts the outcome in a report;
 * RecordSendControl runs such tries on its own thread, woken by a ticket or a retry time. Reports
 * collect under the mutex and are emitted on the object's thread.
 */
#include "record_sender.h"

#include "sqlite_record_store.h"


#include <algorithm>
#include <chrono>

RecordSender::RecordSender(QString sqlite_path_, PgConnectionOptions line_)
    : sqlite_path(std::move(sqlite_path_)), line(std::move(line_))
{
}

SendReport RecordSender::sendPending()
{
    SendReport report;
    SqliteRecordStore local(sqlite_path);
    if (!local.open()) {
        report.error = local.lastError();
        return report;
    }
    report.pending = local.pendingCount();
    if (!report.pending) {
        report.error = local.lastError();
        return report;
    }
    // With nothing waiting, the line database is not contacted and the error stays empty.
    if (*report.pending == 0)
        return report;
    PgRecordStore remote(line);
    if (!remote.open()) {
        report.error = remote.lastError();
        return report;
    }
    // 450 waiting records go as 200, 200 and 50, then an empty batch ends the loop. It advances
    // only because markSent takes the sent ones off the queue.
    for (;;) {
        const auto batch = local.pendingBatch(BATCH_RECORDS);
        if (!batch) {
            report.error = local.lastError();
            break;
        }
        if (batch->empty())
            break;
        const auto added = remote.insertIfAbsent(*batch);
        if (!added) {
            report.error = remote.lastError();
            break;
        }
        std::vector<QUuid> ids;
        for (const UpgradeRecord &r : *batch)
            ids.push_back(r.id);
        // The line has them now; should this fail, they are sent again and skipped there.
        if (!local.markSent(ids)) {
            report.error = local.lastError();
            break;
        }
        report.sent += static_cast<int>(ids.size());
    }
    report.pending = local.pendingCount();
    return report;
}

RecordSendControl::RecordSendControl(const QString &sqlite_path, const PgConnectionOptions &line, QObject *parent,
                                     int first_retry_ms_, int max_retry_ms_)
    : QObject(parent), sender(sqlite_path, line), first_retry_ms(first_retry_ms_), max_retry_ms(max_retry_ms_)
{
    qRegisterMetaType<SendReport>();
    connect(this, &RecordSendControl::reportsWaiting, this, &RecordSendControl::deliver, Qt::QueuedConnection);
    worker = std::thread([this] { run(); });
}

RecordSendControl::~RecordSendControl()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

int RecordSendControl::requestSend()
{
    int ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ticket = ++next_ticket;
        requested = ticket;
    }
    wake.notify_all();
    return ticket;
}

void RecordSendControl::run()
{
    using Clock = std::chrono::steady_clock;
    int retry_ms = first_retry_ms;
    int served = 0;
    bool retrying = false;
    Clock::time_point retry_at{};
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto asked = [&] { return stopping || requested > served; };
        // A new ticket or stopping ends either wait early, so a fresh request does not sit out the
        // back-off.
        if (retrying)
            wake.wait_until(lock, retry_at, asked);
        else
            wake.wait(lock, asked);
        if (stopping)
            return;
        // One try serves all tickets so far: if 4, 5 and 6 came in, the report carries 6. A
        // request made during the try is above `served` and starts another.
        served = requested;
        retrying = false;
        lock.unlock();
        SendReport report = sender.sendPending();
        lock.lock();
        report.ticket = served;
        if (report.error.isEmpty()) {
            retry_ms = first_retry_ms;
        } else {
            retrying = true;
            retry_at = Clock::now() + std::chrono::milliseconds(retry_ms);
            // With the defaults the waits are 2, 4, 8 seconds and so on up to 256, then 300 each
            // time; a try without error starts again at 2.
            retry_ms = std::min(retry_ms * 2, max_retry_ms);
        }
        reports.push_back(report);
        // Emitted with the mutex held, which works because deliver() is connected as queued and
        // takes the lock later on its own thread.
        emit reportsWaiting();
    }
}

void RecordSendControl::deliver()
{
    std::vector<SendReport> ready;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ready.swap(reports);
    }
    for (const SendReport &report : ready)
        emit reported(report);
}
