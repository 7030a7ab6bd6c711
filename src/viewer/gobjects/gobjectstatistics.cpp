#include "gobjectstatistics.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

const QString kCell = QStringLiteral("<TD align=center > ");

QString pxCell(double v)
{
    return kCell + QString::asprintf("<b>  %.2f  </b> ", v);
}

QString umCell(double v)
{
    return kCell + QString::asprintf("<b>  %.4f  </b> ", v);
}

QString intCell(qint64 v)
{
    return kCell + QString::asprintf("<b>  %lld  </b> ", v);
}

// Micrometres need a pixel size; without one the values stay in pixels.
bool hasPixelSize(double s)
{
    return std::isfinite(s) && s > 0;
}

// The measure columns of a table: perimeter or length, then area, each in
// pixels and (when known) micrometres.
struct Measures {
    bool area, perimeter, length, microns;

    QString header() const
    {
        QString h;
        auto pair = [&](const QString &px, const QString &um) { h += kCell + px + (microns ? kCell + um : QString()); };
        if (perimeter)
            pair(QStringLiteral("perimeter (px) "), QStringLiteral("perimeter (um)"));
        else if (length)
            pair(QStringLiteral("length (px) "), QStringLiteral("length (um)"));
        if (area)
            pair(QStringLiteral("area (px) "), QStringLiteral("area (um<sup>2</sup>)"));
        return h;
    }

    // Cells for one line of values: the perimeter or length, then the area.
    QString cells(double lengthPx, double lengthUm, double areaPx, double areaUm, const QString &areaLead) const
    {
        QString c;
        if (perimeter || length)
            c += pxCell(lengthPx) + (microns ? umCell(lengthUm) : QString());
        if (area)
            c += areaLead + pxCell(areaPx) + (microns ? areaLead + umCell(areaUm) : QString());
        return c;
    }
};

QString pageCell(int page)
{
    return page == 0 ? kCell + QStringLiteral("<b>  all  </b> ") : intCell(page);
}

} // namespace

StatAggregate aggregateOf(const QList<double> &values)
{
    StatAggregate a;
    if (values.isEmpty())
        return a;
    a.max = a.min = values.first();
    double sum = 0;
    for (double v : values) {
        a.max = std::max(a.max, v);
        a.min = std::min(a.min, v);
        sum += v;
    }
    a.average = sum / values.size();
    double squares = 0;
    for (double v : values)
        squares += (v - a.average) * (v - a.average);
    a.deviation = std::sqrt(squares / values.size());
    return a;
}

void GobjectStatistics::clear()
{
    m_model.clear();
    m_images.clear();
    m_refused.clear();
}

void GobjectStatistics::addFile(const QString &fileName, int width, int height, double pixelSizeXY, double pixelSizeZ,
                                double pixelSizeT, const QString &gobjectXml, int planesZ, int planesT, int planesP)
{
    Q_UNUSED(pixelSizeZ)
    Q_UNUSED(pixelSizeT)
    // The model reads each text on the axis of its own image.
    if (planesT != 0 && planesZ == 1 && planesP >= 1)
        m_model.setPageAxis(false, true);
    else if (planesT == 1 && planesZ != 0 && planesP >= 1)
        m_model.setPageAxis(true, false);
    else
        m_model.setPageAxis(false, true);

    const int before = m_model.rowCount();
    if (!m_model.fromXml(gobjectXml, TreeModel::Document::Statistics)) {
        m_refused.append(fileName + QStringLiteral(": ") + m_model.errorString());
        return;
    }
    if (m_model.rowCount() == before)
        return;
    m_images.append({fileName, width, height, pixelSizeXY, m_model.pageAxis()});
}

void GobjectStatistics::gather(const TreeItem *node, const QString &path, int image, QList<GobjectStatKind> &kinds) const
{
    const Image &info = m_images[image];
    for (int r = 0; r < node->childCount(); ++r) {
        const TreeItem *child = node->child(r);
        const QString childPath = path + QLatin1Char(':') + child->gobject().foldedType();
        gather(child, childPath, image, kinds);
        if (!child->gobject().isGraphical())
            continue;
        const GobjectStatRecord record{&child->gobject(), info.pixelSize, child->gobject().name,  image,
                                       info.fileName,     info.width,     info.height,    child->page()};
        auto known = std::find_if(kinds.begin(), kinds.end(),
                                  [&childPath](const GobjectStatKind &k) { return k.path == childPath; });
        if (known == kinds.end())
            kinds.append({childPath, {record}});
        else
            known->records.append(record);
    }
}

QList<GobjectStatKind> GobjectStatistics::gatherRecords() const
{
    QList<GobjectStatKind> kinds;
    for (int r = 0; r < m_model.rowCount(); ++r)
        gather(m_model.itemFromIndex(m_model.index(r, 0)), QString(), r, kinds);
    return kinds;
}

