#include "qtorprinter.h"

#include "atomicsavefile.h"
#include "formfield.h"
#include "formvalues.h"
#include "formcontroller.h"
#include "showntext.h"
#include "tablereport.h"
#include "tagvalueview.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyle>
#include <QTextBrowser>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <numeric>

namespace {

// A value is printed as the text it is, never as markup, and whole: it is
// what the user wrote or a file holds. Its line breaks stay line breaks.
QString htmlCell(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>"));
}

// A gobject document is for the viewer, not for a reader, and megabytes
// long: a long one shows its beginning and length, and where it is whole.
QString shownCell(const QString &text, bool machineText)
{
    if (!machineText || !safeinput::isCut(text))
        return text;
    return safeinput::beginning(text) +
           QCoreApplication::translate("AnnotationTable", "… (%L1 characters: Save as CSV writes them all)")
               .arg(text.size());
}

QString csvCell(const QString &text)
{
    QString cell = text;
    // A spreadsheet runs a cell that starts like a formula (also behind a
    // tab or carriage return); as text it is only shown. A signed number is
    // left a number.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!cell.isEmpty() && formulaStarts.contains(cell.front()) && !number.match(cell).hasMatch())
        cell.prepend(QLatin1Char('\''));
    const bool quote = cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
                       cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'));
    if (!quote)
        return cell;
    cell.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

// A header cell says its column's share of the page, where percents are
// given; a cell of long text reads from the left.
QString htmlRow(const QStringList &cells, bool header, const QList<int> &percents, const QList<bool> &longText)
{
    QString row;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (header)
            row += percents.isEmpty() ? QStringLiteral("<th>") : QStringLiteral("<th width='%1%'>").arg(percents.value(i));
        else
            row += longText.value(i) ? QLatin1String("<td class='text'>") : QLatin1String("<td>");
        row += cells.at(i) + (header ? QLatin1String("</th>") : QLatin1String("</td>"));
    }
    return row;
}

QString htmlPage(const QString &headerRow, const QStringList &rows, bool fullWidth)
{
    QString page = QStringLiteral("<html><head><style type='text/css'>"
                                  "th { text-align: center; padding: 0.2em; } "
                                  "td { text-align: center; padding: 0.2em; } "
                                  "td.text { text-align: left; }"
                                  "</style></head><body><table border='1' cellspacing='0'");
    page += fullWidth ? QLatin1String(" width='100%'>\n<tr>") : QLatin1String(">\n<tr>");
    page += headerRow + QLatin1String("</tr>\n");
    for (const QString &row : rows)
        page += QLatin1String("<tr>") + row + QLatin1String("</tr>\n");
    return page + QLatin1String("\n</table></body></html>");
}

QString csvLine(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString &cell : cells)
        quoted << csvCell(cell);
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}

} // namespace

// The table's window: each cell as AnnotationTable::windowText gives it,
// the columns as wide as the table's rule makes them for the view's width
// (wider than the view, to be scrolled, where they cannot fit), and a cut
// cell's whole text on request.
class TableView : public QTextBrowser {
public:
    explicit TableView(QWidget *parent)
        : QTextBrowser(parent)
    {
    }

    // Shows the table; openCell is asked for a cell's whole text.
    void setTable(const AnnotationTable &table, std::function<void(int, int)> openCell)
    {
        m_openCell = std::move(openCell);
        QStringList headers;
        for (int c = 0; c < table.headers.size(); ++c)
            headers << table.windowHeader(c);
        QList<QStringList> shown;
        m_cut.clear();
        for (int r = 0; r < table.rows.size(); ++r) {
            QStringList cells;
            QList<bool> cut;
            for (int c = 0; c < table.rows.at(r).size(); ++c) {
                cells << table.windowText(r, c);
                cut << !table.isShownWhole(r, c);
            }
            shown << cells;
            m_cut << cut;
        }
        m_columns = rule().measure(headers, shown);
        QList<bool> longText;
        for (const TableColumns::Column &column : m_columns)
            longText << column.longText;
        setHtml(table.windowHtml(longText));
        fitColumns();
    }

