/*
 * Derives file, base and display names from the template's path and type, and matches a sidecar's
 * identity against them ignoring case.
 */
#include "templateconfig.h"


QString TemplateConfig::fileName() const
{
    // Without "/" lastIndexOf gives -1, so the whole path is the name.
    return m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString TemplateConfig::baseName() const
{
    QString name = fileName();
    if (name.endsWith(QLatin1String(".cix")))
        name.chop(4);
    return name;
}

QString TemplateConfig::displayName() const
{
    QString name = m_type.isEmpty() ? baseName() : m_type;
    // E.g. "blood_count" becomes "Blood count".
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    return name;
}

bool TemplateConfig::checkDataFile(const QString &type, const QString &version, const QString &fileName) const
{
    return type.toLower() == m_type.toLower() && version.toLower() == m_version.toLower()
        && fileName.toLower() == this->fileName().toLower();
}
