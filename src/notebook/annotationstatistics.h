// Feeds the annotation statistics window from the notebook: each image's
// sidecar is read into values of its own, whose graphics field holds the
// gobject XML and whose fields hold the pixel sizes.
#pragma once

#include <QStringList>

class QGobjStatistics;
class FormController;

// Adds every image of paths that has a sidecar, in order. The form is not
// touched.
void addImagesToStatistics(FormController &form, const QStringList &paths, QGobjStatistics &statistics);
