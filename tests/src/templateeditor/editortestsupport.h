// What the template editor's tests do on an editor as its user does (add a
// field, type a title, find its open dialog), and the tags they read back.
#pragma once

#include "apptestsupport.h"
#include "newfield.h"
#include "qeditfields.h"
#include "templatedocument.h"

#include <QDomElement>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace testsupport {

inline QString childText(const QDomElement &element, const char *name)
{
    return element.firstChildElement(QString::fromLatin1(name)).text();
}

inline QStringList tagsOf(const QList<QDomElement> &widgets)
{
    QStringList tags;
    for (const QDomElement &widget : widgets)
        tags << childText(widget, "tag_name");
    return tags;
}

inline QStringList docTags(const QDomDocument &doc)
{
    return tagsOf(widgetElements(doc));
}

template <typename Dialog>
Dialog *openDialog(const qEditFields &editor)
{
    auto *dialog = editor.findChild<Dialog *>();
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

inline void typeTitle(FieldDialog *dialog, const QString &text)
{
    dialog->titleEdit()->selectAll();
    // One key event carrying the whole text: the test's key clicks know
    // ASCII alone.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(dialog->titleEdit(), &typed);
}

// Adds a field through the "Add Field" dialog, as the user does.
inline void addField(qEditFields &editor, const QString &title, int kind)
{
    editor.addField();
    QPointer<newField> dialog = openDialog<newField>(editor);
    QVERIFY(dialog);
    typeTitle(dialog, title);
    dialog->kindButton(kind)->click();
    answerNextMessageBox(QStringLiteral("&Yes"));
    dialog->okButton()->click();
    QTRY_VERIFY(!dialog);
}

} // namespace testsupport
