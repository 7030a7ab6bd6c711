#include "qvxgrphannotation.h"

#include "serversession.h"
#include "tileviewer.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

QVXGrphAnnotation::QVXGrphAnnotation(QWidget *parent)
    : QWidget(parent)
{
    m_button = new QPushButton(tr("&Graphical Annotation"), this);
    connect(m_button, &QPushButton::clicked, this, &QVXGrphAnnotation::onButton);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_button);
}

QVXGrphAnnotation::~QVXGrphAnnotation() = default;

QVector<double> QVXGrphAnnotation::pixelSizesFromText(const QString &xy, const QString &z)
{
    // toDouble gives 0 for a text that is no number; infinities count 0 too.
    const auto size = [](const QString &text) {
        const double v = text.trimmed().toDouble();
        return std::isfinite(v) ? v : 0.0;
    };
    const double x = size(xy);
    return {x, x, size(z)};
}

bool QVXGrphAnnotation::askImage()
{
    m_answered = false;
    emit imageRequest(this);
    return m_answered;
}

void QVXGrphAnnotation::setImage(const QString &file, const QVector<double> &pixelSizes)
{
    m_answered = true;
    m_imageFile = file;
    m_pixelSizes = pixelSizes;
}

void QVXGrphAnnotation::onButton()
{
    // Nobody to say which image: there is nothing to show.
    if (!askImage())
        return;
    if (!m_viewer) {
        m_viewer = std::make_unique<TileViewer>();
        m_viewer->setServerSession(&ServerSession::program());
        connect(m_viewer.get(), &TileViewer::dataUpdated, this, &QVXGrphAnnotation::onDataUpdated);
        connect(m_viewer.get(), &TileViewer::reloadRequest, this, &QVXGrphAnnotation::onReloadRequest);
        connect(m_viewer.get(), &TileViewer::loadNextRequest, this, &QVXGrphAnnotation::onLoadNextRequest);
        connect(m_viewer.get(), &TileViewer::loadPrevRequest, this, &QVXGrphAnnotation::onLoadPrevRequest);
    }
    m_viewer->showImage(m_imageFile);
    m_shownFile = m_imageFile;
    // Without a positive x size the viewer keeps the sizes it read from the image.
    if (m_pixelSizes.value(0) > 0)
        m_viewer->setPixelResolution(m_pixelSizes);
    m_viewer->setEnvironment(m_environmentName);
    m_viewer->setAnnotation(m_annotationText);
}

void QVXGrphAnnotation::setAnnotation(const QString &text)
{
    m_annotationText = text;
    if (!m_viewer || !m_viewer->isVisible())
        return;
    if (askImage() && m_imageFile != m_shownFile) {
        m_viewer->showImage(m_imageFile);
        m_shownFile = m_imageFile;
    }
    m_viewer->setAnnotation(m_annotationText);
}

void QVXGrphAnnotation::onDataUpdated(const QString &newData, bool save)
{
    if (newData == m_annotationText)
        return;
    m_annotationText = newData;
    emit annotationChanged(save);
}

void QVXGrphAnnotation::setEnvironment(const QString &name)
{
    m_environmentName = name;
}

void QVXGrphAnnotation::onReloadRequest()
{
    emit reloadRequest();
}

void QVXGrphAnnotation::onLoadNextRequest()
{
    emit loadNextRequest();
}

void QVXGrphAnnotation::onLoadPrevRequest()
{
    emit loadPrevRequest();
}
