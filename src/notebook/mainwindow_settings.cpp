// The window's user settings and closing.
#include "mainwindow.h"

#include "batchsavecommand.h"
#include "filebrowserpanel.h"
#include "formcontroller.h"
#include "lockwaitnotice.h"
#include "notebookactions.h"
#include "printcommand.h"
#include "qeditfields.h"
#include "saveascommand.h"
#include "savecommand.h"
#include "statisticscommand.h"
#include "uploadcommand.h"
#include "usersettings.h"

#include <QCloseEvent>
#include <QScopedValueRollback>

MainWindow::~MainWindow()
{
    writeSettings();
}

void MainWindow::readSettings()
{
    UserSettings settings;
    m_browser->readSettings(settings);
    restoreState(settings.value(SettingsKey::WindowState).toByteArray(), 0);
    m_fileNameParsingPattern = settings.value(SettingsKey::FileNameParsingPattern).toString();
}

void MainWindow::writeSettings()
{
    UserSettings settings;
    settings.setValue(SettingsKey::WindowX, x());
    settings.setValue(SettingsKey::WindowY, y());
    settings.setValue(SettingsKey::WindowWidth, geometry().width());
    settings.setValue(SettingsKey::WindowHeight, geometry().height());
    settings.setValue(SettingsKey::WindowState, saveState(0));
    settings.setValue(SettingsKey::Filtering, m_filtering);
    settings.setValue(SettingsKey::DockWidth, m_browser->width());
    m_browser->writeSettings(settings);
    settings.setValue(SettingsKey::FileNameParsingPattern, m_fileNameParsingPattern);
    settings.setValue(SettingsKey::FileNameParsing, m_actions->parsesFileNames());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    const Running running(*this);
    const QScopedValueRollback<bool> closing(m_closing, true);
    // The template editors go with the window: each asks first about what
    // it holds that no file has. A template saved there does not become the
    // form now: the form is asked about once, below.
    for (qEditFields *editor : findChildren<qEditFields *>(Qt::FindDirectChildrenOnly)) {
        if (editor->isVisible() && !editor->close()) {
            event->ignore();
            return;
        }
    }
    if (maybeSave()) {
        event->accept();
        writeSettings();
    } else {
        event->ignore();
    }
}
