#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback port the test owns for the start-up update check: it takes
// every connection and drops it at once, so the check fails quietly and
// whatever else listens on the machine never answers it.
class OwnedUpdatePort
{
public:
    OwnedUpdatePort()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
    }

    bool isListening() const { return server_.isListening(); }
    int port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};
