#include "scalebar.h"

#include "d_overlay.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// How near the right or bottom edge a press resizes instead of moving.
constexpr int kEdge = 5;
// The label shrinks to fit the bar, not below this size.
constexpr int kSmallestLabel = 6;

// Metric lengths the automatic bar moves between, so its number stays
// between 1 and 1000: "500 nm" rather than "0.5 µm".
const struct {
    const char16_t *symbol;
    double metres;
} kMetric[] = {{u"nm", 1e-9}, {u"\u00B5m", 1e-6}, {u"mm", 1e-3}, {u"m", 1.0}};

// The units as shown: micrometres as "µm" however they were spelt.
QString shownUnits(const QString &units)
{
    if (units == QLatin1String("um") || units == QStringLiteral("\u03BCm"))
        return QStringLiteral("\u00B5m");
    return units;
}

int metricIndex(const QString &units)
{
    const QString shown = shownUnits(units);
    for (int i = 0; i < int(std::size(kMetric)); ++i)
        if (shown == QStringView(kMetric[i].symbol))
            return i;
    return -1;
}

// The largest of 1, 2 and 5 x 10^n that is not above `most` (positive).
double roundLengthWithin(double most)
{
    double decade = std::pow(10.0, std::floor(std::log10(most)));
    // log10 may land a hair off a power of ten.
    if (decade * 10 <= most)
        decade *= 10;
    while (decade > most)
        decade /= 10;
    for (const double step : {5.0, 2.0})
        if (step * decade <= most)
            return step * decade;
    return decade;
}

// A round length, given in `units`, as text in the metric unit that keeps
// its number from 1 to 1000 (other units as they are).
QString lengthText(double length, const QString &units)
{
    const int from = metricIndex(units);
    if (from < 0)
        return QString::number(length, 'g', 12) + QLatin1Char(' ') + units;
    const double metres = length * kMetric[from].metres;
    int to = 0;
    while (to + 1 < int(std::size(kMetric)) && metres >= kMetric[to + 1].metres * (1 - 1e-9))
        ++to;
    // Twelve digits drop the rounding noise of the change of unit.
    return QString::number(metres / kMetric[to].metres, 'g', 12) + QLatin1Char(' ') +
           QString::fromUtf16(kMetric[to].symbol);
}

} // namespace

DScaleBar::DScaleBar(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::FramelessWindowHint)
{
    setMouseTracking(true);
    setWindowTitle(tr("Scale bar"));
    doverlay::setupOverlay(this);
    createActions();
    setCursor(Qt::PointingHandCursor);
    setBrightColorWhite();
}

