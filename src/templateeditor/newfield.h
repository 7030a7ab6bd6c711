// The template editor's "Add Field" dialog: a title and one of the input
// kinds make a new field at the end of the editor's document, with a tag
// name of its own made from the title.
#pragma once

#include "fielddialog.h"
#include "qeditfields.h"

class newField : public FieldDialog {
    Q_OBJECT
public:
    // `doc` is the editor's document (one DOM shared by both); the rows are
    // the editor's to rebuild.
    newField(EditorRowList *rows, const QDomDocument &doc, QWidget *parent);

signals:
    // A field was added to the document.
    void uWidgets();

public slots:
    void okClicked();

private:
    QDomDocument m_doc;
};
