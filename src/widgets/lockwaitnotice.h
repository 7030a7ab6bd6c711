// What the user sees while the program waits for a file another program
// holds locked (filelock.h): after a moment, a small window over the one the
// user is in, naming the file and the lock's holder, with Stop Waiting
// (Escape). The program's windows keep painting behind it; clicks, keys and
// an input method's text meant for them are dropped until the wait is over,
// as a modal window drops them, so that no other command starts, and no
// field changes, in the middle of the waiting one.
//
// One for the program, made and installed by its main window; GUI thread.
#pragma once

#include "filelock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QDialog;
class QWidget;

class LockWaitNotice : public QObject, public filewrite::filelock::WaitNotice {
    Q_OBJECT
public:
    // The window goes over anchor where no other window is active.
    explicit LockWaitNotice(QWidget *anchor);
    // No longer the waits' notice, where it was.
    ~LockWaitNotice() override;

    // Becomes the notice of the main thread's waits.
    void install();

    // A wait that ends sooner shows no window.
    static constexpr int kShownAfterMs = 300;

    void show(const QString &file, const QString &holder, const std::function<void()> &stop) override;
    void hide() override;

    // The window of the wait under way once shown; null otherwise.
    QDialog *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showWindow();

    QPointer<QWidget> m_anchor;
    QPointer<QDialog> m_window;
    QTimer m_delay;
    QString m_file;
    QString m_holder;
    std::function<void()> m_stop;
    bool m_waiting = false;
    bool m_arrow = false;
};