QString GobjectStatistics::kindTable(const QList<GobjectStatRecord> &all, const QString &kind, bool withArea,
                                   bool withPerimeter, bool withLength, bool position) const
{
    QString html;
    QList<GobjectStatRecord> records = all;
    // Kinds come folded: a freehand shape is counted as a polygon.
    if (gobjectkind::fromName(kind) == GobjectKind::Polygon) {
        QList<GobjectStatRecord> complex;
        records.removeIf([&complex](const GobjectStatRecord &r) {
            if (r.gobject->isSimple())
                return false;
            complex.append(r);
            return true;
        });
        if (!complex.isEmpty()) {
            html += QStringLiteral("<i>Note: Complex ") + kind.toHtmlEscaped() +
                    QStringLiteral("s are not considered in statistics!</i><br />") +
                    QString::asprintf("( <b> %lld </b> simple, <b> %lld </b> complex) <br /><br />",
                                      qint64(records.size()), qint64(complex.size()));
            // Which ones, so they can be found and mended.
            for (const GobjectStatRecord &r : std::as_const(complex))
                html += QStringLiteral("<i>Complex ") + kind.toHtmlEscaped() + QStringLiteral(" <b>") +
                        r.name.toHtmlEscaped() + QStringLiteral("</b> in <b>") + r.imageFileName.toHtmlEscaped() +
                        QStringLiteral("</b></i><br />");
            html += QStringLiteral("<br />");
        }
    }

    bool allMicrons = true;
    for (const GobjectStatRecord &r : records)
        allMicrons = allMicrons && hasPixelSize(r.pixelSize);
    const bool measured = withArea || withPerimeter || withLength;

    QList<double> lengthPx, lengthUm, areaPx, areaUm, counts;
    int images = 0;
    qint64 totalWidth = 0;
    double totalWidthUm = 0, totalAreaPx = 0, totalAreaUm = 0;
    for (int image = 0; image < m_model.rowCount(); ++image) {
        QList<GobjectStatRecord> mine;
        for (const GobjectStatRecord &r : records)
            if (r.imageIndex == image)
                mine.append(r);
        if (mine.isEmpty())
            continue;
        const GobjectStatRecord &first = mine.first();
        const double s = first.pixelSize;
        const Measures columns{withArea, withPerimeter, withLength, hasPixelSize(s)};
        html += QStringLiteral("Image name : <b>") + first.imageFileName.toHtmlEscaped() + QStringLiteral("</b>");
        if (!columns.microns)
            html += QStringLiteral("<br /><i>No pixel size for this image: values in pixels only.</i>");
        html += QStringLiteral("<TABLE border = '1' cellspacing = '0' cellpadding = '2'>");
        html += QStringLiteral("<TR><TD align=center > name ") + columns.header();
        if (position)
            html += kCell + QStringLiteral("x ") + kCell + QStringLiteral("y ") + kCell + QStringLiteral("z ") + kCell +
                    QStringLiteral("t");
        for (const GobjectStatRecord &r : mine) {
            html += QStringLiteral("<TR><TD align=center > ") + r.name.toHtmlEscaped();
            const double l = withPerimeter || withLength ? r.gobject->length() : 0;
            const double a = withArea ? r.gobject->area() : 0;
            html += columns.cells(l, l * s, a, a * s * s, QStringLiteral(" "));
            if (position) {
                html += pxCell(r.gobject->position().x()) + pxCell(r.gobject->position().y());
                const int page = r.page + 1;
                const bool pagesInZ = m_images[r.imageIndex].axis.z;
                html += pagesInZ ? pageCell(page) + intCell(1) : intCell(1) + pageCell(page);
            }
            lengthPx.append(l);
            lengthUm.append(l * s);
            areaPx.append(a);
            areaUm.append(a * s * s);
        }
        // Sizes in 64 bits: width times height overflows an int for large images.
        const qint64 imageArea = qint64(first.imageWidth) * first.imageHeight;
        html += QStringLiteral("</TABLE>") +
                QString::asprintf("Number / image : <b>  %lld  </b> <br />", qint64(mine.size()));
        if (columns.microns)
            html += QString::asprintf("Image width : <b>  %d px = %.4f um  </b> <br />", first.imageWidth,
                                      first.imageWidth * s) +
                    QString::asprintf("Image area : <b>  %lld px = %.4f um<sup>2</sup> </b> <br />", imageArea,
                                      double(imageArea) * s * s);
        else
            html += QString::asprintf("Image width : <b>  %d px  </b> <br />", first.imageWidth) +
                    QString::asprintf("Image area : <b>  %lld px  </b> <br />", imageArea);
        html += QStringLiteral("<br />");
        ++images;
        counts.append(double(mine.size()));
        totalWidth += first.imageWidth;
        totalWidthUm += first.imageWidth * s;
        totalAreaPx += double(imageArea);
        totalAreaUm += double(imageArea) * s * s;
    }

    const qsizetype n = records.size();
    if ((measured && n > 1) || (position && images > 1)) {
        const bool number = position && m_model.rowCount() > 1;
        const Measures columns{withArea, withPerimeter, withLength, allMicrons};
        html += QStringLiteral("<h3> Statistics </h3>") +
                QString::asprintf("Total number of item : <b>  %lld  </b> <br />", qint64(n)) +
                QString::asprintf("Total number of image : <b>  %d  </b> <br />", images);
        if (allMicrons)
            html += QString::asprintf("Total image width : <b>  %lld px = %.4f um  </b> <br />", totalWidth,
                                      totalWidthUm) +
                    QString::asprintf("Total image area : <b>  %.0f px = %.4f um<sup>2</sup> </b>", totalAreaPx,
                                      totalAreaUm);
        else
            html += QStringLiteral("<i>Some images have no pixel size: statistics in pixels only.</i><br />") +
                    QString::asprintf("Total image width : <b>  %lld px  </b> <br />", totalWidth) +
                    QString::asprintf("Total image area : <b>  %.0f px  </b>", totalAreaPx);
        html += QStringLiteral("<TABLE border = '1' cellspacing = '0' cellpadding = '2' >");
        html += QStringLiteral("<TR><TD align=center >  ") + columns.header();
        if (number)
            html += kCell + QStringLiteral("number ");
        const StatAggregate lp = aggregateOf(lengthPx), lu = aggregateOf(lengthUm), ap = aggregateOf(areaPx),
                            au = aggregateOf(areaUm), c = aggregateOf(counts);
        html += QStringLiteral("<TR><TD align=center > Total ") +
                columns.cells(n * lp.average, n * lu.average, n * ap.average, n * au.average, QString()) +
                (number ? intCell(n) : QString());
        html += QStringLiteral("<TR><TD align=center > Avg ") +
                columns.cells(lp.average, lu.average, ap.average, au.average, QString()) +
                (number ? pxCell(c.average) : QString());
        html += QStringLiteral("<TR><TD align=center > Max ") + columns.cells(lp.max, lu.max, ap.max, au.max, QString()) +
                (number ? intCell(qint64(c.max)) : QString());
        html += QStringLiteral("<TR><TD align=center > Min ") + columns.cells(lp.min, lu.min, ap.min, au.min, QString()) +
                (number ? intCell(qint64(c.min)) : QString());
        html += QStringLiteral("<TR><TD align=center > Std deviation ") +
                columns.cells(lp.deviation, lu.deviation, ap.deviation, au.deviation, QString()) +
                (number ? pxCell(c.deviation) : QString());
        html += QStringLiteral("</TABLE>");
    }
    html += QStringLiteral("</b> <hr /> </b>");
    return html;
}

