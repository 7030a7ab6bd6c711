// The test image-database server (orvanik_server.py), run on 127.0.0.1 with
// a folder of files made by ImageMagick.
#pragma once

#include "testsupport.h"

#include <QBuffer>
#include <QProcess>
#include <QUrl>
#include <memory>

namespace orvaniktesting {

inline QString serverScript()
{
    return testsupport::dataPath(QStringLiteral("orvanik/orvanik_server.py"));
}

// Files the server hands out: cells.png (6x4) and thumb.bmp (4x3).
inline QString makeServedFolder()
{
    const QString folder = testsupport::outPath(QStringLiteral("served"));
    QDir().mkpath(folder);
    for (const auto &[size, name] : {std::pair{"6x4", "png:cells.png"}, std::pair{"4x3", "bmp3:thumb.bmp"}}) {
        const QString target = QString::fromLatin1(name).replace(QLatin1Char(':'), QStringLiteral(":") + folder + QLatin1Char('/'));
        const auto r = testsupport::runTool(QStringLiteral("convert"),
                                            {QStringLiteral("-size"), QString::fromLatin1(size), QStringLiteral("xc:red"), target});
        if (!r.ok)
            qFatal("%s", r.err.constData());
    }
    return folder;
}

class Server {
public:
    explicit Server(const QStringList &tls = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(testsupport::python(), QStringList{serverScript(), makeServedFolder()} + tls);
        if (!m_process.waitForReadyRead(20000))
            qFatal("the test server did not start: %s", qPrintable(m_process.errorString()));
        m_port = m_process.readLine().trimmed().toInt();
        m_scheme = tls.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    }
    ~Server()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QUrl url(const QString &pathAndQuery = {}, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(QStringLiteral("%1://%2:%3%4").arg(m_scheme, host).arg(m_port).arg(pathAndQuery),
                    QUrl::TolerantMode);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_scheme;
};

} // namespace orvaniktesting
