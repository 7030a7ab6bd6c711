/*
 * Implements the row of annotation buttons that hand the viewer's annotations to a form. Each
 * button fetches the XML through the callback given at construction, checks its byte size and
 * element count against the limits the sidecar reader applies, and emits handedBack; Save, Prev
 * and Next then ask the saver, and Prev, Next, OK and Cancel emit requests that others act on.
 * While the annotations are marked refused, nothing is handed back, Save and Apply are disabled,
 * and a discard button is shown until the user confirms discarding.
 */
#include "annotationbuttons.h"

#include "gobjectxml.h"
#include "notifywidget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

AnnotationButtons::AnnotationButtons(std::function<QString()> annotationXml, QWidget *parent)
    : QWidget(parent)
    , m_annotationXml(std::move(annotationXml))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    // Every button is parented to this widget and connected to its slot.
    const auto button = [this](const QString &text, void (AnnotationButtons::*slot)()) {
        auto *b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    // Next is created before Prev, so it comes first in Qt's default focus chain, though Prev is
    // placed left of it.
    QPushButton *nextButton = button(tr("&Next"), &AnnotationButtons::next);
    grid->addWidget(button(tr("&Prev"), &AnnotationButtons::prev), 0, 0, 1, 2);
    grid->addWidget(nextButton, 0, 2, 1, 2);
    m_saveButton = button(tr("&Save"), &AnnotationButtons::save);
    m_applyButton = button(tr("&Apply"), &AnnotationButtons::apply);
    grid->addWidget(m_saveButton, 1, 0);
    grid->addWidget(m_applyButton, 1, 1);
    grid->addWidget(button(tr("&OK"), &AnnotationButtons::ok), 1, 2);
    grid->addWidget(button(tr("&Cancel"), &AnnotationButtons::cancel), 1, 3);
    // Shown only while an unreadable annotation is kept.
    m_discardButton = button(tr("Discard unreadable annotations"), &AnnotationButtons::discardRefused);
    m_discardButton->hide();
    grid->addWidget(m_discardButton, 2, 0, 1, 4);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void AnnotationButtons::setRefused(bool refused, const QString &reason)
{
    m_refused = refused;
    // Prev, Next and OK stay enabled: handBack then reports success without emitting, so
    // navigation still works.
    m_saveButton->setEnabled(!refused);
    m_applyButton->setEnabled(!refused);
    m_discardButton->setVisible(refused);
    emit refusedChanged(refused);
    // The reason is escaped together with the sentence, as the notification shows rich text; it
    // stays up for 50 seconds.
    if (refused)
        notify(QMessageBox::Critical,
               tr("The graphical annotations of this image cannot be read (%1). They stay as they are in the "
                  "sidecar: Save, OK, Prev and Next leave them alone until you discard them.")
                   .arg(reason)
                   .toHtmlEscaped(),
               50000);
}

void AnnotationButtons::notify(QMessageBox::Icon kind, const QString &text, int milliseconds)
{
    // Without a notify callback the message appears as a notification widget on this widget's
    // window.
    if (m_notify)
        m_notify(kind, text, milliseconds);
    else
        (new DNotificationWidget(text, kind, window()))->showFor(milliseconds);
}

bool AnnotationButtons::handBack()
{
    // Returning true here lets callers go on (Next moves on, OK closes) although nothing was
    // handed back.
    if (m_refused || (m_pending && !m_pending()))
        return true;
    // What the form could not keep in its sidecar, or read back from it,
    // stays here, where the user can still thin it out.
    const QString xml = m_annotationXml();
    // The figure shown is rounded to one decimal: 73400320 bytes reads as 70.0 MiB; the limit is
    // shown in whole MiB by shifting it right by 20.
    if (const qint64 bytes = gobjectxml::utf8Size(xml); bytes > gobjectxml::kMaxDocumentBytes) {
        notify(QMessageBox::Critical,
               tr("The graphical annotations take %1 MiB as text, more than the %2 MiB a sidecar holds for them, "
                  "so they were not handed to the form. Remove some of them (or split them over images) and try "
                  "again.")
                   .arg(double(bytes) / (1 << 20), 0, 'f', 1)
                   .arg(gobjectxml::kMaxDocumentBytes >> 20),
               50000);
        return false;
    }
    // Nor what the viewer would refuse when it opens the sidecar again.
    if (const qint64 elements = gobjectxml::elementCount(xml); elements > gobjectxml::kMaxElements) {
        notify(QMessageBox::Critical,
               tr("The graphical annotations take %L1 elements as text, more than the %L2 this program reads back, "
                  "so they were not handed to the form. Remove some of them (or split them over images) and try "
                  "again.")
                   .arg(elements)
                   .arg(gobjectxml::kMaxElements),
               50000);
        return false;
    }
    emit handedBack(xml);
    return true;
}

// False stops the caller: from a failed hand-back, or from a save that failed. Without a saver, a
// successful hand-back counts as enough.
bool AnnotationButtons::handBackAndSave(FormSaving when)
{
    if (!handBack())
        return false;
    if (!m_saver)
        return true;
    const FormSaveResult result = m_saver.save(when);
    if (!result.saved)
        notify(QMessageBox::Critical,
               tr("Not saved. %1 What you drew is in the form and still here.").arg(result.reason).toHtmlEscaped(),
               30000);
    return result.saved;
}

void AnnotationButtons::apply()
{
    // The result is not needed: failures are already shown to the user.
    handBack();
}

void AnnotationButtons::save()
{
    handBackAndSave(FormSaving::Always);
}

void AnnotationButtons::next()
{
    // IfUnsaved is passed to the saver, unlike Save, which passes Always.
    if (handBackAndSave(FormSaving::IfUnsaved))
        emit nextRequested();
}

void AnnotationButtons::prev()
{
    if (handBackAndSave(FormSaving::IfUnsaved))
        emit prevRequested();
}

void AnnotationButtons::ok()
{
    if (!handBack())
        return;
    // Pending events are handled before the close is requested.
    QCoreApplication::processEvents();
    emit closeRequested();
}

void AnnotationButtons::cancel()
{
    // Nothing is handed back; what the form already holds stays as it is.
    emit closeRequested();
}

void AnnotationButtons::reload()
{
    // Without a mayLeave callback the reload goes ahead.
    if (!m_mayLeave || m_mayLeave())
        emit reloadRequested();
}

void AnnotationButtons::discardRefused()
{
    if (!m_refused)
        return;
    // Cancel is the default button, so pressing Enter keeps the unreadable annotations.
    const auto answer = QMessageBox::question(
        window(), tr("Discard unreadable annotations"),
        tr("The graphical annotations of this image could not be read. Discard them? The next Save, OK, Prev or "
           "Next then replaces them with what you draw now."),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    // Clearing the flag re-enables Save and Apply and hides this button; the next hand-back then
    // replaces the sidecar's annotations.
    if (answer == QMessageBox::Discard)
        setRefused(false);
}
