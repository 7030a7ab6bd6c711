// Where templates live, and the identity (type, version, description) of each
// template file, read for the Template menu and for finding a sidecar's template.
#pragma once

#include <QList>
#include <QString>

// The folder of the running executable.
QString applicationFolder();
// applicationFolder() + "/cix": the bundled templates.
QString templatesFolder();

struct TemplateHeader {
    TemplateHeader() = default;
    // Reads the header of the file; valid only with a root "xdma" that has a
    // "config" child. A failed read leaves every text empty, the path included.
    explicit TemplateHeader(const QString &path);

    QString fileName() const;

    QString type;
    QString version;
    QString description;
    QString path;
    bool valid = false;
};

using TemplateHeaderList = QList<TemplateHeader>;

// The valid headers of the "*.cix" files of a folder, in the folder listing's
// order (by name, ignoring case).
TemplateHeaderList readTemplateHeaders(const QString &folder);

// Whether a sidecar's template type and version are those of a template:
// letter case aside, and never for an empty type, which names no template.
// A template saved under another file name keeps its type and version, and
// so do the sidecars it writes.
bool sameTemplateIdentity(const QString &type, const QString &version, const QString &sidecarType,
                          const QString &sidecarVersion);
