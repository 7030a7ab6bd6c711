#include "annotationtableview.h"

#include "annotationtablemodel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMap>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {

// The room between a cell's text and its grid lines, in pixels.
constexpr int kCellMargin = 3;
constexpr int kCellMarginV = 2;

// A cell as a spreadsheet's copy quotes it among others.
QString copiedCell(const QString &text)
{
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(u'"'))
        return text;
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace

// Paints a cell from its lines as the view lays them out; its size is the
// view's too.
class AnnotationCellDelegate : public QStyledItemDelegate {
public:
    explicit AnnotationCellDelegate(AnnotationTableView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem shown = option;
        initStyleOption(&shown, index);
        // The style draws the cell's ground, selection and focus; the text
        // is the view's.
        shown.text.clear();
        const QWidget *widget = shown.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, widget);
        m_view->paintCell(*painter, shown, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const qsizetype lines = std::max<qsizetype>(1, m_view->cellLines(index.row(), index.column()).size());
        return QSize(m_view->columnWidth(index.column()),
                     int(std::ceil(lines * m_view->m_lines->lineSpacing())) + 2 * kCellMarginV + 1);
    }

private:
    AnnotationTableView *m_view;
};

// The columns' labels, wrapped as the table's rule wraps them: between
// words, a long name after its separators.
class AnnotationHeader : public QHeaderView {
public:
    explicit AnnotationHeader(AnnotationTableView *view)
        : QHeaderView(Qt::Horizontal, view)
        , m_view(view)
    {
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        option.section = logicalIndex;
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        const TextLines *lines = m_view->m_headerLines.get();
        if (!lines)
            return;
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        painter->save();
        painter->setClipRect(rect);
        painter->setFont(lines->font());
        painter->setPen(palette().color(QPalette::ButtonText));
        qreal y = rect.top() + margin;
        for (const QString &line : m_view->headerLines(logicalIndex)) {
            lines->draw(*painter, QRectF(rect.left() + margin, y, rect.width() - 2 * margin, lines->lineSpacing()),
                        Qt::AlignHCenter, line);
            y += lines->lineSpacing();
        }
        painter->restore();
    }

private:
    AnnotationTableView *m_view;
};

AnnotationTableView::AnnotationTableView(QWidget *parent)
    : QTableView(parent)
    , m_model(new AnnotationTableModel(this))
{
    setHorizontalHeader(new AnnotationHeader(this));
    setModel(m_model);
    setItemDelegate(new AnnotationCellDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // By rows: where the view stands does not hang on the heights of the
    // rows above, which are laid out only when shown.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    // A column the user drags wider or narrower lays out again the rows
    // shown.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (m_fitting)
            return;
        m_fitted.fill(false);
        fitShownRows();
    });
}

AnnotationTableView::~AnnotationTableView() = default;

void AnnotationTableView::setTable(const AnnotationTable &table)
{
    m_model->setTable(table);
    m_lines = std::make_unique<TextLines>(font());
    m_headerLines = std::make_unique<TextLines>(horizontalHeader()->font());
    const int headerMargin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
    m_cellExtra = std::max(2 * kCellMargin + 1, 2 * headerMargin + 2);
    // Every cell measured once, as the window shows it: the columns' widths
    // hang on their widest words.
    QStringList headers;
    for (int c = 0; c < table.headers.size(); ++c)
        headers << table.windowHeader(c);
    QList<QStringList> shown;
    shown.reserve(table.rows.size());
    for (int r = 0; r < table.rows.size(); ++r) {
        QStringList cells;
        for (int c = 0; c < table.rows.at(r).size(); ++c)
            cells << table.windowText(r, c);
        shown << cells;
    }
    m_columns = TableColumns(*m_lines, *m_headerLines, m_cellExtra).measure(headers, shown);
    // A row is one line until it is shown.
    verticalHeader()->setDefaultSectionSize(int(std::ceil(m_lines->lineSpacing())) + 2 * kCellMarginV + 1);
    m_fitted = QList<bool>(table.rows.size(), false);
    m_rowsLaidOut = 0;
    fitColumns();
    fitShownRows();
}

QStringList AnnotationTableView::headerLines(int column) const
{
    if (!m_headerLines)
        return {};
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
    return m_headerLines->wrap(m_model->headerData(column, Qt::Horizontal).toString(),
                               std::max(1, columnWidth(column) - 2 * margin));
}

bool AnnotationTableView::isLongText(int column) const
{
    return m_columns.value(column).longText;
}

qreal AnnotationTableView::textWidth(int column) const
{
    return std::max<qreal>(1, columnWidth(column) - 2 * kCellMargin - 1);
}

QStringList AnnotationTableView::cellLines(int row, int column) const
{
    if (!m_lines)
        return {};
    const QModelIndex index = m_model->index(row, column);
    const qreal width = textWidth(column);
    QStringList lines = m_lines->wrap(index.data(Qt::DisplayRole).toString(), width);
    const QString more = index.data(AnnotationTableModel::MoreTextRole).toString();
    if (!more.isNull())
        lines += m_lines->wrap(more, width);
    return lines;
}

int AnnotationTableView::sizeHintForRow(int row) const
{
    if (!m_lines || row < 0 || row >= m_model->rowCount())
        return QTableView::sizeHintForRow(row);
    ++m_rowsLaidOut;
    qsizetype lines = 1;
    for (int c = 0; c < m_model->columnCount(); ++c)
        lines = std::max(lines, cellLines(row, c).size());
    return int(std::ceil(lines * m_lines->lineSpacing())) + 2 * kCellMarginV + 1;
}

