// The viewer's settings: INI format, user scope, organisation "Varnholt",
// application "Vistrel4VX", with a site's defaults file beside the
// executable read first. Every key the viewer reads or writes is named here;
// the two paths go through the store's path getter and setter.
#pragma once

#include <QString>

namespace viewerkeys {

inline const QString Organisation = QStringLiteral("Varnholt");
inline const QString Application = QStringLiteral("Vistrel4VX");
inline const QString DefaultsFile = QStringLiteral("wv4vx.ini");

// The window and its overlays.
inline const QString AllowSavePosition = QStringLiteral("AllowSavePosition");
inline const QString FullVirtualScreen = QStringLiteral("FullVirtualScreen");
inline const QString ShowScaleBar = QStringLiteral("ShowScaleBar");
inline const QString ShowMetadataBar = QStringLiteral("ShowMetadataBar");

// The image view.
inline const QString UseLargeCursors = QStringLiteral("UseLargeCursors");
inline const QString UseWheelToPan = QStringLiteral("UseWheelToPan");
inline const QString UseSmoothZoom = QStringLiteral("UseSmoothZoom");
inline const QString UseDynamicEnhancement = QStringLiteral("UseDynamicEnhancement");
inline const QString CenterSmallImages = QStringLiteral("CenterSmallImages");

// Paths: the last opened image, and the folder downloads go to.
inline const QString ImagePath = QStringLiteral("ImagePath");
inline const QString DownloadPath = QStringLiteral("DownloadPath");

// The link server.
inline const QString ServerPort = QStringLiteral("ServerPort");
// The link has no authentication: it listens on loopback unless the user
// names another address here ("any" for every interface).
inline const QString ServerAddress = QStringLiteral("ServerAddress");
inline const QString AllowRemoteClose = QStringLiteral("AllowRemoteClose");
inline const QString TrackClientCursor = QStringLiteral("TrackClientCursor");
// Folders besides the download folder whose files the peer may ask to open.
inline const QString RemoteOpenFolders = QStringLiteral("RemoteOpenFolders");
// Largest file, in megabytes, that the peer may send to be stored and opened.
inline const QString ReceivedFileLimitMB = QStringLiteral("ReceivedFileLimitMB");

} // namespace viewerkeys
