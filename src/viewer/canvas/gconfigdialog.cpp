/*
 * Builds and runs the modal dialog in which gobject properties are edited. setupUi makes every
 * widget once: a two-column grid of fields, a polyline group and a point group that both start
 * hidden, and a name/value tag table. setPageCount and setKind prepare the page box and choose
 * which rows show, before edit fills the widgets from the non-null pointers, runs the dialog and,
 * on OK, writes back through those same pointers. m_colours is this dialog's own copy of the named
 * colours, and its last slot holds the custom colour. Tag cells show the beginning of a long text
 * but keep the whole text in a delegate role.
 */
#include "gconfigdialog.h"

#include "longtextedit.h"
#include "showntext.h"
#include "treeitem.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The field column gets twice the stretch of the label column, so extra width is shared 1:2.
constexpr int kFieldStretch = 2;

// A label beside its field in the next row of a two-column grid.
QLabel *addRow(QGridLayout *grid, const QString &text, QWidget *field, Qt::Alignment labelAlignment = {})
{
    // rowCount gives the next row below whatever the grid already holds, so rows appear in the
    // order they are added.
    const int row = grid->rowCount();
    auto *label = new QLabel(text);
    grid->addWidget(label, row, 0, labelAlignment);
    grid->addWidget(field, row, 1);
    return label;
}

// A tag's cell shows a long text by its beginning and keeps it whole.
QTableWidgetItem *longTextCell(const QString &text)
{
    // The cell shows shownText. The full text is stored under WholeTextRole only when isCut says
    // the shown text was shortened.
    auto *cell = new QTableWidgetItem(safeinput::shownText(text));
    if (safeinput::isCut(text))
        cell->setData(LongTextDelegate::WholeTextRole, text);
    return cell;
}

QString wholeText(const QTableWidgetItem *cell)
{
    const QVariant whole = cell->data(LongTextDelegate::WholeTextRole);
    // Without the role the visible text is already the whole text, so the visible text is
    // returned.
    return whole.isValid() ? whole.toString() : cell->text();
}

QGridLayout *twoColumnGrid(QWidget *parent = nullptr)
{
    auto *grid = new QGridLayout(parent);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, kFieldStretch);
    return grid;
}

QComboBox *comboOf(const QStringList &texts, const char *objectName)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(objectName));
    box->addItems(texts);
    return box;
}

QSpinBox *spinBox(int minimum, int maximum, const char *objectName)
{
    auto *spin = new QSpinBox;
    spin->setObjectName(QLatin1String(objectName));
    spin->setRange(minimum, maximum);
    spin->setSingleStep(1);
    // Every spin box starts at 1. edit overwrites it only when given a value, so pagesToSkip shows
    // 1 by default.
    spin->setValue(1);
    return spin;
}

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    // An invalid colour gives a transparent, empty swatch instead of a black one.
    pixmap.fill(colour.isValid() ? colour : QColor(Qt::transparent));
    return QIcon(pixmap);
}

template <class T, class F>
void fillFrom(const T *value, F &&apply)
{
    // A null pointer means the caller does not use this field, so its widget keeps the default set
    // in setupUi.
    if (value)
        apply(*value);
}

} // namespace

const QStringList &gConfigDialog::colourNames()
{
    // Same order and count (11) as namedColours: name i belongs to colour i, and "custom" is last.
    static const QStringList names = {
        QStringLiteral("red"),   QStringLiteral("orange"), QStringLiteral("yellow"), QStringLiteral("greenyellow"),
        QStringLiteral("green"), QStringLiteral("deepskyblue"), QStringLiteral("blue"), QStringLiteral("navy"),
        QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("custom")};
    return names;
}

const QList<QColor> &gConfigDialog::namedColours()
{
    // The last one is where the custom colour starts.
    static const QList<QColor> colours = {
        QColor(255, 0, 0),   QColor(255, 165, 0), QColor(255, 255, 0), QColor(173, 255, 47),
        QColor(0, 80, 0),    QColor(0, 191, 255), QColor(0, 0, 255),   QColor(22, 23, 142),
        QColor(0, 0, 0),     QColor(255, 255, 255), QColor(160, 160, 164)};
    return colours;
}

const QStringList &gConfigDialog::lineStyleNames()
{
    // In the order of the line style codes 1 to 5.
    static const QStringList names = {QStringLiteral("solid"), QStringLiteral("dashed"), QStringLiteral("dotted"),
                                      QStringLiteral("dash-dotted"), QStringLiteral("dash-dot-dotted")};
    return names;
}

