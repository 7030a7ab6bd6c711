// The window's user settings and closing.
#include "mainwindow.h"

#include "qkeldirmodel.h"
#include "qtorparser.h"
#include "usersettings.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHeaderView>
#include <QTreeView>

namespace {

QString columnKey(int column)
{
    return QString::asprintf("MainWindow/Column%02d", column);
}

} // namespace

MainWindow::~MainWindow()
{
    writeSettings();
}

void MainWindow::readSettings()
{
    UserSettings settings;
    const int columns = m_fileModel->columnCount(m_fileTree->rootIndex());
    m_fitColumnsOnLoad = !settings.contains(columnKey(0));
    for (int i = 0; i < columns; ++i) {
        const int width = settings.value(columnKey(i), m_fileTree->columnWidth(i)).toInt();
        m_fileTree->header()->resizeSection(i, width);
    }
    restoreState(settings.value(QStringLiteral("MainWindow/state")).toByteArray(), 0);
    m_fileNameParsingPattern = settings.value(QStringLiteral("FileNameParsingPattern")).toString();
}

void MainWindow::writeSettings()
{
    UserSettings settings;
    settings.setValue(QStringLiteral("MainWindow/x"), x());
    settings.setValue(QStringLiteral("MainWindow/y"), y());
    settings.setValue(QStringLiteral("MainWindow/w"), geometry().width());
    settings.setValue(QStringLiteral("MainWindow/h"), geometry().height());
    settings.setValue(QStringLiteral("MainWindow/state"), saveState(0));
    settings.setValue(QStringLiteral("Configs/Filtering"), m_filtering);
    settings.setValue(QStringLiteral("DockWindow/w"), m_dockContent->width());
    const int columns = m_fileModel->columnCount(m_fileTree->rootIndex());
    for (int i = 0; i < columns; ++i)
        settings.setValue(columnKey(i), m_fileTree->columnWidth(i));
    settings.setValue(QStringLiteral("FileNameParsingPattern"), m_fileNameParsingPattern);
    settings.setValue(QStringLiteral("FileNameParsing"), m_fileNameParsingAct->isChecked());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (maybeSave()) {
        event->accept();
        writeSettings();
    } else {
        event->ignore();
    }
}
