// Loading templates into the form, reading the templates folder the Template
// menu lists, and opening the template editor.
#include "mainwindow.h"

#include "formcontroller.h"
#include "qeditfields.h"
#include "templatepaths.h"

#include <QFileDialog>
#include <QStatusBar>

void MainWindow::loadTemplateMenu()
{
    m_form->readTemplateHeaders(templatesFolder());
}

void MainWindow::openConfigFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Quillary Configuration"), templatesFolder(),
                                                      tr("Quillary Configuration Files (*.cix)"));
    if (!path.isEmpty())
        loadChosenTemplate(path);
}

void MainWindow::loadChosenTemplate(const QString &path)
{
    const Running running(*this);
    // A template that is refused changes nothing, so there is nothing to
    // ask about first.
    if (!m_form->checkTemplate(absolutePath(path)))
        return;
    // A new template starts a new form: what was typed into this one goes,
    // as when another image is opened, unless the user saves or keeps it.
    if (maybeSave())
        loadTemplateFile(path, false);
}

bool MainWindow::loadTemplateFile(const QString &path, bool noReopen)
{
    const bool ok = m_form->loadTemplate(absolutePath(path));
    // A refused template leaves the form as it was, edits and all: reading
    // the sidecar again would put the file's values over them.
    if (ok && !noReopen)
        reopen();
    return ok;
}

void MainWindow::refresh()
{
    if (!loadTemplateFile(lastTemplatePath(), false))
        loadTemplateFile(applicationFolder() + QStringLiteral("/Quillary.cix"), false);
}

void MainWindow::edit()
{
    auto *editor = new qEditFields(this);
    editor->move(pos());
    editor->resize(600, height());
    // The saved template becomes the form, after the question about unsaved
    // changes; a file saved under a new name is one more template to list
    // and to find sidecars' templates among.
    // While the window closes, its own question is the one asked.
    connect(editor, &qEditFields::refreshMain, this, [this] {
        loadTemplateMenu();
        if (m_closing)
            statusBar()->showMessage(tr("Template saved; the form keeps its template until the saved one is opened"),
                                     10000);
        else if (maybeSave())
            refresh();
    });
    editor->show();
}