    void clearTable()
    {
        m_columns.clear();
        m_cut.clear();
        m_openCell = nullptr;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextBrowser::resizeEvent(event);
        fitColumns();
    }

    // A double click on a cut cell shows it whole, as a spreadsheet's cell
    // opens for editing.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        QTextTable *table = textTable();
        const QTextTableCell cell = table ? table->cellAt(cursorForPosition(event->position().toPoint()))
                                          : QTextTableCell();
        if (cell.isValid() && m_cut.value(cell.row() - 1).value(cell.column()) && m_openCell) {
            m_openCell(cell.row() - 1, cell.column());
            return;
        }
        QTextBrowser::mouseDoubleClickEvent(event);
    }

    // A copy gives the cells' own characters, without the breaks added
    // after the separators of long names.
    QMimeData *createMimeDataFromSelection() const override
    {
        QMimeData *data = QTextBrowser::createMimeDataFromSelection();
        if (data->hasText())
            data->setText(data->text().remove(QChar(0x200B)));
        if (data->hasHtml())
            data->setHtml(data->html().remove(QChar(0x200B)));
        return data;
    }

private:
    TableColumns rule() const
    {
        QFont header = document()->defaultFont();
        header.setBold(true);
        const QFontMetricsF metrics(document()->defaultFont());
        // A cell's padding of 0.2 em on either side and its borders.
        return TableColumns(metrics, QFontMetricsF(header), 0.4 * metrics.height() + 4);
    }

    QTextTable *textTable() const
    {
        const auto frames = document()->rootFrame()->childFrames();
        for (QTextFrame *frame : frames) {
            if (auto *table = qobject_cast<QTextTable *>(frame))
                return table;
        }
        return nullptr;
    }

    void fitColumns()
    {
        QTextTable *table = textTable();
        if (!table || m_columns.isEmpty())
            return;
        const TableColumns columns = rule();
        const qreal available = viewport()->width() - 2 * document()->documentMargin() - 2 * table->format().border();
        const qreal longMin = columns.longMin(m_columns, available);
        qreal least = 0;
        QList<int> all;
        for (int c = 0; c < m_columns.size(); ++c) {
            least += m_columns.at(c).longText ? std::min(m_columns.at(c).natural, longMin) : m_columns.at(c).least;
            all << c;
        }
        // A table that cannot fit the view is scrolled: as wide as its
        // columns need at their least.
        QList<qreal> widths;
        TableColumns::widths(m_columns, all, std::max(available, least), longMin, &widths);
        QList<QTextLength> constraints;
        for (const qreal width : widths)
            constraints << QTextLength(QTextLength::FixedLength, std::floor(width));
        QTextTableFormat format = table->format();
        if (format.columnWidthConstraints() == constraints)
            return;
        format.setColumnWidthConstraints(constraints);
        format.setWidth(QTextLength());
        table->setFormat(format);
    }

    QList<TableColumns::Column> m_columns;
    // Per row and column: whether the cell shows only its beginning.
    QList<QList<bool>> m_cut;
    std::function<void(int, int)> m_openCell;
};

QList<QStringList> AnnotationTable::shownRows() const
{
    if (!machineText.contains(true))
        return rows;
    QList<QStringList> shown = rows;
    for (QStringList &row : shown) {
        for (qsizetype c = 0; c < row.size(); ++c)
            row[c] = shownCell(row.at(c), machineText.value(c));
    }
    return shown;
}

QString AnnotationTable::html() const
{
    const QList<QStringList> shown = shownRows();
    QList<bool> longText;
    bool banded = false;
    // The printed report's widths, as shares of the page.
    const QList<qreal> widths = TableReport::paperWidths(headers, shown, &longText, &banded);
    const qreal total = std::accumulate(widths.begin(), widths.end(), qreal(0));
    QList<int> percents;
    for (const qreal width : widths)
        percents << std::max(1, int(std::lround(100 * width / total)));
    const auto escaped = [](const QStringList &cells) {
        QStringList html;
        for (const QString &cell : cells)
            html << htmlCell(cell);
        return html;
    };
    QStringList rowsHtml;
    for (const QStringList &row : shown)
        rowsHtml << htmlRow(escaped(row), false, percents, longText);
    // Long text takes the page's width; a table of names and numbers only
    // what it needs.
    return htmlPage(htmlRow(escaped(headers), true, percents, longText), rowsHtml, longText.contains(true));
}

