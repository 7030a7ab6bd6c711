// The window's form controller and what the window tells the user of it: a
// sidecar that cannot be read, the question before such a sidecar is
// replaced, templates that cannot be read or found; and the saves, which the
// save command carries out.
#include "mainwindow.h"

#include "formcontroller.h"
#include "notebookactions.h"
#include "notifywidget.h"
#include "qtorparser.h"
#include "qtorxmldata.h"
#include "questionbox.h"
#include "qvxgrphannotation.h"
#include "savecommand.h"
#include "showntext.h"
#include "usersettings.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

// Every other method here goes through m_form, so this must run before any of them. The form
// widget is made without a parent and handed to the controller together with m_useTagDialect.
void MainWindow::createForm()
{
    auto *formWidget = new QWidget;
    formWidget->setBackgroundRole(QPalette::Light);
    m_form = std::make_unique<FormController>(formWidget, m_useTagDialect);
    FormController *form = m_form.get();
    connect(form, &FormController::changeStateChanged, this, &MainWindow::onSelectionChanged);
    connect(form, &FormController::templateLoaded, this, &MainWindow::onTemplateLoaded);
    connect(form, &FormController::templateUnreadable, this, &MainWindow::reportUnreadableTemplate);
    connect(form, &FormController::templateNotFound, this, &MainWindow::reportTemplateNotFound);
    // m_actions is checked because headers can arrive while it is still null; a header read at
    // that point is dropped, and the Template menu gets its entries from a later read, such as the
    // one loadTemplateMenu starts.
    connect(form, &FormController::templateHeadersRead, this, [this] {
        if (m_actions)
            m_actions->setTemplateEntries(m_form->templateHeaders());
    });
    connect(form, &FormController::sidecarUnreadable, this, &MainWindow::reportUnreadableSidecar);
    // The first argument, a path, is dropped: only the notice is shown.
    connect(form, &FormController::sidecarRecovered, this,
            [this](const QString &, const QString &notice) { reportRecoveredSidecar(notice); });
    // The parser's requests go to the window: stepping to the next or previous image, and telling
    // an annotation element which image it draws on.
    QTorParser *inputs = form->parser();
    connect(inputs, &QTorParser::annotationChanged, this, &MainWindow::onAnnotationChanged);
    connect(inputs, &QTorParser::nextRequested, this, &MainWindow::next);
    connect(inputs, &QTorParser::prevRequested, this, &MainWindow::prev);
    connect(inputs, &QTorParser::imageRequested, this, &MainWindow::answerImageRequest);
    // Two callbacks into the save command: one saves at the moment FormSaving names, the other
    // says whether unsaved work exists. They read m_save only when called, so m_save must exist by
    // the time the parser uses them, not when this line runs.
    inputs->setFormSaver(FormSaver([this](FormSaving when) { return m_save->saveForViewer(when); },
                                   [this] { return m_save->unsavedWork(); }));
    connect(form, &FormController::viewerClosedByTemplate, this, &MainWindow::reportViewerClosed);
    // The document asks these before it replaces a sidecar it could not read or one written with
    // another template; a true answer lets it replace.
    form->document()->setReplaceQuestion([this](const QString &sidecarPath, const QString &reason) {
        return askReplaceUnreadable(sidecarPath, reason);
    });
    form->document()->setOtherTemplateQuestion([this](const QString &sidecarPath, const QString &reason) {
        return askReplaceOtherTemplate(sidecarPath, reason);
    });
}

void MainWindow::answerImageRequest(QVXGrphAnnotation *element)
{
    // The image the form shows, whose sidecar the viewer's drawings go into
    // (the tree's row may be a folder, or another image while a question is
    // open).
    element->setImage(m_form->imagePath(), m_form->pixelSizes());
}

bool MainWindow::isFormChanged() const
{
    return m_form->isFormChanged();
}

// saveFile, save, maybeSave and reportSaveFailure only forward to m_save; their results are the
// save command's own.
bool MainWindow::saveFile(const QString &path)
{
    return m_save->saveFile(path);
}

void MainWindow::save()
{
    m_save->save();
}

// Callers such as closeEvent and loadChosenTemplate go on only when this returns true.
bool MainWindow::maybeSave()
{
    return m_save->maybeSave();
}

void MainWindow::reportSaveFailure(const QString &path)
{
    m_save->reportSaveFailure(path);
}

