// Setting keys that more than one part of the viewer window reads.
#pragma once

#include <QString>

namespace viewerkeys {
inline const QString DownloadPath = QStringLiteral("DownloadPath");
inline const QString ShowScaleBar = QStringLiteral("ShowScaleBar");
} // namespace viewerkeys
