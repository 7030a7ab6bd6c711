// One end of the viewer link: named messages with a variant payload, one
// length-prefixed frame each, over one TCP connection. The server and the
// client ends supply the socket.
#pragma once

#include "wvframe.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

class QIODevice;
class QTcpSocket;

struct PendingMessage
{
    QString name;
    QVariant data;
};

class WVMessenger : public QObject
{
    Q_OBJECT

public:
    WVMessenger();
    ~WVMessenger() override;

    // Writes a stream header straight onto a connected socket, without a
    // length prefix.
    static void writeStreamHeader(const QString &first, const QString &second, QIODevice *device, QTcpSocket *socket);

public slots:
    virtual void abort();
    virtual void onConnected();
    virtual void onDisconnected();
    virtual void onError(QAbstractSocket::SocketError socketError);
    virtual void onReadyRead();
    virtual void onMessage(const QString &msg, const QVariant &data);

    void sendMessage(const QString &msg, const QVariant &data);

signals:
    void connected(QTcpSocket *socket);
    void disconnected(QTcpSocket *socket);
    void error(QAbstractSocket::SocketError error, QTcpSocket *socket);
    void message(const QString &msg, const QVariant &data);

protected slots:
    void processEnqueuedMessages();

protected:
    void hookSocket();
    // Writes one frame to `target`, which need not be this messenger's own
    // socket. Nothing is written unless it is connected.
    void writeMessage(const QString &msg, const QVariant &data, QTcpSocket *target);
    // Keeps only the newest position message of the queue.
    void compactQueue();
    // Starts a new connection's stream at a length prefix.
    void resetReader();
    // Milliseconds since the messenger was made: when bytes arrived.
    qint64 clockMs() const { return m_clock.elapsed(); }
    WVFrameReader &frameReader() { return reader; }
    void setQueueMessages(bool on) { queueMessages = on; }

    QPointer<QTcpSocket> socket;
    bool queueMessages = false;
    QList<PendingMessage> pendingMessages;
    QTimer sendTimer;
    int sendInterval = 25;

private:
    WVFrameReader reader;
    QElapsedTimer m_clock;
};
