/*
 * Puts a plain-text notice beside a warning icon at the top of a window whose layout is a box.
 * showIn looks for the window's bar with of(), and builds one and inserts it first in the layout
 * only when there is none. Repeated calls therefore change the text of one bar instead of stacking
 * new ones.
 */
#include "noticebar.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace {

// The constructor gives each bar this object name, and of() searches for it, so the two must stay
// the same.
const char kName[] = "noticeBar";

} // namespace

NoticeBar::NoticeBar(QWidget *parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
{
    setObjectName(QLatin1String(kName));
    setFrameShape(QFrame::StyledPanel);
    // As tall as its text, whatever room the window's content leaves.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setAutoFillBackground(true);
    QPalette shade = palette();
    shade.setColor(QPalette::Window, QColor(255, 244, 206));
    shade.setColor(QPalette::WindowText, QColor(60, 45, 0));
    setPalette(shade);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    auto *icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_text, 1);
}

// Only the window's direct children are searched, so a bar inside a nested widget is not found. A
// null window gives null.
NoticeBar *NoticeBar::of(const QWidget *window)
{
    return window ? window->findChild<NoticeBar *>(QLatin1String(kName), Qt::FindDirectChildrenOnly) : nullptr;
}

NoticeBar *NoticeBar::showIn(QWidget *window, const QString &text)
{
    auto *box = window ? qobject_cast<QBoxLayout *>(window->layout()) : nullptr;
    if (!box)
        return nullptr;
    NoticeBar *bar = of(window);
    if (!bar) {
        bar = new NoticeBar(window);
        // Index 0 puts the bar above everything the window's box already holds.
        box->insertWidget(0, bar);
    }
    bar->m_text->setText(text);
    bar->show();
    return bar;
}

QString NoticeBar::text() const
{
    return m_text->text();
}
