// The template editor: one row per field of a template (its caption, a live
// sample of its input, and the buttons to edit, remove and move it), working
// on its own copy of the template document and saving it as a new ".cix"
// file. Each row belongs to its own "widget" element, so fields that share a
// caption stay apart.
#pragma once

#include "gframe.h"

#include <QDomDocument>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

class QFile;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class editBox;
class newField;

// The widgets of one row, and the "widget" element it shows.
struct EditorRow {
    QLabel *caption = nullptr;
    // The field's input as the form builds it (a label for the kinds that
    // have no sample).
    QWidget *preview = nullptr;
    GFrame *frame = nullptr;
    QPushButton *edit = nullptr;
    QPushButton *remove = nullptr;
    QPushButton *up = nullptr;
    QPushButton *down = nullptr;
    QGridLayout *innerGrid = nullptr;
    QGridLayout *frameGrid = nullptr;
    QWidget *inner = nullptr;
    // Only in rows of kind "combobox".
    QPushButton *removeItem = nullptr;
    // Only in rows of the date kinds: what such a field holds.
    QLabel *note = nullptr;
    QDomElement element;
    // What the preview was built for.
    QString kind;
    bool fileNameRow = false;
};
using EditorRowList = QList<EditorRow>;

class qEditFields : public QWidget {
    Q_OBJECT
public:
    // A window of its own over parent; it reads the template the notebook
    // uses ("Configs/Last Config File", by default the bundled one) and is
    // freed when closed.
    explicit qEditFields(QWidget *parent = nullptr);
    ~qEditFields() override;

    // Always true: a file that cannot be read leaves the editor empty.
    bool openTemplate(const QString &path);
    // Reads the template file of that name (closing it if open). 0 when the
    // rows were built; -1 when the file is missing (silently) or cannot be
    // read, is no regular file, is larger or nests deeper than the form
    // reads, or is not XML (each with a message, as the form gives it); -2
    // when it is not a template. Any result but 0 leaves an empty template
    // to add fields to.
    int readTemplate(QFile &file);
    // ".cix" is appended when missing. False, with a message, when fields
    // share a tag name, when a link or special file stands at the name, or
    // when the file could not be written; then neither the settings nor the
    // file change.
    bool writeTemplate(const QString &name);

    // The file read, or the one saved last.
    QString fileName() const { return m_fileName; }
    // What a save would write differs from what was read or saved last.
    bool isModified() const;
    const EditorRowList &rows() const { return m_rows; }
    const QDomDocument &document() const { return m_doc; }
    // The document as it would be saved: the previews' combo-box entries and
    // edited text-edit text put into a copy.
    QDomDocument documentToSave() const;
    // Selects row i; nothing when there is no such row.
    void selectRow(int i);
    // -1 when no row is selected.
    int selectedRow() const;

signals:
    // A template file was written.
    void refreshMain();

public slots:
    void notifySelect(GFrame *frame);
    void notifyEdit(int i);
    void notifyRemove(int i);
    void notifyUp(int i);
    void notifyDown(int i);
    void notifyRemoveItem(int i);
    void addField();
    bool saveFileAs();
    // After the field editor changed an element: captions and previews follow it.
    void ueWidgets();
    // After the new-field dialog added elements: rows for them.
    void udWidgets();

protected:
    // Closing (Close, the window's own button, the notebook closing) asks
    // first about changes no file has: Save As..., Discard or Cancel.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildRows();
    EditorRow makeRow(const QDomElement &element, bool loaded);
    void placePreview(EditorRow &row);
    static QWidget *makePreviewWidget(const QDomElement &element, const QString &kind);
    void addRowToLayout(const EditorRow &row);
    void moveRow(int from, int to);
    int indexOfFrame(const GFrame *frame) const;
    void startEmpty();
    // The absolute path a chosen name is saved as (".cix" added when missing).
    static QString templatePath(const QString &name);
    int readTemplateFile(const QString &path);
    int readTemplateText(const QByteArray &text);
    // An information box on the editor.
    void refuse(const QString &text);
    void tellSaveFailed(const QString &text);
    void showFileNameInRows();
    // The text a save would write now.
    QByteArray textToSave() const;
    // What was read or saved last is what the editor holds.
    void markSaved() { m_savedText = textToSave(); }
    // True when closing may go on.
    bool askAboutChanges();

    QString m_fileName;
    // The text of the template as read or saved last.
    QByteArray m_savedText;
    EditorRowList m_rows;
    QDomDocument m_doc;
    QPointer<editBox> m_lastEditBox;
    QPointer<newField> m_lastNewField;
    QWidget *m_rowsContainer = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QIcon m_upIcon;
    QIcon m_downIcon;
};
