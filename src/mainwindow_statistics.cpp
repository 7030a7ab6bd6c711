// The statistics command: the annotation statistics of the selected images.
#include "annotationstatistics.h"
#include "dwindowkeys.h"
#include "mainwindow.h"
#include "qgobjstatistics.h"
#include "formcontroller.h"

#include <QApplication>

void MainWindow::showStatistics()
{
    if (!maybeSave())
        return;
    m_statistics = std::make_unique<QGobjStatistics>();
    addCloseKeys(m_statistics.get());
    m_statistics->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Each image is read into values of its own: the form stays as it is.
    addImagesToStatistics(*m_form, selectedFiles(), *m_statistics);
    QApplication::restoreOverrideCursor();

    m_statistics->buildReport();
    m_statistics->move(x(), y());
    m_statistics->resize(width(), height());
    m_statistics->show();
}
