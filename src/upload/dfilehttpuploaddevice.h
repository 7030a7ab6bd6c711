// One local file presented as the whole body of a multipart/form-data POST
// with a single part named "upload", streamed from disk: an opening part,
// the file's bytes and a closing part, never the file in memory.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

class DFileHttpUploadDevice : public QIODevice {
    Q_OBJECT
public:
    // The file is not owned: its creator opens it and keeps it alive.
    DFileHttpUploadDevice(QFile *file, const QString &boundary, QObject *parent = nullptr);

    bool open(OpenMode mode) override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool canReadLine() const override;
    bool isSequential() const override { return false; }

    // The part header's file name in UTF-8, quoted for Content-Disposition;
    // empty when the name holds a line break, which no quoting can carry.
    static QByteArray quotedFileName(const QString &name);
    // True when the body could be built (the file name is acceptable).
    bool isValid() const { return !m_opening.isEmpty(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    QFile *m_file;
    QString m_boundary;
    QByteArray m_opening;
    QByteArray m_closing;
};
