#pragma once

#include "attempt_recorder.h"
#include "pg_record_store.h"
#include "record_sender.h"
#include "sqlite_record_store.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// This PC's records file with its one writer thread, and, when a line
// database is set, the sender that forwards to it. The front ends of a
// process record through one keeper: the panel, a station's slots and the
// command line share its writer, and nothing of it waits for the disk or
// the network on the caller's thread. Lives on the thread whose event loop
// hears the sender.
class RecordKeeper : public QObject
{
    Q_OBJECT
public:
    RecordKeeper(QString file, std::optional<PgConnectionOptions> line, QObject *parent = nullptr);
    // Writes what is queued; waits for a send under way.
    ~RecordKeeper() override;

    // Queues opening the file and marking the attempts of programs that
    // died `interrupted`, then a send to the line. Returns at once.
    void open();

    AttemptRecorder &recorder() { return *attempts; }
    const QString &file() const { return path; }

    // A line database from now on, or none. Replacing the sender waits for
    // a try of the old one under way (its connect time-out bounds it).
    void setLine(std::optional<PgConnectionOptions> line);
    bool hasLine() const;
    std::optional<PgConnectionOptions> line() const;
    // Null when no line database is set; replaced by setLine.
    RecordSendControl *sender() const;
    // A send once everything queued so far is written; from any thread.
    void sendWhenWritten();

signals:
    // The sender's reports, whichever sender is current.
    void lineReported(const SendReport &report);
    // A line database was set or taken away.
    void lineChanged(bool has_line);

private:
    const QString path;
    std::unique_ptr<SqliteRecordStore> store;
    std::unique_ptr<AttemptRecorder> attempts;
    // The writer thread asks for sends: the sender is swapped under the mutex.
    mutable std::mutex send_mutex;
    std::optional<PgConnectionOptions> line_options;
    std::unique_ptr<RecordSendControl> send;
};
