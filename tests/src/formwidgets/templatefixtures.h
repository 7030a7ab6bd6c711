// Helpers to find a field's row in the built form, and a form bound to its
// values without a window. The templates themselves are the form tests'
// (formfixtures.h).
#pragma once

#include "apptestsupport.h"
#include "formcontroller.h"
#include "formfixtures.h"

#include <QCoreApplication>
#include <QGridLayout>

namespace testsupport {

inline QGridLayout *formGrid(const QWidget *form)
{
    return qobject_cast<QGridLayout *>(form->layout());
}

// The widget at a cell of the form's grid; null when the cell is empty.
inline QWidget *cellWidget(const QWidget *form, int row, int column)
{
    QLayoutItem *item = formGrid(form)->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// A form built from template text on a widget of its own and bound to its
// values, as the window has it, without a window.
struct BoundForm {
    explicit BoundForm(const QByteArray &templateText, const QString &name = QStringLiteral("bound.cix"))
        : form(&widget, false)
    {
        const QString path = outPath(QStringLiteral("templates/") + name);
        built = writeFile(path, templateText) && form.loadTemplate(path);
    }
    int index(const char *tag) const { return form.values().indexOfTag(QString::fromLatin1(tag)); }
    QWidget *input(const char *tag) const { return form.fields()->at(index(tag)).widget; }
    // Puts a value into the form as a command does (not as typing).
    void setValue(const char *tag, const QVariant &value)
    {
        FormValues values = form.values();
        values.setValue(index(tag), value);
        form.setValues(values);
    }

    QWidget widget;
    FormController form;
    bool built = false;
};

// Runs the deletions a cleared form left for the event loop.
inline void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace testsupport
