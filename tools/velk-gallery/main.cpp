// velk-gallery [OUTPUT.png]
// Writes one PNG sheet for people to look at: a mock-up of the main window put together from the
// compiled-in pictures and the drawn controls, every picture at its own size with its number,
// and the image button, slider and status text in each of their states. Default output:
// velk-gallery.png beside the program. Needs a display (Xvfb will do).

#include "CGdipButton.h"
#include "CMySliderControl.h"
#include "CNoFlickerStatic.h"
#include "Resources.h"
#include "Strings.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>

using velk::ResourceType;

namespace {

// kSheet is the sheet background, kCaption is used for headings and titles, and kNote for small
// captions.
const QColor kSheet(58, 61, 66);
const QColor kCaption(210, 210, 210);
const QColor kNote(150, 155, 162);
constexpr int kMargin = 24;
// The sheet is this many pixels wide; Flow wraps at this width minus kMargin.
constexpr int kSheetWidth = 1560;

// Placed is a resource number, a top-left position inside the widget, and a type that defaults to
// Png.
struct Placed {
    int number;
    QPoint at;
    ResourceType type = ResourceType::Png;
};

// A widget that paints pictures at fixed places, as the panels do on their background.
class Picture : public QWidget {
public:
    Picture(QWidget* parent, QRect geometry, QList<Placed> pictures)
        : QWidget(parent), m_pictures(std::move(pictures)) {
        setGeometry(geometry);
    }

protected:
    // Pictures are painted in list order, so the panel background must come first and later ones
    // cover it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const Placed& p : m_pictures)
            velk::drawResource(painter, p.number, p.at.x(), p.at.y(), p.type);
    }

private:
    QList<Placed> m_pictures;
};

// The button is owned by its Qt parent. With a non-zero alternate, the second picture is loaded
// and toggling is turned on.
CGdipButton* button(QWidget* parent, int number, QRect geometry, int alternate = 0) {
    auto* b = new CGdipButton(parent);
    b->LoadNormalImage(number);
    if (alternate) {
        b->LoadAlternateImage(alternate);
        b->EnableToggle(true);
    }
    b->setGeometry(geometry);
    return b;
}

// The label uses a fixed CJK font so Korean text renders, at the given pixel size. The text colour
// is set through the WindowText role of the label's palette.
QLabel* label(QWidget* parent, const QString& text, QRect geometry, QColor colour,
              Qt::Alignment align, int pixelSize) {
    auto* l = new QLabel(text, parent);
    QFont font(QStringLiteral("Noto Sans CJK KR"));
    font.setPixelSize(pixelSize);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setAlignment(align);
    l->setGeometry(geometry);
    return l;
}

// The title bar: the file label and the buttons.
void addTitleBar(QWidget* window) {
    // The child widgets' geometry is relative to the title Picture, which itself sits at the
    // window's top-left.
    auto* title = new Picture(window, {0, 0, 1080, 42}, {{147, {0, 0}}});
    label(title, QStringLiteral("20240512_143015_N.mp4"), {120, 11, 585, 20}, QColor(184, 184, 184),
          Qt::AlignCenter, 15);
    button(title, 265, {759, 0, 47, 42});
    button(title, 255, {806, 0, 47, 42});
    button(title, 148, {853, 0, 47, 42});
    button(title, 149, {900, 0, 47, 42});
    button(title, 151, {952, 0, 38, 42});
    button(title, 153, {990, 0, 38, 42});
    button(title, 155, {1028, 0, 38, 42});
}

