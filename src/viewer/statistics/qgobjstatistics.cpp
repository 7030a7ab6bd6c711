#include "qgobjstatistics.h"

#include <QTextBrowser>
#include <QVBoxLayout>

QGobjStatistics::QGobjStatistics(QWidget *parent) : QWidget(parent), m_browser(new QTextBrowser(this))
{
    setWindowTitle(tr("Graphical Annotation Statistics"));
}

void QGobjStatistics::clear()
{
    m_statistics.clear();
}

void QGobjStatistics::addFile(const QString &fileName, int width, int height, double pixelSizeXY, double pixelSizeZ,
                              double pixelSizeT, const QString &gobjectXml, int planesZ, int planesT, int planesP)
{
    m_statistics.addFile(fileName, width, height, pixelSizeXY, pixelSizeZ, pixelSizeT, gobjectXml, planesZ, planesT,
                         planesP);
}

void QGobjStatistics::buildReport()
{
    m_browser->setHtml(m_statistics.writeReport());
    if (!layout()) {
        auto *box = new QVBoxLayout(this);
        box->addWidget(m_browser);
    }
    setMinimumSize(400, 400);
}

void QGobjStatistics::okPressed()
{
    close();
}