QString GobjectStatistics::writeReport() const
{
    const QList<GobjectStatKind> kinds = gatherRecords();
    // Titles in the order of their first kind path, with their texts.
    QStringList titles;
    QMap<QString, QString> texts;
    for (const GobjectStatKind &k : kinds) {
        const QStringList parts = k.path.split(QLatin1Char(':'));
        const QString title = parts.mid(1).join(QStringLiteral(" >> ")) + QLatin1Char(' ');
        const QString kind = parts.last();
        QString text;
        switch (gobjectkind::fromName(kind)) {
        case GobjectKind::Ellipse:
        case GobjectKind::Circle:
        case GobjectKind::Rectangle:
        case GobjectKind::Square:
        case GobjectKind::Polygon:
            text = kindTable(k.records, kind, true, true, false, false);
            break;
        case GobjectKind::Polyline:
            text = kindTable(k.records, kind, false, false, true, false);
            break;
        case GobjectKind::Point:
            text = kindTable(k.records, kind, false, false, false, true);
            break;
        default: // labels, and the types of groups: no table
            break;
        }
        if (!text.isEmpty())
            text = QStringLiteral("<p>") + text + QStringLiteral("</p>");
        if (!titles.contains(title))
            titles.append(title);
        texts[title] += text;
    }

    QString html = QStringLiteral("<html><head>\n"
                                  "  <style type='text/css'>\n"
                                  "    body { color: #333333; background-color: #ffffff;\tfont-weight: normal; }\n"
                                  "    h1 { color: #0000AA; font-weight: lighter; text-transform:capitalize; }\n"
                                  "    h2 { color: #000000; font-weight: lighter; text-transform:capitalize; }\n"
                                  "    h3 { color: #333333; font-weight: lighter; text-transform:capitalize; }\n"
                                  "    i { color: #000000; }\n"
                                  "  </style>\n"
                                  "</head><body>\n"
                                  "<h1>Graphical Annotation Statistics</h1>\n");
    for (const QString &title : titles)
        html += tr("<h2>") + title.toHtmlEscaped() + tr("</h2>") + texts.value(title);
    if (kinds.isEmpty())
        html += tr("<h2> No graphics annotation data found! </h2>");
    // A document the reader refused is named, so nobody takes its gobjects
    // for absent.
    for (const QString &refused : m_refused)
        html += QStringLiteral("<p><i>") + tr("Graphics not read: %1").arg(refused).toHtmlEscaped() +
                QStringLiteral("</i></p>");
    html += QStringLiteral("</body></html>");
    return html;
}