// The control panel: times, the seek, speed and volume sliders, the buttons.
void addControlPanel(QWidget* window) {
    // The panel top is 447 = 42 (title bar) + 405 (video panel); the vehicle panel then starts at
    // 447 + 75 = 522.
    auto* control =
        new Picture(window, {0, 447, 720, 75}, {{158, {0, 0}}, {226, {597, 37}}, {224, {454, 37}}});
    label(control, QStringLiteral("00:01:23"), {5, 2, 45, 15}, QColor(184, 184, 184),
          Qt::AlignLeft | Qt::AlignVCenter, 11);
    label(control, QStringLiteral("00:03:00"), {670, 2, 45, 15}, QColor(184, 184, 184),
          Qt::AlignLeft | Qt::AlignVCenter, 11);
    // Each slider is owned by the control panel; its range and value set where the thumb is drawn.
    auto slider = [control](QRect geometry, int max, int value) {
        auto* s = new CMySliderControl(Qt::Horizontal, control);
        s->setGeometry(geometry);
        s->setRange(0, max);
        s->setValue(value);
    };
    slider({50, 0, 620, 20}, 1000, 460);
    slider({507, 38, 90, 20}, 350, 120);
    slider({621, 38, 99, 20}, 128, 63);
    button(control, 159, {17, 27, 38, 38});
    button(control, 160, {101, 27, 38, 38});
    button(control, 161, {171, 27, 38, 38});
    // This is the only toggle button in the mock-up: 163 normally and 162 as its alternate.
    button(control, 163, {239, 27, 38, 38}, 162);
    button(control, 164, {309, 27, 38, 38});
    button(control, 165, {377, 27, 38, 38});
}

// The vehicle panel at 87 km/h, 2450 rpm, left indicator and brake on, orange vehicle ahead.
void addVehiclePanel(QWidget* window) {
    // The panel is 123 tall, so it ends at 522 + 123 = 645, the window height. Its pictures are
    // painted in the order listed.
    new Picture(window, {0, 522, 720, 123},
                {{171, {0, 0}},
                 {267, {65, 93}},
                 {180, {22, 90}},
                 {188, {33, 90}},
                 {187, {44, 90}},
                 {176, {129, 95}},
                 {190, {171, 96}},
                 {192, {180, 96}},
                 {194, {189, 96}},
                 {195, {198, 96}},
                 {190, {207, 96}},
                 {172, {14, 40}},
                 {175, {181, 40}},
                 {177, {124, 40}},
                 {170, {68, 40}},
                 {253, {28, 2}},
                 {258, {157, 2}},
                 {242, {93, 2}},
                 {179, {240, 0}}});
}

// The side panel's bars and placeholder, the tabs and the list with three rows.
void addSidePanelAndList(QWidget* window, bool korean) {
    // The Korean set chooses different bitmap pictures for the header bars and tabs; the
    // placeholder PNG is the same for both.
    new Picture(window, {720, 42, 360, 288},
                {{korean ? 217 : 254, {0, 0}, ResourceType::Bitmap},
                 {korean ? 216 : 247, {0, 43}, ResourceType::Bitmap},
                 {261, {0, 86}}});
    new Picture(window, {720, 330, 360, 34},
                {{korean ? 211 : 228, {0, 0}, ResourceType::Bitmap},
                 {korean ? 213 : 235, {120, 0}, ResourceType::Bitmap},
                 {korean ? 215 : 243, {240, 0}, ResourceType::Bitmap}});
    // The list rows are 20 px tall, with the name aligned left and the size aligned right.
    auto* list = new Picture(window, {720, 364, 360, 281}, {{207, {0, 0}}});
    const char* rows[][2] = {{"0000. 20240512_143015_N.mp4", "45.21 MB"},
                             {"0001. 20240512_143115_N.mp4", "45.18 MB"},
                             {"0002. 20240512_143215_N.mp4", "44.97 MB"}};
    for (int i = 0; i < 3; ++i) {
        label(list, QString::fromLatin1(rows[i][0]), {4, i * 20, 249, 20}, QColor(200, 200, 200),
              Qt::AlignLeft | Qt::AlignVCenter, 13);
        label(list, QString::fromLatin1(rows[i][1]), {253, i * 20, 90, 20}, QColor(200, 200, 200),
              Qt::AlignRight | Qt::AlignVCenter, 13);
    }
}

// The main window in its normal layout, every piece taken from the resources.
QImage mainWindowMockup(quint16 language) {
    // The window is never shown: grab renders it off screen. It is a stack object, so every child
    // created with new is deleted when the function returns.
    QWidget window;
    window.setFixedSize(1080, 645);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(100, 100, 100));
    window.setPalette(palette);

    addTitleBar(&window);
    new Picture(&window, {0, 42, 720, 405}, {{157, {0, 0}}});
    addControlPanel(&window);
    addVehiclePanel(&window);
    addSidePanelAndList(&window, velk::usesKoreanSet(language));
    // Polishing applies the style before grab, so the first render already has its final look.
    window.ensurePolished();
    return window.grab().toImage();
}

