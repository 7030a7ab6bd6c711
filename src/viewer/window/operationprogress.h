// Long work in the viewer window (loading, downloading, projecting, the
// view's stepwise repaint, image-library operations) runs as an operation on
// the GUI thread. Its progress shows in the window's status bar and as a
// circle over the window only once it has lasted 500 ms, and then at most
// every 500 ms; every shown update lets pending events run. Marking no
// operation running is the cancel signal: the image library's abort test
// and the view's tile loop read it.
//
// One object per window, on the GUI thread; the widgets it shows are
// children of the window and live no longer than the operation.
#pragma once

#include "scrollImageView.h"

#include <QObject>
#include <QString>

#include <functional>

class DProgressCircle;
class QLabel;
class QProgressBar;
class QStatusBar;
class WVImageManager;

// Kinds of operationMessage: information, warning, critical.
using MsgTextType = int;

class OperationProgress : public QObject, public DViewerOperations {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; tests put in a clock of their own.
    using Clock = std::function<qint64()>;

    // `window` parents the circle and the notifications; the bar goes into
    // `statusBar`, the texts into `label`.
    OperationProgress(QWidget *window, QStatusBar *statusBar, QLabel *label);
    ~OperationProgress() override;

    void setClock(Clock clock);
    // The manager's progress, pyramid progress and abort test report to
    // this operation; the manager must not outlive it.
    void installInto(WVImageManager &manager);

    bool isRunning() const { return m_running; }
    bool isFinished() const { return m_finished; }
    QProgressBar *progressBar() const { return m_progressBar; }
    DProgressCircle *progressCircle() const { return m_progressCircle; }

    // Lets pending events run; true when no operation runs (any more).
    bool operationCancelled() override;
    // Marks no operation running and lets pending events run, so a stepwise
    // repaint or a library operation in progress stops.
    void cancel();

    // What the image library's callbacks do.
    void libraryProgress(uint64_t done, uint64_t total, const char *text);
    bool libraryAbortTest() const { return !m_running; }

public slots:
    void operationStart(bool determinate);
    void operationStart() override;
    // Starts and shows the progress at once, without the 500 ms delay.
    void operationStartNow();
    void operationProgress(const QString &s, int total, int pos);
    void operationProgressDT(const QString &s, uint done, uint total);
    void operationStop() override;
    void operationMessage(MsgTextType type, const QString &s);

signals:
    // The first shown update of an operation, with "Processing...".
    void shown(const QString &text);
    void progressed(int percent);
    void stopped();

private:
    qint64 now() const { return m_clock(); }

    QWidget *m_window;
    QStatusBar *m_statusBar;
    QLabel *m_label;
    QProgressBar *m_progressBar = nullptr;
    DProgressCircle *m_progressCircle = nullptr;
    bool m_running = false;
    bool m_finished = true;
    // Clock readings at the last shown progress (or the start) and at the start.
    qint64 m_progressTimer = 0;
    qint64 m_operationTimer = 0;
    Clock m_clock;
};
