#include "qvxgrphannotation.h"

#include "notifywidget.h"
#include "serversession.h"
#include "sidecarname.h"
#include "tileviewer.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// How long the window says that no image is chosen.
constexpr int kNoImageNoticeMs = 10000;

} // namespace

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
    // No image: drawings made in an empty viewer would belong to no sidecar,
    // and each later move would ask about them.
    if (m_imageFile.isEmpty()) {
        DNotificationWidget::showInformation(
            tr("No image is chosen in the file tree. Choose an image there first; Graphical Annotation then "
               "opens it for drawing."),
            kNoImageNoticeMs, window());
        return;
    }
    if (!m_viewer) {
        m_viewer = std::make_unique<TileViewer>();
        // Its buttons write this form's image's sidecar: it shows no other file.
        m_viewer->setFormImageOnly(true);
        m_viewer->setServerSession(&ServerSession::program());
        connect(m_viewer.get(), &TileViewer::dataUpdated, this, [this](const QString &text) { onDataUpdated(text); });
        m_viewer->setFormSaver(FormSaver([this](FormSaving when) { return requestSave(when); },
                                         [this] { return m_formSaver.work(); }));
        connect(m_viewer.get(), &TileViewer::reloadRequest, this, &QVXGrphAnnotation::onReloadRequest);
        connect(m_viewer.get(), &TileViewer::loadNextRequest, this, &QVXGrphAnnotation::onLoadNextRequest);
        connect(m_viewer.get(), &TileViewer::loadPrevRequest, this, &QVXGrphAnnotation::onLoadPrevRequest);
    }
    present(m_imageFile, m_pixelSizes);
}

void QVXGrphAnnotation::present(const QString &file, const QVector<double> &pixelSizes)
{
    m_viewer->showImage(file);
    m_viewer->setFormSidecar(file.isEmpty() ? QString() : sidecarPath(file));
    m_shownFile = file;
    m_shownSizes = pixelSizes;
    // Without a positive x size the viewer keeps the sizes it read from the image.
    if (pixelSizes.value(0) > 0)
        m_viewer->setPixelResolution(pixelSizes);
    m_viewer->setEnvironment(m_environmentName);
    handText();
}

void QVXGrphAnnotation::handText()
{
    m_viewer->setAnnotation(m_annotationText);
}

bool QVXGrphAnnotation::hasUnhandedDrawings() const
{
    // A hidden viewer was left by Cancel or by an answer to its question:
    // what it holds is given up, and opening it again shows the form's text.
    return m_viewer && m_viewer->isVisible() && m_viewer->drawingsChanged();
}

bool QVXGrphAnnotation::handDrawingsToForm()
{
    return !hasUnhandedDrawings() || m_viewer->handDrawingsToForm();
}

void QVXGrphAnnotation::dropUnhandedDrawings()
{
    if (hasUnhandedDrawings())
        handText();
}

void QVXGrphAnnotation::setAnnotation(const QString &text)
{
    m_annotationText = text;
    if (!m_viewer || !m_viewer->isVisible())
        return;
    if (askImage() && m_imageFile != m_shownFile)
        present(m_imageFile, m_pixelSizes);
    else
        handText();
}

void QVXGrphAnnotation::showFormImage(const QString &file, const QVector<double> &pixelSizes,
                                      const QString &annotation)
{
    const bool newText = annotation != m_annotationText;
    m_annotationText = annotation;
    if (!m_viewer || !m_viewer->isVisible())
        return;
    if (file != m_shownFile) {
        present(file, pixelSizes);
        return;
    }
    if (pixelSizes != m_shownSizes && pixelSizes.value(0) > 0) {
        m_shownSizes = pixelSizes;
        m_viewer->setPixelResolution(pixelSizes);
    }
    if (newText)
        handText();
}

void QVXGrphAnnotation::onDataUpdated(const QString &newData)
{
    if (newData != m_annotationText) {
        m_annotationText = newData;
        emit annotationChanged(false);
    }
}

FormSaveResult QVXGrphAnnotation::requestSave(FormSaving when)
{
    if (!m_formSaver)
        return {false, tr("Nothing saves this form here.")};
    return m_formSaver.save(when);
}

QWidget *QVXGrphAnnotation::openViewer() const
{
    return m_viewer && m_viewer->isVisible() ? m_viewer.get() : nullptr;
}

void QVXGrphAnnotation::sayInViewer(QMessageBox::Icon kind, const QString &text, int milliseconds)
{
    if (m_viewer && m_viewer->isVisible())
        m_viewer->notifyAboutImage(kind, text, milliseconds);
}

void QVXGrphAnnotation::setEnvironment(const QString &name)
{
    m_environmentName = name;
}

void QVXGrphAnnotation::onReloadRequest()
{
    // The viewer asked about its drawings before it asked for this; the
    // page, the zoom and the tool stay as the user left them.
    // Drawings that are what the form holds are not read again: the
    // viewer is told of every text the form takes while it is shown, and
    // what it hands back is what it shows.
    if (m_viewer && m_viewer->isVisible() && !m_viewer->showsHandedText())
        handText();
}

void QVXGrphAnnotation::onLoadNextRequest()
{
    emit loadNextRequest();
}

void QVXGrphAnnotation::onLoadPrevRequest()
{
    emit loadPrevRequest();
}
