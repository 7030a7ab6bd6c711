/*
 * Turns the sidecars of chosen images into a table and shows it in a window that prints it, saves
 * it and copies it. QTorPrinter takes its columns from the form's selected, unhidden fields, reads
 * each image's sidecar into fresh values and keeps one row for each readable sidecar; showPreview
 * hands the table to a new QKelPrinterPreviewWidget. The widget holds either a table or a page of
 * HTML, and setTable and setText switch between the two. For a table, the TableReport, the HTML
 * and the printer are made only when first needed, while the CSV is made at once.
 */
#include "qtorprinter.h"

#include "annotationtableview.h"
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
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

// The header is the text of the field element's first label child; a field without one gives an
// empty header. index must be a valid field index.
QString fieldLabel(const FormFieldList &fields, int index)
{
    return fields.at(index).element.firstChildElement(QStringLiteral("label")).text();
}

QTorPrinter::QTorPrinter(QWidget *owner, FormController *form)
    : m_owner(owner)
    , m_form(form)
{
}

// Indexes of the fields that are both selected and not hidden, in field order. The headers and
// every row's cells use this same list, so the two line up.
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

    // Each run starts from an empty table, so nothing from an earlier run stays.
    m_table = AnnotationTable();
    for (const int i : columns()) {
        m_table.headers << fieldLabel(fields, i);
        // machineText is true for graphics-annotation columns and stays in step with headers.
        m_table.machineText << (fields.at(i).kind() == FormElementKind::Graphics);
    }
    {
        // An unreadable sidecar only means no row here, not a message each.
        const QSignalBlocker quiet(m_form);
        for (const QString &image : images) {
            FormValues values = m_form->blankValues();
            if (m_form->readSidecar(image, values))
                appendRow(values);
        }
    }
    // The wait cursor stays up for the whole read and is then restored once.
    QApplication::restoreOverrideCursor();
}

void QTorPrinter::appendRow(const FormValues &values)
{
    // What the file lacks is an empty cell: neither the template's default,
    // nor the moment of printing, nor a value of the image read before.
    QStringList cells;
    // One cell per chosen column: columns {0, 2, 5} give three cells, taken from fields 0, 2 and 5
    // of values.
    for (const int i : columns())
        cells << values.heldText(i);
    m_table.rows << cells;
}

