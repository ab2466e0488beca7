#pragma once

#include "pg_record_store.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// The front end's side of store and forward: a thread of its own sends
// when asked and, while the line database cannot be reached, again with
// back-off; the front end hears how many records wait. Never blocks: a line
// database that is down, slow or gone only keeps the count up. Values cross
// between the threads under the mutex only.
class RecordSendControl : public QObject
{
    Q_OBJECT
public:
    static constexpr int FIRST_RETRY_MS = 2000;
    static constexpr int MAX_RETRY_MS = 5 * 60 * 1000;

    RecordSendControl(const QString &sqlite_path, const PgConnectionOptions &line, QObject *parent = nullptr,
                      int first_retry_ms = FIRST_RETRY_MS, int max_retry_ms = MAX_RETRY_MS);
    // Waits for a try under way (libpq's connect time-out bounds it).
    ~RecordSendControl() override;

    // A try as soon as the thread is free; its report carries this ticket
    // or a later one. From any thread (a records writer asks once a record
    // is on the disk).
    int requestSend();

signals:
    void reported(const SendReport &report);
    // From the sending thread: reports wait to be handed out.
    void reportsWaiting();

private:
    void run();
    void deliver();

    RecordSender sender;
    const int first_retry_ms;
    const int max_retry_ms;
    std::mutex mutex;
    int next_ticket = 0;   // guarded by mutex
    std::condition_variable wake;
    int requested = 0;     // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::vector<SendReport> reports; // guarded by mutex
    std::thread worker;
};
