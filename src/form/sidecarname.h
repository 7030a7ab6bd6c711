// The name of an image's sidecar, in one place: the image's whole file name
// followed by ".qix" ("cell12.tif.qix" beside "cell12.tif"). The tree, the
// upload and the sidecar document all ask here.
#pragma once

class QString;

// The sidecar of the image at imagePath.
QString sidecarPath(const QString &imagePath);
// Whether path names a sidecar: it ends with ".qix", in any letter case.
bool isSidecarPath(const QString &path);