// The grid is 6-px cells alternating from the rect's top-left. Clipping keeps the partial cells at
// the right and bottom edges inside the rect, and save/restore keeps that clip away from later
// drawing.
void checkerboard(QPainter& painter, QRect rect) {
    painter.save();
    painter.setClipRect(rect);
    for (int y = rect.top(); y <= rect.bottom(); y += 6)
        for (int x = rect.left(); x <= rect.right(); x += 6)
            painter.fillRect(x, y, 6, 6,
                             ((x - rect.left()) / 6 + (y - rect.top()) / 6) % 2
                                 ? QColor(110, 110, 110)
                                 : QColor(140, 140, 140));
    painter.restore();
}

// Lays pictures out left to right in rows, each with its caption under it.
class Flow {
public:
    // Flow keeps a cursor (m_x, m_y) and the height of the tallest item in the current row.
    Flow(QPainter& painter, int top) : m_painter(painter), m_x(kMargin), m_y(top) {}

    void add(const QImage& image, const QString& caption) {
        const QFontMetrics metrics(m_painter.font());
        // Each item takes the wider of its image and its caption, so a long caption does not run
        // into the next item.
        const int w = qMax(image.width(), metrics.horizontalAdvance(caption));
        // It wraps when the item would cross the right margin, but never at the start of a row, so
        // an item wider than the sheet still gets placed. For example, m_x 1400 with w 200 gives
        // 1600 > 1536, so a new row starts.
        if (m_x + w > kSheetWidth - kMargin && m_x > kMargin) newRow();
        const QRect target(QPoint(m_x, m_y), image.size());
        // Pictures with alpha are drawn over a checkerboard so their transparent parts can be
        // seen. A null image has an empty size, so only its caption shows.
        if (image.hasAlphaChannel()) checkerboard(m_painter, target);
        m_painter.drawImage(target.topLeft(), image);
        m_painter.setPen(kNote);
        m_painter.drawText(QPoint(m_x, m_y + image.height() + metrics.ascent() + 2), caption);
        // The row height is the image plus one caption line plus 4.
        m_rowHeight = qMax(m_rowHeight, image.height() + metrics.height() + 4);
        m_x += w + 14;
    }

    void newRow() {
        // A row that is still empty adds no space, so newRow can be called repeatedly without
        // leaving blank rows.
        if (m_x == kMargin) return;
        m_y += m_rowHeight + 12;
        m_x = kMargin;
        m_rowHeight = 0;
    }

    // The title is always drawn at the left margin and moves only m_y, so callers must start a new
    // row before each title; drawResources does this after every group.
    void title(const QString& text) {
        m_painter.setPen(kCaption);
        const QFontMetrics metrics(m_painter.font());
        m_painter.drawText(QPoint(kMargin, m_y + metrics.ascent()), text);
        m_y += metrics.height() + 6;
    }

    // The bottom includes the unfinished current row.
    int bottom() const { return m_y + m_rowHeight; }

private:
    QPainter& m_painter;
    int m_x;
    int m_y;
    int m_rowHeight = 0;
};

enum class State { Normal, Hover, Pressed, Toggled, ToggledHover, ToggledPressed, Disabled };

const char* nameOf(State state) {
    switch (state) {
    case State::Normal:
        return "normal";
    case State::Hover:
        return "hover";
    case State::Pressed:
        return "pressed";
    case State::Toggled:
        return "toggled";
    case State::ToggledHover:
        return "toggled hover";
    case State::ToggledPressed:
        return "toggled pressed";
    case State::Disabled:
        return "disabled";
    }
    // This is reached only by a value outside the enumerators.
    return "";
}

