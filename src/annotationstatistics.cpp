/*
 * Builds one statistics row per image path. Each row holds the file name and plane counts from the
 * image's tags, the pixel resolutions from its sidecar form, and the graphics field's gobject
 * text. An image whose sidecar does not load is skipped.
 */
#include "annotationstatistics.h"

#include "formfield.h"
#include "qgobjstatistics.h"
#include "qimagethumbmeta.h"
#include "qtorformcontroller.h"

#include <QFileInfo>

void addImagesToStatistics(QTorFormController &form, const QStringList &paths, QGobjStatistics &statistics)
{
    for (const QString &path : paths) {
        // An unreadable image has no tags, so its size and planes read as 0.
        QImageThumbMeta meta;
        meta.loadTags(path);
        // The tags are read before this check, but an image that fails here adds no row.
        if (!form.loadSidecar(path, false, true))
            continue;
        const FormFieldList &fields = *form.fields();
        auto pixelSize = [&fields](const char *tag) {
            // A missing resolution reads as "0.0", so it counts as 0.0.
            return fields.valueOfTag(QLatin1String(tag), QStringLiteral("0.0")).toDouble();
        };
        auto planes = [&meta](const char *tag) { return meta.tag(QLatin1String(tag), QStringLiteral("0")).toInt(); };
        // With no graphics value, the null variant gives an empty text.
        const QString gobjects = fields.valueOfKind(FormElementKind::Graphics, QVariant()).toString();
        statistics.addFile(QFileInfo(path).fileName(), planes("image_num_x"), planes("image_num_y"),
                           pixelSize("pixel_resolution_x_y"), pixelSize("pixel_resolution_z"),
                           pixelSize("pixel_resolution_t"), gobjects, planes("image_num_z"), planes("image_num_t"),
                           planes("image_num_p"));
    }
}
