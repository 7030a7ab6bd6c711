#include "wvserver.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

WVServer::WVServer()
    : tcpServer(new QTcpServer(this))
{
    connect(tcpServer, &QTcpServer::newConnection, this, &WVServer::connectClient);
    m_paceTimer.setInterval(1000);
    connect(&m_paceTimer, &QTimer::timeout, this, &WVServer::checkPace);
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

void WVServer::setPace(const WVFrameReader::Pace &pace, int checkMs)
{
    m_pace = pace;
    m_paceTimer.setInterval(std::max(checkMs, 1));
}

void WVServer::checkPace()
{
    if (!socket) {
        m_paceTimer.stop();
        return;
    }
    const qint64 now = clockMs();
    const qint64 interval = m_paceTimer.interval();
    // A check that comes late means this thread was busy and read nothing
    // meanwhile: that time is not the client's.
    if (const qint64 late = now - m_lastCheck - interval; late > interval)
        frameReader().excuse(late);
    m_lastCheck = now;
    // Bytes not yet read are the client's progress too: judge after reading them.
    if (socket->bytesAvailable() > 0)
        return;
    const QString stall = frameReader().stall(now, m_pace);
    if (stall.isEmpty())
        return;
    qCWarning(lcLink, "closing the link to %s:%u: %s", qUtf8Printable(socket->peerAddress().toString()),
              socket->peerPort(), qUtf8Printable(stall));
    socket->abort();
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
        m_lastCheck = clockMs();
        m_paceTimer.start();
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
    m_paceTimer.stop();
    emit disconnected(leaving);
    leaving->disconnect(this);
    leaving->deleteLater();
    socket = nullptr;
}
