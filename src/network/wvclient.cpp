/*
 * A TCP client whose connectToHost first aborts and resets the reader, then connects read-write.
 */
#include "wvclient.h"

#include <QTcpSocket>

WVClient::WVClient()
{
    socket = new QTcpSocket(this);
    hookSocket();
}

void WVClient::connectToHost(const QString &host, quint16 port)
{
    abort();
    resetReader();
    socket->connectToHost(host, port, QIODevice::ReadWrite);
}
