// A real client of a viewer window's link server that records the names of
// the messages it receives, in order.
#pragma once

#include "tileviewer.h"
#include "wvclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QStringList>
#include <QTest>

namespace viewertest {

class LinkPeer {
public:
    // Starts the viewer's server on a free loopback port and connects.
    bool connectTo(TileViewer &viewer)
    {
        WVServer &server = viewer.link()->server();
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&client, &WVMessenger::message, &client,
                         [this](const QString &name, const QVariant &data) {
                             names << name;
                             payloads << data;
                         });
        QSignalSpy adopted(&server, &WVServer::connected);
        client.connectToHost(QStringLiteral("127.0.0.1"), server.tcpServer->serverPort());
        return adopted.wait(5000);
    }

    // The received names that begin with the prefix, after letting the
    // messages sent so far arrive.
    QStringList received(const QString &prefix, int settleMs = 200)
    {
        QTest::qWait(settleMs);
        QStringList out;
        for (const QString &n : std::as_const(names))
            if (n.startsWith(prefix))
                out << n;
        return out;
    }

    void forget()
    {
        QTest::qWait(200);
        names.clear();
        payloads.clear();
    }

    WVClient client;
    QStringList names;
    QVariantList payloads;
};

} // namespace viewertest
