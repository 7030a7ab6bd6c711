#include "attachmentname.h"

#include <QString>

bool isBareFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // "C:notes.txt" names a folder on another drive where sidecars come from.
    const bool drive = name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter()
                       && name.at(0).unicode() < 128;
    return !drive;
}
