/*
 * Carries named messages over one QTcpSocket that subclasses supply and connect through
 * hookSocket. sendMessage either writes one frame at once or, with queueMessages set, queues it
 * for the repeating sendTimer. processEnqueuedMessages then writes the queue with older
 * POSITION_CHANGED entries dropped. onReadyRead feeds socket bytes to the WVFrameReader and emits
 * message for each complete frame. Socket signals are relayed with the socket as their argument,
 * so a listener can tell which connection spoke.
 */
#include "wvmessenger.h"

#include <QDataStream>
#include <QLoggingCategory>
#include <QTcpSocket>

// Used for the warnings about a message that could not be encoded and about a link closed on a bad
// frame.
Q_LOGGING_CATEGORY(lcLink, "quillary.link")

WVMessenger::WVMessenger()
{
    // The signals carry the socket; queued connections and spies need its type known.
    qRegisterMetaType<QTcpSocket *>();
    // The clock starts here, so clockMs timestamps, including resetReader's, count from the
    // messenger's creation.
    m_clock.start();
    // The interval is read once, now, so a subclass that changes sendInterval later must also set
    // the timer's interval.
    sendTimer.setInterval(sendInterval);
    sendTimer.setSingleShot(false);
    connect(&sendTimer, &QTimer::timeout, this, &WVMessenger::processEnqueuedMessages);
}

// The socket's last signals would reach a half-destroyed messenger (and the
// owner's slots through it), so they are cut before the abort.
WVMessenger::~WVMessenger()
{
    // socket is a QPointer, so it is null here if the socket object was already deleted.
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
}

void WVMessenger::hookSocket()
{
    if (!socket)
        return;
    connect(socket, &QTcpSocket::connected, this, &WVMessenger::onConnected);
    connect(socket, &QTcpSocket::disconnected, this, &WVMessenger::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &WVMessenger::onError);
    connect(socket, &QTcpSocket::readyRead, this, &WVMessenger::onReadyRead);
}

void WVMessenger::resetReader()
{
    // The reader is restarted at the current clock value, so its timing of the new stream begins
    // at the moment of the reset.
    reader.reset(clockMs());
}

void WVMessenger::abort()
{
    if (socket)
        socket->abort();
}

void WVMessenger::onConnected()
{
    emit connected(socket);
}

void WVMessenger::onDisconnected()
{
    emit disconnected(socket);
}

void WVMessenger::onError(QAbstractSocket::SocketError socketError)
{
    emit error(socketError, socket);
}

void WVMessenger::onMessage(const QString &msg, const QVariant &data)
{
    emit message(msg, data);
}

void WVMessenger::sendMessage(const QString &msg, const QVariant &data)
{
    // QTimer::start restarts a running timer, so the flush comes sendInterval after the latest
    // queued message, not the first.
    if (queueMessages) {
        pendingMessages.append({msg, data});
        sendTimer.start();
        return;
    }
    writeMessage(msg, data, socket);
}

void WVMessenger::writeMessage(const QString &msg, const QVariant &data, QTcpSocket *target)
{
    // A message for an unconnected or missing socket is dropped without a warning; only encoding
    // failures are logged.
    if (!target || target->state() != QAbstractSocket::ConnectedState)
        return;
    QString reason;
    const QByteArray frame = WVFrame::encode(msg, data, &reason);
    // An empty frame is how WVFrame::encode reports failure, with its cause in reason.
    if (frame.isEmpty()) {
        qCWarning(lcLink, "message \"%s\" not sent: %s", qUtf8Printable(msg), qUtf8Printable(reason));
        return;
    }
    target->write(frame);
    // Flushing hands the bytes to the socket at once instead of when control next returns to the
    // event loop.
    target->flush();
}

void WVMessenger::compactQueue()
{
    static const QString position = QStringLiteral("POSITION_CHANGED");
    bool newerPosition = false;
    // Walks from the newest entry back, so the first POSITION_CHANGED met is kept. Example: [POS
    // a, RED, POS b] keeps b, clears a, and sends RED then POS b.
    for (qsizetype i = pendingMessages.size() - 1; i >= 0; --i) {
        if (pendingMessages[i].name != position)
            continue;
        if (newerPosition)
            pendingMessages[i].name.clear();
        newerPosition = true;
    }
}

void WVMessenger::processEnqueuedMessages()
{
    compactQueue();
    for (const PendingMessage &pending : std::as_const(pendingMessages))
        if (!pending.name.isEmpty())
            writeMessage(pending.name, pending.data, socket);
    pendingMessages.clear();
}

// Reads no more than the frame in hand needs, so what follows it stays in
// the socket; a frame is parsed only once all its bytes are there. A bad
// frame leaves no way to find the next one, so the connection is dropped.
void WVMessenger::onReadyRead()
{
    // onMessage can run handlers that abort or replace the socket, so the loop stops once socket
    // no longer points at the one it started with.
    QTcpSocket *const current = socket;
    while (socket == current && current && current->state() == QAbstractSocket::ConnectedState) {
        QString name;
        QVariant payload;
        QString reason;
        const WVFrameReader::Result result = reader.next(&name, &payload, &reason);
        if (result == WVFrameReader::Result::Message) {
            onMessage(name, payload);
            // A buffered frame may already be complete, so the reader is asked again before more
            // bytes are read.
            continue;
        }
        if (result == WVFrameReader::Result::Fault) {
            qCWarning(lcLink, "closing the link to %s:%u: %s", qUtf8Printable(current->peerAddress().toString()),
                      current->peerPort(), qUtf8Printable(reason));
            current->abort();
            return;
        }
        // Otherwise the reader needs more bytes; with none in the socket, the next readyRead
        // resumes the loop.
        const qint64 available = current->bytesAvailable();
        if (available <= 0)
            return;
        reader.append(current->read(qMin<qint64>(available, reader.bytesWanted())), clockMs());
    }
}

void WVMessenger::writeStreamHeader(const QString &first, const QString &second, QIODevice *device, QTcpSocket *socket)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QDataStream stream(socket);
    // The same stream version as WVFrame, so the receiver decodes these fields as it decodes
    // frames.
    stream.setVersion(WVFrame::streamVersion);
    const qint64 total = first.size() + second.size() + (device ? device->size() : 0);
    // The leading 19 equals the character count of the literal after it. The total is the two
    // strings' QString sizes plus the device's size, written as a qint32.
    stream << qint32(19) << QStringLiteral("MESSAGE_TYPE_STREAM") << qint32(total) << first << second << true;
}
