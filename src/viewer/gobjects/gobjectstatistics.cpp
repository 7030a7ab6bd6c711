/*
 * Reads gobject documents of many images into one tree model and builds an HTML report, with
 * tables of values per folded kind. `addFile` reads each document and records its image; `report`
 * calls `gatherRecords`, which walks each image row and groups graphical gobjects by their path of
 * types. It then hands each kind's records to `kindTable`. That function writes per-image rows and
 * summary statistics as HTML, or fills a `GobjectStatTableModel` once the text has grown past
 * `kTextRows` rows. `m_images` is indexed by the model's top-level row, so it gains an entry only
 * when a read adds rows.
 */
#include "gobjectstatistics.h"

#include "showntext.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

// A name or type as the sidecar gave it, bounded: the report lays it out.
QString htmlText(const QString &text)
{
    // Names and file names come from the documents, so they are bounded by `shownText` and then
    // escaped before they go into the HTML.
    return safeinput::shownText(text).toHtmlEscaped();
}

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
    // Zero, negative, infinite and NaN sizes all count as unknown, so micrometre columns are left
    // out rather than showing products of them.
    return std::isfinite(s) && s > 0;
}

// The measure columns of a table: perimeter or length, then area, each in
// pixels and (when known) micrometres.
struct Measures {
    // The flags say which measures the kind has; a perimeter wins over a length, so only one of
    // the two columns is ever written.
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
        // `areaLead` goes before each area cell: a space in an image's rows, nothing in the
        // summary rows.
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
    // Callers pass the stored page plus one, so a gobject on all pages (-1) becomes 0 and shows
    // "all", and page 0 shows as 1.
    return page == 0 ? kCell + QStringLiteral("<b>  all  </b> ") : intCell(page);
}

} // namespace

StatAggregate aggregateOf(const QList<double> &values)
{
    // An empty list gives a default-constructed aggregate.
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
    // This is the population deviation, dividing by n: for values 1 and 3, the average is 2, the
    // squares sum to 2, and the deviation is sqrt(2 / 2) = 1.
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
    // Only the plane counts choose the page axis here; the z and t sizes are not used.
    Q_UNUSED(pixelSizeZ)
    Q_UNUSED(pixelSizeT)
    // The model reads each text on the axis of its own image.
    if (planesT != 0 && planesZ == 1 && planesP >= 1)
        m_model.setPageAxis(false, true);
    else if (planesT == 1 && planesZ != 0 && planesP >= 1)
        m_model.setPageAxis(true, false);
    else
        m_model.setPageAxis(false, true);

    // A refused document is listed under its file name and gets no image entry. So does one whose
    // read adds no rows, which keeps `m_images` aligned with the model's rows.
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
    // Paths are built as parent path, ':', and folded type, starting from an empty path. A polygon
    // in a group "cells" of image row 0 ends up with the path ":cells:polygon".
    const Image &info = m_images[image];
    // Children of one type share their path and list: found once a run.
    QString childPath;
    const Gobject *previous = nullptr;
    qsizetype kind = -1;
    for (int r = 0; r < node->childCount(); ++r) {
        const TreeItem *child = node->child(r);
        const Gobject &g = child->gobject();
        // A new run starts when the kind changes, or when a group's type text differs from the
        // previous sibling's. The list of kinds is searched once per run, not once per child.
        if (!previous || g.kind() != previous->kind() || (!g.isGraphical() && g.type() != previous->type())) {
            childPath = path + QLatin1Char(':') + g.foldedType();
            const auto known = std::find_if(kinds.begin(), kinds.end(),
                                            [&childPath](const GobjectStatKind &k) { return k.path == childPath; });
            kind = known == kinds.end() ? -1 : known - kinds.begin();
        }
        previous = &g;
        // A child's subtree is gathered before its own record is added; groups only recurse, and
        // they add no record of their own.
        gather(child, childPath, image, kinds);
        if (!g.isGraphical())
            continue;
        const GobjectStatRecord record{&g, info.pixelSize, image, child->page()};
        // A path first seen here gets its entry only when a graphical gobject needs it. Storing
        // the new index lets the rest of the run append straight to it.
        if (kind < 0) {
            kind = kinds.size();
            kinds.append({childPath, {}});
        }
        kinds[kind].records.append(record);
    }
}

QList<GobjectStatKind> GobjectStatistics::gatherRecords() const
{
    QList<GobjectStatKind> kinds;
    for (int r = 0; r < m_model.rowCount(); ++r)
        gather(m_model.itemFromIndex(m_model.index(r, 0)), QString(), r, kinds);
    return kinds;
}

GobjectStatTableModel::GobjectStatTableModel(const QString &title, QObject *parent)
    : QAbstractTableModel(parent), m_title(title)
{
}

