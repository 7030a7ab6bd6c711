#include "annotationstatistics.h"

#include "formvalues.h"
#include "qgobjstatistics.h"
#include "qimagethumbmeta.h"
#include "formcontroller.h"

#include <QFileInfo>

namespace {

// The last field that is, as the sidecar holds it: a pixel size the file
// lacks is none, never the template's default.
template <typename Is>
QString lastHeld(const FormValues &values, Is is)
{
    for (qsizetype i = values.size() - 1; i >= 0; --i) {
        if (is(values.spec(i)))
            return values.heldText(i);
    }
    return QString();
}

} // namespace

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
            return lastHeld(values, [tag](const FieldSpec &field) { return field.tag == QLatin1String(tag); }).toDouble();
        };
        auto planes = [&meta](const char *tag) { return meta.tag(QLatin1String(tag), QStringLiteral("0")).toInt(); };
        const QString gobjects =
            lastHeld(values, [](const FieldSpec &field) { return field.kind == FormElementKind::Graphics; });
        // A sidecar without drawings counts as read, with nothing to add.
        if (!gobjects.isEmpty())
            statistics.addFile(QFileInfo(path).fileName(), planes("image_num_x"), planes("image_num_y"),
                               pixelSize("pixel_resolution_x_y"), pixelSize("pixel_resolution_z"),
                               pixelSize("pixel_resolution_t"), gobjects, planes("image_num_z"),
                               planes("image_num_t"), planes("image_num_p"));
        ++added;
    }
    return added;
}
