// The overview thumbnail: the whole image small, the overlay layer drawn at
// thumbnail scale and a rectangle around the part the image view shows.
// Dragging the rectangle or the arrow keys move the view; every position it
// reports is in image pixels.
#pragma once

#include <QLabel>
#include <QPointF>
#include <QRectF>
#include <QRegion>

class DGraphicsLayer;

class DSubAreaLabel : public QLabel {
    Q_OBJECT
public:
    explicit DSubAreaLabel(QWidget *parent = nullptr);

    void setGraphicsLayer(DGraphicsLayer *layer);
    void setImageSize(QSize size);
    void setImage(QSize size, QRectF visibleArea);
    void setVisibleArea(QRectF area);
    void setOverlayEnabled(bool on);

    double scale() const { return m_scale; }
    QPointF pixmapOffset() const { return m_offset; }
    QRectF areaRect() const { return m_areaRect; }
    QPointF toImage(QPointF labelPoint) const { return (labelPoint - m_offset) / m_scale; }

signals:
    void areaPositionChanged(QPointF center);
    void areaPositionSelected(QPointF center);
    void cursorPositionChanged(QPointF center);
    void toolButtonPressed(QPointF center, Qt::MouseButton button);

public slots:
    void onGraphicsLayerChanged(QRegion region);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updatePixmapOffset();

    QSize m_imageSize{0, 0};
    double m_scale = 1.0;
    QPointF m_offset;
    QRectF m_visible;
    QRectF m_areaRect;
    QRectF m_dragRect;
    DGraphicsLayer *m_layer = nullptr;
    bool m_overlay = true;
    bool m_dragging = false;
    bool m_moved = false;
    bool m_follow = true;
    QPoint m_pressPos;
};
