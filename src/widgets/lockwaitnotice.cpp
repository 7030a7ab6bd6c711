#include "lockwaitnotice.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

LockWaitNotice::LockWaitNotice(QWidget *anchor)
    : m_anchor(anchor)
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(kShownAfterMs);
    connect(&m_delay, &QTimer::timeout, this, &LockWaitNotice::showWindow);
}

LockWaitNotice::~LockWaitNotice()
{
    if (filewrite::filelock::waitNotice() == this)
        filewrite::filelock::setWaitNotice(nullptr);
    hide();
}

void LockWaitNotice::install()
{
    filewrite::filelock::setWaitNotice(this);
}

void LockWaitNotice::show(const QString &file, const QString &holder, const std::function<void()> &stop)
{
    m_file = file;
    m_holder = holder;
    m_stop = stop;
    m_waiting = true;
    // The whole wait, also before the window shows.
    qApp->installEventFilter(this);
    m_delay.start();
}

void LockWaitNotice::hide()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_delay.stop();
    qApp->removeEventFilter(this);
    // The wait is over: its stop may no longer be called.
    m_stop = nullptr;
    if (m_arrow) {
        QApplication::restoreOverrideCursor();
        m_arrow = false;
    }
    if (m_window) {
        m_window->disconnect(this);
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }
}

void LockWaitNotice::showWindow()
{
    if (!m_waiting)
        return;
    QWidget *over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    if (!over)
        over = m_anchor;
    auto *window = new QDialog(over);
    window->setObjectName(QStringLiteral("lockWaitNotice"));
    window->setWindowModality(Qt::ApplicationModal);
    const QString name = filewrite::filelock::shownName(QFileInfo(m_file).fileName());
    window->setWindowTitle(tr("Waiting for %1").arg(name));
    auto *layout = new QVBoxLayout(window);
    auto *row = new QHBoxLayout;
    auto *icon = new QLabel(window);
    const int side = window->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, window);
    icon->setPixmap(window->style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, window).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    const QString held = m_holder.isEmpty()
                             ? tr("Another program is using %1 right now.").arg(name)
                             : tr("Another program is using %1 right now: %2 holds its lock.").arg(name, m_holder);
    auto *text = new QLabel(held + QLatin1Char('\n')
                                + tr("Waiting a few seconds for it. If it does not let go, the file is left as it is."),
                            window);
    text->setObjectName(QStringLiteral("lockWaitText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(window);
    buttons->addButton(tr("&Stop Waiting"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
    layout->addWidget(buttons);
    // Escape, the close box and the button all stop the wait.
    connect(window, &QDialog::rejected, this, [this] {
        if (m_stop)
            m_stop();
    });
    m_window = window;
    // A command's wait cursor is not this window's: it answers.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    m_arrow = true;
    window->show();
}

bool LockWaitNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_waiting)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Text composed through an input method reaches its field without a
    // key event.
    case QEvent::InputMethod:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        break;
    default:
        return false;
    }
    // Input for the notice's window goes through; input for any other
    // window waits no more than a modal window lets it: it is dropped where
    // it reaches a widget (a window passes it on to one), and a shortcut
    // where it reaches its action.
    const auto *widget = qobject_cast<const QWidget *>(watched);
    if (m_window && ((widget && (widget == m_window || m_window->isAncestorOf(widget)))
                     || watched == static_cast<QObject *>(m_window->windowHandle())))
        return false;
    const bool shortcut = event->type() == QEvent::Shortcut || event->type() == QEvent::ShortcutOverride;
    if (!widget && !shortcut)
        return false;
    if (event->type() == QEvent::Close && !widget->isWindow())
        return false;
    event->ignore();
    return true;
}
