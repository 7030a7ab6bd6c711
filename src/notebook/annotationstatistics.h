// Feeds the annotation statistics window from the notebook: each image's
// sidecar is read into values of its own, whose graphics field holds the
// gobject XML and whose fields hold the pixel sizes. Only what the sidecar
// holds counts: a pixel size it lacks is none (pixels only), whatever the
// template's default.
#pragma once

#include <QStringList>

class QGobjStatistics;
class FormController;

// Adds every image of paths whose sidecar reads, in order; how many. The
// form is not touched.
int addImagesToStatistics(FormController &form, const QStringList &paths, QGobjStatistics &statistics);