// The colours are copied so that setCustomColour can overwrite the last slot in this dialog
// without changing the shared static list.
gConfigDialog::gConfigDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_colours(namedColours())
{
    setupUi();
    setWindowTitle(tr("Configuration"));
    setModal(true);
}

void gConfigDialog::setupUi()
{
    auto *layout = new QVBoxLayout(this);

    auto *fields = twoColumnGrid();
    m_name = new LongLineEdit;
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setTitle(tr("Name"));
    addRow(fields, tr("- Name :"), m_name);
    m_type = new LongLineEdit;
    m_type->setObjectName(QStringLiteral("type"));
    m_type->setTitle(tr("Type"));
    m_typeLabel = addRow(fields, tr("- Type :"), m_type);
    m_colour = comboOf(colourNames(), "colour");
    m_colour->setMaxVisibleItems(15);
    // Combo index i gets colour i. This works because both static lists hold 11 entries in
    // matching order.
    for (int i = 0; i < m_colours.size(); ++i)
        m_colour->setItemIcon(i, swatch(m_colours.at(i)));
    addRow(fields, tr("- Color :"), m_colour);
    m_lineWidth = spinBox(1, 500, "lineWidth");
    m_lineWidthLabel = addRow(fields, tr("- Line width :"), m_lineWidth);
    m_lineStyle = comboOf(lineStyleNames(), "lineStyle");
    m_lineStyleLabel = addRow(fields, tr("- Line style :"), m_lineStyle);
    m_page = new QComboBox;
    m_page->setObjectName(QStringLiteral("page"));
    addRow(fields, tr("- Page :"), m_page);
    m_description = new LongTextEdit;
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setTitle(tr("Description"));
    addRow(fields, tr("- Description :"), m_description, Qt::AlignTop);
    layout->addLayout(fields);

    m_polylineBox = new QGroupBox(tr("Polyline / Polygon"));
    m_polylineBox->setObjectName(QStringLiteral("polylineBox"));
    auto *polyline = twoColumnGrid(m_polylineBox);
    m_addRemovePoint = new QCheckBox(tr("Add/Remove point"));
    m_addRemovePoint->setObjectName(QStringLiteral("addRemovePoint"));
    polyline->addWidget(m_addRemovePoint, 0, 0, 1, 2);
    m_showPrevPoints = new QCheckBox(tr("Show previous points"));
    m_showPrevPoints->setObjectName(QStringLiteral("showPrevPoints"));
    polyline->addWidget(m_showPrevPoints, 1, 0, 1, 2);
    // Indexes are the vertex shape codes.
    m_vertexShape = comboOf({tr("rectangle"), tr("circle"), tr("triangle"), tr("-none-")}, "vertexShape");
    addRow(polyline, tr("- Vertex shape :"), m_vertexShape);
    m_pagesToSkip = spinBox(0, 100, "pagesToSkip");
    addRow(polyline, tr("- Pages to skip :"), m_pagesToSkip);
    // Stays hidden until setKind shows it for KindPolyline.
    m_polylineBox->hide();
    layout->addWidget(m_polylineBox);

    m_pointBox = new QGroupBox(tr("Point"));
    m_pointBox->setObjectName(QStringLiteral("pointBox"));
    auto *point = twoColumnGrid(m_pointBox);
    // Indexes are the point shape codes.
    m_pointShape = comboOf({tr("circle"), tr("rectangle"), tr("triangle")}, "pointShape");
    addRow(point, tr("- Point shape :"), m_pointShape);
    // Stays hidden until setKind shows it for KindPoint.
    m_pointBox->hide();
    layout->addWidget(m_pointBox);

    layout->addWidget(new QLabel(tr("- Tags :")));
    m_tags = new QTableWidget(0, 2);
    m_tags->setObjectName(QStringLiteral("tags"));
    m_tags->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    m_tags->horizontalHeader()->setStretchLastSection(true);
    m_tags->verticalHeader()->hide();
    m_tags->setItemDelegate(new LongTextDelegate(m_tags));
    // Room for a few tags without scrolling.
    m_tags->setMinimumHeight(m_tags->horizontalHeader()->sizeHint().height() + 4 * m_tags->verticalHeader()->defaultSectionSize());
    layout->addWidget(m_tags);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void gConfigDialog::setPageCount(int n)
{
    // For n below 1 the box stays empty. edit then selects index -1 and writes no page back.
    if (n < 1)
        return;
    // For n=3 the items are All, 1, 2, 3. Picking "2" (index 2) writes *page = 1.
    m_page->addItem(tr("All"));
    for (int page = 1; page <= n; ++page)
        m_page->addItem(QString::number(page));
}

void gConfigDialog::setKind(int kind)
{
    // A point leaves the width row untouched. A label turns it into a font size with a minimum of
    // 5, so a label width of 3 given to edit is raised to 5 by the spin box.
    if (kind != KindPoint) {
        const bool fontSize = kind == KindLabel;
        m_lineWidthLabel->setText(fontSize ? tr("- Font size :") : tr("- Line width :"));
        m_lineWidth->setRange(fontSize ? 5 : 1, 500);
    }
    // The line style row shows for every kind except labels and points. The type row shows only
    // for groups.
    const bool lineStyle = kind != KindLabel && kind != KindPoint;
    m_lineStyleLabel->setVisible(lineStyle);
    m_lineStyle->setVisible(lineStyle);
    m_polylineBox->setVisible(kind == KindPolyline);
    m_pointBox->setVisible(kind == KindPoint);
    m_typeLabel->setVisible(kind == KindGroup);
    m_type->setVisible(kind == KindGroup);
}

void gConfigDialog::setCustomColour(const QColor &colour)
{
    // The custom slot is the last index, which is 10 for the 11 named colours.
    const int custom = int(m_colours.size()) - 1;
    m_colours[custom] = colour;
    m_colour->setItemIcon(custom, swatch(colour));
}

void gConfigDialog::selectColour(const QColor &colour)
{
    // Compared by value, so that a colour read as text or given in another
    // colour model still finds its name.
    const auto found = std::find_if(m_colours.cbegin(), m_colours.cend(), [&colour](const QColor &c) {
        // Colours match when both are valid, or both invalid, and have the same ARGB. So
        // QColor(255, 0, 0) finds "red", but Qt::green (0, 255, 0) does not match "green" (0, 80,
        // 0).
        return c.isValid() == colour.isValid() && c.rgba() == colour.rgba();
    });
    if (found != m_colours.cend()) {
        m_colour->setCurrentIndex(int(found - m_colours.cbegin()));
        return;
    }
    // A colour with no name becomes the custom slot and is selected, so pressing OK without
    // touching the box writes it back unchanged.
    setCustomColour(colour);
    m_colour->setCurrentIndex(int(m_colours.size()) - 1);
}

void gConfigDialog::onCurrentIndexChanged(int index)
{
    // Only the "custom" entry opens the colour dialog.
    if (index != m_colours.size() - 1)
        return;
    // A cancelled colour dialog returns an invalid colour, so the custom slot keeps its previous
    // value while the box stays on "custom".
    const QColor chosen = QColorDialog::getColor(Qt::white, this);
    if (chosen.isValid())
        setCustomColour(chosen);
}

void gConfigDialog::fillTags(const TreeItem *item)
{
    const QList<GobjectTag> &tags = item->gobject().tags;
    if (tags.isEmpty())
        return;
    // In their order, repeated names included; one empty row at least for
    // a new tag. The description has a field of its own.
    m_tags->setRowCount(int(tags.size()) + 1);
    int row = 0;
    for (const GobjectTag &tag : tags) {
        if (tag.name == QLatin1String("description"))
            continue;
        m_tags->setItem(row, 0, longTextCell(tag.name));
        m_tags->setItem(row, 1, longTextCell(tag.value));
        ++row;
    }
    m_tags->resizeColumnToContents(0);
}

QList<GobjectTag> gConfigDialog::tableTags(const QList<GobjectTag> &before) const
{
    // First the rows with both a name and a value, whole texts taken. Then each description of
    // before goes back at its old index, clamped to the end: before {a, description, b} with table
    // {b} gives {b, description}.
    QList<GobjectTag> tags;
    for (int row = 0; row < m_tags->rowCount(); ++row) {
        const QTableWidgetItem *name = m_tags->item(row, 0);
        const QTableWidgetItem *value = m_tags->item(row, 1);
        // Blank rows, and rows with an empty name or value, are dropped. The check uses the
        // visible text, but the whole text is stored.
        if (name && value && !name->text().isEmpty() && !value->text().isEmpty())
            tags.append({wholeText(name), wholeText(value)});
    }
    // The description keeps its place among the tags.
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before[i].name == QLatin1String("description"))
            tags.insert(std::min(i, tags.size()), before[i]);
    return tags;
}