void MainWindow::reportUnreadableSidecar(const QString &sidecarPath, const QString &reason)
{
    // Both the path and the reason are HTML-escaped because the notice is rich text, as its <br />
    // shows; a reason holding '<' would otherwise be read as markup.
    const QString text =
        tr("The metadata file %1 cannot be read: %2.<br />It is left as it is; saving this image asks before "
           "replacing it.")
            .arg(sidecarPath.toHtmlEscaped(), reason.toHtmlEscaped());
    // 30000 ms: this notice stays twice as long as the 15-second notices and three times as long
    // as the 10-second one below.
    DNotificationWidget::showWarning(text, 30000, this);
}

void MainWindow::reportRecoveredSidecar(const QString &notice)
{
    // The notice is escaped whole, so any markup in it is shown as text.
    DNotificationWidget::showWarning(notice.toHtmlEscaped(), 30000, this);
}

bool MainWindow::askReplaceUnreadable(const QString &sidecarPath, const QString &reason)
{
    // askReplace shows plain text, so the path and reason are not escaped here, and \n rather than
    // <br /> breaks the lines.
    return askReplace(tr("The form has not read what the metadata file %1 holds now: %2.\n\nReplace it with the metadata of "
                         "the form? What it holds now is then lost.")
                          .arg(sidecarPath, reason));
}

bool MainWindow::askReplaceOtherTemplate(const QString &sidecarPath, const QString &reason)
{
    return askReplace(tr("The metadata file %1 was not written with the form's template: %2.\n\nReplace it with "
                         "the metadata of the form?")
                          .arg(sidecarPath, reason));
}

bool MainWindow::askReplace(const QString &question)
{
    // Over the window the user is in: the viewer whose Save asked it.
    QWidget *over = QApplication::activeModalWidget();
    // No standard buttons: the two choices are the labels passed to askToProceed, whose answer is
    // returned.
    QMessageBox box(QMessageBox::Warning, tr("Quillary"), question, QMessageBox::NoButton, over ? over : this);
    // Plain text keeps a path or reason holding '<' from being read as markup.
    box.setTextFormat(Qt::PlainText);
    return askToProceed(box, tr("&Replace"), tr("&Keep"));
}

void MainWindow::reportViewerClosed(const QString &sidecarPath, const QString &templateName)
{
    // The sentence is escaped after the file name and template name are put in, so the quotes
    // around the name become &quot; entities that still show as quotes. Only the sidecar's file
    // name is shown, not its folder.
    DNotificationWidget::showWarning(tr("%1 was saved with the template \"%2\", which has no graphical annotation "
                                        "field: the viewer was closed.")
                                         .arg(QFileInfo(sidecarPath).fileName(), templateName)
                                         .toHtmlEscaped(),
                                     15000, this);
}

void MainWindow::onTemplateLoaded(const QString &path)
{
    // The title is rebuilt because it holds the template's display name. The path is kept under
    // LastConfigFile.
    statusBar()->showMessage(tr("%1 Loaded").arg(path), 2000);
    updateTitle();
    UserSettings().setValue(SettingsKey::LastConfigFile, path);
}

void MainWindow::reportUnreadableTemplate(const QString &path)
{
    DNotificationWidget::showWarning(tr("Cannot read config file: %1").arg(path.toHtmlEscaped()), 10000, this);
}

void MainWindow::reportTemplateNotFound(const QString &type, const QString &version)
{
    const TemplateConfig *current = m_form->templateConfig();
    // The identities come from files: shown as text, never as markup, and
    // by their beginning when long.
    const auto shown = [](const QString &text) { return safeinput::shownText(text).toHtmlEscaped(); };
    // The four identities go through shown, so they are cut and escaped; the bold and pre markup
    // belongs to the message. A type such as 'a<b' shows as a<b and never as a tag.
    const QString text =
        QStringLiteral("Template used in data file could not be found!<br />")
        + tr("Current template will be used but some data fields might be ignored!<br />")
        + tr("<font size='-1'><pre>Current type='<b>%1</b>', version='<b>%2</b>'<br />")
              .arg(shown(current->type()), shown(current->version()))
        + tr("File's type='<b>%1</b>', version='<b>%2</b>'</pre></font>")
              .arg(shown(type), shown(version));
    DNotificationWidget::showWarning(text, 15000, this);
}
