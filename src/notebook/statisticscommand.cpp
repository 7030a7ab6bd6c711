/*
 * Builds the statistics of the selected images in a window of its own, once any unsaved form
 * changes are settled. Each run makes a new window that replaces the last one, reads each chosen
 * image into values of its own, notes which images were left out, and places the window over the
 * main window.
 */
#include "statisticscommand.h"

#include "annotationstatistics.h"
#include "commandhost.h"
#include "dwindowkeys.h"
#include "leftoutfiles.h"
#include "qgobjstatistics.h"

#include <QApplication>
#include <QMainWindow>

StatisticsCommand::StatisticsCommand(CommandHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
}

StatisticsCommand::~StatisticsCommand() = default;

void StatisticsCommand::run()
{
    const CommandHost::Running running(m_host);
    // False when the user cancels or the save fails; the statistics are then not built.
    if (!m_host.maybeSave())
        return;
    // Replacing the pointer deletes the previous run's window.
    m_statistics = std::make_unique<QGobjStatistics>();
    addCloseKeys(m_statistics.get());
    m_statistics->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QStringList chosen = m_host.selectedFiles();
    QString notice;
    {
        // Each image is read into values of its own: the form stays as it is.
        LeftOutFiles notRead(*m_host.form());
        const int added = addImagesToStatistics(*m_host.form(), notRead.lookAt(chosen), *m_statistics);
        // The notice compares the images added with the number chosen.
        notice = notRead.coverageNotice(tr("Images in the statistics: %1 of the %2 chosen."), added, chosen.size());
    }
    QApplication::restoreOverrideCursor();

    m_statistics->buildReport();
    showLeftOut(notice, m_statistics.get(), m_host);
    const QMainWindow *window = m_host.hostWindow();
    // Same position and size as the main window.
    m_statistics->move(window->x(), window->y());
    m_statistics->resize(window->width(), window->height());
    m_statistics->show();
}
