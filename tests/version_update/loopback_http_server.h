#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTcpServer>

// What the loopback server answers for one path.
struct HttpResponse
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    HttpResponse(int status_ = 200, QByteArray body_ = {}, Headers headers_ = {})
        : status(status_)
        , body(std::move(body_))
        , headers(std::move(headers_))
    {
    }

    int status;
    QByteArray body;
    Headers headers;
    bool contentLength = true;
    // Send only this many bytes of the body, then keep the connection open
    // without a word (-1: the whole body, then close).
    int stallAfter = -1;
    // Read the request and never answer.
    bool silent = false;
    // The Content-Length to state when it is not the body's (-1: the body's).
    qint64 statedLength = -1;
    // After the body, this many more bytes made of `pattern`, sent as the
    // connection takes them (a body too large to hold), then close.
    qint64 generatedBytes = 0;
    QByteArray pattern = "x";
    // Send the body one byte every this many milliseconds (0: at once).
    int dripMs = 0;
};

// A minimal HTTP/1.1 responder on 127.0.0.1 for the update tests. It lives on
// the thread that created it and answers while that thread's events run.
class LoopbackHttpServer : public QObject
{
public:
    LoopbackHttpServer();

    void route(const QByteArray &path, const HttpResponse &response);
    QString url(const QByteArray &pathAndQuery) const;
    quint16 port() const { return server_.serverPort(); }
    QStringList requests() const;
    // The header lines of every request, as they came.
    QList<QByteArray> requestHeads() const { return heads_; }

private:
    void onConnection();
    void answer(class QTcpSocket *socket, const QByteArray &target);
    void generate(class QTcpSocket *socket, qint64 bytes, const QByteArray &pattern);
    void drip(class QTcpSocket *socket, const QByteArray &body, int intervalMs);

    QTcpServer server_;
    QHash<QByteArray, HttpResponse> routes_;
    QStringList requests_;
    QList<QByteArray> heads_;
};
