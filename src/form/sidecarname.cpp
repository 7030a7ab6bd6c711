/*
 * Appends the sidecar suffix to an image path and recognises any path ending with it.
 */
#include "sidecarname.h"

#include <QString>

namespace {

const QLatin1String kSuffix(".qix");

} // namespace

QString sidecarPath(const QString &imagePath)
{
    return imagePath + kSuffix;
}

bool isSidecarPath(const QString &path)
{
    return path.endsWith(kSuffix, Qt::CaseInsensitive);
}
