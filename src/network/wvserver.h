// The listening end of the viewer link: serves one client at a time and
// refuses any other with one frame before closing it. A client that holds
// the only place without using it (silent, or sending a frame too slowly:
// WVFrameReader::Pace) is dropped.
#pragma once

#include "wvmessenger.h"

#include <QHostAddress>
#include <QTimer>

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
    // The pace the client must keep, looked at every checkMs.
    void setPace(const WVFrameReader::Pace &pace, int checkMs = 1000);

    QTcpServer *tcpServer;

public slots:
    void onDisconnected() override;

protected slots:
    virtual void connectClient();

private:
    void refuse(QTcpSocket *newcomer);
    void checkPace();

    WVFrameReader::Pace m_pace;
    QTimer m_paceTimer;
    qint64 m_lastCheck = 0;
};
