#include "statisticscommand.h"

#include "annotationstatistics.h"
#include "commandhost.h"
#include "dwindowkeys.h"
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
    if (!m_host.maybeSave())
        return;
    m_statistics = std::make_unique<QGobjStatistics>();
    addCloseKeys(m_statistics.get());
    m_statistics->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Each image is read into values of its own: the form stays as it is.
    addImagesToStatistics(*m_host.form(), m_host.selectedFiles(), *m_statistics);
    QApplication::restoreOverrideCursor();

    m_statistics->buildReport();
    const QMainWindow *window = m_host.hostWindow();
    m_statistics->move(window->x(), window->y());
    m_statistics->resize(window->width(), window->height());
    m_statistics->show();
}
