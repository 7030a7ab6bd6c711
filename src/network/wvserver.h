// The listening end of the viewer link: serves one client at a time and
// refuses any other with one frame before closing it.
#pragma once

#include "wvmessenger.h"

#include <QHostAddress>

class QTcpServer;

class WVServer : public WVMessenger
{
    Q_OBJECT

public:
    WVServer();
    ~WVServer() override;

    // Loopback unless the caller names another address: the link is not
    // authenticated, so it is only reachable from outside when asked for.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    bool isConnected() const;

    QTcpServer *tcpServer;

public slots:
    void onDisconnected() override;

protected slots:
    virtual void connectClient();

private:
    void refuse(QTcpSocket *newcomer);
};
