/*
 * A widget that paints its stored QPicture at its top-left corner and emits clicked on any mouse
 * press. createClosePicture records a w×h circle with a cross in it.
 */
#include "dpicturebutton.h"

#include <QPainter>

DPictureButton::DPictureButton(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void DPictureButton::setPicture(const QPicture &picture)
{
    m_picture = picture;
    update();
}

void DPictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPicture(0, 0, m_picture);
}

void DPictureButton::mousePressEvent(QMouseEvent *)
{
    // Fires on the press of any button, not on release, so a press that is dragged away still
    // counts.
    emit clicked(false);
}

QPicture createClosePicture(int w, int h)
{
    QPicture picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 204, 102), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Inset by 3 on each side, so the 3-pixel pen stays inside w×h.
    painter.drawEllipse(QRect(3, 3, w - 6, h - 6));
    painter.translate(w / 2.0, 1.5 - h / 4.0);
    painter.rotate(45);
    painter.drawLine(3, h / 2, w - 3, h / 2);
    painter.drawLine(w / 2, 3, w / 2, h - 3);
    painter.end();
    return picture;
}
