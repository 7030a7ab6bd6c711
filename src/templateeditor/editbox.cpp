/*
 * Runs the field dialog for one "widget" element of the editor's DOM. The constructor fills the
 * edits from the row's caption and the element's tag, and preselects the element's kind. okPress
 * checks the tag, asks for confirmation, and then applies only what the user actually typed or
 * clicked. Title and tag go through replaceText, which rewrites a single child element's text.
 * applyKind rewrites the "type" element, and uWidgets tells the editor to rebuild its rows.
 */
#include "editbox.h"

#include "formkind.h"
#include "showntext.h"
#include "templatedocument.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Copies of QDomDocument and QDomElement are handles onto the same nodes, so edits made here show
// up in the editor's document.
editBox::editBox(EditorRowList *rows, int row, const QDomDocument &doc, QWidget *parent)
    : FieldDialog(parent)
    , m_doc(doc)
    , m_element(rows->at(row).element)
{
    // The title starts from the row's caption widget, not from the element's label text.
    const QString caption = rows->at(row).caption->text();
    const QString tag = tagOf(m_element);
    buildDialog(caption, &tag);
    const QString kind =
        m_element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement"));
    // An unknown or missing kind gives -1, and then no button is checked.
    preselectKind(editorKindIndex(kind));
    connect(okButton(), &QPushButton::clicked, this, &editBox::okPress);
    setWindowTitle(tr("Editing \"%1\"...").arg(caption));
}

QString editBox::tagProblem(const QString &tag) const
{
    if (tag.isEmpty())
        return tr("A field needs a tag name: it names the field's value in the metadata files.");
    // The tag is compared against every other widget element. If a second field already uses
    // "date", typing "date" here is refused and that field's label is named.
    for (const QDomElement &widget : widgetElements(m_doc)) {
        if (widget != m_element && tagOf(widget) == tag)
            return tr("The tag name \"%1\" belongs to the field \"%2\" already: each field needs its own.")
                .arg(safeinput::shownText(tag), safeinput::shownText(widget.firstChildElement(QStringLiteral("label")).text()));
    }
    return QString();
}

void editBox::okPress()
{
    // If nothing was typed or clicked, the dialog closes without asking, but the rows are still
    // told to refresh.
    if (!titleTyped() && !kindClicked() && !tagTyped()) {
        close();
        emit uWidgets();
        return;
    }
    // Blanks around a name are easily typed and never seen.
    const QString tag = tagEdit()->text().trimmed();
    // Typing the current tag again counts as no change, so the uniqueness check is skipped.
    const bool tagChanged = tagTyped() && tag != tagOf(m_element);
    if (tagChanged) {
        if (const QString problem = tagProblem(tag); !problem.isEmpty()) {
            tell(tr("Tag Name"), problem);
            return;
        }
    }
    // Answering No leaves the dialog open with its edits intact.
    if (!ask(tr("Are you sure?"), tr("Are you sure you wish to make these changes?")))
        return;
    // A field removed from the editor while this dialog was open is not
    // brought back.
    if (!m_element.parentNode().isNull()) {
        if (titleTyped())
            applyTitle(titleEdit()->text());
        if (tagChanged)
            applyTag(tag);
        if (kindClicked())
            applyKind(editorKindIndex(clickedKind()));
    }
    emit uWidgets();
    close();
}

void editBox::applyTitle(const QString &newTitle)
{
    replaceText(QStringLiteral("label"), newTitle);
}

void editBox::applyTag(const QString &newTag)
{
    replaceText(QStringLiteral("tag_name"), newTag);
}

void editBox::replaceText(const QString &childName, const QString &text)
{
    QDomElement child = m_element.firstChildElement(childName);
    if (child.isNull()) {
        // First, or after the label, where templates keep it.
        const QDomElement label = m_element.firstChildElement(QStringLiteral("label"));
        const QDomElement created = m_doc.createElement(childName);
        child = (label.isNull() ? m_element.insertBefore(created, QDomNode()) : m_element.insertAfter(created, label))
                    .toElement();
    }
    // All existing content is replaced by one text node; for example, <label>Old<b/></label>
    // becomes <label>New</label>.
    while (child.hasChildNodes())
        child.removeChild(child.firstChild());
    child.appendChild(m_doc.createTextNode(text));
}

void editBox::applyKind(int kind)
{
    // An out-of-range index, including the -1 for an unknown kind, changes nothing.
    if (kind < 0 || kind >= editorKinds().size())
        return;
    const QString formElement = QString::fromLatin1(editorKinds()[kind]->name);
    QDomElement type = m_element.firstChildElement(QStringLiteral("type"));
    if (type.isNull())
        type = m_element.appendChild(m_doc.createElement(QStringLiteral("type"))).toElement();
    else if (type.attribute(QStringLiteral("formelement")) == formElement)
        return;
    type.setAttribute(QStringLiteral("formelement"), formElement);
    // The old kind's settings and a text edit's initial text mean nothing to
    // the new kind; whether the field is read-only, hidden or mandatory does.
    const QString conf = QStringLiteral("type_conf");
    // The next sibling is saved before removing a node, because a removed node no longer has
    // siblings.
    for (QDomNode child = type.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.nodeName() != conf)
            type.removeChild(child);
        child = next;
    }
    QDomElement settings = type.firstChildElement(conf);
    // If there is no "type_conf", settings is null and the loop does nothing. Otherwise only its
    // "accessibility" children survive.
    for (QDomNode child = settings.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.nodeName() != QLatin1String("accessibility"))
            settings.removeChild(child);
        child = next;
    }
}