void AnnotationTableView::fitColumns()
{
    if (m_columns.isEmpty())
        return;
    const TableColumns rule(*m_lines, *m_headerLines, m_cellExtra);
    const qreal available = viewport()->width();
    const qreal longMin = rule.longMin(m_columns, available);
    qreal least = 0;
    QList<int> all;
    for (int c = 0; c < m_columns.size(); ++c) {
        least += m_columns.at(c).longText ? std::min(m_columns.at(c).natural, longMin) : m_columns.at(c).least;
        all << c;
    }
    // A table that cannot fit the view is scrolled: as wide as its columns
    // need at their least.
    QList<qreal> widths;
    TableColumns::widths(m_columns, all, std::max(available, least), longMin, &widths);
    bool changed = false;
    {
        const QScopedValueRollback fitting(m_fitting, true);
        for (int c = 0; c < widths.size(); ++c) {
            const int width = int(std::floor(widths.at(c)));
            if (columnWidth(c) != width) {
                setColumnWidth(c, width);
                changed = true;
            }
        }
    }
    if (!changed)
        return;
    m_fitted.fill(false);
    // The header's labels wrap between words at the columns' widths.
    const int headerMargin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
    qsizetype lines = 1;
    for (int c = 0; c < m_columns.size(); ++c)
        lines = std::max(lines, headerLines(c).size());
    horizontalHeader()->setFixedHeight(int(std::ceil(lines * m_headerLines->lineSpacing())) + 2 * headerMargin);
}

void AnnotationTableView::fitRows(int row, int step)
{
    const int rows = m_model->rowCount();
    if (!m_lines)
        return;
    const int height = viewport()->height();
    const QScopedValueRollback fitting(m_fitting, true);
    int y = 0;
    for (int r = row; r >= 0 && r < rows && y < height; r += step) {
        if (!m_fitted.at(r)) {
            verticalHeader()->resizeSection(r, sizeHintForRow(r));
            m_fitted[r] = true;
        }
        y += rowHeight(r);
    }
}

void AnnotationTableView::fitShownRows()
{
    if (m_model->rowCount() > 0)
        fitRows(std::max(0, rowAt(0)), 1);
}

void AnnotationTableView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (index.isValid() && index.row() < m_fitted.size()) {
        fitRows(index.row(), 1);
        fitRows(index.row(), -1);
        // The scroll bar's range hangs on the heights of the last rows.
        updateGeometries();
    }
    QTableView::scrollTo(index, hint);
}

void AnnotationTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    fitColumns();
    fitShownRows();
}

void AnnotationTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0)
        fitShownRows();
}

void AnnotationTableView::paintCell(QPainter &painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    if (!m_lines)
        return;
    const qreal width = textWidth(index.column());
    const QStringList lines = m_lines->wrap(index.data(Qt::DisplayRole).toString(), width);
    const QString more = index.data(AnnotationTableModel::MoreTextRole).toString();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const Qt::Alignment align = isLongText(index.column()) ? Qt::AlignLeft : Qt::AlignHCenter;
    painter.save();
    painter.setClipRect(option.rect);
    painter.setFont(m_lines->font());
    painter.setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal left = option.rect.left() + kCellMargin;
    qreal y = option.rect.top() + kCellMarginV;
    const qreal bottom = option.rect.bottom();
    for (const QString &line : lines) {
        if (y > bottom)
            break;
        m_lines->draw(painter, QRectF(left, y, width, m_lines->lineSpacing()), align, line);
        y += m_lines->lineSpacing();
    }
    // A cut cell's length reads as what opens it whole.
    if (!more.isNull()) {
        painter.setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Link));
        for (const QString &line : m_lines->wrap(more, width)) {
            if (y > bottom)
                break;
            m_lines->draw(painter, QRectF(left, y, width, m_lines->lineSpacing()), align, line);
            y += m_lines->lineSpacing();
        }
    }
    painter.restore();
}

bool AnnotationTableView::openCut(const QModelIndex &index)
{
    if (!index.isValid() || index.data(AnnotationTableModel::MoreTextRole).isNull())
        return false;
    emit wholeCellRequested(index.row(), index.column());
    return true;
}

void AnnotationTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on a cut cell shows it whole, as a spreadsheet's cell
    // opens for editing.
    if (openCut(indexAt(event->position().toPoint()))) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void AnnotationTableView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && openCut(currentIndex())) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void AnnotationTableView::copy()
{
    QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty() && currentIndex().isValid())
        selected << currentIndex();
    if (selected.isEmpty())
        return;
    if (selected.size() == 1) {
        QGuiApplication::clipboard()->setText(selected.first().data(AnnotationTableModel::CopiedTextRole).toString());
        return;
    }
    QMap<int, QMap<int, QString>> cells;
    for (const QModelIndex &index : std::as_const(selected))
        cells[index.row()][index.column()] = index.data(AnnotationTableModel::CopiedTextRole).toString();
    QString text;
    for (const QMap<int, QString> &row : std::as_const(cells)) {
        QStringList line;
        for (const QString &cell : row)
            line << copiedCell(cell);
        text += line.join(u'\t') + u'\n';
    }
    QGuiApplication::clipboard()->setText(text);
}
