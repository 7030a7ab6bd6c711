// The template editor's field dialog: a new title, tag name and input kind
// for one field. It changes the editor's document, in that field's own "widget"
// element only; the file changes when the editor saves.
#pragma once

#include "fielddialog.h"
#include "qeditfields.h"

class editBox : public FieldDialog {
    Q_OBJECT
public:
    // For row `row` of the editor's rows; `doc` is the editor's document
    // (one DOM shared by both).
    editBox(EditorRowList *rows, int row, const QDomDocument &doc, QWidget *parent);

    // The field's "label" text becomes newTitle; the element keeps its place.
    void applyTitle(const QString &newTitle);
    // The same for its "tag_name".
    void applyTag(const QString &newTag);
    // Another kind: the old kind's settings go, the access flags stay. The
    // field's own kind again changes nothing.
    void applyKind(int kind);

signals:
    // The document changed (or Ok closed the dialog): the rows should follow.
    void uWidgets();

public slots:
    void okPress();

private:
    // Why tag cannot be this field's (empty, or another field's); empty when it can.
    QString tagProblem(const QString &tag) const;
    void replaceText(const QString &childName, const QString &text);

    QDomDocument m_doc;
    QDomElement m_element;
};
