/*
 * Reads the identity of template files: a TemplateHeader is built from one file's path,
 * readTemplateHeaders builds one for each "*.cix" file of a folder and keeps only the valid ones,
 * and sameTemplateIdentity matches a sidecar's type and version against a header's. Nothing is
 * cached, so each call reads the files again.
 */
#include "templateheader.h"

#include "safeinput.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

QString applicationFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString templatesFolder()
{
    return applicationFolder() + QStringLiteral("/cix");
}

TemplateHeader::TemplateHeader(const QString &filePath)
{
    const safeinput::FileBytes read = safeinput::readRegularFile(filePath);
    // A read error or a reported nesting problem returns before any field is set, so valid stays
    // false and path stays empty.
    if (!read.error.isEmpty() || !safeinput::xmlNestingProblem(read.bytes).isEmpty())
        return;
    QDomDocument document;
    // Namespace processing is on here, unlike parseTemplateText.
    if (!document.setContent(read.bytes, true))
        return;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("xdma"))
        return;
    // Only the first "config" child counts; a missing attribute reads as an empty text, and the
    // header is still valid.
    const QDomElement config = root.firstChildElement(QStringLiteral("config"));
    if (config.isNull())
        return;
    type = config.attribute(QStringLiteral("type"));
    version = config.attribute(QStringLiteral("version"));
    description = config.attribute(QStringLiteral("description"));
    path = filePath;
    valid = true;
}

QString TemplateHeader::fileName() const
{
    return QFileInfo(path).fileName();
}

TemplateHeaderList readTemplateHeaders(const QString &folder)
{
    TemplateHeaderList headers;
    const QDir dir(folder);
    // Symbolic links are left out, and only regular files match.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.cix")}, QDir::Files | QDir::NoSymLinks,
                                                  QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : files) {
        TemplateHeader header(info.absoluteFilePath());
        if (header.valid)
            headers.append(header);
    }
    return headers;
}

bool sameTemplateIdentity(const QString &type, const QString &version, const QString &sidecarType,
                          const QString &sidecarVersion)
{
    // Example: "Tissue"/"1.0" matches "tissue"/"1.0", while an empty sidecar type matches nothing.
    return !sidecarType.isEmpty() && type.compare(sidecarType, Qt::CaseInsensitive) == 0
        && version.compare(sidecarVersion, Qt::CaseInsensitive) == 0;
}
