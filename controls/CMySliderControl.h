#pragma once

#include <QColor>
#include <QSlider>
#include <QString>

#include <optional>
#include <vector>

// Slider that draws only a thin channel frame and a round thumb, so the panel's picture shows
// around them, and that jumps its thumb straight to a clicked point. A plain click is reported
// with clicked(); dragging afterwards reports sliderMoved() like any slider. Lives on the
// user-interface thread.
class CMySliderControl : public QSlider {
    Q_OBJECT

public:
    explicit CMySliderControl(QWidget* parent = nullptr);
    explicit CMySliderControl(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The strip the thumb's centre runs along: 8 pixels in from both ends, 6 pixels thick,
    // centred across the slider. Empty when the slider is too short.
    QRect channelRect() const;
    QRect thumbRect() const;

    // Where a click at coordinate x along the slider puts the thumb: min left of the channel,
    // max - 1 at or right of its end, else the nearest step. nullopt when the channel or the
    // range is empty: such a click does not move the thumb.
    std::optional<int> positionForClick(int x) const;

    // Thumb fill; an invalid colour means the palette's button colour. The pressed fill's invalid
    // colour means the palette's 3-D highlight (light) colour.
    void setThumbColor(const QColor& color);
    void setPressedThumbColor(const QColor& color);
    QColor thumbColor() const { return m_thumbColor; }

    QSize sizeHint() const override;

    // The start and end of a marked span, as positions of the slider's range, drawn as ticks
    // over the channel with the span between them tinted. Nothing is drawn for an unset mark,
    // so without marks the slider looks as it always did.
    void setMarks(std::optional<int> in, std::optional<int> out);
    std::optional<int> markIn() const { return m_markIn; }
    std::optional<int> markOut() const { return m_markOut; }

    // Moments marked along the channel (a position of the range, a colour, a name), each drawn
    // as a small flag above the channel; hovering one shows its name, a click near one puts the
    // thumb on it exactly.
    struct EventMark {
        int position = 0;
        QColor colour;
        QString name;
    };
    void setEventMarks(std::vector<EventMark> marks);
    const std::vector<EventMark>& eventMarks() const { return m_eventMarks; }
    // The mark whose flag lies within a few pixels of the point, nullptr when none does.
    const EventMark* eventMarkAt(const QPoint& point) const;

signals:
    // The left button went down at a point of the slider; position is the thumb's position
    // after the jump (unchanged when the click could not move it).
    void clicked(int position);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int along(const QPoint& point) const;
    int positionForDrag(int x) const;
    int offsetOf(int position) const;

    QColor m_thumbColor{184, 184, 184};
    QColor m_pressedThumbColor; // invalid: palette light
    bool m_dragging = false;
    std::optional<int> m_markIn;
    std::optional<int> m_markOut;
    std::vector<EventMark> m_eventMarks;
};
