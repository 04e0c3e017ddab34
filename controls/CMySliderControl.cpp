/*
 * Draws a slider as a framed channel with a round thumb, optional in and out marks with the span
 * between them tinted, and flagged event marks, and it maps pointer positions to values by its own
 * rules. channelRect places the channel, positionForClick and positionForDrag turn a pixel along
 * it into a value, and offsetOf turns a value back into a pixel for painting and hit tests. A left
 * press jumps to an event mark within reach, or else to the clicked value, then carries on as a
 * drag of the thumb until release. Event marks also get their own tooltips.
 */
#include "CMySliderControl.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cstdlib>

namespace {

// Pixels left bare at each end of the channel; a horizontal slider 116 wide gets a channel from x
// 8 to 107, 100 pixels long.
constexpr int kChannelInset = 8;
constexpr int kChannelThickness = 6;
constexpr int kThumbDiameter = 12;
const QColor kChannelFrame(100, 100, 100);
const QColor kMarkIn(90, 210, 120);
const QColor kMarkOut(240, 150, 60);
const QColor kMarkedSpan(250, 220, 90, 150);
// How near a point must be to an event mark, along the channel, to hover or snap to it.
constexpr int kEventMarkReach = 4;

} // namespace

// A slider built without an orientation is horizontal.
CMySliderControl::CMySliderControl(QWidget* parent) : CMySliderControl(Qt::Horizontal, parent) {}

CMySliderControl::CMySliderControl(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    // Keys belong to the panels' own filters.
    setFocusPolicy(Qt::NoFocus);
}

QSize CMySliderControl::sizeHint() const {
    return orientation() == Qt::Horizontal ? QSize(100, 20) : QSize(20, 100);
}

// The channel is centred across the widget and is empty when the widget is no longer than twice
// the inset, which makes click mapping give nothing and painting stop early.
QRect CMySliderControl::channelRect() const {
    if (orientation() == Qt::Horizontal) {
        const int length = width() - 2 * kChannelInset;
        if (length <= 0) return {};
        return QRect(kChannelInset, (height() - kChannelThickness) / 2, length, kChannelThickness);
    }
    const int length = height() - 2 * kChannelInset;
    if (length <= 0) return {};
    return QRect((width() - kChannelThickness) / 2, kChannelInset, kChannelThickness, length);
}

int CMySliderControl::along(const QPoint& point) const {
    return orientation() == Qt::Horizontal ? point.x() : point.y();
}

// Pointers before the channel give minimum and pointers past it give maximum minus one; inside,
// the offset is scaled by span over w with w/2 added to round. For channel 8 to 108 (w 99) and
// range 0 to 99, x 57 gives (49*99+49)/99 = 49. Nothing comes back for an empty channel or a range
// with minimum not below maximum.
std::optional<int> CMySliderControl::positionForClick(int x) const {
    const QRect channel = channelRect();
    const int l = orientation() == Qt::Horizontal ? channel.left() : channel.top();
    const int r = l + (orientation() == Qt::Horizontal ? channel.width() : channel.height());
    if (channel.isEmpty() || l >= r) return std::nullopt;
    if (x < l) return minimum();
    if (x >= r) return maximum() - 1; // not maximum: the click rule the panels were built around
    const qint64 w = r - l - 1;
    if (minimum() >= maximum() || w <= 0) return std::nullopt;
    const qint64 span = qint64(maximum()) - minimum();
    return int(minimum() + ((qint64(x) - l) * span + w / 2) / w);
}

// Falls back to the current slider position when the click mapping gives nothing, so a drag over a
// degenerate channel leaves the thumb still.
int CMySliderControl::positionForDrag(int x) const {
    const std::optional<int> clicked = positionForClick(x);
    if (!clicked) return sliderPosition();
    const QRect channel = channelRect();
    const int r = orientation() == Qt::Horizontal ? channel.left() + channel.width()
                                                  : channel.top() + channel.height();
    // Dragging reaches the full range; only the click rule stops one short of it.
    return x >= r ? maximum() : qBound(minimum(), *clicked, maximum());
}

// Inverse of the click mapping, truncating: with the same channel and range, value 49 lands at 8 +
// 49*99/99 = 57. An empty range or channel puts every value at the channel's start.
int CMySliderControl::offsetOf(int position) const {
    const QRect channel = channelRect();
    const int l = orientation() == Qt::Horizontal ? channel.left() : channel.top();
    const int length = orientation() == Qt::Horizontal ? channel.width() : channel.height();
    const qint64 w = length - 1;
    const qint64 span = qint64(maximum()) - minimum();
    if (span <= 0 || w <= 0) return l;
    return l + int((qint64(position) - minimum()) * w / span);
}

// The thumb is 12 pixels across at most, shrinks to leave 2 pixels on each side of a thin widget
// and is never under 4; a 10-pixel-high slider gets a 6-pixel thumb. It follows sliderPosition, so
// it moves with a drag even when the value does not.
QRect CMySliderControl::thumbRect() const {
    const QRect channel = channelRect();
    if (channel.isEmpty()) return {};
    const int across = orientation() == Qt::Horizontal ? height() : width();
    const int d = qMax(4, qMin(kThumbDiameter, across - 4));
    const int centre = offsetOf(sliderPosition());
    if (orientation() == Qt::Horizontal) return QRect(centre - d / 2, (height() - d) / 2, d, d);
    return QRect((width() - d) / 2, centre - d / 2, d, d);
}

// Repaints only when either mark really changed.
void CMySliderControl::setMarks(std::optional<int> in, std::optional<int> out) {
    if (in == m_markIn && out == m_markOut) return;
    m_markIn = in;
    m_markOut = out;
    update();
}

