/*
 * Builds the template file paths from the templates folder, preferring the last-loaded file stored
 * in user settings.
 */
#include "templatepaths.h"

#include "templateheader.h"
#include "usersettings.h"

QString defaultTemplatePath()
{
    return templatesFolder() + QStringLiteral("/morvex.cix");
}

QString lastTemplatePath()
{
    return UserSettings().value(SettingsKey::LastConfigFile, defaultTemplatePath()).toString();
}
