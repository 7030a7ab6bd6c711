/*
 * Edits one row of the template editor: its caption and its form element kind, written straight
 * into the row's DOM element. okPress applies only what the user changed, and only after
 * confirmation. It emits uWidgets every time except when the confirmation is declined.
 */
#include "editbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

editBox::editBox(EditorRowList *rows, int row, const QDomDocument &doc, QWidget *parent)
    : FieldDialog(parent)
    , m_doc(doc)
    , m_element(rows->at(row).element)
{
    const QString caption = rows->at(row).caption->text();
    buildDialog(caption);
    const QString kind =
        m_element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement"));
    preselectKind(editorKindIndex(kind));
    connect(okButton(), &QPushButton::clicked, this, &editBox::okPress);
    setWindowTitle(tr("Editing \"%1\"...").arg(caption));
}

void editBox::okPress()
{
    // Nothing changed, so the dialog closes without asking.
    if (!titleTyped() && !kindClicked()) {
        close();
        emit uWidgets();
        return;
    }
    // Declining leaves the dialog open with the edits still in it.
    if (!ask(tr("Are you sure?"), tr("Are you sure you wish to make these changes?")))
        return;
    // A field removed from the editor while this dialog was open is not
    // brought back.
    if (!m_element.parentNode().isNull()) {
        if (titleTyped())
            applyTitle(titleEdit()->text());
        if (kindClicked())
            applyKind(editorKindIndex(clickedKind()));
    }
    emit uWidgets();
    close();
}

void editBox::applyTitle(const QString &newTitle)
{
    QDomElement label = m_element.firstChildElement(QStringLiteral("label"));
    if (label.isNull())
        label = m_element.insertBefore(m_doc.createElement(QStringLiteral("label")), QDomNode()).toElement();
    // All old children are removed, so the label afterwards holds exactly one text node.
    while (label.hasChildNodes())
        label.removeChild(label.firstChild());
    label.appendChild(m_doc.createTextNode(newTitle));
}

void editBox::applyKind(int kind)
{
    // An index outside the table, such as -1, changes nothing.
    if (kind < 0 || kind >= kEditorKindCount)
        return;
    const QString formElement = QString::fromLatin1(kEditorKinds[kind].formElement);
    QDomElement type = m_element.firstChildElement(QStringLiteral("type"));
    if (type.isNull())
        type = m_element.appendChild(m_doc.createElement(QStringLiteral("type"))).toElement();
    else if (type.attribute(QStringLiteral("formelement")) == formElement)
        return;
    type.setAttribute(QStringLiteral("formelement"), formElement);
    // The old kind's settings and a text edit's initial text mean nothing to
    // the new kind; whether the field is read-only, hidden or mandatory does.
    const QString conf = QStringLiteral("type_conf");
    for (QDomNode child = type.firstChild(); !child.isNull();) {
        // The next sibling is taken first, because removeChild detaches the child and nextSibling
        // would then be null.
        const QDomNode next = child.nextSibling();
        if (child.nodeName() != conf)
            type.removeChild(child);
        child = next;
    }
    // Without type_conf, settings is null and the loop below does nothing.
    QDomElement settings = type.firstChildElement(conf);
    for (QDomNode child = settings.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.nodeName() != QLatin1String("accessibility"))
            settings.removeChild(child);
        child = next;
    }
}