QAction *DScaleBar::addAction(const QString &text, void (DScaleBar::*slot)())
{
    auto *action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void DScaleBar::createActions()
{
    m_sizeAuto = addAction(tr("Auto"), &DScaleBar::setSize0);
    m_size1 = addAction(QStringLiteral("1"), &DScaleBar::setSize1);
    m_size5 = addAction(QStringLiteral("5"), &DScaleBar::setSize5);
    m_size10 = addAction(QStringLiteral("10"), &DScaleBar::setSize10);
    m_size20 = addAction(QStringLiteral("20"), &DScaleBar::setSize20);
    m_size50 = addAction(QStringLiteral("50"), &DScaleBar::setSize50);
    m_sizeCustom = addAction(tr("Custom"), &DScaleBar::setSizeManual);
    m_hideValueAction = addAction(tr("Hide value"), &DScaleBar::triggerHideNumber);
    m_hideValueAction->setCheckable(true);
    m_hideBackgroundAction = addAction(tr("Hide background"), &DScaleBar::triggerHideBackground);
    m_hideBackgroundAction->setCheckable(true);
    m_white = addAction(tr("White"), &DScaleBar::setBrightColorWhite);
    m_gray = addAction(tr("Gray"), &DScaleBar::setBrightColorGray);
    m_black = addAction(tr("Black"), &DScaleBar::setBrightColorBlack);
}

void DScaleBar::setScale(double v, const QString &units)
{
    m_pixelSize = v;
    if (!units.isEmpty())
        m_units = units;
    update();
}

void DScaleBar::setScale(double v)
{
    setScale(v, QString());
}

void DScaleBar::setUnits(const QString &units)
{
    m_units = units;
}

void DScaleBar::setUnits()
{
    setUnits(QString());
}

void DScaleBar::setSize(double v)
{
    m_barSize = v;
    update();
}

void DScaleBar::setHideNumber(bool v)
{
    m_hideNumber = v;
    update();
}

void DScaleBar::triggerHideNumber()
{
    setHideNumber(!m_hideNumber);
}

void DScaleBar::setHideBackground(bool v)
{
    m_hideBackground = v;
    update();
}

void DScaleBar::triggerHideBackground()
{
    setHideBackground(!m_hideBackground);
}

void DScaleBar::setSize0()
{
    setSize(0);
}

void DScaleBar::setSize1()
{
    setSize(1);
}

void DScaleBar::setSize5()
{
    setSize(5);
}

void DScaleBar::setSize10()
{
    setSize(10);
}

void DScaleBar::setSize20()
{
    setSize(20);
}

void DScaleBar::setSize50()
{
    setSize(50);
}

void DScaleBar::setSizeManual()
{
    bool ok = false;
    const double v =
        QInputDialog::getDouble(this, tr("Custom size"), tr("Bar size (units):"), m_barSize, 0, 10000, 2, &ok);
    if (ok)
        setSize(v);
}

void DScaleBar::setBrightColorBlack()
{
    setBrightColor(QColor(0, 0, 0));
}

void DScaleBar::setBrightColorGray()
{
    setBrightColor(QColor(128, 128, 128));
}

void DScaleBar::setBrightColorWhite()
{
    setBrightColor(QColor(255, 255, 255));
}

void DScaleBar::setBrightColor(const QColor &c)
{
    m_barColor = c;
    update();
}

DScaleBar::Drawing DScaleBar::drawing() const
{
    Drawing d;
    const double w = width();
    const double h = height();
    const double L = std::max(w, h);
    const double m = w / 10.0;
    const double y = 1.2 * m;
    const double room = L - 2 * m;
    d.penWidth = h / 8.0;
    QString value;
    if (!(m_pixelSize > 0)) {
        // Nothing to measure by: the bar spans the widget, without a label.
        d.length = room;
        d.line = QLineF(m, y, L - m, y);
    } else if (m_barSize <= 0) {
        // The longest round length the bar has room for, as a scale bar
        // of a microscope image reads: 1, 2 or 5 x 10^n.
        const double length = roundLengthWithin(std::max(room, 1.0) * m_pixelSize);
        d.length = std::min(length / m_pixelSize, room);
        d.line = QLineF(m, y, m + d.length, y);
        value = lengthText(length, m_units);
    } else {
        // Capped before the integer part so a tiny pixel size cannot overflow.
        d.length = std::floor(std::min(m_barSize / m_pixelSize, 1e9));
        d.line = QLineF(m, y, std::min(m + d.length, L), y);
        d.runsOn = d.length > room;
        const bool whole = 10 * (m_barSize - std::floor(m_barSize)) < 1;
        value = QString::asprintf(whole ? "~ %.0f " : "~ %.2f ", m_barSize) + shownUnits(m_units);
    }
    if (!value.isEmpty() && !m_hideNumber) {
        d.label = value;
        // Sized by the bar's height, and smaller where the bar is too narrow
        // for the whole label.
        int size = std::max(1, int(2 * d.penWidth));
        while (size > kSmallestLabel && QFontMetricsF(doverlay::labelFont(size)).horizontalAdvance(d.label) > w - 2 * m)
            --size;
        d.labelPointSize = size;
        // A bar widened by the user moves the baseline down with its margin;
        // it stops where the label still shows whole.
        const double lowest = h - QFontMetricsF(doverlay::labelFont(size)).descent();
        d.labelBaseline = QPointF(m, std::min(3 * d.penWidth + 2 * m, lowest));
    }
    return d;
}

void DScaleBar::drawBar(QPainter *p)
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (parentWidget() && !m_hideBackground) {
        // Equal corner radii: the roundness is relative to each side.
        const qreal xr = w > h ? 8 : int(8.0 * h / w);
        const qreal yr = w > h ? int(8.0 * w / h) : 8;
        doverlay::drawPanel(*p, size(), QColor(0, 0, 0, 100), 0.7, xr, yr);
    }
    const Drawing d = drawing();
    p->setPen(QPen(m_barColor, d.penWidth, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p->drawLine(d.line);
    if (d.runsOn) {
        const double L = std::max(w, h);
        const int y = int(d.line.y1());
        p->setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const double x : {L - 20, L - 15, L - 10})
            p->drawPoint(QPointF(x, y));
    }
    if (!d.label.isEmpty()) {
        p->setPen(m_barColor);
        p->setFont(doverlay::labelFont(d.labelPointSize));
        p->drawText(d.labelBaseline, d.label);
    }
    p->restore();
}

void DScaleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawBar(&painter);
}

void DScaleBar::resizeToView(QSize viewSize)
{
    const int side = int(std::min(viewSize.width(), viewSize.height()) / 5.0);
    resize(side, side / 2);
}

void DScaleBar::placeInView(QWidget *view, QPoint offset)
{
    resizeToView(view->size());
    doverlay::placeOver(this, view, offset,
                        QPoint(view->width() - width() - 40, view->height() - height() - 10));
    show();
}

void DScaleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    doverlay::applyMask(this, 8);
}

void DScaleBar::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QMenu *value = menu.addMenu(QStringLiteral("Value"));
    value->addAction(m_sizeAuto);
    value->addAction(m_sizeCustom);
    value->addSeparator();
    value->addActions({m_size1, m_size5, m_size10, m_size20, m_size50});
    QMenu *colour = menu.addMenu(QStringLiteral("Bar color"));
    colour->addActions({m_white, m_gray, m_black});
    menu.addSeparator();
    menu.addAction(m_hideValueAction);
    menu.addAction(m_hideBackgroundAction);
    menu.exec(event->globalPos());
}

DScaleBar::Drag DScaleBar::dragAt(QPointF position) const
{
    if (height() - position.y() <= kEdge)
        return Drag::ResizeBottom;
    if (width() - position.x() > kEdge)
        return Drag::Move;
    return Drag::ResizeRight;
}

void DScaleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_lastMouse = event->globalPosition().toPoint();
    m_drag = dragAt(event->position());
    switch (m_drag) {
    case Drag::ResizeBottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case Drag::Move:
        setCursor(Qt::SizeAllCursor);
        break;
    default:
        setCursor(Qt::SizeHorCursor);
        break;
    }
}

void DScaleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_drag == Drag::None) {
        const Drag hover = dragAt(event->position());
        setCursor(hover == Drag::ResizeBottom ? Qt::SizeVerCursor
                  : hover == Drag::Move       ? Qt::PointingHandCursor
                                              : Qt::SizeHorCursor);
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - m_lastMouse;
    if (m_drag == Drag::Move)
        move(pos() + delta);
    else
        resize(width() + delta.x(), height() + delta.y());
    m_lastMouse = global;
}

void DScaleBar::mouseReleaseEvent(QMouseEvent *)
{
    m_drag = Drag::None;
    setCursor(Qt::PointingHandCursor);
}