// One button on the panel picture it sits on, put into a state with real events.
QImage buttonInState(int background, QPoint at, QSize size, int normal, int alternate,
                     State state) {
    // The stage is just the button's size, with the panel picture shifted by -at so the part under
    // the button shows. For example, the close button at (1028, 0) draws 147 at (-1028, 0).
    Picture stage(nullptr, QRect(QPoint(0, 0), size), {{background, -at}});
    CGdipButton* b = button(&stage, normal, QRect(QPoint(0, 0), size), alternate);
    const QPointF centre = QRectF(b->rect()).center();
    // The toggle is flipped before any hover or press, so the toggled states combine with them.
    const bool toggled =
        state == State::Toggled || state == State::ToggledHover || state == State::ToggledPressed;
    if (toggled) b->FlipToggle();
    if (state == State::Hover || state == State::ToggledHover) {
        QEnterEvent enter(centre, centre, centre);
        // sendEvent delivers the event synchronously, so the button has changed state before grab.
        QApplication::sendEvent(b, &enter);
    }
    if (state == State::Pressed || state == State::ToggledPressed) {
        QMouseEvent press(QEvent::MouseButtonPress, centre, centre, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(b, &press);
    }
    // The button belongs to the stage and is deleted with it when the function returns.
    if (state == State::Disabled) b->setEnabled(false);
    return stage.grab().toImage();
}

QImage sliderInState(int value, bool pressed) {
    // Picture 158 is shifted by -50 because the seek slider sits at x = 50 on the control panel.
    Picture stage(nullptr, QRect(0, 0, 620, 20), {{158, {-50, 0}}});
    auto* s = new CMySliderControl(Qt::Horizontal, &stage);
    s->setGeometry(0, 0, 620, 20);
    s->setRange(0, 1000);
    s->setValue(value);
    if (pressed) {
        // The press lands on the centre of the thumb rectangle that the slider reports for its
        // current value.
        const QPointF at(s->thumbRect().center());
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(s, &press);
    }
    return stage.grab().toImage();
}

// A heading is 18 px bold and returns the top of the next block, 30 px lower. save/restore leaves
// the sheet's font and pen unchanged.
int heading(QPainter& painter, int y, const QString& text) {
    QFont font = painter.font();
    font.setPixelSize(18);
    font.setBold(true);
    painter.save();
    painter.setFont(font);
    painter.setPen(kCaption);
    painter.drawText(QPoint(kMargin, y + 18), text);
    painter.restore();
    return y + 30;
}

// The main window in English, and the Korean set's side panel and tabs beside it.
int drawMainWindows(QPainter& painter, int y) {
    // The window in English and in Korean, side by side would not fit: one above the other,
    // the Korean one reduced to the panels that change.
    y = heading(painter, y, QStringLiteral("Main window (English set)"));
    // The English window is 1080 wide and drawn at the margin; the Korean column is placed at 24 +
    // 1100 = 1124.
    const QImage english = mainWindowMockup(velk::LanguageEnglish);
    painter.drawImage(kMargin, y, english);
    const QImage korean = mainWindowMockup(velk::LanguageKorean);
    painter.drawText(QPoint(kMargin + 1100, y - 8),
                     QStringLiteral("Korean set: side panel and tabs"));
    // Only x 720..1080 is taken, the side panel and list, which are the only parts that differ; it
    // ends at 1124 + 360 = 1484, inside the 1560-px sheet.
    painter.drawImage(QPoint(kMargin + 1100, y), korean.copy(720, 0, 360, 645));
    // The window is 645 tall, plus a 24-px gap below it.
    y += 645 + 24;

    return y;
}

// Each kind of image button in each of its states, on its panel's picture, at 2x.
int drawButtonStates(QPainter& painter, int y) {
    y = heading(painter, y,
                QStringLiteral("Image buttons in each state (on their panel's picture)"));
    {
        struct Row {
            const char* name;
            int background;
            QPoint at;
            QSize size;
            int normal;
            int alternate;
        };
        const Row rows[] = {
            {"title: close 155", 147, {1028, 0}, {38, 42}, 155, 0},
            {"title: zoom 265", 147, {759, 0}, {47, 42}, 265, 0},
            {"open 159", 158, {17, 27}, {38, 38}, 159, 0},
            {"play/pause 163 / 162 (toggle)", 158, {239, 27}, {38, 38}, 163, 162},
        };
        const QFontMetrics metrics(painter.font());
        for (const Row& row : rows) {
            painter.setPen(kCaption);
            painter.drawText(QPoint(kMargin, y + 24), QString::fromLatin1(row.name));
            int x = kMargin + 200;
            // Plain buttons show four states, including disabled. Toggle buttons show six instead,
            // with no disabled state.
            QList<State> states = {State::Normal, State::Hover, State::Pressed, State::Disabled};
            if (row.alternate)
                states = {State::Normal,  State::Hover,        State::Pressed,
                          State::Toggled, State::ToggledHover, State::ToggledPressed};
            for (State state : states) {
                const QImage image = buttonInState(row.background, row.at, row.size, row.normal,
                                                   row.alternate, state);
                painter.drawImage(x, y, image.scaled(image.size() * 2));
                painter.setPen(kNote);
                painter.drawText(QPoint(x, y + image.height() * 2 + metrics.ascent() + 2),
                                 QString::fromLatin1(nameOf(state)));
                // Each image is drawn at 2x, and the step is at least 90 so the state names fit.
                // For example, a 38-px button advances 90 + 16 = 106.
                x += qMax(image.width() * 2, 90) + 16;
            }
            // Each row is the doubled button height plus 30, for example 114 for the 42-px title
            // buttons.
            y += 2 * row.size.height() + 30;
        }
        painter.setPen(kNote);
        painter.drawText(QPoint(kMargin, y), QStringLiteral("(buttons drawn at 2x)"));
        y += 16;
    }

    return y;
}

// The seek slider at several positions, and pressed.
int drawSliders(QPainter& painter, int y) {
    y = heading(painter, y, QStringLiteral("Seek slider 620 x 20, range 0..1000"));
    const struct {
        int value;
        bool pressed;
    } sliders[] = {{0, false}, {250, false}, {501, false}, {1000, false}, {501, true}};
    for (const auto& s : sliders) {
        painter.drawImage(kMargin, y, sliderInState(s.value, s.pressed));
        painter.setPen(kNote);
        painter.drawText(
            QPoint(kMargin + 640, y + 14),
            QStringLiteral("position %1%2").arg(s.value).arg(s.pressed ? ", pressed" : ""));
        // Each slider is 20 px tall with an 8-px gap below.
        y += 28;
    }
    return y + 8;
}

// The flicker-free status text with a backup's line.
int drawStatusText(QPainter& painter, int y) {
    y = heading(painter, y, QStringLiteral("Status text (CNoFlickerStatic)"));
    {
        // The holder is on the stack and owns the status widget, so both are freed at the end of
        // the block.
        QWidget holder;
        holder.resize(300, 20);
        auto* status = new CNoFlickerStatic(&holder);
        status->setGeometry(0, 0, 300, 20);
        status->SetText(QStringLiteral("Copying 3 / 10: 20240512_143015_N.mp4"));
        painter.drawImage(kMargin, y, holder.grab().toImage());
        y += 32;
    }

    return y;
}

using ResourceKey = QPair<int, ResourceType>;
struct ResourceGroup {
    const char* title;
    QList<ResourceKey> keys;
};

// The pictures grouped by the panel that shows them; whatever is compiled in and named by no
// group comes last, so a new picture is never left off the sheet.
QList<ResourceGroup> resourceGroups() {
    using Key = ResourceKey;
    using Group = ResourceGroup;
    // P and B are short names used in the group table below.
    const ResourceType P = ResourceType::Png, B = ResourceType::Bitmap;
    QList<Group> groups = {
        {"Main window: title bar, its buttons, list background, program icon",
         {{147, P},
          {265, P},
          {255, P},
          {148, P},
          {149, P},
          {151, P},
          {153, P},
          {155, P},
          {207, P},
          {128, ResourceType::Icon}}},
        {"Tabs: Korean set, English set (selected / unselected)",
         {{211, B},
          {210, B},
          {212, B},
          {213, B},
          {214, B},
          {215, B},
          {228, B},
          {230, B},
          {232, B},
          {235, B},
          {239, B},
          {243, B}}},
        {"Control panel",
         {{158, P},
          {159, P},
          {160, P},
          {161, P},
          {162, P},
          {163, P},
          {164, P},
          {165, P},
          {224, P},
          {226, P}}},
        {"Vehicle information panel", {{171, P}, {179, P}, {267, P}, {268, P}, {176, P}}},
        {"Vehicle information panel: lamps",
         {{172, P},
          {173, P},
          {174, P},
          {175, P},
          {177, P},
          {178, P},
          {266, P},
          {169, P},
          {170, P},
          {251, P},
          {253, P},
          {256, P},
          {258, P},
          {240, P},
          {242, P},
          {246, P},
          {248, P}}},
        {"Vehicle information panel: digits", {}},
        {"Side panel: header bars (Korean / English) and placeholders",
         {{216, B}, {247, B}, {217, B}, {254, B}, {271, B}, {272, B}, {168, P}, {261, P}}},
        {"Front video panel", {{157, P}}},
    };
    // The digits group is filled by its position in the list (index 5), so inserting a group
    // before it moves the digits into the wrong group.
    for (int d = 180; d <= 199; ++d)
        groups[5].keys.append({d, P});
    // Anything compiled in that no group names still shows, last.
    Group others{"Not placed on any panel above", {}};
    // Each compiled-in number of each type that no group names goes into others. The key compares
    // number and type together, so the same number under another type is listed separately.
    for (ResourceType type : {P, B, ResourceType::Icon}) {
        for (int number : velk::resourceNumbers(type)) {
            bool listed = false;
            for (const Group& g : groups)
                listed = listed || g.keys.contains(Key(number, type));
            if (!listed) others.keys.append({number, type});
        }
    }
    // The extra group is added only when something was left over.
    if (!others.keys.isEmpty()) groups.append(others);
    return groups;
}

// Every compiled-in picture at its own size, grouped by the panel that shows it; a missing
// or undecodable one is named on the sheet and on standard error.
int drawResources(QPainter& painter, int y) {
    y = heading(painter, y, QStringLiteral("Every picture at its own size: number, type, size"));
    Flow flow(painter, y);
    for (const ResourceGroup& group : resourceGroups()) {
        flow.title(QString::fromLatin1(group.title));
        for (const ResourceKey& key : group.keys) {
            const char* typeName = key.second == ResourceType::Png      ? "png"
                                   : key.second == ResourceType::Bitmap ? "bitmap"
                                                                        : "icon";
            const QImage image = velk::resourceImage(key.first, key.second);
            // A missing picture is still added with an empty image, so its "MISSING" caption keeps
            // its place in the flow.
            if (image.isNull()) {
                std::fprintf(stderr, "velk-gallery: %s %d is missing or does not decode\n",
                             typeName, key.first);
                flow.add(
                    QImage(),
                    QStringLiteral("%1 %2 MISSING").arg(key.first).arg(QLatin1String(typeName)));
                continue;
            }
            flow.add(image,
                     QStringLiteral("%1 %2 %3x%4%5")
                         .arg(key.first)
                         .arg(QLatin1String(typeName))
                         .arg(image.width())
                         .arg(image.height())
                         .arg(image.hasAlphaChannel() ? QStringLiteral(" alpha") : QString()));
        }
        // Ending the row after each group lets the next title start at the left margin.
        flow.newRow();
    }
    return flow.bottom() + kMargin;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir(QCoreApplication::applicationDirPath())
                                          .filePath(QStringLiteral("velk-gallery.png"));

    // The canvas is a fixed 4200 px tall and is cropped to the content afterwards; anything drawn
    // below 4200 is lost.
    QImage sheet(kSheetWidth, 4200, QImage::Format_RGB32);
    sheet.fill(kSheet);
    QPainter painter(&sheet);
    // This 11-px font is the base for captions, and Flow's metrics are measured with it.
    QFont font(QStringLiteral("Noto Sans CJK KR"));
    font.setPixelSize(11);
    painter.setFont(font);
    int y = kMargin;
    // Each section draws from y and returns the top of the next one, so the sections stack in this
    // order.
    for (auto draw :
         {drawMainWindows, drawButtonStates, drawSliders, drawStatusText, drawResources})
        y = draw(painter, y);
    // The painter is ended before the sheet is copied and saved.
    painter.end();

    sheet = sheet.copy(0, 0, kSheetWidth, qMin(y, sheet.height()));
    // QImage::save picks the file format from the name's suffix. On success, the path is printed.
    if (!sheet.save(output)) {
        std::fprintf(stderr, "velk-gallery: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}
