#include "annotationstatistics.h"

#include "formvalues.h"
#include "qgobjstatistics.h"
#include "qimagethumbmeta.h"
#include "formcontroller.h"

#include <QFileInfo>

int addImagesToStatistics(FormController &form, const QStringList &paths, QGobjStatistics &statistics)
{
    int added = 0;
    for (const QString &path : paths) {
        // An unreadable image has no tags, so its size and planes read as 0.
        QImageThumbMeta meta;
        meta.loadTags(path);
        FormValues values = form.blankValues();
        if (!form.readSidecar(path, values))
            continue;
        auto pixelSize = [&values](const char *tag) {
            return values.valueOfTag(QLatin1String(tag), QStringLiteral("0.0")).toDouble();
        };
        auto planes = [&meta](const char *tag) { return meta.tag(QLatin1String(tag), QStringLiteral("0")).toInt(); };
        const QString gobjects = values.valueOfKind(FormElementKind::Graphics);
        statistics.addFile(QFileInfo(path).fileName(), planes("image_num_x"), planes("image_num_y"),
                           pixelSize("pixel_resolution_x_y"), pixelSize("pixel_resolution_z"),
                           pixelSize("pixel_resolution_t"), gobjects, planes("image_num_z"), planes("image_num_t"),
                           planes("image_num_p"));
        ++added;
    }
    return added;
}
