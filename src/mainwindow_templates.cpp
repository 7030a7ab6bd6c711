// The Template menu and loading templates into the form.
#include "mainwindow.h"

#include "qeditfields.h"
#include "formcontroller.h"
#include "startup.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>

void MainWindow::loadTemplateMenu()
{
    m_form->readTemplateHeaders(templatesFolder());
}

void MainWindow::fillTemplateMenu()
{
    if (!m_templateMenu)
        return;
    const auto entries = m_templateMenu->actions();
    for (QAction *entry : entries) {
        if (entry->data().toBool()) {
            // The menu may be delivering this very entry's trigger.
            m_templateMenu->removeAction(entry);
            entry->deleteLater();
        }
    }
    for (const TemplateHeader &header : m_form->templateHeaders()) {
        const QString name = header.fileName();
        QAction *entry = m_templateMenu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry->setToolTip(name);
        entry->setData(true);
    }
}

void MainWindow::onTriggered(QAction *action)
{
    // Only the template entries load a file; the fixed entries run their own slots.
    if (!action || action == m_openConfigAct || !action->data().toBool())
        return;
    loadTemplateFile(templatesFolder() + QLatin1Char('/') + action->toolTip(), false);
}

void MainWindow::openConfigFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Quillary Configuration"), templatesFolder(),
                                                      tr("Quillary Configuration Files (*.cix)"));
    if (!path.isEmpty())
        loadTemplateFile(path, false);
}

bool MainWindow::loadTemplateFile(const QString &path, bool noReopen)
{
    const bool ok = m_form->loadTemplate(absolutePath(path));
    if (!noReopen)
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
    connect(editor, &qEditFields::refreshMain, this, [this] {
        loadTemplateMenu();
        if (maybeSave())
            refresh();
    });
    editor->show();
}
