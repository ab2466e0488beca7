/*
 * Ties the local records file, its writer and an optional sender together. Queued records reach
 * the file through the writer, whose callback then asks the current sender to forward them;
 * setLine swaps that sender under send_mutex while the writer keeps running.
 */
#include "record_keeper.h"

RecordKeeper::RecordKeeper(QString file, std::optional<PgConnectionOptions> line, QObject *parent)
    : QObject(parent), path(std::move(file)), store(std::make_unique<SqliteRecordStore>(path)),
      attempts(std::make_unique<AttemptRecorder>(*store))
{
    setLine(std::move(line));
}

RecordKeeper::~RecordKeeper()
{
    // The writer ends with what was queued, and asks the sender nothing after.
    attempts.reset();
    send.reset();
}

void RecordKeeper::open()
{
    attempts->openAndMarkAbandoned();
    // The interrupted attempts go to the line too.
    sendWhenWritten();
}

void RecordKeeper::setLine(std::optional<PgConnectionOptions> line)
{
    std::unique_ptr<RecordSendControl> fresh;
    if (line) {
        fresh = std::make_unique<RecordSendControl>(path, *line);
        connect(fresh.get(), &RecordSendControl::reported, this, &RecordKeeper::lineReported);
    }
    std::unique_ptr<RecordSendControl> old;
    {
        std::lock_guard<std::mutex> lock(send_mutex);
        old = std::move(send);
        send = std::move(fresh);
        line_options = std::move(line);
    }
    // Destroying a sender joins its thread, which can take as long as a connection attempt. Done
    // outside the lock, it does not hold up the writer's callback or hasLine().
    old.reset();
    if (RecordSendControl *sender = this->sender())
        sender->requestSend();
    emit lineChanged(hasLine());
}

bool RecordKeeper::hasLine() const
{
    std::lock_guard<std::mutex> lock(send_mutex);
    return send != nullptr;
}

std::optional<PgConnectionOptions> RecordKeeper::line() const
{
    std::lock_guard<std::mutex> lock(send_mutex);
    return line_options;
}

RecordSendControl *RecordKeeper::sender() const
{
    std::lock_guard<std::mutex> lock(send_mutex);
    return send.get();
}

void RecordKeeper::sendWhenWritten()
{
    attempts->whenWritten([this](bool) {
        // Runs later, possibly after setLine, so the sender is looked up here; holding the lock
        // keeps it alive during the call.
        std::lock_guard<std::mutex> lock(send_mutex);
        if (send)
            send->requestSend();
    });
}