bool AnnotationTable::isShownWhole(int row, int column) const
{
    const QString &text = rows.at(row).at(column);
    return machineText.value(column) ? !safeinput::isCut(text) : text.size() <= kShownInWindow;
}

QString AnnotationTable::windowBeginning(int row, int column) const
{
    const QString &text = rows.at(row).at(column);
    QString shown = text;
    if (!isShownWhole(row, column))
        shown = machineText.value(column) ? safeinput::beginning(text) : text.left(safeinput::cutAt(text, kShownInWindow));
    return TableColumns::withSeparatorBreaks(TableColumns::drawable(shown));
}

QString AnnotationTable::windowText(int row, int column) const
{
    if (isShownWhole(row, column))
        return windowBeginning(row, column);
    return windowBeginning(row, column) + moreText(rows.at(row).at(column).size());
}

QString AnnotationTable::windowHeader(int column) const
{
    return TableColumns::withSeparatorBreaks(TableColumns::drawable(safeinput::shownText(headers.at(column))));
}

QString AnnotationTable::moreText(qsizetype length)
{
    return QCoreApplication::translate("AnnotationTable", "… (%L1 characters: show all)").arg(length);
}

QString AnnotationTable::windowHtml(const QList<bool> &longText) const
{
    QStringList headerCells;
    for (int c = 0; c < headers.size(); ++c)
        headerCells << htmlCell(windowHeader(c));
    QStringList rowsHtml;
    for (int r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (int c = 0; c < rows.at(r).size(); ++c) {
            QString cell = htmlCell(windowBeginning(r, c));
            // The length is a link to the whole text.
            if (!isShownWhole(r, c))
                cell += QStringLiteral("<a href='cell:%1:%2'>").arg(r).arg(c) +
                        htmlCell(moreText(rows.at(r).at(c).size())) + QLatin1String("</a>");
            cells << cell;
        }
        rowsHtml << htmlRow(cells, false, {}, longText);
    }
    return htmlPage(htmlRow(headerCells, true, {}, longText), rowsHtml, false);
}

QString AnnotationTable::csv() const
{
    QString text = csvLine(headers);
    for (const QStringList &row : rows)
        text += csvLine(row);
    return text;
}

QString fieldLabel(const FormFieldList &fields, int index)
{
    return fields.at(index).element.firstChildElement(QStringLiteral("label")).text();
}

QTorPrinter::QTorPrinter(QWidget *owner, FormController *form)
    : m_owner(owner)
    , m_form(form)
{
}

QList<int> QTorPrinter::columns() const
{
    QList<int> indexes;
    const FormFieldList &fields = *m_form->fields();
    const QList<bool> selected = fields.effectiveSelection();
    for (int i = 0; i < fields.size(); ++i) {
        if (selected.at(i) && !fields.at(i).isHidden())
            indexes << i;
    }
    return indexes;
}

void QTorPrinter::buildTables(const QStringList &images)
{
    const FormFieldList &fields = *m_form->fields();
    QCoreApplication::processEvents();
    QApplication::setOverrideCursor(Qt::WaitCursor);

    m_table = AnnotationTable();
    for (const int i : columns()) {
        m_table.headers << fieldLabel(fields, i);
        m_table.machineText << (fields.at(i).kind() == FormElementKind::Graphics);
    }
    {
        // An unreadable sidecar only means no row here, not a message each.
        const QSignalBlocker quiet(m_form);
        for (const QString &image : images) {
            // What one image's sidecar lacks is the template's default,
            // never a value of the image read before it.
            FormValues values = m_form->blankValues();
            if (m_form->readSidecar(image, values))
                appendRow(values);
        }
    }
    QApplication::restoreOverrideCursor();
}

