#include "questionbox.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("UnsavedWork", text);
}

} // namespace

QString unsavedWorkText(const UnsavedWork &work)
{
    const QString name = QFileInfo(work.image).fileName();
    QString text = name.isEmpty() ? tr("The form has work that is not saved:")
                                  : tr("%1 has work that is not saved:").arg(name);
    const QString file = work.sidecar.isEmpty() ? tr("the image's metadata file")
                                                : QFileInfo(work.sidecar).fileName();
    if (work.formChanged)
        text += QLatin1Char('\n') + tr("  \u2022 changes in the form");
    if (work.filledIn)
        text += QLatin1Char('\n') + tr("  \u2022 fields filled in from the image, which %1 does not hold").arg(file);
    if (work.drawingsInForm)
        text += QLatin1Char('\n') + tr("  \u2022 drawings handed to the form from the viewer");
    if (work.drawings)
        text += QLatin1Char('\n') + tr("  \u2022 drawings in the viewer not yet handed to the form");
    text += QStringLiteral("\n\n");
    text += work.drawings ? tr("Save hands the drawings to the form and writes the form into %1.").arg(file)
                          : tr("Save writes the form into %1.").arg(file);
    text += QLatin1Char('\n') + tr("Discard drops what is listed above.");
    text += QLatin1Char('\n') + tr("Cancel goes back to it, and nothing is lost.");
    return text;
}

UnsavedAnswer askAboutUnsavedWork(QWidget *parent, const UnsavedWork &work)
{
    QMessageBox box(QMessageBox::Warning, tr("Quillary"), unsavedWorkText(work), QMessageBox::NoButton, parent);
    // File names are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    return askAboutUnsaved(box, tr("&Save"), tr("&Discard"), tr("&Cancel"));
}
