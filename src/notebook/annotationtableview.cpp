#include "annotationtableview.h"

#include "annotationtablemodel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QItemSelection>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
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
        QList<bool> rightToLeft;
        const QStringList shown = m_view->headerLines(logicalIndex, &rightToLeft);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            lines->draw(*painter, QRectF(rect.left() + margin, y, rect.width() - 2 * margin, lines->lineSpacing()),
                        Qt::AlignHCenter, shown.at(i), rightToLeft.value(i));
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
    // By pixels, as a text editor scrolls: a row taller than the window is
    // read to its end. The rows above keep their one line until shown, and
    // what the user looks at stays in its place when they take their heights
    // (fitShownRows).
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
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
        fitHeader();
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

QStringList AnnotationTableView::headerLines(int column, QList<bool> *rightToLeft) const
{
    if (!m_headerLines)
        return {};
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
    // The header row takes a quarter of the window at most, as on paper: a
    // longer label is cut with "…" (its tooltip holds it).
    const qsizetype most = std::max(1, int((height() / 4.0 - 2 * margin) / m_headerLines->lineSpacing()));
    return m_headerLines->wrapCut(m_model->headerData(column, Qt::Horizontal).toString(),
                                  std::max(1, columnWidth(column) - 2 * margin), most, rightToLeft);
}

void AnnotationTableView::fitHeader()
{
    if (!m_headerLines)
        return;
    // The labels wrap between words at the columns' widths.
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
    qsizetype lines = 1;
    for (int c = 0; c < m_columns.size(); ++c)
        lines = std::max(lines, headerLines(c).size());
    horizontalHeader()->setFixedHeight(int(std::ceil(lines * m_headerLines->lineSpacing())) + 2 * margin);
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
    fitHeader();
}

bool AnnotationTableView::fitRows(int row, int step, int from)
{
    const int rows = m_model->rowCount();
    if (!m_lines)
        return false;
    const int height = viewport()->height();
    const QScopedValueRollback fitting(m_fitting, true);
    bool changed = false;
    int y = from;
    for (int r = row; r >= 0 && r < rows && y < height; r += step) {
        if (!m_fitted.at(r)) {
            const int fitted = sizeHintForRow(r);
            if (fitted != rowHeight(r)) {
                verticalHeader()->resizeSection(r, fitted);
                changed = true;
            }
            m_fitted[r] = true;
        }
        y += rowHeight(r);
    }
    return changed;
}

bool AnnotationTableView::showsPartOf(int row) const
{
    const int top = rowViewportPosition(row);
    return top < viewport()->height() && top + rowHeight(row) > 0;
}

void AnnotationTableView::fitShownRows()
{
    const int rows = m_model->rowCount();
    if (m_fitting || rows == 0 || !m_lines)
        return;
    // A row shown whose height is laid out already, below one that is not,
    // stays where it is on the screen while the rows above it take their
    // heights: coming up, the user sees the last lines of the row above,
    // not its first. Each round lays out what the last one brought into
    // view.
    for (int round = 0; round < 4; ++round) {
        const int top = std::max(0, rowAt(0));
        int anchor = -1;
        bool unfitted = false;
        for (int r = top; r < rows && showsPartOf(r); ++r) {
            unfitted = unfitted || !m_fitted.at(r);
            if (unfitted && m_fitted.at(r)) {
                anchor = r;
                break;
            }
        }
        const int anchorAt = anchor >= 0 ? rowViewportPosition(anchor) : 0;
        if (!fitRows(top, 1, rowViewportPosition(top)))
            return;
        const QScopedValueRollback fitting(m_fitting, true);
        // The scroll bar's range hangs on the heights laid out.
        updateGeometries();
        if (anchor >= 0) {
            QScrollBar *bar = verticalScrollBar();
            bar->setValue(bar->value() + rowViewportPosition(anchor) - anchorAt);
        }
    }
}

void AnnotationTableView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= m_fitted.size()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    // A row taller than the window, part of which shows, is where the user
    // has it: made current by a click or a page key, it is not pulled back
    // to its first line. Only the column is brought into view.
    if (hint == EnsureVisible && showsPartOf(index.row()) && rowHeight(index.row()) > viewport()->height()) {
        const int kept = verticalScrollBar()->value();
        {
            const QScopedValueRollback fitting(m_fitting, true);
            QTableView::scrollTo(index, hint);
            verticalScrollBar()->setValue(kept);
        }
        return;
    }
    // The rows a screen around it, laid out before it is scrolled to, so
    // that it lands where it is asked to.
    fitRows(index.row(), 1);
    fitRows(index.row(), -1);
    updateGeometries();
    QTableView::scrollTo(index, hint);
}

