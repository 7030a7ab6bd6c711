// The upload test server (uploadserver.py beside this file): stores posted
// files, answers the digest check and records the database signal.
#pragma once

#include "networkconfig.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A server process on 127.0.0.1 storing into its own folder.
struct UploadTestServer {
    QTemporaryDir store;
    QProcess process;
    int port = 0;
    // More of the server's settings (UPLOAD_FAULT, UPLOAD_CLOSE, ...), set
    // before start().
    QHash<QString, QString> environment;

    // dropAfter > 0: a post larger than that is cut off after that many bytes.
    // resetReused: how a connection is reset when it is used for a second
    // request ("1", "stored" or "mid-body", see the server); empty: never.
    bool start(const QStringList &tls = {}, qint64 dropAfter = 0, const QString &resetReused = {})
    {
        const QString python = qEnvironmentVariable("QUILLARY_PYTHON", QStringLiteral("/usr/bin/python3"));
        QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
        settings.insert(QStringLiteral("UPLOAD_DROP_AFTER"), QString::number(dropAfter));
        settings.insert(QStringLiteral("UPLOAD_RESET_REUSED"), resetReused);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            settings.insert(it.key(), it.value());
        process.setProcessEnvironment(settings);
        process.start(python, QStringList{QStringLiteral(QUILLARY_UPLOAD_TEST_SERVERS "/uploadserver.py"), store.path(),
                                          QStringLiteral("user1"), QStringLiteral("pässwort")}
                                  + tls);
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000)) {
            qWarning("cannot start the upload server with %s: %s", qPrintable(python),
                     qPrintable(process.readAllStandardError()));
            return false;
        }
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }
    ~UploadTestServer()
    {
        process.kill();
        process.waitForFinished();
    }
    QList<QJsonObject> log() const
    {
        QList<QJsonObject> entries;
        QFile file(store.filePath(QStringLiteral("log.jsonl")));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    entries << QJsonDocument::fromJson(line).object();
        return entries;
    }
    QStringList kinds() const
    {
        QStringList k;
        for (const QJsonObject &e : log())
            k << e.value(QLatin1String("kind")).toString();
        return k;
    }
    NetworkConfig config(const QString &scheme = QStringLiteral("http")) const
    {
        NetworkConfig c;
        c.hostName = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
        c.ftpUserName = QStringLiteral("ftpuser");
        c.ftpPassword = QStringLiteral("ftppass");
        c.transferPath = QStringLiteral("/transfer");
        c.signalingPath = QStringLiteral("/signal");
        c.httpUserName = QStringLiteral("user1");
        c.httpPassword = QStringLiteral("pässwort");
        return c;
    }
};

