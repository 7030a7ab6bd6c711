// The Template menu and loading templates into the form.
#include "mainwindow.h"

#include "notifywidget.h"
#include "qtorparser.h"
#include "usersettings.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStatusBar>

void MainWindow::loadTemplateMenu()
{
    m_templateHeaders = readTemplateHeaders(templatesFolder());
    for (const TemplateHeader &header : std::as_const(m_templateHeaders)) {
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
    m_formWidget->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = m_parser->loadFile(path);
    if (ok) {
        statusBar()->showMessage(tr("%1 Loaded").arg(path), 2000);
        setWindowTitle(tr("Quillary for %1 - ").arg(m_config.displayName()) + m_currentFile);
        UserSettings().setValue(QStringLiteral("Configs/Last Config File"), path);
    } else {
        DNotificationWidget::showWarning(tr("Cannot read config file: %1").arg(path.toHtmlEscaped()), 10000, this);
    }
    m_formWidget->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    if (!noReopen)
        reopen();
    return ok;
}

bool MainWindow::templateLoaded() const
{
    return m_parser && m_parser->hasForm();
}

bool MainWindow::loadMatchingTemplate(const QString &type, const QString &version, const QString &fileName)
{
    const int index = QTorParser::findTemplate(m_templateHeaders, type, version, fileName);
    if (index >= 0) {
        // The sidecar being read goes on into the new form; no reopen.
        loadTemplateFile(m_templateHeaders.at(index).path, true);
        return true;
    }
    // The identities come from files: shown as text, never as markup.
    const QString text =
        QStringLiteral("Template used in data file could not be found!<br />")
        + tr("Current template will be used but some data fileds might be ignored!<br />")
        + tr("<font size='-1'><pre>Current type='<b>%1</b>', version='<b>%2</b>'<br />")
              .arg(m_config.type().toHtmlEscaped(), m_config.version().toHtmlEscaped())
        + tr("File's type='<b>%1</b>', version='<b>%2</b>'</pre></font>")
              .arg(type.toHtmlEscaped(), version.toHtmlEscaped());
    DNotificationWidget::showWarning(text, 15000, this);
    return false;
}

void MainWindow::refresh()
{
    const QString last = UserSettings()
                             .value(QStringLiteral("Configs/Last Config File"), templatesFolder() + QStringLiteral("/morvex.cix"))
                             .toString();
    if (!loadTemplateFile(last, false))
        loadTemplateFile(applicationFolder() + QStringLiteral("/Quillary.cix"), false);
}

void MainWindow::edit()
{
    notAvailableYet(tr("The template editor"));
}