void QTorPrinter::appendRow(const FormValues &values)
{
    QStringList cells;
    for (const int i : columns())
        cells << values.text(i);
    m_table.rows << cells;
}

QKelPrinterPreviewWidget *QTorPrinter::showPreview(const QString &saveFolder)
{
    auto *preview = new QKelPrinterPreviewWidget;
    preview->setTable(m_table);
    preview->setSaveFolder(saveFolder);
    if (m_owner) {
        preview->resize(m_owner->size());
        preview->move(m_owner->frameGeometry().topLeft());
    }
    preview->show();
    return preview;
}

QKelPrinterPreviewWidget::QKelPrinterPreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    buildForm();
}

QKelPrinterPreviewWidget::~QKelPrinterPreviewWidget() = default;

QTextBrowser *QKelPrinterPreviewWidget::view() const
{
    return m_view;
}

void QKelPrinterPreviewWidget::buildForm()
{
    setObjectName(QStringLiteral("printAnnotationsForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(874, 682);
    setWindowTitle(QCoreApplication::translate("printAnnotationsForm", "Print Annotations"));
    const QIcon printIcon = QIcon::fromTheme(QStringLiteral("document-print"),
                                             style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    setWindowIcon(printIcon);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto *row = new QHBoxLayout(frame);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(4);
    row->setContentsMargins(0, 0, 0, 0);

    const auto addButton = [&](const char *name, const char *text, const QIcon &icon, auto slot) {
        auto *button = new QToolButton(frame);
        button->setObjectName(QLatin1String(name));
        button->setText(QCoreApplication::translate("printAnnotationsForm", text));
        button->setIcon(icon);
        button->setMinimumSize(90, 40);
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->addWidget(button);
        connect(button, &QToolButton::clicked, this, slot);
    };
    const auto addGap = [&] { row->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum)); };
    addButton("closeButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Close"),
              style()->standardIcon(QStyle::SP_DialogCloseButton), &QWidget::close);
    addGap();
    addButton("printPreviewButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Print Preview"), QIcon(),
              &QKelPrinterPreviewWidget::printPreview);
    addButton("printButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Print"), printIcon,
              &QKelPrinterPreviewWidget::print);
    addGap();
    addButton("saveHtmlButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Save as HTML"), QIcon(),
              &QKelPrinterPreviewWidget::saveAsHtml);
    addButton("saveCsvButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Save as CSV"), QIcon(),
              &QKelPrinterPreviewWidget::saveAsCsv);
    addGap();
    addButton("copyCsvButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Copy as CSV"), QIcon(),
              &QKelPrinterPreviewWidget::copyCsv);
    addButton("copyHtmlButton", QT_TRANSLATE_NOOP("printAnnotationsForm", "Copy as HTML"), QIcon(),
              &QKelPrinterPreviewWidget::copyHtml);
    row->addItem(new QSpacerItem(351, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(frame);

    m_view = new TableView(this);
    m_view->setObjectName(QStringLiteral("webView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The page is the table alone: nothing in it is followed or fetched;
    // its only links are those to a cut cell's whole text.
    m_view->setOpenLinks(false);
    connect(m_view, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        const QStringList place = url.toString().split(QLatin1Char(':'));
        if (m_hasTable && place.size() == 3 && place.at(0) == QLatin1String("cell"))
            showCell(place.at(1).toInt(), place.at(2).toInt());
    });
    layout->addWidget(m_view);
}

QPrinter *QKelPrinterPreviewWidget::printer()
{
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // The first print or preview turns the page as the columns need;
        // what the user chooses after that is kept.
        if (m_hasTable)
            TableReport(m_table.headers, m_table.shownRows()).fitOrientation(m_printer.get());
    }
    return m_printer.get();
}

void QKelPrinterPreviewWidget::print()
{
    QPrintDialog dialog(printer());
    if (dialog.exec() == QDialog::Accepted)
        onPaintRequested(printer());
}

void QKelPrinterPreviewWidget::printPreview()
{
    QPrintPreviewDialog dialog(printer(), this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &QKelPrinterPreviewWidget::onPaintRequested);
    dialog.exec();
}

void QKelPrinterPreviewWidget::onPaintRequested(QPrinter *target)
{
    // A page given as HTML alone prints as the view shows it.
    if (!m_hasTable) {
        m_view->print(target);
        return;
    }
    if (!TableReport(m_table.headers, m_table.shownRows()).print(target))
        QMessageBox::warning(this, tr("Print Annotations"),
                             tr("The annotations could not be printed: the printer could not be opened."));
}

void QKelPrinterPreviewWidget::saveAs(const QString &proposedName, const QString &filter, bool html)
{
    const QString start = m_saveFolder.isEmpty() ? proposedName : QDir(m_saveFolder).filePath(proposedName);
    const QString path = QFileDialog::getSaveFileName(nullptr, tr("Save Annotations"), start, filter);
    if (path.isEmpty())
        return;
    if (!(html ? writeHtml(path) : writeCsv(path)))
        QMessageBox::warning(this, tr("Save Annotations"), m_lastError);
}

void QKelPrinterPreviewWidget::saveAsHtml()
{
    saveAs(QStringLiteral("annotations.html"), QStringLiteral("HTML (*.html)"), true);
}

void QKelPrinterPreviewWidget::saveAsCsv()
{
    saveAs(QStringLiteral("annotations.csv"), QStringLiteral("CSV (*.csv)"), false);
}

bool QKelPrinterPreviewWidget::writeHtml(const QString &path)
{
    // The page names no encoding; the byte-order mark tells a browser it is UTF-8.
    return writeText(path, QByteArrayLiteral("\xEF\xBB\xBF") + text().toUtf8());
}

bool QKelPrinterPreviewWidget::writeCsv(const QString &path)
{
    return writeText(path, m_csv.toUtf8());
}

bool QKelPrinterPreviewWidget::writeText(const QString &path, const QByteArray &bytes)
{
    m_lastError.clear();
    const QString reason = saveFileWhole(path, bytes);
    if (reason.isEmpty())
        return true;
    m_lastError = tr("The annotations could not be saved as %1: %2").arg(QDir::toNativeSeparators(path), reason);
    return false;
}

void QKelPrinterPreviewWidget::copyHtml()
{
    QGuiApplication::clipboard()->setText(text());
}

void QKelPrinterPreviewWidget::copyCsv()
{
    QGuiApplication::clipboard()->setText(m_csv);
}

QString QKelPrinterPreviewWidget::text() const
{
    if (m_htmlPending) {
        m_html = m_table.html();
        m_htmlPending = false;
    }
    return m_html;
}

void QKelPrinterPreviewWidget::setText(const QString &html)
{
    m_html = html;
    m_htmlPending = false;
    m_hasTable = false;
    m_view->clearTable();
    m_view->setHtml(html);
}

void QKelPrinterPreviewWidget::setCsv(const QString &csv)
{
    m_csv = csv;
}

void QKelPrinterPreviewWidget::setTable(const AnnotationTable &table)
{
    m_table = table;
    m_html.clear();
    m_htmlPending = true;
    setCsv(table.csv());
    m_hasTable = true;
    m_view->setTable(m_table, [this](int row, int column) { showCell(row, column); });
}

TagValueDialog *QKelPrinterPreviewWidget::showCell(int row, int column)
{
    if (row < 0 || row >= m_table.rows.size() || column < 0 || column >= m_table.rows.at(row).size())
        return nullptr;
    // Titled by its column and the image's name, both as a title holds them.
    QString title = safeinput::shownText(m_table.headers.value(column));
    if (column > 0)
        title += QStringLiteral(" — ") + safeinput::shownText(m_table.rows.at(row).at(0));
    auto *dialog = new TagValueDialog(title, m_table.rows.at(row).at(column), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}
