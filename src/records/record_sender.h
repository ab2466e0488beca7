#pragma once

#include "pg_record_store.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

#include <optional>

class QTimer;

// What one try to send gave.
struct SendReport
{
    int ticket = 0;              // the last request the try served
    int sent = 0;                // records the line database took in this try
    std::optional<int> pending;  // records still waiting; nothing when the local file cannot be read
    QString error;               // empty when the line database was reached and took everything
};
Q_DECLARE_METATYPE(SendReport)

// Store and forward, one try: the finished records the local file queues
// go to the line database in batches, each batch in one transaction there;
// a record the line already has is skipped, so a retry never doubles one.
class RecordSender
{
public:
    static constexpr int BATCH_RECORDS = 200;

    RecordSender(QString sqlite_path, PgConnectionOptions line);
    SendReport sendPending();

private:
    const QString sqlite_path;
    const PgConnectionOptions line;
};

// Runs the sender on a thread of its own and retries with back-off while
// the line database cannot be reached; lives on that thread.
class RecordSendWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int FIRST_RETRY_MS = 2000;
    static constexpr int MAX_RETRY_MS = 5 * 60 * 1000;

    RecordSendWorker(QString sqlite_path, PgConnectionOptions line, int first_retry_ms, int max_retry_ms);

public slots:
    void sendNow(int ticket);

signals:
    void reported(const SendReport &report);

private:
    void retryLater();

    RecordSender sender;
    const int first_retry_ms;
    const int max_retry_ms;
    int retry_ms;
    int last_ticket = 0;
    QTimer *retry_timer = nullptr;
};

// The front end's side of store and forward: asks the worker to send and
// hears how many records wait. Never blocks: a line database that is down,
// slow or gone only keeps the count up.
class RecordSendControl : public QObject
{
    Q_OBJECT
public:
    RecordSendControl(const QString &sqlite_path, const PgConnectionOptions &line, QObject *parent = nullptr,
                      int first_retry_ms = RecordSendWorker::FIRST_RETRY_MS,
                      int max_retry_ms = RecordSendWorker::MAX_RETRY_MS);
    ~RecordSendControl() override;

    // A try as soon as the worker is free; the report carries this ticket
    // or a later one.
    int requestSend();

signals:
    void reported(const SendReport &report);

private:
    QThread thread;
    RecordSendWorker *worker;
    int next_ticket = 0;
};
