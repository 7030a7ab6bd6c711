/*
 * A two-pixel plain box whose border colour shows selection; focus reaching any object it filters
 * selects it.
 */
#include "gframe.h"

#include <QEvent>

GFrame::GFrame(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    // m_selected starts true, so this call is a real change and paints the silver border.
    setSelected(false);
}

void GFrame::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    QPalette p = palette();
    p.setBrush(QPalette::WindowText, selected ? QColor(0, 0, 128) : QColor(192, 192, 192));
    setPalette(p);
    emit selectedChanged(this);
}

bool GFrame::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        setSelected(true);
    return false;
}
