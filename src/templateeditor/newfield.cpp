/*
 * On Ok, checks that a title was typed and a kind clicked, asks for confirmation, then appends a
 * widget element with label, new tag name and type to the document shared with the editor, emits
 * uWidgets and closes.
 */
#include "newfield.h"

#include "templatedocument.h"

#include <QLineEdit>
#include <QPushButton>

newField::newField(EditorRowList *, const QDomDocument &doc, QWidget *parent)
    : FieldDialog(parent)
    , m_doc(doc)
{
    // An empty starting title and no tag edit: the tag name is made from the title when Ok is
    // pressed.
    buildDialog(QString());
    connect(okButton(), &QPushButton::clicked, this, &newField::okClicked);
    setWindowTitle(tr("Add Field"));
}

void newField::okClicked()
{
    // Each refusal shows a message and leaves the dialog open for another try.
    if (!titleTyped() && !kindClicked()) {
        tell(tr("Select Title and Widget"), tr("You have not selected a title and a widget."));
        return;
    }
    if (!titleTyped()) {
        tell(tr("Select Title"), tr("You have not selected a title."));
        return;
    }
    if (!kindClicked()) {
        tell(tr("Select Widget"), tr("You have not selected a widget."));
        return;
    }
    if (!ask(tr("Are You Sure?"), tr("Are you sure you want to make these changes?")))
        return;

    QDomElement widget = m_doc.createElement(QStringLiteral("widget"));
    QDomElement label = m_doc.createElement(QStringLiteral("label"));
    label.appendChild(m_doc.createTextNode(titleEdit()->text()));
    widget.appendChild(label);
    // Its own tag, so that its value does not share a sidecar entry with
    // another field's.
    QDomElement tag = m_doc.createElement(QStringLiteral("tag_name"));
    tag.appendChild(m_doc.createTextNode(newTagName(titleEdit()->text(), m_doc)));
    widget.appendChild(tag);
    QDomElement type = m_doc.createElement(QStringLiteral("type"));
    type.setAttribute(QStringLiteral("formelement"), clickedKind());
    widget.appendChild(type);
    // Appended last, so the editor's udWidgets finds it beyond the rows it already has.
    m_doc.documentElement().appendChild(widget);
    emit uWidgets();
    close();
}
