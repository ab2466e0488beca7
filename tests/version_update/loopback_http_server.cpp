/*
 * Answers HTTP requests from a table of prepared responses, driven by socket signals on one
 * thread. onConnection() collects bytes until a request head is complete, then answer() records
 * the target, looks up its path and writes the reply. The body goes out at once, through
 * generate() or drip(), or stops partway. Progress of a long reply is held by the socket's signal
 * connections, so it goes away with the socket.
 */
#include "loopback_http_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

LoopbackHttpServer::LoopbackHttpServer()
{
    // Listening starts in the constructor on a port the system picks, so url() can be used for
    // building routes right away.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

void LoopbackHttpServer::route(const QByteArray &path, const HttpResponse &response)
{
    // A second response for the same path replaces the first, which lets a test change the answer
    // between downloads.
    routes_.insert(path, response);
}

QString LoopbackHttpServer::url(const QByteArray &pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + QString::fromUtf8(pathAndQuery);
}

QStringList LoopbackHttpServer::requests() const
{
    return requests_;
}

void LoopbackHttpServer::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A head may arrive in pieces; nothing is answered before the blank line that ends it.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            heads_ << buffer->left(end);
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            // For "GET /a?b=1 HTTP/1.1" this is "/a?b=1". value() gives an empty array when the
            // line has no second word.
            answer(socket, requestLine.value(1));
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const QByteArray &target)
{
    requests_ << QString::fromUtf8(target);
    // The target is recorded with its query but looked up without it, so routes must be registered
    // by bare path.
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    const auto it = routes_.constFind(path);
    HttpResponse response;
    if (it == routes_.constEnd()) {
        response.status = 404;
        response.body = "not found";
    } else {
        response = *it;
    }
    if (response.silent)
        return;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nConnection: close\r\n";
    if (response.contentLength) {
        // A stated length wins even when it is untrue; otherwise the length covers the body and
        // the generated bytes.
        const qint64 length = response.statedLength >= 0 ? response.statedLength
                                                         : response.body.size() + response.generatedBytes;
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    // The special modes exclude each other in this order: stalling, dripping, generating.
    if (response.stallAfter >= 0) {
        socket->write(response.body.left(response.stallAfter));
        return;
    }
    if (response.dripMs > 0) {
        drip(socket, response.body, response.dripMs);
        return;
    }
    socket->write(response.body);
    if (response.generatedBytes > 0) {
        generate(socket, response.generatedBytes, response.pattern);
        return;
    }
    socket->disconnectFromHost();
}

void LoopbackHttpServer::generate(QTcpSocket *socket, qint64 bytes, const QByteArray &pattern)
{
    constexpr int kChunkBytes = 256 * 1024;
    QByteArray chunk;
    // `pattern` must not be empty, or this loop never ends. The chunk holds whole patterns: 12
    // bytes repeat 21846 times, giving 262152.
    while (chunk.size() < kChunkBytes)
        chunk += pattern;
    auto left = std::make_shared<qint64>(bytes);
    // Only a little is queued at a time, so the server never holds the whole body.
    auto feed = [socket, left, chunk] {
        while (*left > 0 && socket->bytesToWrite() < 2 * kChunkBytes) {
            const QByteArray piece = chunk.left(int(std::min<qint64>(*left, chunk.size())));
            socket->write(piece);
            *left -= piece.size();
        }
        // Closes once everything has been handed over and the socket's buffer is empty. Until then
        // each bytesWritten signal calls this again.
        if (*left == 0 && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    feed();
}

void LoopbackHttpServer::drip(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // The close comes one tick after the last byte: 10 bytes at 20 ms end after about 220 ms.
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid(*sent, 1));
        ++*sent;
    });
    timer->start(intervalMs);
}
