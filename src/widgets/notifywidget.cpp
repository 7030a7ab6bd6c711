#include "notifywidget.h"

#include "dpicturebutton.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kHeight = 80;
constexpr int kTopLevelWidth = 640;
const QColor kBoxColour(255, 255, 225);
const QColor kFrameColour(255, 204, 102);
constexpr int kFrameWidth = 2;
// Room kept free at the right for the close button.
constexpr int kCloseButtonRoom = 70;

// A run of visible characters longer than this without a place to break
// (a folder name without spaces) may break anywhere after it.
constexpr int kLongestUnbrokenRun = 24;

// Lets long paths and names wrap: a break is allowed after each folder
// separator and underscore of the visible text, and before every character
// of a run that went on for kLongestUnbrokenRun characters without a space
// or a separator. Tags and character references ("&amp;") are left whole,
// and so is a character with its low surrogate and combining marks; shorter
// words keep wrapping as words.
QString breakableText(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const QChar breakHere(0x200B);
    int run = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<')) {
            const qsizetype close = text.indexOf(QLatin1Char('>'), i);
            const qsizetype next = close < 0 ? text.size() : close + 1;
            out += QStringView(text).sliced(i, next - i);
            i = next;
            continue;
        }
        qsizetype next = i + 1;
        if (c == QLatin1Char('&')) {
            while (next < text.size() && (text.at(next).isLetterOrNumber() || text.at(next) == QLatin1Char('#')))
                ++next;
            if (next < text.size() && text.at(next) == QLatin1Char(';'))
                ++next;
        } else {
            while (next < text.size() && (text.at(next).isLowSurrogate() || text.at(next).isMark()))
                ++next;
        }
        if (run >= kLongestUnbrokenRun)
            out += breakHere;
        out += QStringView(text).sliced(i, next - i);
        if (c.isSpace()) {
            run = 0;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_')) {
            out += breakHere;
            run = 0;
        } else {
            ++run;
        }
        i = next;
    }
    return out;
}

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
    setAttribute(Qt::WA_DeleteOnClose);

    // The bar paints the light box and its frame itself (paintEvent): a
    // label's frame is drawn around its contents, and the text must keep
    // clear of the icon and the close button, which lie on the box.
    QPalette boxPalette = palette();
    boxPalette.setColor(QPalette::All, QPalette::Window, kBoxColour);
    setPalette(boxPalette);
    setAutoFillBackground(true);

    m_text = new QLabel(this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    m_message = tr("<font color='%1'>%2</font>").arg(colourOf(kind), text);
    m_text->setText(tr("<font color='%1'>%2</font>").arg(colourOf(kind), breakableText(text)));
    // Screen readers get the words without the invisible breaks.
    m_text->setAccessibleName(QTextDocumentFragment::fromHtml(m_message).toPlainText());
    QFont font = m_text->font();
    font.setPointSize(14);
    m_text->setFont(font);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::All, QPalette::Window, kBoxColour);
    palette.setColor(QPalette::All, QPalette::WindowText, kFrameColour);
    m_text->setPalette(palette);

    m_icon = new QLabel(this);
    const QPixmap icon = standardIcon(kind);
    m_icon->setPixmap(icon);
    m_icon->setAlignment(Qt::AlignCenter);
    m_text->setContentsMargins(2 * icon.width(), kFrameWidth, kCloseButtonRoom, kFrameWidth);

    m_closeButton = new DPictureButton(this);
    m_closeButton->setPicture(createClosePicture(40, 40));
    connect(m_closeButton, &DPictureButton::clicked, this, &QWidget::close);

    if (parent) {
        placeOver(parent->rect());
    } else {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        layOut(topLevelGeometry(available), screen ? available.height() : kHeight);
    }
}

void DNotificationWidget::placeOver(const QRect &area)
{
    layOut(QRect(area.left(), area.top() + area.height() - kHeight, area.width(), kHeight), area.height());
}

void DNotificationWidget::layOut(const QRect &bar, int room)
{
    setGeometry(bar);
    // A long text wraps between the icon and the close button, and the bar
    // grows upwards to show all of it, as far as the room goes. The text is
    // laid out here as the label paints it (its own height for a width came
    // out a line short).
    m_text->setGeometry(0, 0, width(), height());
    QTextDocument layout;
    QTextOption wrapping = layout.defaultTextOption();
    wrapping.setWrapMode(QTextOption::WordWrap); // the label's: never inside a word
    layout.setDefaultTextOption(wrapping);
    layout.setDefaultFont(m_text->font());
    layout.setDocumentMargin(0);
    layout.setHtml(m_text->text());
    layout.setTextWidth(m_text->contentsRect().width());
    const int needed = int(std::ceil(layout.size().height())) + height() - m_text->contentsRect().height();
    const int grown = std::max(kHeight, std::min(needed, room));
    if (grown != height())
        setGeometry(x(), y() + height() - grown, width(), grown);
    m_text->setGeometry(0, 0, width(), height());
    m_icon->setGeometry(0, 0, m_text->contentsMargins().left(), height());
    m_closeButton->setGeometry(width() - 60, 20, 40, 40);
}

void DNotificationWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(kFrameColour, kFrameWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(rect()).adjusted(kFrameWidth / 2.0, kFrameWidth / 2.0, -kFrameWidth / 2.0, -kFrameWidth / 2.0));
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