QKelPrinterPreviewWidget *QTorPrinter::showPreview(const QString &saveFolder)
{
    // The widget has no parent, and buildForm sets WA_DeleteOnClose, so the returned pointer is
    // valid only until the user closes the window.
    auto *preview = new QKelPrinterPreviewWidget;
    preview->setTable(m_table);
    preview->setSaveFolder(saveFolder);
    // Without an owner the widget keeps the 874×682 size from buildForm; with an owner it takes
    // the owner's size and top-left corner.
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

    // slot is taken as auto so that QWidget::close, which returns bool, and the widget's own void
    // slots can share this one lambda. Each button shows its icon beside the text.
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
    // QT_TRANSLATE_NOOP marks the text for the printAnnotationsForm context, the same context
    // translate looks up when the button is made.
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
    // The expanding spacer pushes the buttons to the left.
    row->addItem(new QSpacerItem(351, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(frame);

    m_view = new AnnotationTableView(this);
    m_view->setObjectName(QStringLiteral("webView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A request for a cell's whole value opens showCell for that cell.
    connect(m_view, &AnnotationTableView::wholeCellRequested, this,
            [this](int row, int column) { showCell(row, column); });
    layout->addWidget(m_view);
}

// The report is made on first use and only while a table is shown; after setText it stays null.
// setTable and setText reset it, so it always matches the current table.
TableReport *QKelPrinterPreviewWidget::report() const
{
    if (!m_report && m_hasTable)
        m_report = std::make_unique<TableReport>(m_table.headers, m_table.shownRows());
    return m_report.get();
}

// Without a table this does nothing; with one, the report picks the page orientation its columns
// need.
void QKelPrinterPreviewWidget::turnPage(QPrinter *target)
{
    if (TableReport *table = report())
        table->fitOrientation(target);
}

QPrinter *QKelPrinterPreviewWidget::printer()
{
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // The first print or preview turns the page as the columns need;
        // what the user chooses after that is kept.
        turnPage(m_printer.get());
    }
    return m_printer.get();
}

// The same kept printer is used, so settings chosen in this dialog carry into the next print or
// preview.
void QKelPrinterPreviewWidget::print()
{
    QPrintDialog dialog(printer());
    if (dialog.exec() == QDialog::Accepted)
        onPaintRequested(printer());
}

void QKelPrinterPreviewWidget::printPreview()
{
    // The preview dialog asks for its pages through paintRequested each time it needs them, and
    // each time they are drawn by onPaintRequested.
    QPrintPreviewDialog dialog(printer(), this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &QKelPrinterPreviewWidget::onPaintRequested);
    dialog.exec();
}

void QKelPrinterPreviewWidget::onPaintRequested(QPrinter *target)
{
    printTo(target);
}

// Returns false only when a table's report fails to print. A page with no table always reports
// success.
bool QKelPrinterPreviewWidget::printTo(QPrinter *target)
{
    // A page given as HTML alone prints as a document of it.
    if (!m_hasTable) {
        QTextDocument page;
        page.setHtml(m_html);
        page.print(target);
        return true;
    }
    // report() is not null here: m_hasTable is true at this point.
    if (report()->print(target))
        return true;
    QMessageBox::warning(this, tr("Print Annotations"),
                         tr("The annotations could not be printed: the printer could not be opened."));
    return false;
}

void QKelPrinterPreviewWidget::saveAs(const QString &proposedName, const QString &filter, bool html)
{
    // With save folder /data, the dialog starts at /data/annotations.csv; with no folder it starts
    // from the bare name.
    const QString start = m_saveFolder.isEmpty() ? proposedName : QDir(m_saveFolder).filePath(proposedName);
    const QString path = QFileDialog::getSaveFileName(nullptr, tr("Save Annotations"), start, filter);
    if (path.isEmpty())
        return;
    // On failure the message is m_lastError, which writeText fills in.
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
    // The CSV is written as UTF-8 with no byte-order mark.
    return writeText(path, m_csv.toUtf8());
}

// m_lastError is cleared first, so it only ever holds the last failure. An empty reason from
// saveFileWhole means the file was written.
bool QKelPrinterPreviewWidget::writeText(const QString &path, const QByteArray &bytes)
{
    m_lastError.clear();
    const QString reason = saveFileWhole(path, bytes);
    if (reason.isEmpty())
        return true;
    // Native separators: on Windows a path is shown with backslashes.
    m_lastError = tr("The annotations could not be saved as %1: %2").arg(QDir::toNativeSeparators(path), reason);
    return false;
}

void QKelPrinterPreviewWidget::copyHtml()
{
    // The clipboard gets the HTML source as plain text, not as rich text.
    QGuiApplication::clipboard()->setText(text());
}

void QKelPrinterPreviewWidget::copyCsv()
{
    QGuiApplication::clipboard()->setText(m_csv);
}

// The HTML is built from the table and its report on first use after setTable. setText supplies
// the HTML itself and clears the flag, so report() is never reached here without a table.
QString QKelPrinterPreviewWidget::text() const
{
    if (m_htmlPending) {
        m_html = m_table.html(*report());
        m_htmlPending = false;
    }
    return m_html;
}

// Switches the widget to a page of given HTML: the table is emptied and hidden, and the text
// browser is made once and reused after that. m_csv is not touched here.
void QKelPrinterPreviewWidget::setText(const QString &html)
{
    m_html = html;
    m_htmlPending = false;
    m_hasTable = false;
    m_report.reset();
    m_table = AnnotationTable();
    m_view->setTable(m_table);
    m_view->hide();
    if (!m_page) {
        m_page = new QTextBrowser(this);
        // Links in the page are not followed when clicked.
        m_page->setOpenLinks(false);
        layout()->addWidget(m_page);
    }
    m_page->setHtml(html);
    m_page->show();
}

void QKelPrinterPreviewWidget::setCsv(const QString &csv)
{
    m_csv = csv;
}

// Every cached product is dropped and the HTML is marked to be rebuilt; only the CSV is made from
// the table at once.
void QKelPrinterPreviewWidget::setTable(const AnnotationTable &table)
{
    m_table = table;
    m_report.reset();
    m_html.clear();
    m_htmlPending = true;
    setCsv(table.csv());
    m_hasTable = true;
    if (m_page)
        m_page->hide();
    m_view->show();
    m_view->setTable(m_table);
}

// An out-of-range row or column gives null and no dialog. For any column but 0 the title adds the
// row's first cell: header 'Stain' in a row starting with 'a.tif' gives 'Stain — a.tif'.
TagValueDialog *QKelPrinterPreviewWidget::showCell(int row, int column)
{
    if (row < 0 || row >= m_table.rows.size() || column < 0 || column >= m_table.rows.at(row).size())
        return nullptr;
    // Titled by its column and the image's name, both as a title holds them.
    QString title = safeinput::shownText(m_table.headers.value(column));
    if (column > 0)
        title += QStringLiteral(" — ") + safeinput::shownText(m_table.rows.at(row).at(0));
    auto *dialog = new TagValueDialog(title, m_table.rows.at(row).at(column), this);
    // The dialog deletes itself on close, so the returned pointer is valid only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}
