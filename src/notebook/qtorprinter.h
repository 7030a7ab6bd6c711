// The annotation table: the form values of several images, one row each, as
// an HTML page and as comma-separated text, and the window that shows the
// page and prints, previews, saves or copies it.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class FormFieldList;
class FormValues;
class QPrinter;
class QTextBrowser;
class FormController;
class TableView;
class TagValueDialog;

// The table's texts, built from headers and rows alone. Every header and cell
// is escaped for HTML and written whole, but for a long cell of machine text,
// which the HTML shows by its beginning and length; in the CSV a cell that
// holds a comma, quote or line break is quoted, and one a spreadsheet would
// run as a formula is made text.
struct AnnotationTable {
    // The table's window shows a cell of up to this many characters whole,
    // a longer one by its beginning: laid out whole, one unbroken word of a
    // megabyte took minutes.
    static constexpr qsizetype kShownInWindow = 5000;

    QStringList headers;
    QList<QStringList> rows;
    // Per column: whether it holds machine text (a graphics field's gobject
    // document) rather than what a person wrote.
    QList<bool> machineText = {};

    // The rows as printed and saved as HTML: a long machine-text cell by
    // its beginning and length, every other cell whole.
    QList<QStringList> shownRows() const;
    QString html() const;
    QString csv() const;

    // Whether the window shows the cell whole; else its text there is its
    // beginning and moreText.
    bool isShownWhole(int row, int column) const;
    // What the window shows of the cell's text: drawable, a long name with
    // breaks after its separators (TableColumns); then, for a cut cell,
    // moreText: windowText.
    QString windowBeginning(int row, int column) const;
    QString windowText(int row, int column) const;
    // A column's header as the window shows it: a long one (a template's
    // label may be of any length) by its beginning and length.
    QString windowHeader(int column) const;
    static QString moreText(qsizetype length);
    // The page the window shows: each cell's windowText, a cut one with its
    // length as a link "cell:ROW:COLUMN" to the whole; long text (by
    // column) reads from the left.
    QString windowHtml(const QList<bool> &longText) const;
};

// The text of the first "label" child of the template element of the field
// at index (inside the list); empty when there is none.
QString fieldLabel(const FormFieldList &fields, int index);

class QTorPrinter : public QObject {
    Q_OBJECT
public:
    // The preview covers owner; the columns are form's ticked fields, and
    // the rows are read by its sidecar document.
    QTorPrinter(QWidget *owner, FormController *form);

    // Rebuilds the table from the sidecars of images, in their order. With no
    // box ticked every field with an enabled box is a column; the boxes are
    // left as they are. An image
    // without a sidecar that reads gives no row and no message. Each image
    // is read into values of its own, starting from the template's
    // defaults; the form's values are not touched.
    void buildTables(const QStringList &images);
    // One row from one image's values.
    void appendRow(const FormValues &values);
    const AnnotationTable &table() const { return m_table; }
    QString html() const { return m_table.html(); }
    QString csv() const { return m_table.csv(); }

    // A new window over the owner with the current texts; it keeps copies and
    // deletes itself when closed. Save dialogs start in saveFolder.
    class QKelPrinterPreviewWidget *showPreview(const QString &saveFolder = QString());

private:
    // The fields the table shows (FormFieldList::effectiveSelection) whose
    // inputs are not hidden, in form order.
    QList<int> columns() const;

    QPointer<QWidget> m_owner;
    FormController *m_form = nullptr;
    AnnotationTable m_table;
};

class QKelPrinterPreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit QKelPrinterPreviewWidget(QWidget *parent = nullptr);
    ~QKelPrinterPreviewWidget() override;

    QString text() const;
    const AnnotationTable &table() const { return m_table; }
    QString csv() const { return m_csv; }
    QTextBrowser *view() const;
    void setSaveFolder(const QString &folder) { m_saveFolder = folder; }

    // Write the texts as UTF-8, replacing a file only once the new one is
    // whole; false with lastError() saying why.
    bool writeHtml(const QString &path);
    bool writeCsv(const QString &path);
    QString lastError() const { return m_lastError; }

public slots:
    void print();
    void printPreview();
    void saveAsHtml();
    void saveAsCsv();
    void copyHtml();
    void copyCsv();
    void setText(const QString &html);
    void setCsv(const QString &csv);
    // The table itself: shown cell by cell (a long cell by its beginning,
    // whole on request), copied and saved as its texts, and printed as a
    // report laid out for paper.
    void setTable(const AnnotationTable &table);
    // A cell's whole text in a view of its own (a double click on a cut
    // cell, or its link); null for no such cell.
    TagValueDialog *showCell(int row, int column);

private slots:
    void onPaintRequested(QPrinter *printer);

private:
    void buildForm();
    QPrinter *printer();
    bool writeText(const QString &path, const QByteArray &bytes);
    void saveAs(const QString &proposedName, const QString &filter, bool html);

    TableView *m_view = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    // A table's page is made when first asked for: its widths are the
    // print's, which lays the table out both ways to choose its page.
    mutable QString m_html;
    mutable bool m_htmlPending = false;
    QString m_csv;
    AnnotationTable m_table;
    bool m_hasTable = false;
    QString m_saveFolder;
    QString m_lastError;
};
