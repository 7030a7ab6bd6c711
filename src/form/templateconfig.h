// The identity and file of the template the form was built from, and the
// test whether a sidecar file belongs to it.
#pragma once

#include <QString>

// What a sidecar names of its template.
struct TemplateIdentity {
    QString type;
    QString version;
    QString fileName;
};

class TemplateConfig {
public:

    QString type() const { return m_type; }
    QString version() const { return m_version; }
    QString description() const { return m_description; }
    QString path() const { return m_path; }
    void setType(const QString &type) { m_type = type; }
    void setVersion(const QString &version) { m_version = version; }
    void setDescription(const QString &description) { m_description = description; }
    void setPath(const QString &path) { m_path = path; }

    // The file-name parsing pattern the main window keeps here.
    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern) { m_pattern = pattern; }

    // The path after its last "/".
    QString fileName() const;
    // The file name without a final ".cix".
    QString baseName() const;
    // The type (or the base name when there is none), "_" as blanks, first
    // letter in capitals: the template's name in titles.
    QString displayName() const;

    // True when a sidecar's identity is this template's (letter case aside).
    bool checkDataFile(const QString &type, const QString &version, const QString &fileName) const;

private:
    QString m_pattern;
    QString m_type;
    QString m_version;
    QString m_description;
    QString m_path;
};
