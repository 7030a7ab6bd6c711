/*
 * Shows the progress of long operations as a status-bar bar, a centred progress circle and a
 * label, and after installInto is fed by the image library's callbacks. operationStart arms the
 * state; operationProgress draws at most once per 500 ms, creating the bar and circle at its first
 * drawn update; operationStop removes them and reports the elapsed time. cancel clears m_running,
 * which operationCancelled then reports.
 */
#include "operationprogress.h"

#include "d_progress_circle.h"
#include "dtext_qt.h"
#include "notifywidget.h"
#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Minimum gap between drawn updates, and the delay before anything appears, so operations shorter
// than this show no progress at all.
constexpr qint64 kProgressDelayMs = 500;

// Percent of pos in total, truncated; 0 for an empty total.
int percentOf(double pos, double total)
{
    // Written as !(total > 0) so a NaN total also gives 0; pos 150 of 100 gives 100 after the
    // clamp.
    if (!(total > 0))
        return 0;
    return static_cast<int>(std::clamp(pos * 100.0 / total, 0.0, 100.0));
}

int clampedInt(uint64_t v)
{
    // Counts past INT_MAX become INT_MAX.
    return static_cast<int>(std::min<uint64_t>(v, std::numeric_limits<int>::max()));
}

} // namespace

OperationProgress::OperationProgress(QWidget *window, QStatusBar *statusBar, QLabel *label)
    : QObject(window)
    , m_window(window)
    , m_statusBar(statusBar)
    , m_label(label)
{
    // Shared so the clock keeps its timer alive; setClock can replace it.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    m_clock = [elapsed] { return elapsed->elapsed(); };
}

OperationProgress::~OperationProgress() = default;

void OperationProgress::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void OperationProgress::installInto(WVImageManager &manager)
{
    manager.progress = [this](uint64_t done, uint64_t total, const char *text) { libraryProgress(done, total, text); };
    manager.pyramid.progress = [this](int done, int total, const char *text) {
        libraryProgress(static_cast<uint64_t>(std::max(done, 0)), static_cast<uint64_t>(std::max(total, 0)), text);
    };
    manager.error = nullptr;
    manager.abortTest = [this](CodecSession *) { return libraryAbortTest() ? 1 : 0; };
}

void OperationProgress::libraryProgress(uint64_t done, uint64_t total, const char *text)
{
    // Large counts are scaled down together so the ratio survives the int slot.
    while (total > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        // 6e9 of 8e9 halves twice to 1.5e9 of 2e9, still 75%.
        total /= 2;
        done /= 2;
    }
    operationProgress(fromLibraryText(text ? text : ""), clampedInt(total), clampedInt(done));
}

void OperationProgress::operationStart(bool)
{
    QCoreApplication::processEvents();
    m_progressTimer = now();
    m_operationTimer = m_progressTimer;
    m_running = true;
    m_finished = false;
}

void OperationProgress::operationStart()
{
    operationStart(false);
}

void OperationProgress::operationStartNow()
{
    operationStart();
    // Far enough back that this first update is not held back.
    m_progressTimer = now() - kProgressDelayMs;
    operationProgress(QString(), 100, 0);
}

void OperationProgress::operationProgress(const QString &s, int total, int pos)
{
    if (!m_running || m_finished)
        return;
    // Updates within 500 ms of the start or of the last drawn update are dropped, not queued.
    if (now() - m_progressTimer < kProgressDelayMs)
        return;
    if (!m_progressBar) {
        m_progressBar = new QProgressBar(m_window);
        m_progressBar->setRange(0, 100);
        m_statusBar->addWidget(m_progressBar, 0);
    }
    if (!m_progressCircle) {
        m_progressCircle = new DProgressCircle(m_window);
        m_progressCircle->showCentered(m_window, QPoint(0, 0));
        emit shown(QStringLiteral("Processing..."));
    }
    const int percent = percentOf(pos, total);
    m_progressBar->setTextVisible(true);
    m_progressBar->setValue(percent);
    m_label->setText(s);
    m_progressCircle->setProgress(percent, QString());
    emit progressed(percent);
    // Events are handled so the bar and circle repaint during the operation; the gap is then
    // measured from after it.
    QCoreApplication::processEvents();
    m_progressTimer = now();
}

void OperationProgress::operationProgressDT(const QString &s, uint done, uint total)
{
    while (total > static_cast<uint>(std::numeric_limits<int>::max())) {
        total /= 2;
        done /= 2;
    }
    operationProgress(s, static_cast<int>(total), static_cast<int>(done));
}

void OperationProgress::operationStop()
{
    if (m_progressBar) {
        m_statusBar->removeWidget(m_progressBar);
        delete m_progressBar;
        m_progressBar = nullptr;
    }
    delete m_progressCircle;
    m_progressCircle = nullptr;
    m_running = false;
    // Later progress calls do nothing until the next start.
    m_finished = true;
    m_label->setText(tr("Done in %1ms").arg(now() - m_operationTimer));
    emit stopped();
    QCoreApplication::processEvents();
}

void OperationProgress::operationMessage(MsgTextType type, const QString &s)
{
    switch (type) {
    // Types 0, 1 and 2 stay for 5, 10 and 50 seconds; any other type shows nothing.
    case 0:
        DNotificationWidget::showInformation(s, 5000, m_window);
        break;
    case 1:
        DNotificationWidget::showWarning(s, 10000, m_window);
        break;
    case 2:
        DNotificationWidget::showCritical(s, 50000, m_window);
        break;
    default:
        break;
    }
}

bool OperationProgress::operationCancelled()
{
    QCoreApplication::processEvents();
    // True once cancel or operationStop has cleared m_running; events are handled first so a
    // pending cancel is seen.
    return !m_running;
}

void OperationProgress::cancel()
{
    m_running = false;
    QCoreApplication::processEvents();
}
