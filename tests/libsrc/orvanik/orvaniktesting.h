// The test image-database server (orvanik_server.py), run on 127.0.0.1 with
// a folder of files made by ImageMagick.
#pragma once

#include "testsupport.h"

#include <QApplication>
#include <QBuffer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace orvaniktesting {

// Bytes the program holds on its heap now (freed memory excluded, also the
// memory AddressSanitizer keeps back after a free).
inline qint64 liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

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

using testsupport::freshFolder;

// The dialogs' user settings ("Varnholt"/"Orvanik") in the output folder;
// without a keyring unless the test runs in its own keyring session.
inline void useTestSettings(bool keyring = false)
{
    if (!keyring)
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, testsupport::outPath(QStringLiteral("settings")));
}

inline QString settingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Varnholt"), QStringLiteral("Orvanik"))
        .fileName();
}

// The records of the server whose file names hide or disguise what they are
// (orvanik_server.py's NAMES, under /ds/images/named-<key>), with the name
// the download rule stores each under: one table for every road.
struct NamedRecord {
    const char *row;
    QString key;
    QString stored;
};
inline QList<NamedRecord> hiddenNameRecords()
{
    return {
        {"hidden name", QStringLiteral("hidden"), QStringLiteral("bash_aliases")},
        {"blank before the dot", QStringLiteral("blank-dot"), QStringLiteral("bashrc")},
        {"no-break space before the dot", QStringLiteral("nbsp-dot"), QStringLiteral("bash_aliases")},
        {"dot, blank, dot", QStringLiteral("dot-blank-dot"), QStringLiteral("profile")},
        {"newline and blank before the dot", QStringLiteral("newline-blank-dot"), QStringLiteral("bash_logout")},
        {"ideographic space before the dot", QStringLiteral("ideographic-blank-dot"), QStringLiteral("bashrc")},
        {"zero-width space before the dot", QStringLiteral("zero-width-dot"), QStringLiteral("bashrc")},
        {"byte-order mark before the dot", QStringLiteral("bom-dot"), QStringLiteral("profile")},
        {"isolates around", QStringLiteral("isolate-dot"), QStringLiteral("bash_aliases")},
        {"trailing dot and blanks", QStringLiteral("trailing"), QStringLiteral("cells.tif")},
        {"right-to-left override", QStringLiteral("override"), QStringLiteral("gpj.exe")},
        {"override inside", QStringLiteral("override-inside"), QStringLiteral("reportfdp.exe")},
    };
}

struct Certificate {
    QString cert;
    QString key;
};

// Every entry of a folder, hidden ones (a download's temporary file) and
// links included, by name.
inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A self-signed certificate for 127.0.0.1 made by openssl; empty paths when
// openssl failed (its reason in the failing test).
inline Certificate selfSignedCertificate(const QString &name)
{
    const Certificate made{testsupport::outPath(name + QStringLiteral(".pem")),
                           testsupport::outPath(name + QStringLiteral(".key"))};
    const auto r = testsupport::runTool(
        QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", made.key,
                                    "-out", made.cert});
    if (!r.ok)
        qWarning("%s", r.err.constData());
    return r.ok ? made : Certificate{};
}

// Answers the next question box with the given button; its text goes to
// *text when given.
inline void answerNextQuestion(QMessageBox::StandardButton button, QString *text = nullptr)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (text)
            *text = box->text();
        timer->deleteLater();
        timer->stop();
        box->button(button)->click();
    });
    timer->start(20);
}

class Server {
public:
    // address: "address:port" to listen on, when not 127.0.0.1 at a free port.
    explicit Server(const QStringList &tls = {}, const QString &address = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!address.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ORVANIK_ADDRESS"), address);
            m_process.setProcessEnvironment(environment);
        }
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

    // What the server said since it started, a line each (orvanik_server.py):
    // "request PATH holding N", "held PATH", "released PATH".
    QStringList said()
    {
        while (m_process.waitForReadyRead(0)) {
        }
        while (m_process.canReadLine())
            m_said << QString::fromUtf8(m_process.readLine()).trimmed();
        return m_said;
    }
    // Runs act once the server holds a request it did not hold before the
    // call (a slow answer, a stalled body): the state a cancel or a later
    // choice is meant to end, whatever the time that took.
    void onNextHold(QObject *context, const std::function<void()> &act)
    {
        const qsizetype before = said().filter(QRegularExpression(QStringLiteral("^held "))).size();
        auto *poll = new QTimer(context);
        QObject::connect(poll, &QTimer::timeout, context, [this, poll, before, act] {
            if (said().filter(QRegularExpression(QStringLiteral("^held "))).size() == before)
                return;
            poll->stop();
            poll->deleteLater();
            act();
        });
        poll->start(10);
    }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_scheme;
    QStringList m_said;
};

} // namespace orvaniktesting