void GobjectStatTableModel::setColumns(bool area, bool perimeter, bool length, bool position, bool microns,
                                       bool imageColumn)
{
    // The column list fixes the meaning of each column index in `data` and `headerData`, so it is
    // rebuilt inside a model reset.
    beginResetModel();
    m_columns.clear();
    if (imageColumn)
        m_columns << Column::Image;
    m_columns << Column::Name;
    if (perimeter || length) {
        m_columns << Column::LengthPx;
        if (microns)
            m_columns << Column::LengthUm;
    }
    if (area) {
        m_columns << Column::AreaPx;
        if (microns)
            m_columns << Column::AreaUm;
    }
    if (position)
        m_columns << Column::X << Column::Y << Column::Z << Column::T;
    // Only a header needs this: perimeter and length share the LengthPx and LengthUm columns.
    m_perimeter = perimeter;
    endResetModel();
}

GobjectStatTableModel::Row GobjectStatTableModel::rowOf(const GobjectStatRecord &record, int image, double length,
                                                       double area, bool pagesInZ)
{
    // A record without a gobject gives an empty name and position (0, 0).
    const QPointF at = record.gobject ? record.gobject->position() : QPointF();
    return {record.gobject ? record.gobject->name : QString(), image, record.page, pagesInZ, record.pixelSize, length,
            area, at.x(), at.y()};
}

void GobjectStatTableModel::setRows(QStringList images, std::vector<Row> rows)
{
    beginResetModel();
    m_images = std::move(images);
    m_rows = std::move(rows);
    endResetModel();
}

int GobjectStatTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int GobjectStatTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant GobjectStatTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    // Values are stored in pixels and scaled to micrometres here, per row, by that row's own pixel
    // size.
    const Row &r = m_rows[size_t(index.row())];
    // As the report's cells: pixels to 2 places, micrometres to 4; none
    // without a pixel size.
    const bool microns = hasPixelSize(r.pixelSize);
    const auto px = [](double v) { return QString::asprintf("%.2f", v); };
    // A row without a pixel size shows empty micrometre cells. The columns are there because at
    // least one record of the kind had a size.
    const auto um = [microns](double v) { return microns ? QString::asprintf("%.4f", v) : QString(); };
    const auto page = [](int p) { return p == 0 ? QStringLiteral("all") : QString::number(p); };
    switch (m_columns[index.column()]) {
    case Column::Image:
        return m_images.value(r.image);
    case Column::Name:
        return safeinput::shownText(r.name);
    case Column::LengthPx:
        return px(r.length);
    case Column::LengthUm:
        return um(r.length * r.pixelSize);
    case Column::AreaPx:
        return px(r.area);
    case Column::AreaUm:
        return um(r.area * r.pixelSize * r.pixelSize);
    case Column::X:
        return px(r.x);
    case Column::Y:
        return px(r.y);
    case Column::Z:
        // The page goes on the axis its image read pages on, and the other axis shows 1. As with
        // `pageCell`, -1 plus one shows "all".
        return r.pagesInZ ? page(r.page + 1) : page(1);
    case Column::T:
        return r.pagesInZ ? page(1) : page(r.page + 1);
    }
    return QVariant();
}

QVariant GobjectStatTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= columnCount())
        return QVariant();
    switch (m_columns[section]) {
    case Column::Image:
        return tr("image");
    case Column::Name:
        return tr("name");
    case Column::LengthPx:
        return m_perimeter ? tr("perimeter (px)") : tr("length (px)");
    case Column::LengthUm:
        return m_perimeter ? tr("perimeter (um)") : tr("length (um)");
    case Column::AreaPx:
        return tr("area (px)");
    case Column::AreaUm:
        return tr("area (um²)");
    case Column::X:
        return QStringLiteral("x");
    case Column::Y:
        return QStringLiteral("y");
    case Column::Z:
        return QStringLiteral("z");
    case Column::T:
        return QStringLiteral("t");
    }
    return QVariant();
}

