// The window's user settings, closing and the unsaved-changes question.
#include "mainwindow.h"

#include "qtorparser.h"
#include "usersettings.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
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

bool MainWindow::maybeSave()
{
    if (!m_formChanged)
        return true;
    // These texts are not translated.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillary"),
                    QStringLiteral("Would you like to save this metadata?\n"), QMessageBox::NoButton, this);
    QPushButton *yes = box.addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == no)
        return true;
    if (box.clickedButton() != yes)
        return false;
    // A save that failed must not let the caller replace or drop the form.
    if (!saveFile(currentFile(true)))
        return false;
    m_formChanged = false;
    onSelectionChanged();
    return true;
}
