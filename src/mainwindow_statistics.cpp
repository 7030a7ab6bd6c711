// The statistics command: the annotation statistics of the selected images.
#include "annotationstatistics.h"
#include "dwindowkeys.h"
#include "mainwindow.h"
#include "qgobjstatistics.h"
#include "qtorformcontroller.h"

#include <QApplication>

void MainWindow::showStatistics()
{
    if (!maybeSave())
        return;
    m_statistics = std::make_unique<QGobjStatistics>();
    addCloseKeys(m_statistics.get());
    m_statistics->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    addImagesToStatistics(*m_form, selectedFiles(), *m_statistics);
    // The form goes back to the image it shows.
    if (!m_currentFile.isEmpty())
        m_form->loadSidecar(m_currentFile, false, true);
    QApplication::restoreOverrideCursor();
    m_form->setFormChanged(false);
    onSelectionChanged();

    m_statistics->buildReport();
    m_statistics->move(x(), y());
    m_statistics->resize(width(), height());
    m_statistics->show();
}
