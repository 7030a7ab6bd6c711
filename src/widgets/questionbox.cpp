/*
 * Builds the words of the question about unsaved work, and a shorter one-phrase summary of it,
 * from an UnsavedWork, then asks the question with askAboutUnsaved. Both texts list the same items
 * in the same order: the user's changes, values the sidecar lacks grouped by where they came from,
 * then the two kinds of drawings.
 */
#include "questionbox.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// A free function has no class tr, so this one translates every string here in the "UnsavedWork"
// context.
QString tr(const char *text)
{
    return QCoreApplication::translate("UnsavedWork", text);
}

// Field labels as the question names them: a few, each of a line's length
// at most, then how many more.
QString fieldNames(const QStringList &labels)
{
    // For example, six labels give the first four, then " and 2 more". A 45-character label is cut
    // to 39 characters plus an ellipsis, 40 in all.
    constexpr qsizetype kShown = 4;
    constexpr qsizetype kLongest = 40;
    QStringList names;
    for (const QString &label : labels.mid(0, kShown))
        names << (label.size() > kLongest ? label.left(kLongest - 1) + QChar(0x2026) : label);
    QString text = names.join(QStringLiteral(", "));
    if (labels.size() > kShown)
        text += tr(" and %1 more").arg(labels.size() - kShown);
    return text;
}

// The user's own changes, by the fields they are in where known.
QString changesText(const UnsavedWork &work)
{
    // With no known fields, a general phrase stands in for the list of field names.
    return work.edited.isEmpty() ? tr("changes in the form") : tr("your changes to %1").arg(fieldNames(work.edited));
}

QString sidecarName(const UnsavedWork &work)
{
    // Only the file name is shown, not its folder. With no sidecar, a general phrase is used
    // instead.
    return work.sidecar.isEmpty() ? tr("the image's metadata file") : QFileInfo(work.sidecar).fileName();
}

// The values Save would write that the sidecar does not hold and the user
// never gave, by where they came from: "filled in from the image: Name".
QStringList notGiven(const UnsavedWork &work)
{
    // Each non-empty list becomes one "where: names" entry, in the fixed order below. An empty
    // list adds nothing.
    QStringList kinds;
    const auto add = [&](const QStringList &labels, const QString &where) {
        if (!labels.isEmpty())
            kinds << where + QStringLiteral(": ") + fieldNames(labels);
    };
    add(work.filledIn, tr("filled in from the image"));
    add(work.carried, tr("kept from the image shown before"));
    add(work.moments, tr("the moment the form set them"));
    add(work.defaults, tr("template defaults"));
    return kinds;
}

} // namespace

QString unsavedWorkText(const UnsavedWork &work)
{
    const QString name = QFileInfo(work.image).fileName();
    // An empty image path gives an empty name, so the text speaks of the form instead.
    QString text = name.isEmpty() ? tr("The form has work that is not saved:")
                                  : tr("%1 has work that is not saved:").arg(name);
    const QString file = sidecarName(work);
    const auto item = [&text](const QString &what) { text += QLatin1Char('\n') + tr("  \u2022 ") + what; };
    if (work.formChanged)
        item(changesText(work));
    // The kinds sit under one bullet, each on its own dashed line.
    if (const QStringList kinds = notGiven(work); !kinds.isEmpty()) {
        item(tr("values %1 does not hold and you did not give:").arg(file));
        for (const QString &kind : kinds)
            text += QLatin1Char('\n') + tr("      \u2013 ") + kind;
    }
    if (work.drawingsInForm)
        item(tr("drawings handed to the form from the viewer"));
    if (work.drawings)
        item(tr("drawings in the viewer not yet handed to the form"));
    text += QStringLiteral("\n\n");
    text += work.drawings ? tr("Save hands the drawings to the form and writes the form into %1.").arg(file)
                          : tr("Save writes the form into %1.").arg(file);
    text += QLatin1Char('\n');
    // With values the user never gave but no work of their own, this falls through to the last
    // branch.
    if (work.formStays && work.inForm())
        text += tr("Discard drops the drawings in the viewer; what the form holds stays there, not saved.");
    else if (!notGiven(work).isEmpty() && (work.formChanged || work.drawingsInForm || work.drawings))
        // The program's values are as the image was opened: they stay.
        text += tr("Discard drops your changes and drawings; the values you did not give stay as they were when "
                   "the image was opened, not saved.");
    else
        text += tr("Discard drops what is listed above.");
    text += QLatin1Char('\n') + tr("Cancel goes back to it, and nothing is lost.");
    return text;
}

// The summary is empty when no item applies. The kinds are joined by semicolons inside
// parentheses.
QString unsavedWorkSummary(const UnsavedWork &work)
{
    QStringList items;
    if (work.formChanged)
        items << changesText(work);
    if (const QStringList kinds = notGiven(work); !kinds.isEmpty())
        items << tr("values %1 does not hold and you did not give (%2)")
                     .arg(sidecarName(work), kinds.join(QStringLiteral("; ")));
    if (work.drawingsInForm)
        items << tr("drawings handed to the form from the viewer");
    if (work.drawings)
        items << tr("drawings in the viewer not yet handed to the form");
    return items.join(QStringLiteral("; "));
}

UnsavedAnswer askAboutUnsavedWork(QWidget *parent, const UnsavedWork &work)
{
    // NoButton leaves askAboutUnsaved to add the box's only three buttons.
    QMessageBox box(QMessageBox::Warning, tr("Quillary"), unsavedWorkText(work), QMessageBox::NoButton, parent);
    // File names are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    return askAboutUnsaved(box, tr("&Save"), tr("&Discard"), tr("&Cancel"));
}
