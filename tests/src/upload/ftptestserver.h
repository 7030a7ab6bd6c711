// A pyftpdlib server process (ftpserver.py beside this file) on 127.0.0.1
// with a temporary home, and a self-signed certificate made by openssl.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

struct FtpTestServer {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
    // Where the server does as some servers do and pyftpdlib does not (its
    // FTP_QUIRK: "550", "ascii", "drain" ...); set before start().
    QString quirk;
    // The TLS versions it offers (its FTP_TLS): empty for TLS 1.2 alone,
    // "1.3" for TLS 1.3 too, "1.3-only"; set before start().
    QString tls;

    QString root() const { return dir.path() + QStringLiteral("/root"); }
    QString log() const
    {
        QFile f(dir.path() + QStringLiteral("/server.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // TLS when a certificate is given; a slow data channel when asked, so a
    // transfer lasts long enough to be cancelled; fault "NAME:451" or
    // "NAME:silent": the file NAME is stored whole, then refused with 451 or
    // left unconfirmed; "NAME:short": confirmed with half of it kept (see the
    // server).
    bool start(const QString &cert = {}, bool slow = false, const QString &fault = {})
    {
        QDir().mkpath(root() + QStringLiteral("/transfer"));
        const QString python = qEnvironmentVariable("QUILLARY_PYTHON", QStringLiteral("/usr/bin/python3"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FTP_FAULT"), fault);
        environment.insert(QStringLiteral("FTP_QUIRK"), quirk);
        environment.insert(QStringLiteral("FTP_TLS"), tls);
        process.setProcessEnvironment(environment);
        process.start(python, {QStringLiteral(QUILLARY_UPLOAD_TEST_SERVERS "/ftpserver.py"), root(), cert,
                               slow ? QStringLiteral("1") : QStringLiteral("0")});
        if (!process.waitForReadyRead(10000)) {
            qWarning("The FTP server did not start (python3-pyftpdlib installed?): %s",
                     process.readAllStandardError().constData());
            return false;
        }
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }
    ~FtpTestServer()
    {
        process.kill();
        process.waitForFinished();
    }

    // A certificate and key for 127.0.0.1 in one file; empty when openssl failed.
    static QString makeCertificate(const QTemporaryDir &where)
    {
        const QString cert = where.filePath(QStringLiteral("server.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", cert, "-out", cert});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return {};
        return cert;
    }
};
