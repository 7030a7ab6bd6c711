#include "notifywidget.h"

#include "dpicturebutton.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace {
constexpr int kHeight = 80;
constexpr int kTopLevelWidth = 640;

// The message box's own icon of a kind, at message-box size; none for NoIcon.
QPixmap standardIcon(QMessageBox::Icon kind)
{
    QStyle::StandardPixmap which;
    switch (kind) {
    case QMessageBox::Information:
        which = QStyle::SP_MessageBoxInformation;
        break;
    case QMessageBox::Warning:
        which = QStyle::SP_MessageBoxWarning;
        break;
    case QMessageBox::Critical:
        which = QStyle::SP_MessageBoxCritical;
        break;
    case QMessageBox::Question:
        which = QStyle::SP_MessageBoxQuestion;
        break;
    default:
        return QPixmap();
    }
    QStyle *style = QApplication::style();
    const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
    return style->standardIcon(which).pixmap(size, size);
}
} // namespace

DNotificationWidget::DNotificationWidget(const QString &text, QMessageBox::Icon kind, QWidget *parent,
                                         Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    if (parent) {
        setGeometry(0, parent->height() - kHeight, parent->width(), kHeight);
    } else {
        const QScreen *screen = QGuiApplication::primaryScreen();
        setGeometry(topLevelGeometry(screen ? screen->availableGeometry() : QRect()));
    }
    setAttribute(Qt::WA_DeleteOnClose);

    m_text = new QLabel(this);
    m_text->setFrameShadow(QFrame::Plain);
    m_text->setFrameShape(QFrame::Box);
    m_text->setLineWidth(2);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextFormat(Qt::RichText);
    m_text->setText(tr("<font color='%1'>%2</font>").arg(colourOf(kind), text));
    m_text->setGeometry(0, 0, width(), height());
    QFont font = m_text->font();
    font.setPointSize(14);
    m_text->setFont(font);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::All, QPalette::Window, QColor(255, 255, 225));
    palette.setColor(QPalette::All, QPalette::WindowText, QColor(255, 204, 102));
    m_text->setPalette(palette);
    m_text->setAutoFillBackground(true);

    m_icon = new QLabel(this);
    const QPixmap icon = standardIcon(kind);
    m_icon->setPixmap(icon);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setGeometry(0, 0, 2 * icon.width(), height());

    m_closeButton = new DPictureButton(this);
    m_closeButton->setGeometry(width() - 60, 20, 40, 40);
    m_closeButton->setPicture(createClosePicture(40, 40));
    connect(m_closeButton, &DPictureButton::clicked, this, &QWidget::close);
}

QString DNotificationWidget::colourOf(QMessageBox::Icon kind)
{
    switch (kind) {
    case QMessageBox::Warning:
        return QStringLiteral("#FF8000");
    case QMessageBox::Critical:
        return QStringLiteral("#FF0000");
    default:
        return QStringLiteral("#666666");
    }
}

QRect DNotificationWidget::topLevelGeometry(const QRect &available)
{
    // Bottom-right corner of the area. The area's left edge is counted too, so
    // a primary screen that does not start at x = 0 still gets the popup.
    return QRect(available.left() + available.width() - kTopLevelWidth,
                 available.top() + available.height() - kHeight, kTopLevelWidth, kHeight);
}

void DNotificationWidget::showFor(int ms)
{
    QTimer::singleShot(ms, this, &QWidget::close);
    show();
}

void DNotificationWidget::showKind(const QString &text, QMessageBox::Icon kind, int ms, QWidget *parent,
                                   Qt::WindowFlags flags)
{
    (new DNotificationWidget(text, kind, parent, flags))->showFor(ms);
}

void DNotificationWidget::showInformation(const QString &text, int ms, QWidget *parent, Qt::WindowFlags flags)
{
    showKind(text, QMessageBox::Information, ms, parent, flags);
}

void DNotificationWidget::showWarning(const QString &text, int ms, QWidget *parent, Qt::WindowFlags flags)
{
    showKind(text, QMessageBox::Warning, ms, parent, flags);
}

void DNotificationWidget::showCritical(const QString &text, int ms, QWidget *parent, Qt::WindowFlags flags)
{
    showKind(text, QMessageBox::Critical, ms, parent, flags);
}