void AnnotationTableView::updateGeometries()
{
    QTableView::updateGeometries();
    // A wheel's notch moves by lines of text, as in a text editor; a page
    // by the window less a line, so that a line cut at its edge is shown
    // whole after it.
    const int line = m_lines ? int(std::ceil(m_lines->lineSpacing())) : fontMetrics().lineSpacing();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(line);
    bar->setPageStep(std::max(line, viewport()->height() - line));
}

QModelIndex AnnotationTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    if (cursorAction != MovePageDown && cursorAction != MovePageUp)
        return QTableView::moveCursor(cursorAction, modifiers);
    // A page key turns a page of the window, as in a text editor, however
    // tall the rows: the current cell stays where it shows, or goes to the
    // row now where it stood.
    QScrollBar *bar = verticalScrollBar();
    const int before = bar->value();
    const QModelIndex current = currentIndex();
    const int at = current.isValid() ? std::clamp(rowViewportPosition(current.row()), 0, viewport()->height() - 1) : 0;
    bar->triggerAction(cursorAction == MovePageDown ? QAbstractSlider::SliderPageStepAdd
                                                    : QAbstractSlider::SliderPageStepSub);
    if (bar->value() == before)
        return QTableView::moveCursor(cursorAction, modifiers);
    if (current.isValid() && showsPartOf(current.row()))
        return current;
    const int row = rowAt(at);
    return m_model->index(row >= 0 ? row : std::max(0, rowAt(0)), current.isValid() ? current.column() : 0);
}

void AnnotationTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    fitColumns();
    if (event->size().height() != event->oldSize().height())
        fitHeader();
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
    QList<bool> rightToLeft;
    const QStringList lines = m_lines->wrap(index.data(Qt::DisplayRole).toString(), width, TextLines::kAllLines,
                                            &rightToLeft);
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
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (y > bottom)
            break;
        m_lines->draw(painter, QRectF(left, y, width, m_lines->lineSpacing()), align, lines.at(i),
                      rightToLeft.value(i));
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
    QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty() && currentIndex().isValid())
        selection.select(currentIndex(), currentIndex());
    if (selection.isEmpty())
        return;
    const AnnotationTable &table = m_model->table();
    if (selection.size() == 1 && selection.first().height() == 1 && selection.first().width() == 1) {
        const QItemSelectionRange &one = selection.first();
        QGuiApplication::clipboard()->setText(copiedTextAt(one.top(), one.left()));
        return;
    }
    // Cells that are no rectangle keep their columns, as a spreadsheet
    // keeps them: the rows and columns that hold a chosen cell, and an
    // empty field for a cell between them that was not chosen. Read from
    // the ranges, not cell by cell: Ctrl+A over 100,000 rows is one range.
    QList<bool> rowChosen(table.rows.size(), false);
    QList<bool> columnChosen(table.headers.size(), false);
    for (const QItemSelectionRange &range : std::as_const(selection)) {
        std::fill(rowChosen.begin() + range.top(), rowChosen.begin() + range.bottom() + 1, true);
        std::fill(columnChosen.begin() + range.left(), columnChosen.begin() + range.right() + 1, true);
    }
    QList<int> columns;
    for (int c = 0; c < columnChosen.size(); ++c) {
        if (columnChosen.at(c))
            columns << c;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString text;
    QList<bool> inRow(table.headers.size(), false);
    for (int r = 0; r < rowChosen.size(); ++r) {
        if (!rowChosen.at(r))
            continue;
        // The ranges that hold this row say which of its cells were chosen.
        if (selection.size() > 1) {
            inRow.fill(false);
            for (const QItemSelectionRange &range : std::as_const(selection)) {
                if (range.top() <= r && r <= range.bottom())
                    std::fill(inRow.begin() + range.left(), inRow.begin() + range.right() + 1, true);
            }
        }
        for (qsizetype k = 0; k < columns.size(); ++k) {
            if (k > 0)
                text += u'\t';
            if (selection.size() == 1 || inRow.at(columns.at(k)))
                text += copiedCell(copiedTextAt(r, columns.at(k)));
        }
        text += u'\n';
    }
    QGuiApplication::clipboard()->setText(text);
    QApplication::restoreOverrideCursor();
}

QString AnnotationTableView::copiedTextAt(int row, int column) const
{
    const AnnotationTable &table = m_model->table();
    // A short row (no such field then) has an empty cell.
    return column < table.rows.at(row).size() ? table.copiedText(row, column) : QString();
}
