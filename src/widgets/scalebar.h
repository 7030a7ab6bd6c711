// A translucent overlay with a horizontal bar of known physical length, its
// value and units, for an image shown at a known pixel size. The user drags
// it, resizes it from its right or bottom edge, and picks the bar's length,
// colour, and whether value and background show from its context menu.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPoint>
#include <QWidget>

class QAction;
class QPainter;

class DScaleBar : public QWidget {
    Q_OBJECT
public:
    // What drawBar draws for the bar's current size and state.
    struct Drawing {
        QLineF line;
        double penWidth = 0;
        // Length the bar stands for, in pixels; the line stops at the bar's
        // edge when this is longer.
        double length = 0;
        // Three dots mark a bar longer than the widget.
        bool runsOn = false;
        // Empty when no value is shown.
        QString label;
        QPointF labelBaseline;
        int labelPointSize = 0;
    };

    explicit DScaleBar(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // True without a positive pixel size; the owner hides the bar then.
    bool isEmpty() const { return !(m_pixelSize > 0); }
    // Sizes the bar from the view and puts it in the view's bottom-right
    // corner (plus the offset), then shows it.
    void placeInView(QWidget *view, QPoint offset = QPoint());
    void resizeToView(QSize viewSize);

    Drawing drawing() const;
    double pixelSize() const { return m_pixelSize; }
    double barSize() const { return m_barSize; }
    QString units() const { return m_units; }
    QColor barColor() const { return m_barColor; }
    bool hideValue() const { return m_hideNumber; }
    bool hideBackground() const { return m_hideBackground; }

public slots:
    // Physical units per pixel; empty units keep the ones set before.
    void setScale(double v, const QString &units);
    void setScale(double v);
    void setUnits(const QString &units);
    void setUnits();
    // Draws the bar, sized as this widget, at the painter's origin.
    void drawBar(QPainter *p);

private slots:
    void setSize(double v);
    void setHideNumber(bool v);
    void triggerHideNumber();
    void setHideBackground(bool v);
    void triggerHideBackground();
    void setSize0();
    void setSize1();
    void setSize5();
    void setSize10();
    void setSize20();
    void setSize50();
    void setSizeManual();
    void setBrightColorBlack();
    void setBrightColorGray();
    void setBrightColorWhite();
    void setBrightColor(const QColor &c);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Drag { None, Move, ResizeRight, ResizeBottom };

    void createActions();
    QAction *addAction(const QString &text, void (DScaleBar::*slot)());
    Drag dragAt(QPointF position) const;

    QAction *m_sizeAuto = nullptr;
    QAction *m_size1 = nullptr;
    QAction *m_size5 = nullptr;
    QAction *m_size10 = nullptr;
    QAction *m_size20 = nullptr;
    QAction *m_size50 = nullptr;
    QAction *m_sizeCustom = nullptr;
    QAction *m_hideValueAction = nullptr;
    QAction *m_hideBackgroundAction = nullptr;
    QAction *m_white = nullptr;
    QAction *m_gray = nullptr;
    QAction *m_black = nullptr;
    Drag m_drag = Drag::None;
    QString m_units;
    double m_pixelSize = 0;
    double m_barSize = 0;
    QPoint m_lastMouse;
    bool m_hideNumber = false;
    bool m_hideBackground = false;
    QColor m_barColor = Qt::white;
};
