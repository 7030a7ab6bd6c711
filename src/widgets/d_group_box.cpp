/*
 * Implements the collapsible group box and its title button. The small flat title button is drawn
 * with the style's tool-button panel and its icon, and each click toggles the box. Collapsing
 * saves the current minimum height and pins both height limits to the title height. Opening lifts
 * the maximum and restores the saved minimum. Unchecking a checkable box collapses it and checking
 * it opens it again. Every change emits resizedMinimum, and the button is moved back to the right
 * end of the title on every resize and show.
 */
#include "d_group_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStyleOptionToolButton>

#include <algorithm>

namespace {
// Gap between the title button and the box's right edge.
constexpr int kTitleButtonRightGap = 10;
// Between the end of the title and the title button.
constexpr int kTitleGap = 4;
// Maximum height of an open box, set high enough that it does not limit the layout in practice.
constexpr int kUnlimitedHeight = 1000000;
} // namespace

DWidgetTitleButton::DWidgetTitleButton(QWidget *parent) : QAbstractButton(parent)
{
    // The button never takes keyboard focus away from the box's contents.
    setFocusPolicy(Qt::NoFocus);
}

QSize DWidgetTitleButton::sizeHint() const
{
    if (icon().isNull())
        return QSize(4, 4);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // actualSize is in device-independent pixels, whatever the screen's scale.
    const QSize pixmap = icon().actualSize(QSize(size, size), QIcon::Normal, QIcon::Off);
    // The extra 4 pixels match the 2-pixel inset of the icon in paintEvent: a 16-pixel icon gives
    // 20 x 20, the same as kCollapsedHeight.
    const int side = 4 + qMax(pixmap.width(), pixmap.height());
    return QSize(side, side);
}

QSize DWidgetTitleButton::minimumSizeHint() const
{
    return sizeHint();
}

void DWidgetTitleButton::enterEvent(QEnterEvent *event)
{
    // Repainting on enter and leave makes the raised hover look and the Active icon mode follow
    // the mouse.
    if (isEnabled())
        update();
    QAbstractButton::enterEvent(event);
}

void DWidgetTitleButton::leaveEvent(QEvent *event)
{
    if (isEnabled())
        update();
    QAbstractButton::leaveEvent(event);
}

void DWidgetTitleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionToolButton option;
    option.initFrom(this);
    option.state |= QStyle::State_AutoRaise;
    const bool hovered = underMouse();
    // The button looks raised only while hovered and neither checked nor pressed; checked draws it
    // On, pressed draws it Sunken.
    if (isEnabled() && hovered && !isChecked() && !isDown())
        option.state |= QStyle::State_Raised;
    if (isChecked())
        option.state |= QStyle::State_On;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);

    QRect iconRect = rect().adjusted(2, 2, -2, -2);
    if (isDown()) {
        // A pressed icon shifts by the style's button offsets, as on push buttons.
        iconRect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const QIcon::Mode mode = !isEnabled() ? QIcon::Disabled : (hovered ? QIcon::Active : QIcon::Normal);
    const QPixmap pixmap =
        icon().pixmap(QSize(size, size), devicePixelRatio(), mode, isDown() ? QIcon::On : QIcon::Off);
    style()->drawItemPixmap(&painter, iconRect, Qt::AlignCenter, pixmap);
}

DGroupBox::DGroupBox(QWidget *parent) : QGroupBox(parent)
{
    m_titleButton = new DWidgetTitleButton(this);
    connect(m_titleButton, &QAbstractButton::clicked, this, &DGroupBox::toggleShrink);
    connect(this, &QGroupBox::toggled, this, &DGroupBox::onToggled);
    setMinimumHeight(kCollapsedHeight);
    // The saved minimum is still kCollapsedHeight here, so this sets the up arrow and lifts the
    // maximum while the minimum stays at the title height.
    setShrunk(false);
    m_savedMinimumHeight = minimumHeight();
}

QSize DGroupBox::minimumSizeHint() const
{
    QSize size = QGroupBox::minimumSizeHint();
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const QRect check = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, this);
    // Title's end is the further right of label and, when checkable, check box; the +1 turns a
    // right-edge coordinate into a width.
    const int title = std::max(label.right(), isCheckable() ? check.right() : 0) + 1;
    const int button = m_titleButton->sizeHint().width();
    // Example: a title ending at x = 79 and a 20-pixel button need at least 80 + 4 + 20 + 10 =
    // 114.
    size.setWidth(std::max(size.width(), title + kTitleGap + button + kTitleButtonRightGap));
    return size;
}

void DGroupBox::setShrunk(bool shrunk)
{
    m_shrunk = shrunk;
    if (shrunk) {
        m_titleButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown, nullptr, this));
        // Saved before pinning, so opening returns to the minimum the box had while open.
        m_savedMinimumHeight = minimumHeight();
        setMinimumHeight(kCollapsedHeight);
        setMaximumHeight(kCollapsedHeight);
    } else {
        m_titleButton->setIcon(style()->standardIcon(QStyle::SP_ArrowUp, nullptr, this));
        // Lifting the maximum before restoring the minimum keeps the minimum from exceeding the
        // maximum in between.
        setMaximumHeight(kUnlimitedHeight);
        setMinimumHeight(m_savedMinimumHeight);
    }
    emit resizedMinimum();
    // Resized after the icon changes, since a new icon may give another size hint.
    m_titleButton->resize(m_titleButton->sizeHint());
}

void DGroupBox::toggleShrink()
{
    setShrunk(!m_shrunk);
}

void DGroupBox::onToggled(bool on)
{
    // Unchecking always collapses; checking opens only a collapsed box and leaves an open one as
    // it is.
    if (!on)
        setShrunk(true);
    else if (m_shrunk)
        setShrunk(false);
}

void DGroupBox::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    placeTitleButton();
}

void DGroupBox::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    placeTitleButton();
}

void DGroupBox::placeTitleButton()
{
    // Only x changes, so the button keeps its vertical place in the title line.
    m_titleButton->move(width() - m_titleButton->width() - kTitleButtonRightGap, m_titleButton->y());
}
