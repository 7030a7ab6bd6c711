// The annotation table: the form values of several images, one row each, as
// an HTML page and as comma-separated text, and the window that shows the
// table and prints, previews, saves or copies it.
#pragma once

#include "annotationtable.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class AnnotationTableView;
class FormFieldList;
class FormValues;
class QPrinter;
class QTextBrowser;
class FormController;
class TableReport;
class TagValueDialog;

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
    // is read into values of its own; the form's values are not touched.
    void buildTables(const QStringList &images);
    // One row from one image's values: what its sidecar holds, a field it
    // holds nothing for an empty cell.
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
    AnnotationTableView *view() const { return m_view; }
    void setSaveFolder(const QString &folder) { m_saveFolder = folder; }

    // What the first Print or Print Preview does to its printer: the page
    // turned as the table needs (TableReport::fitOrientation).
    void turnPage(QPrinter *printer);
    // The table printed on printer as set, as an accepted print dialog
    // prints it; false (and the user told) when the printer could not be
    // opened.
    bool printTo(QPrinter *printer);
    // The table's print and saved page: laid out once for the window, shared
    // by Print, Print Preview, Save as HTML and Copy as HTML. Null without a
    // table.
    TableReport *report() const;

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
    // The table itself: shown cell by cell, rows laid out as they are shown
    // (a long cell by its beginning, whole on request), copied and saved as
    // its texts, and printed as a report laid out for paper.
    void setTable(const AnnotationTable &table);
    // A cell's whole text in a view of its own (a double click or Enter on
    // a cut cell); null for no such cell.
    TagValueDialog *showCell(int row, int column);

private slots:
    void onPaintRequested(QPrinter *printer);

private:
    void buildForm();
    QPrinter *printer();
    bool writeText(const QString &path, const QByteArray &bytes);
    void saveAs(const QString &proposedName, const QString &filter, bool html);

    AnnotationTableView *m_view = nullptr;
    // A page given as HTML alone, shown in place of the table.
    QTextBrowser *m_page = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    mutable std::unique_ptr<TableReport> m_report;
    // A table's page is made when first asked for: its widths are the
    // print's.
    mutable QString m_html;
    mutable bool m_htmlPending = false;
    QString m_csv;
    AnnotationTable m_table;
    bool m_hasTable = false;
    QString m_saveFolder;
    QString m_lastError;
};
