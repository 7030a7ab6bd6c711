// The scrolling image area of the viewer: renders the visible part of the
// zoomed image piece by piece, paints the overlay layer on top, pans and
// zooms with mouse, wheel and keys, or in draw mode hands input to the layer.
#pragma once

#include <QCursor>
#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <vector>

class DGraphicsLayer;
class QKeyEvent;
class QMouseEvent;
class QScrollBar;
class QWheelEvent;
class WVImageManager;

// Qt cursor-shape numbers; 0 (arrow) and 9 (size-all) have large variants.
using WVCursorShape = int;

// What the view needs of the viewer window's running operation: the
// stepwise repaint joins it and stops when it is cancelled.
class DViewerOperations {
public:
    virtual ~DViewerOperations() = default;
    // Lets pending events run; true when no operation is running (any more).
    virtual bool operationCancelled() = 0;
    virtual void operationStart() = 0;
    virtual void operationStop() = 0;
};

// The canvas the view paints through its event filter.
class DSlowPaintWidget : public QWidget {
    Q_OBJECT
public:
    explicit DSlowPaintWidget(QWidget *parent = nullptr);

    bool painting = false;
    QPoint scrollPosition;
    int zoomLevel = 0;
};

class DScrollImageView : public QWidget {
    Q_OBJECT
public:
    explicit DScrollImageView(QWidget *parent = nullptr);

    void setImageManager(WVImageManager *manager) { m_manager = manager; }
    void setViewerWindow(DViewerOperations *window) { m_window = window; }
    void setGraphicsLayer(DGraphicsLayer *layer);
    DGraphicsLayer *graphicsLayer() const { return m_layer; }
    void setInputMode(int mode) { m_inputMode = mode; }
    int inputMode() const { return m_inputMode; }
    void setWheelToPan(int on) { m_wheelToPan = on; }
    bool wheelToPan() const { return m_wheelToPan != 0; }
    void setCenterSmallImages(bool on);
    bool centerSmallImages() const { return m_centerSmall; }
    void setUseLargeCursors(bool on);
    bool useLargeCursors() const { return m_largeCursors; }
    void setProgressiveRepaint(bool on) { m_progressive = on; }
    void setTileSize(int size) { m_tileSize = size > 0 ? size : 1; }

    void setImageSize(QSize size, QPointF centre);
    void scrollTo(QPointF point, bool force = false);
    void scrollBy(QPointF delta) { scrollTo(m_scroll + delta, false); }
    void centerOn(QPointF point, bool force = false);

    QRectF visibleRect() const { return {m_scroll, QSizeF(visibleSize())}; }
    QSize visibleSize() const;
    QPointF visibleCenter() const;
    QPointF scrollPosition() const { return m_scroll; }
    QRect canvasRect() const;
    // Where the image starts on the canvas; computed, so it holds before the next paint too.
    QPoint centringOffset() const;
    DSlowPaintWidget *canvas() const { return m_canvas; }

    // Cells of at most tile x tile covering every rectangle of the region,
    // in the region's order, row by row within a rectangle.
    static std::vector<QRect> splitRegion(const QRegion &region, int tile);
    // Zoomed-image pixels rendered so far (for checking what a repaint cost).
    qint64 renderedArea() const { return m_renderedArea; }

signals:
    void viewAreaMoved(QRectF area);
    void zoomChangeRequest(int z, bool z_is_absolute, QPointF center);
    void cursorMoved(QPoint position);

public slots:
    void onUpdateScreen();
    void onSetViewCursor(WVCursorShape shape);
    void horizontalValueChanged(int value);
    void verticalValueChanged(int value);
    void onGraphicsLayerChanged(QRegion region);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateScrollBars();
    void setBars();
    void paintCanvas(const QRegion &region);
    bool hasImage() const;
    void mouseEvent(QMouseEvent *event);
    void wheel(QWheelEvent *event);
    bool key(QKeyEvent *event);
    void forwardMouse(QMouseEvent *event);
    void reportCursor(QPointF position);
    void emitViewArea() { emit viewAreaMoved(visibleRect()); }

    QScrollBar *m_hBar;
    QScrollBar *m_vBar;
    DSlowPaintWidget *m_canvas;
    DGraphicsLayer *m_layer = nullptr;
    WVImageManager *m_manager = nullptr;
    DViewerOperations *m_window = nullptr;
    QPointF m_scroll;
    QSize m_imageSize{1, 1};
    QPoint m_offset;
    int m_inputMode = 0;
    int m_wheelToPan = 0;
    bool m_centerSmall = true;
    bool m_largeCursors = false;
    WVCursorShape m_cursorShape = 0;
    QCursor m_largeArrow;
    QCursor m_largeMove;
    int m_tileSize = 1024;
    bool m_progressive = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    bool m_updatingBars = false;
    QElapsedTimer m_cursorTimer;
    qint64 m_renderedArea = 0;
};
