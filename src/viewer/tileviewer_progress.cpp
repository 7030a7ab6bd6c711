// Long work in the viewer window runs as an operation on the GUI thread: its
// progress shows only once it has lasted 500 ms, and then at most every
// 500 ms; marking no operation running is the cancel signal for the image
// library and for the view's stepwise repaint.
#include "tileviewer.h"

#include "d_progress_circle.h"
#include "notifywidget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kProgressDelayMs = 500;

// Percent of pos in total, truncated; 0 for an empty total.
int percentOf(double pos, double total)
{
    if (!(total > 0))
        return 0;
    return static_cast<int>(std::clamp(pos * 100.0 / total, 0.0, 100.0));
}

int clampedInt(uint64_t v)
{
    return static_cast<int>(std::min<uint64_t>(v, std::numeric_limits<int>::max()));
}

} // namespace

void TileViewer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void TileViewer::installLibraryCallbacks()
{
    // The manager is a member, so the window outlives every callback it makes.
    m_manager.progress = [this](uint64_t done, uint64_t total, const char *text) {
        tileViewerProgressProc(this, done, total, text);
    };
    m_manager.pyramid.progress = [this](int done, int total, const char *text) {
        tileViewerProgressProc(this, static_cast<uint64_t>(std::max(done, 0)),
                               static_cast<uint64_t>(std::max(total, 0)), text);
    };
    m_manager.error = nullptr;
    m_manager.abortTest = [this](CodecSession *) { return tileViewerTestAbortProc(this) ? 1 : 0; };
}

void TileViewer::tileViewerProgressProc(TileViewer *viewer, uint64_t done, uint64_t total, const char *text)
{
    if (!viewer)
        return;
    // Large counts are scaled down together so the ratio survives the int slot.
    while (total > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        total /= 2;
        done /= 2;
    }
    viewer->operationProgress(QString::fromLocal8Bit(text ? text : ""), clampedInt(total), clampedInt(done));
}

bool TileViewer::tileViewerTestAbortProc(const TileViewer *viewer)
{
    return !viewer || !viewer->m_operationRunning;
}

void TileViewer::operationStart(bool)
{
    QCoreApplication::processEvents();
    m_progressTimer = now();
    m_operationTimer = m_progressTimer;
    m_operationRunning = true;
    m_operationFinished = false;
}

void TileViewer::operationStart()
{
    operationStart(false);
}

void TileViewer::operationStartNow()
{
    operationStart();
    // Far enough back that this first update is not held back.
    m_progressTimer = now() - kProgressDelayMs;
    operationProgress(QString(), 100, 0);
}

void TileViewer::operationProgress(const QString &s, int total, int pos)
{
    if (!m_operationRunning || m_operationFinished)
        return;
    if (now() - m_progressTimer < kProgressDelayMs)
        return;
    if (!m_progressBar) {
        m_progressBar = new QProgressBar(this);
        m_progressBar->setRange(0, 100);
        m_statusBar->addWidget(m_progressBar, 0);
    }
    if (!m_progressCircle) {
        m_progressCircle = new DProgressCircle(this);
        m_progressCircle->showCentered(this, QPoint(0, 0));
        m_parser->sendOperationStart(QStringLiteral("Processing..."));
    }
    const int percent = percentOf(pos, total);
    m_progressBar->setTextVisible(true);
    m_progressBar->setValue(percent);
    m_operationLabel->setText(s);
    m_progressCircle->setProgress(percent, QString());
    m_parser->sendOperationProgress(percent);
    QCoreApplication::processEvents();
    m_progressTimer = now();
}

void TileViewer::operationProgressDT(const QString &s, uint done, uint total)
{
    while (total > static_cast<uint>(std::numeric_limits<int>::max())) {
        total /= 2;
        done /= 2;
    }
    operationProgress(s, static_cast<int>(total), static_cast<int>(done));
}

void TileViewer::operationStop()
{
    if (m_progressBar) {
        m_statusBar->removeWidget(m_progressBar);
        delete m_progressBar;
        m_progressBar = nullptr;
    }
    delete m_progressCircle;
    m_progressCircle = nullptr;
    m_operationRunning = false;
    m_operationFinished = true;
    m_operationLabel->setText(tr("Done in %1ms").arg(now() - m_operationTimer));
    m_parser->sendOperationEnd();
    QCoreApplication::processEvents();
}

void TileViewer::operationMessage(MsgTextType type, const QString &s)
{
    switch (type) {
    case 0:
        DNotificationWidget::showInformation(s, 5000, this);
        break;
    case 1:
        DNotificationWidget::showWarning(s, 10000, this);
        break;
    case 2:
        DNotificationWidget::showCritical(s, 50000, this);
        break;
    default:
        break;
    }
}

bool TileViewer::operationCancelled()
{
    QCoreApplication::processEvents();
    return !m_operationRunning;
}

void TileViewer::cancelOperation()
{
    m_operationRunning = false;
    QCoreApplication::processEvents();
}
