/*
 * Draws and moves the translucent overlay bars. The base bar sizes itself from the view, places
 * itself near the view's lower right and paints a half-transparent panel. While a mouse button is
 * held, it follows the mouse. The metadata bar sits near the upper right instead, turns simple
 * HTML into plain lines and draws them wrapped inside its panel on top of the base panel.
 */
#include "d_bar_widget.h"

#include "d_overlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextOption>

#include <algorithm>

DBarWidget::DBarWidget(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::FramelessWindowHint)
{
    doverlay::setupOverlay(this);
}

void DBarWidget::resizeToView(QSize viewSize)
{
    // A fifth of the view's shorter side: a 1000 x 600 view gives side 120, so the bar is 120 x
    // 60.
    const int side = int(std::min(viewSize.width(), viewSize.height()) / 5.0);
    resize(side, side / 2);
}

void DBarWidget::placeInView(QWidget *view, QPoint offset)
{
    resizeToView(view->size());
    // The point computed is 40 pixels in from the view's right and bottom edges for a bar of the
    // size just set.
    doverlay::placeOver(this, view, offset, QPoint(view->width() - width() - 40, view->height() - height() - 40));
    show();
}

void DBarWidget::paintEvent(QPaintEvent *)
{
    // A bar without a parent paints nothing.
    if (!parentWidget())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor panel = m_backgroundColor;
    // Alpha 100 of 255 keeps the panel see-through whatever background colour is set.
    panel.setAlpha(100);
    doverlay::drawPanel(painter, size(), panel, 0.7, 4, 4);
}

void DBarWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    doverlay::applyMask(this, 8);
}

void DBarWidget::mousePressEvent(QMouseEvent *event)
{
    // Any button starts a drag. Moving by the cursor's offset from this point keeps the grabbed
    // spot under the cursor.
    m_pressPosition = event->position().toPoint();
    m_dragging = true;
}

void DBarWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        move(pos() + event->position().toPoint() - m_pressPosition);
}

void DBarWidget::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

DMetaDataBar::DMetaDataBar(QWidget *parent, Qt::WindowFlags flags) : DBarWidget(parent, flags) {}

void DMetaDataBar::resizeToView(QSize viewSize)
{
    // A quarter of the view's width and seven tenths of its height: a 1000 x 600 view gives 250 x
    // 420.
    resize(int(viewSize.width() * 2.5 / 10), int(viewSize.height() * 7 / 10.0));
}

void DMetaDataBar::placeInView(QWidget *view, QPoint offset)
{
    resizeToView(view->size());
    doverlay::placeOver(this, view, offset, QPoint(view->width() - width() - 40, view->y() + 40));
    show();
}

QString DMetaDataBar::plainLines(const QString &html)
{
    // The patterns are static, so they are compiled once. Line-break rules must run before the two
    // generic tag rules, or br, p and heading tags would vanish without a new line. Example:
    // "<h1>Title</h1><p>a<br>b</p>" becomes "\n\nTitle\na\nb\n".
    static const QRegularExpression::PatternOption unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const struct {
        QRegularExpression pattern;
        QString replacement;
    } rules[] = {
        {QRegularExpression(QStringLiteral("<\\s*br\\s*>"), unicode), QStringLiteral("\n")},
        {QRegularExpression(QStringLiteral("<\\s*br\\s*/>"), unicode), QStringLiteral("\n")},
        {QRegularExpression(QStringLiteral("</\\s*[pP]\\s*>"), unicode), QStringLiteral("\n")},
        {QRegularExpression(QStringLiteral("<\\s*[hH]\\d\\s*>"), unicode), QStringLiteral("\n\n")},
        {QRegularExpression(QStringLiteral("</\\s*[hH]\\d\\s*>"), unicode), QStringLiteral("\n")},
        {QRegularExpression(QStringLiteral("<\\w+>"), unicode), QString()},
        {QRegularExpression(QStringLiteral("</\\w+>"), unicode), QString()},
    };
    QString text = html;
    for (const auto &rule : rules)
        text.replace(rule.pattern, rule.replacement);
    return text;
}

void DMetaDataBar::setMetadata(const QString &m)
{
    m_text = plainLines(m);
}

void DMetaDataBar::setMetadata()
{
    // Clearing the text makes isEmpty true, so the owner can hide the bar.
    setMetadata(QString());
}

int DMetaDataBar::textPointSize() const
{
    // One fiftieth of the longer side, at least 1: a 250 x 420 bar gives 420 / 50 = 8.4, so size
    // 8.
    return std::max(1, int(std::max(width(), height()) / 50.0));
}

void DMetaDataBar::paintEvent(QPaintEvent *event)
{
    // The base painter ends when this call returns, so a second painter can start on the widget
    // here.
    DBarWidget::paintEvent(event);
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_textColor);
    painter.setFont(doverlay::labelFont(textPointSize()));
    // drawText takes the text as it stands: tag texts from image files are
    // never read as markup. Long lines wrap inside the panel, long file
    // names without spaces too.
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Leaves a 10-pixel margin inside each edge of the bar.
    painter.drawText(QRectF(10, 10, width() - 20, height() - 20), m_text, option);
}
