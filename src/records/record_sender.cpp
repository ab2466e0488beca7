#include "record_sender.h"

#include "sqlite_record_store.h"

#include <QTimer>

#include <algorithm>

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
    if (*report.pending == 0)
        return report;
    PgRecordStore remote(line);
    if (!remote.open()) {
        report.error = remote.lastError();
        return report;
    }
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

RecordSendWorker::RecordSendWorker(QString sqlite_path, PgConnectionOptions line, int first_retry_ms_,
                                   int max_retry_ms_)
    : sender(std::move(sqlite_path), std::move(line)), first_retry_ms(first_retry_ms_), max_retry_ms(max_retry_ms_),
      retry_ms(first_retry_ms_)
{
}

void RecordSendWorker::sendNow(int ticket)
{
    last_ticket = std::max(last_ticket, ticket);
    if (!retry_timer) {
        retry_timer = new QTimer(this);
        retry_timer->setSingleShot(true);
        connect(retry_timer, &QTimer::timeout, this, [this] { sendNow(last_ticket); });
    }
    retry_timer->stop();
    SendReport report = sender.sendPending();
    report.ticket = last_ticket;
    if (report.error.isEmpty())
        retry_ms = first_retry_ms;
    else
        retryLater();
    emit reported(report);
}

void RecordSendWorker::retryLater()
{
    retry_timer->start(retry_ms);
    retry_ms = std::min(retry_ms * 2, max_retry_ms);
}

RecordSendControl::RecordSendControl(const QString &sqlite_path, const PgConnectionOptions &line, QObject *parent,
                                     int first_retry_ms, int max_retry_ms)
    : QObject(parent), worker(new RecordSendWorker(sqlite_path, line, first_retry_ms, max_retry_ms))
{
    qRegisterMetaType<SendReport>();
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &RecordSendWorker::reported, this, &RecordSendControl::reported);
    thread.setObjectName(QStringLiteral("record sender"));
    thread.start();
}

RecordSendControl::~RecordSendControl()
{
    // A try under way ends by itself (libpq's connect time-out bounds it).
    thread.quit();
    thread.wait();
}

int RecordSendControl::requestSend()
{
    const int ticket = ++next_ticket;
    QMetaObject::invokeMethod(worker, [w = worker, ticket] { w->sendNow(ticket); }, Qt::QueuedConnection);
    return ticket;
}