bool gConfigDialog::edit(QString *name, QString *description, QColor *colour, int *lineWidth, int *page,
                         QString *lineStyle, bool *addRemovePoint, bool *showPrevPoints, int *pagesToSkip,
                         int *vertexShape, int *pointShape, QString *type, TreeItem *item)
{
    fillFrom(name, [this](const QString &v) { m_name->setWholeText(v); });
    fillFrom(description, [this](const QString &v) { m_description->setWholeText(v); });
    fillFrom(colour, [this](const QColor &v) { selectColour(v); });
    // activated fires only on a user choice, not on selectColour's setCurrentIndex, so filling the
    // box never opens the colour dialog. UniqueConnection keeps repeated edit calls from
    // connecting the slot more than once.
    connect(m_colour, &QComboBox::activated, this, &gConfigDialog::onCurrentIndexChanged, Qt::UniqueConnection);

    // -2: the gobjects lie on different pages, which the box cannot show.
    // A page the box does not list leaves it without selection; the page is
    // then kept unless the user picks one.
    const bool mixedPages = page && *page == -2;
    // The page number plus one is the box index: -1 gives 0 ("All"), and page 2 gives index 3. -2,
    // or a page past the end, gives -1, which clears the selection.
    fillFrom(page, [this](int v) { m_page->setCurrentIndex(v + 1 >= 0 && v + 1 < m_page->count() ? v + 1 : -1); });
    m_page->setEnabled(!mixedPages);

    fillFrom(lineWidth, [this](int v) { m_lineWidth->setValue(v); });
    fillFrom(type, [this](const QString &v) { m_type->setWholeText(v); });
    fillFrom(addRemovePoint, [this](bool v) { m_addRemovePoint->setChecked(v); });
    fillFrom(showPrevPoints, [this](bool v) { m_showPrevPoints->setChecked(v); });
    fillFrom(vertexShape, [this](int v) { m_vertexShape->setCurrentIndex(v); });
    fillFrom(pagesToSkip, [this](int v) { m_pagesToSkip->setValue(v); });
    fillFrom(pointShape, [this](int v) { m_pointShape->setCurrentIndex(v); });
    fillFrom(lineStyle, [this](const QString &v) {
        // An unknown name leaves the box on its first entry, "solid", and that is what OK then
        // writes back.
        if (const int i = m_lineStyle->findText(v); i >= 0)
            m_lineStyle->setCurrentIndex(i);
    });
    if (item)
        fillTags(item);

    // exec blocks in its own event loop. On Cancel nothing is written, the tags included.
    if (exec() != QDialog::Accepted)
        return false;

    if (name)
        *name = m_name->wholeText();
    if (description)
        *description = m_description->wholeText();
    if (colour && m_colour->currentIndex() >= 0)
        *colour = m_colours.at(m_colour->currentIndex());
    if (lineWidth)
        *lineWidth = m_lineWidth->value();
    // With mixed pages, or with no selection, *page keeps the value it came with; -2 stays -2.
    if (page && !mixedPages && m_page->currentIndex() >= 0)
        *page = m_page->currentIndex() - 1;
    if (type)
        *type = m_type->wholeText();
    if (addRemovePoint)
        *addRemovePoint = m_addRemovePoint->isChecked();
    if (showPrevPoints)
        *showPrevPoints = m_showPrevPoints->isChecked();
    if (pagesToSkip)
        *pagesToSkip = m_pagesToSkip->value();
    if (vertexShape && m_vertexShape->currentIndex() >= 0)
        *vertexShape = m_vertexShape->currentIndex();
    if (pointShape && m_pointShape->currentIndex() >= 0)
        *pointShape = m_pointShape->currentIndex();
    if (lineStyle)
        *lineStyle = m_lineStyle->currentText();
    // The tags are written only when they differ, so an unchanged table never goes through
    // editGobject.
    if (item)
        if (QList<GobjectTag> tags = tableTags(item->gobject().tags); tags != item->gobject().tags)
            item->editGobject().tags = std::move(tags);
    return true;
}
