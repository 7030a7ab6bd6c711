// The window's user settings and closing.
#include "mainwindow.h"

#include "qgobjstatistics.h"
#include "qkeldirmodel.h"
#include "formcontroller.h"
#include "qtorprinter.h"
#include "qtorupload.h"
#include "treecolumnfitter.h"
#include "usersettings.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>

MainWindow::~MainWindow()
{
    // Written here as well as on close, so the geometry, column widths and pattern are kept
    // whenever the window is destroyed.
    writeSettings();
}

void MainWindow::readSettings()
{
    UserSettings settings;
    // Widths the user did not set are fitted to the folder instead.
    const int columns = m_columnFitter->isByHand() ? m_fileModel->columnCount(m_fileTree->rootIndex()) : 0;
    // columns stays zero unless the fitter reports widths set by hand, so this loop then changes
    // nothing and the fitted widths stand; a column with no stored key keeps its current width.
    for (int i = 0; i < columns; ++i) {
        const int width = settings.value(SettingsKey::treeColumn(i), m_fileTree->columnWidth(i)).toInt();
        m_fileTree->header()->resizeSection(i, width);
    }
    // With no stored width for the tag-name column the flag is set and the column is left as it is
    // here.
    m_fitTagColumn = !settings.contains(SettingsKey::TagNameColumn);
    if (!m_fitTagColumn)
        m_tagView->setColumnWidth(0, settings.value(SettingsKey::TagNameColumn).toInt());
    // Version 0 matches saveState(0) in writeSettings; an empty or unreadable value leaves the
    // docks and toolbars as they are.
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
    settings.setValue(SettingsKey::DockWidth, m_dockContent->width());
    // Every column is stored, set by hand or not; readSettings applies them only while the fitter
    // reports widths set by hand.
    const int columns = m_fileModel->columnCount(m_fileTree->rootIndex());
    for (int i = 0; i < columns; ++i)
        settings.setValue(SettingsKey::treeColumn(i), m_fileTree->columnWidth(i));
    settings.setValue(SettingsKey::ColumnsByHand, m_columnFitter->isByHand());
    settings.setValue(SettingsKey::TagNameColumn, m_tagView->columnWidth(0));
    settings.setValue(SettingsKey::FileNameParsingPattern, m_fileNameParsingPattern);
    settings.setValue(SettingsKey::FileNameParsing, m_fileNameParsingAct->isChecked());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // maybeSave is false on Cancel or on a failed save, so the window stays open and nothing is
    // written.
    if (maybeSave()) {
        event->accept();
        writeSettings();
    } else {
        event->ignore();
    }
}
