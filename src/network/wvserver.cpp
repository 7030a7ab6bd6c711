#include "wvserver.h"

#include <QTcpServer>
#include <QTcpSocket>

WVServer::WVServer()
    : tcpServer(new QTcpServer(this))
{
    connect(tcpServer, &QTcpServer::newConnection, this, &WVServer::connectClient);
}

WVServer::~WVServer() = default;

bool WVServer::listen(const QHostAddress &address, quint16 port)
{
    return tcpServer->listen(address, port);
}

void WVServer::close()
{
    tcpServer->close();
}

bool WVServer::isConnected() const
{
    return socket != nullptr;
}

void WVServer::connectClient()
{
    while (QTcpSocket *newcomer = tcpServer->nextPendingConnection()) {
        if (socket) {
            refuse(newcomer);
            continue;
        }
        socket = newcomer;
        resetReader();
        hookSocket();
        emit connected(socket);
        // Bytes the client sent before it was adopted raise no readyRead of their own.
        if (socket && socket->bytesAvailable() > 0)
            onReadyRead();
    }
}

// The refused socket is released once its refusal has gone out, rather than
// lingering with the server until the server itself goes.
void WVServer::refuse(QTcpSocket *newcomer)
{
    connect(newcomer, &QTcpSocket::disconnected, newcomer, &QObject::deleteLater);
    writeMessage(tr("Not allowed to connect more than one client!!!"), qint32(0), newcomer);
    newcomer->disconnectFromHost();
    if (newcomer->state() == QAbstractSocket::UnconnectedState)
        newcomer->deleteLater();
}

void WVServer::onDisconnected()
{
    QTcpSocket *const leaving = socket;
    if (!leaving)
        return;
    emit disconnected(leaving);
    leaving->disconnect(this);
    leaving->deleteLater();
    socket = nullptr;
}