QString GobjectStatistics::kindTable(const QList<GobjectStatRecord> &all, const QString &kind, bool withArea,
                                   bool withPerimeter, bool withLength, bool position,
                                   GobjectStatTableModel *rows) const
{
    QString html;
    // Read only below: a copy of a million records would cost as much as
    // the rest of the table.
    QList<GobjectStatRecord> simple;
    // On a polygon the reference binds to `simple` while it is still empty; the assignment and the
    // `removeIf` below fill that same list. Every later use then sees only the simple polygons.
    // Any other kind reads `all` without a copy.
    const QList<GobjectStatRecord> &records = gobjectkind::fromName(kind) == GobjectKind::Polygon ? simple : all;
    // Kinds come folded: a freehand shape is counted as a polygon.
    if (gobjectkind::fromName(kind) == GobjectKind::Polygon) {
        simple = all;
        QList<GobjectStatRecord> complex;
        // Each polygon that crosses itself is moved from `simple` to `complex`. The summary below
        // then measures only simple ones, and each complex one is named in the report.
        simple.removeIf([&complex](const GobjectStatRecord &r) {
            if (r.gobject->isSimple())
                return false;
            complex.append(r);
            return true;
        });
        if (!complex.isEmpty()) {
            html += QStringLiteral("<i>Note: Complex ") + htmlText(kind) +
                    QStringLiteral("s are not considered in statistics!</i><br />") +
                    QString::asprintf("( <b> %lld </b> simple, <b> %lld </b> complex) <br /><br />",
                                      qint64(records.size()), qint64(complex.size()));
            // Which ones, so they can be found and mended.
            for (const GobjectStatRecord &r : std::as_const(complex))
                html += QStringLiteral("<i>Complex ") + htmlText(kind) + QStringLiteral(" <b>") +
                        htmlText(r.gobject->name) + QStringLiteral("</b> in <b>") +
                        htmlText(m_images[r.imageIndex].fileName) +
                        QStringLiteral("</b></i><br />");
            html += QStringLiteral("<br />");
        }
    }

    // `anyMicrons` decides whether the table model gets micrometre columns. `allMicrons` decides
    // whether the summary shows micrometres, since a mean over images partly without a size would
    // mix units.
    bool allMicrons = true, anyMicrons = false;
    for (const GobjectStatRecord &r : records) {
        allMicrons = allMicrons && hasPixelSize(r.pixelSize);
        anyMicrons = anyMicrons || hasPixelSize(r.pixelSize);
    }
    const bool measured = withArea || withPerimeter || withLength;

    // The records of each image, in their order.
    std::vector<std::vector<qsizetype>> byImage(size_t(m_model.rowCount()));
    // Records keep their order within each image; an image index outside the model's rows drops
    // the record.
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records[i].imageIndex >= 0 && size_t(records[i].imageIndex) < byImage.size())
            byImage[size_t(records[i].imageIndex)].push_back(i);
    QStringList tableImages;
    std::vector<GobjectStatTableModel::Row> tableRows;
    if (rows) {
        // The image column is shown only when the kind has records in more than one image.
        const auto spread = std::count_if(byImage.begin(), byImage.end(), [](const auto &m) { return !m.empty(); });
        rows->setColumns(withArea, withPerimeter, withLength, position, anyMicrons, spread > 1);
        tableRows.reserve(size_t(records.size()));
    }

    QList<double> lengthPx, lengthUm, areaPx, areaUm, counts;
    lengthPx.reserve(records.size());
    lengthUm.reserve(records.size());
    areaPx.reserve(records.size());
    areaUm.reserve(records.size());
    int images = 0;
    qint64 totalWidth = 0;
    double totalWidthUm = 0, totalAreaPx = 0, totalAreaUm = 0;
    // Images without records of this kind are skipped, so `images` and `counts` hold only images
    // that have some.
    for (int image = 0; image < m_model.rowCount(); ++image) {
        const std::vector<qsizetype> &mine = byImage[size_t(image)];
        if (mine.empty())
            continue;
        const Image &first = m_images[image];
        const double s = first.pixelSize;
        const bool pagesInZ = first.axis.z;
        const Measures columns{withArea, withPerimeter, withLength, hasPixelSize(s)};
        html += QStringLiteral("Image name : <b>") + htmlText(first.fileName) + QStringLiteral("</b>");
        if (!columns.microns)
            html += QStringLiteral("<br /><i>No pixel size for this image: values in pixels only.</i>");
        if (rows) {
            tableImages.append(first.fileName);
            // Too many to lay out as text: they are in the table of the kind.
            html += QStringLiteral("<br /><i>") +
                    tr("Its %1 rows are in the table \"%2\" below.").arg(qint64(mine.size())).arg(rows->title()).toHtmlEscaped() +
                    QStringLiteral("</i><br />");
        } else {
            html += QStringLiteral("<TABLE border = '1' cellspacing = '0' cellpadding = '2'>");
            html += QStringLiteral("<TR><TD align=center > name ") + columns.header();
            if (position)
                html += kCell + QStringLiteral("x ") + kCell + QStringLiteral("y ") + kCell + QStringLiteral("z ") +
                        kCell + QStringLiteral("t");
        }
        for (const qsizetype i : mine) {
            const GobjectStatRecord &r = records[i];
            const double l = withPerimeter || withLength ? r.gobject->length() : 0;
            const double a = withArea ? r.gobject->area() : 0;
            if (rows) {
                // The image index is the position in this table's own image list, not in
                // `m_images`.
                tableRows.push_back(GobjectStatTableModel::rowOf(r, int(tableImages.size()) - 1, l, a, pagesInZ));
            } else {
                html += QStringLiteral("<TR><TD align=center > ") + htmlText(r.gobject->name);
                html += columns.cells(l, l * s, a, a * s * s, QStringLiteral(" "));
                if (position) {
                    html += pxCell(r.gobject->position().x()) + pxCell(r.gobject->position().y());
                    const int page = r.page + 1;
                    html += pagesInZ ? pageCell(page) + intCell(1) : intCell(1) + pageCell(page);
                }
            }
            // Values are collected for the summary whether they go to text or to the table.
            // Without a pixel size the micrometre products are meaningless, but the summary shows
            // them only when every record has a size.
            lengthPx.append(l);
            lengthUm.append(l * s);
            areaPx.append(a);
            areaUm.append(a * s * s);
        }
        // Sizes in 64 bits: width times height overflows an int for large images.
        const qint64 imageArea = qint64(first.width) * first.height;
        if (!rows)
            html += QStringLiteral("</TABLE>");
        html += QString::asprintf("Number / image : <b>  %lld  </b> <br />", qint64(mine.size()));
        if (columns.microns)
            html += QString::asprintf("Image width : <b>  %d px = %.4f um  </b> <br />", first.width,
                                      first.width * s) +
                    QString::asprintf("Image area : <b>  %lld px = %.4f um<sup>2</sup> </b> <br />", imageArea,
                                      double(imageArea) * s * s);
        else
            html += QString::asprintf("Image width : <b>  %d px  </b> <br />", first.width) +
                    QString::asprintf("Image area : <b>  %lld px  </b> <br />", imageArea);
        html += QStringLiteral("<br />");
        ++images;
        counts.append(double(mine.size()));
        totalWidth += first.width;
        totalWidthUm += first.width * s;
        totalAreaPx += double(imageArea);
        totalAreaUm += double(imageArea) * s * s;
    }

    if (rows)
        rows->setRows(std::move(tableImages), std::move(tableRows));
    const qsizetype n = records.size();
    // A summary needs either a measure over more than one record, or positions spread over more
    // than one image.
    if ((measured && n > 1) || (position && images > 1)) {
        // The number column gives per-image counts, taken only over the images that have records
        // of this kind.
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
        // The total is n times the average, which is the sum of the values: three areas of 10, 20
        // and 30 have an average of 20 and a total of 3 × 20 = 60.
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

GobjectStatReport GobjectStatistics::report() const
{
    GobjectStatReport report;
    qsizetype textRows = 0;
    // Every kind is handed on, in order of its path's first occurrence. Each one becomes a title
    // made from its path, with the kind being the path's last part.
    const QList<GobjectStatKind> kinds = gatherRecords();
    // Titles in the order of their first kind path, with their texts.
    QStringList titles;
    QMap<QString, QString> texts;
    for (const GobjectStatKind &k : kinds) {
        const QStringList parts = k.path.split(QLatin1Char(':'));
        // The first part is empty, since paths start with ':'. The path ":cells:polygon" gives the
        // title "cells >> polygon " and the kind "polygon".
        const QString title = parts.mid(1).join(QStringLiteral(" >> ")) + QLatin1Char(' ');
        const QString kind = parts.last();
        // Rows beyond what the text lays out go to a table of their own.
        std::unique_ptr<GobjectStatTableModel> rows;
        // `textRows` counts only records laid out as text. Once this kind would take the total
        // past `kTextRows`, its rows go to a table model instead, as does every later kind with
        // records.
        if (textRows + k.records.size() > kTextRows)
            rows = std::make_unique<GobjectStatTableModel>(title.trimmed());
        QString text;
        switch (gobjectkind::fromName(kind)) {
        case GobjectKind::Ellipse:
        case GobjectKind::Circle:
        case GobjectKind::Rectangle:
        case GobjectKind::Square:
        case GobjectKind::Polygon:
            text = kindTable(k.records, kind, true, true, false, false, rows.get());
            break;
        case GobjectKind::Polyline:
            text = kindTable(k.records, kind, false, false, true, false, rows.get());
            break;
        case GobjectKind::Point:
            text = kindTable(k.records, kind, false, false, false, true, rows.get());
            break;
        // The model made for a kind without a table is dropped here. Otherwise it would be pushed
        // into the report empty.
        default: // labels, and the types of groups: no table
            rows.reset();
            break;
        }
        if (rows)
            report.tables.push_back(std::move(rows));
        else if (!text.isEmpty())
            textRows += k.records.size();
        if (!text.isEmpty())
            text = QStringLiteral("<p>") + text + QStringLiteral("</p>");
        // `texts` is a map sorted by title, so the list keeps titles in the order they came. Kinds
        // that share a title append their texts under it.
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
    report.html = std::move(html);
    return report;
}