void CMySliderControl::setThumbColor(const QColor& color) {
    m_thumbColor = color;
    update();
}

void CMySliderControl::setPressedThumbColor(const QColor& color) {
    m_pressedThumbColor = color;
    update();
}

void CMySliderControl::paintEvent(QPaintEvent*) {
    // Nothing but the frame and the thumb: the parent's picture is the slider's background.
    QPainter painter(this);
    const QRect channel = channelRect();
    if (channel.isEmpty()) return;
    QRect frame = orientation() == Qt::Horizontal ? channel.adjusted(1, 1, -1, -1)
                                                  : channel.adjusted(-1, 0, 1, 0);
    painter.setPen(kChannelFrame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));

    if (m_markIn || m_markOut) {
        // A marked span: tinted between its ends (from the start or to the end of the channel
        // where only one is set), each end a tick across the whole height.
        const int from = m_markIn ? offsetOf(*m_markIn) : channel.left();
        // Taking min and max of the two ends tints the span correctly even when out lies before
        // in.
        const int to = m_markOut ? offsetOf(*m_markOut) : channel.right();
        if (orientation() == Qt::Horizontal) {
            painter.fillRect(QRect(QPoint(qMin(from, to), channel.top() + 1),
                                   QPoint(qMax(from, to), channel.bottom() - 1)),
                             kMarkedSpan);
            if (m_markIn) painter.fillRect(QRect(from - 1, 1, 3, height() - 2), kMarkIn);
            if (m_markOut) painter.fillRect(QRect(to - 1, 1, 3, height() - 2), kMarkOut);
        } else {
            painter.fillRect(QRect(QPoint(channel.left() + 1, qMin(from, to)),
                                   QPoint(channel.right() - 1, qMax(from, to))),
                             kMarkedSpan);
            if (m_markIn) painter.fillRect(QRect(1, from - 1, width() - 2, 3), kMarkIn);
            if (m_markOut) painter.fillRect(QRect(1, to - 1, width() - 2, 3), kMarkOut);
        }
    }

    // Flags are drawn in the strip between the widget's edge and the channel, so a widget too
    // short for the inset shows little of them.
    for (const EventMark& mark : m_eventMarks) {
        // A flag above the channel: a stem down to it and a small head, in the mark's colour.
        const int at = offsetOf(mark.position);
        if (orientation() == Qt::Horizontal) {
            painter.fillRect(QRect(at, 1, 1, channel.top() - 1), mark.colour);
            painter.fillRect(QRect(at - 2, 1, 5, 3), mark.colour);
        } else {
            painter.fillRect(QRect(1, at, channel.left() - 1, 1), mark.colour);
            painter.fillRect(QRect(1, at - 2, 3, 5), mark.colour);
        }
    }

    QColor fill = isSliderDown() ? m_pressedThumbColor : m_thumbColor;
    // Without a valid colour set for the current state, the palette's Light or Button colour fills
    // the thumb.
    if (!fill.isValid())
        fill = palette().color(isSliderDown() ? QPalette::Light : QPalette::Button);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(fill);
    // The half-pixel inset keeps the antialiased outline inside the thumb rectangle.
    painter.drawEllipse(QRectF(thumbRect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void CMySliderControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // An event mark within reach wins over the exact click position, so a press near a flag snaps
    // onto it.
    event->accept();
    // setValue before the slider is down: the jump is no thumb-tracking move.
    if (const EventMark* mark = eventMarkAt(event->position().toPoint()))
        setValue(mark->position);
    else if (const std::optional<int> position =
                 positionForClick(along(event->position().toPoint())))
        setValue(*position);
    // Sent even when no value could be mapped, with the value unchanged.
    emit clicked(value());
    // The thumb now lies under the pointer: the press goes on as a drag of the thumb.
    m_dragging = true;
    setSliderDown(true);
    update();
}

void CMySliderControl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // Every move maps afresh from the pointer, so the thumb tracks the pointer rather than the
    // distance it moved.
    setSliderPosition(positionForDrag(along(event->position().toPoint())));
}

void CMySliderControl::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left release that ends this slider's own drag is handled here; others go to
    // QSlider.
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_dragging = false;
    setSliderDown(false);
    update();
}

void CMySliderControl::setEventMarks(std::vector<EventMark> marks) {
    m_eventMarks = std::move(marks);
    update();
}

// Only the distance along the channel counts; the nearest mark within kEventMarkReach pixels wins,
// and of equally near marks the first in the list is kept.
const CMySliderControl::EventMark* CMySliderControl::eventMarkAt(const QPoint& point) const {
    const EventMark* nearest = nullptr;
    int nearestDistance = kEventMarkReach + 1;
    for (const EventMark& mark : m_eventMarks) {
        const int distance = std::abs(offsetOf(mark.position) - along(point));
        if (distance < nearestDistance) {
            nearest = &mark;
            nearestDistance = distance;
        }
    }
    return nearest;
}

bool CMySliderControl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const EventMark* mark = eventMarkAt(help->pos())) {
            // Gone once the pointer leaves the mark.
            const int at = offsetOf(mark->position);
            // A band of 2*kEventMarkReach+1 pixels centred on the mark, 9 pixels for a reach of 4,
            // matching where eventMarkAt finds it.
            const QRect around =
                orientation() == Qt::Horizontal
                    ? QRect(at - kEventMarkReach, 0, 2 * kEventMarkReach + 1, height())
                    : QRect(0, at - kEventMarkReach, width(), 2 * kEventMarkReach + 1);
            QToolTip::showText(help->globalPos(), mark->name, this, around);
            return true;
        }
        // Elsewhere the slider's own tooltip, if it has one.
    }
    return QSlider::event(event);
}
