/*
 * Paints synthetic pictures into a caller's three-plane YUV picture whose chroma is half size in
 * both directions. drawPicture paints the flat test scene: a solid colour or a white flash, a
 * moving bar, optional texture and grain, a label, the frame number and the time. drawRoadPicture
 * paints a road in perspective, shaped by a RoadView, with a car ahead for the front camera.
 * Everything is built from fillRect, which clips to the picture and writes luma plus the chroma
 * samples a rectangle touches, so later fills overwrite earlier ones. Both scenes draw the frame
 * code strip with the same column arithmetic that decodeFrameCode reads.
 */
#include "Picture.h"

#include "FrameCode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velk {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited range.
constexpr Yuv kFrontColour{70, 176, 108}; // RGB about (30, 60, 160): blue
constexpr Yuv kRearColour{111, 88, 184};  // RGB about (200, 80, 30): red-orange
// These are the levels of kFrameCodeWhite and kFrameCodeBlack with neutral chroma, so the strip
// sits on either side of the decoder's threshold.
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};

// 5x7 bitmap glyphs, one byte per row, bit 4 = leftmost pixel.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Holds only the characters the pictures print: the digits, ':' and '.', and the letters of FRONT
// and REAR. Any other character, space included, is skipped by drawText but still advances the
// pen.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

// Linear search; returns nullptr for a character without a glyph.
const Glyph* findGlyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Fills the luma rectangle [x0,x1) x [y0,y1), clipped, and the chroma samples it touches.
void fillRect(const YuvPicture& p, int x0, int y0, int x1, int y1, Yuv c) {
    // Clipping comes first, so callers may pass rectangles partly or wholly off the picture, such
    // as text running past the right edge. An empty or inverted rectangle draws nothing.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width);
    y1 = std::min(y1, p.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y)
        std::memset(p.planes[0] + static_cast<long>(y) * p.strides[0] + x0, c.y, x1 - x0);
    // Chroma starts round down and ends round up, so every chroma sample a rectangle overlaps is
    // coloured. For x 3..6 (end exclusive), cx0 = 1 and cx1 = 3, which covers chroma columns 1 and
    // 2. Each sample is shared by 2x2 luma pixels, so a one-pixel fill also tints its neighbours.
    const int cx0 = x0 / 2, cx1 = (x1 + 1) / 2, cy0 = y0 / 2, cy1 = (y1 + 1) / 2;
    for (int y = cy0; y < cy1; ++y) {
        std::memset(p.planes[1] + static_cast<long>(y) * p.strides[1] + cx0, c.u, cx1 - cx0);
        std::memset(p.planes[2] + static_cast<long>(y) * p.strides[2] + cx0, c.v, cx1 - cx0);
    }
}

// Draws `text` with its top-left corner at (x, y), each glyph pixel a scale x scale block.
void drawText(const YuvPicture& p, int x, int y, int scale, const char* text, Yuv c) {
    // Each character advances 6*scale pixels: five glyph columns and one of space. Bits are tested
    // from bit 4 leftwards (0x10 >> col).
    for (; *text; ++text, x += 6 * scale) {
        const Glyph* g = findGlyph(*text);
        if (!g) continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row] & (0x10 >> col))
                    fillRect(p, x + col * scale, y + row * scale, x + (col + 1) * scale,
                             y + (row + 1) * scale, c);
    }
}

// A stateless integer mixer, so the same inputs always give the same texture value and a picture
// can be redrawn identically.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// A coarse texture panning sideways (what motion compensation can follow, like a road scene)
// plus fine grain that differs in every frame (what it cannot), below the code band.
void addDetail(const YuvPicture& p, int band, int index, Camera camera) {
    // A different salt per camera keeps the front and rear textures apart.
    const uint32_t salt = camera == Camera::Front ? 0x9e3779b9U : 0x85ebca6bU;
    // The texture is made of 3-pixel cells ((x + pan) / 3), so panning 3 pixels per frame shifts
    // it by exactly one cell per frame, a motion an encoder can predict.
    const int pan = index * 3;
    for (int y = band; y < p.height; ++y) {
        uint8_t* row = p.planes[0] + static_cast<long>(y) * p.strides[0];
        const uint32_t rowSeed = Hash(static_cast<uint32_t>(y / 3) ^ salt);
        for (int x = 0; x < p.width; ++x) {
            const uint32_t texture = Hash(rowSeed ^ static_cast<uint32_t>((x + pan) / 3));
            // The frame index is mixed into the grain hash, so the grain changes every frame and
            // cannot be predicted from the previous one.
            const uint32_t grain =
                Hash(static_cast<uint32_t>(x * 7919 + y * 104729 + index) ^ salt);
            // Texture adds -24..+24 and grain -4..+4 to the existing luma, and the result is
            // clamped to the 16..235 range.
            const int v =
                row[x] + static_cast<int>(texture % 49) - 24 + static_cast<int>(grain % 9) - 4;
            row[x] = static_cast<uint8_t>(v < 16 ? 16 : v > 235 ? 235 : v);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        // (band + 1) / 2 skips a chroma row that is shared with the last band row when band is
        // odd. For band = 5, chroma row 2 covers luma rows 4 and 5, so the loop starts at row 3.
        for (int y = (band + 1) / 2; y < (p.height + 1) / 2; ++y) {
            uint8_t* row = p.planes[plane] + static_cast<long>(y) * p.strides[plane];
            const uint32_t rowSeed = Hash(static_cast<uint32_t>(y / 2 + plane * 7777) ^ salt);
            for (int x = 0; x < (p.width + 1) / 2; ++x) {
                const uint32_t texture = Hash(rowSeed ^ static_cast<uint32_t>((x + pan / 2) / 2));
                // Chroma gets only a weaker texture of -8..+8, with no grain, and half the pan
                // because the plane is half width.
                const int v = row[x] + static_cast<int>(texture % 17) - 8;
                row[x] = static_cast<uint8_t>(v < 16 ? 16 : v > 240 ? 240 : v);
            }
        }
    }
}

// BT.601 limited range from 8-bit RGB.
constexpr Yuv rgb(int r, int g, int b) {
    // Integer limited-range conversion. White (255, 255, 255) gives Y = ((220*255 + 128) >> 8) +
    // 16 = 235 and U = V = 128.
    return {static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
            static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
            static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

// Blends each component linearly, with t clamped so that 0 gives a and 1 gives b. Y from 16 to 235
// at t = 0.5 gives lround(125.5) = 126.
Yuv mix(Yuv a, Yuv b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const auto one = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(x + (y - x) * t));
    };
    return {one(a.y, b.y), one(a.u, b.u), one(a.v, b.v)};
}

// The frame code strip in the rectangle (x, y, w, h): the whole band of the tests' pictures, or
// small in a corner of the road scene.
void drawFrameCodeIn(const YuvPicture& p, int x, int y, int w, int h, int index) {
    // Column edges follow FrameCode.h offset by x, so a full-width strip at x = 0 matches the
    // decoder exactly. Columns 2..17 carry bits 15 down to 0 of index, so an index above 65535
    // loses its high bits.
    for (int c = 0; c < kFrameCodeColumns; ++c) {
        bool white;
        if (c == 0 || c == 18)
            white = true;
        else if (c == 1 || c == 19)
            white = false;
        else
            white = (index >> (kFrameCodeBits - 1 - (c - 2))) & 1;
        fillRect(p, x + c * w / kFrameCodeColumns, y, x + (c + 1) * w / kFrameCodeColumns, y + h,
                 white ? kWhite : kBlack);
    }
}

void drawCarAhead(const YuvPicture& p, double left, double right, int bottom, bool brakeLights) {
    // The whole car is sized from the pixel width between left and right: it is 0.8 of that width
    // tall and stands on bottom. Parts are drawn back to front as fractions of this box, so the
    // plate and lamps lie over the body.
    const double width = right - left, height = width * 0.8;
    const int x0 = static_cast<int>(left), x1 = static_cast<int>(right);
    const int top = bottom - static_cast<int>(height);
    const auto at = [&](double fx0, double fy0, double fx1, double fy1, Yuv c) {
        fillRect(p, static_cast<int>(left + fx0 * width), static_cast<int>(top + fy0 * height),
                 static_cast<int>(left + fx1 * width), static_cast<int>(top + fy1 * height), c);
    };
    fillRect(p, x0 - static_cast<int>(width * 0.05), bottom - static_cast<int>(height * 0.06),
             x1 + static_cast<int>(width * 0.05), bottom + static_cast<int>(height * 0.04),
             rgb(30, 30, 32));                      // shadow
    at(0.08, 0.0, 0.92, 0.35, rgb(52, 70, 96));     // roof and rear window frame
    at(0.14, 0.05, 0.86, 0.33, rgb(28, 34, 44));    // rear window
    at(0.0, 0.33, 1.0, 0.88, rgb(60, 82, 112));     // body
    at(0.0, 0.82, 1.0, 1.0, rgb(24, 24, 26));       // bumper and tyres
    at(0.36, 0.62, 0.64, 0.74, rgb(225, 225, 210)); // number plate
    // The lamps stay dim red when not braking, so switching brakes on changes only their colour
    // and adds the high lamp.
    const Yuv lamp = brakeLights ? rgb(255, 50, 40) : rgb(130, 20, 20);
    at(0.03, 0.42, 0.2, 0.56, lamp);
    at(0.8, 0.42, 0.97, 0.56, lamp);
    if (brakeLights) at(0.42, 0.0, 0.58, 0.04, lamp); // the high brake lamp
}

} // namespace

void drawRoadPicture(const YuvPicture& p, Camera camera, int index, int fps, const RoadView& view) {
    const int w = p.width, h = p.height;
    // The horizon sits at 42% of the height; rows above it are sky and hills, rows below it are
    // road.
    const int horizon = h * 42 / 100;
    const double focal = 0.9 * h, cameraHeight = 1.3; // pixels, metres
    const bool front = camera == Camera::Front;
    // Seen backwards the lane to the left is on the right and the marks move away.
    const double side = front ? 1 : -1;
    // Travelled distance runs backwards for the rear camera, so its marks recede.
    const double phase = front ? view.travelled : -view.travelled;
    const double curve = side * view.curve;

    const Yuv skyTop = rgb(84, 142, 214), skyLow = rgb(196, 222, 244);
    for (int y = 0; y < horizon; ++y)
        fillRect(p, 0, y, w, y + 1, mix(skyTop, skyLow, static_cast<double>(y) / horizon));
    // Far hills on the horizon, their outline fixed to the landscape.
    for (int x = 0; x < w; x += 4) {
        // The hill outline shifts against the curve, so the skyline slides sideways while the road
        // bends.
        const double u = static_cast<double>(x) / w - curve * 0.15;
        const int hill =
            static_cast<int>(h * (0.025 + 0.02 * std::sin(u * 9) + 0.012 * std::sin(u * 23)));
        fillRect(p, x, horizon - hill, x + 4, horizon, rgb(118, 146, 120));
    }

    const Yuv haze = rgb(176, 196, 206);
    const Yuv grassA = rgb(86, 132, 62), grassB = rgb(78, 122, 56);
    const Yuv asphalt = rgb(82, 84, 88), line = rgb(236, 236, 230), kerb = rgb(150, 150, 146);
    for (int y = horizon; y < h; ++y) {
        const double rows = y - horizon + 0.5;
        // The flat road is seen through a pinhole camera 1.3 m high. For h = 1080, focal = 972,
        // and the row 100 below the horizon (rows = 100.5) shows z = 1263.6 / 100.5, about 12.6 m.
        const double z = cameraHeight * focal / rows; // metres ahead
        const double scale = rows / cameraHeight;     // pixels per metre at that distance
        // The sideways shift grows with the square of distance, so a curve bends the far road more
        // than the near.
        const double shift = curve * 0.004 * z * z;
        // Haze is 0.7 at the horizon and falls as a cube to nothing 0.35 of the picture height
        // below it.
        const double mist = std::pow(std::clamp(1 - rows / (0.35 * h), 0.0, 1.0), 3) * 0.7;
        const auto xOf = [&](double metres) {
            return static_cast<int>(std::lround(w / 2.0 + (side * metres + shift) * scale));
        };
        // Grass alternates in 5 m bands tied to travelled distance, so it streams past as the car
        // moves.
        const bool stripe = std::fmod(std::fabs(z + phase), 10.0) < 5.0;
        fillRect(p, 0, y, w, y + 1, mix(stripe ? grassA : grassB, haze, mist));
        // Two lanes of 3.6 m; the camera rides in the middle of the right one.
        const int left = std::min(xOf(-5.6), xOf(2.0)), right = std::max(xOf(-5.6), xOf(2.0));
        fillRect(p, left - static_cast<int>(0.3 * scale), y, right + static_cast<int>(0.3 * scale),
                 y + 1, mix(kerb, haze, mist));
        fillRect(p, left, y, right, y + 1, mix(asphalt, haze, mist));
        const auto mark = [&](double from, double to) {
            const int a = xOf(from), b = xOf(to);
            fillRect(p, std::min(a, b), y, std::max(a, b) + 1, y + 1, mix(line, haze, mist));
        };
        mark(-5.45, -5.3);
        mark(1.7, 1.85);
        // The dashed centre line has 4.5 m marks every 12 m. The +1000 offsets the rear camera's
        // negative phase, because fmod keeps the sign of its first argument.
        if (std::fmod(z + phase + 1000.0, 12.0) < 4.5) mark(-1.88, -1.72);
    }

    // The car ahead is drawn only for the front camera and only beyond 2 m. It uses the same
    // projection and curve shift as the road row at that distance.
    if (front && view.gap > 2) {
        const double z = view.gap;
        const double rows = cameraHeight * focal / z;
        const double scale = rows / cameraHeight;
        const double centre = w / 2.0 + curve * 0.004 * z * z * scale;
        drawCarAhead(p, centre - 0.9 * scale, centre + 0.9 * scale,
                     horizon + static_cast<int>(rows), view.brakeLights);
    }

    // The frame number and its code, small in the bottom-right corner.
    const int margin = std::max(2, h / 60);
    // The strip is at least 40 pixels wide, two per column, and 4 high, so it stays decodable on
    // small pictures.
    const int codeWidth = std::max(2 * kFrameCodeColumns, w / 6), codeHeight = std::max(4, h / 40);
    const int codeX = w - codeWidth - margin, codeY = h - codeHeight - margin;
    drawFrameCodeIn(p, codeX, codeY, codeWidth, codeHeight, index);
    const int small = std::max(1, h / 270);
    char text[32];
    // Time is derived from index and fps: frame 45 at 30 fps gives 1500 ms, printed as
    // "00:01.500".
    const long ms = static_cast<long>(index) * 1000 / fps;
    const int length = std::snprintf(text, sizeof text, "%06d %02ld:%02ld.%03ld", index, ms / 60000,
                                     ms / 1000 % 60, ms % 1000);
    // Text is right-aligned: each character is 6*small pixels wide, and it sits just above the
    // strip.
    drawText(p, w - margin - length * 6 * small, codeY - 8 * small - margin / 2, small, text,
             kWhite);
}

void drawPicture(const YuvPicture& p, Camera camera, int index, int fps, bool detail) {
    // A flash frame is a white background with black ink and no bar or detail, so the whole
    // picture below the strip turns near-uniform white.
    const bool flash = isFlashFrame(index, fps);
    const Yuv background = flash ? kWhite : camera == Camera::Front ? kFrontColour : kRearColour;
    const Yuv ink = flash ? kBlack : kWhite;
    const int band = frameCodeBandHeight(p.height);
    fillRect(p, 0, band, p.width, p.height, background);

    if (!flash) {
        // A bar that crosses the picture every two seconds (front) or three (rear): motion.
        const int period = (camera == Camera::Front ? 2 : 3) * fps;
        const int barWidth = std::max(2, p.width / 16);
        const int x = static_cast<int>(static_cast<long>(index % period) * p.width / period);
        // The bar is 50 luma steps above the background. It is drawn only on non-flash frames,
        // whose backgrounds have Y 70 or 111, so the sum stays below 255.
        const Yuv bar{static_cast<uint8_t>(background.y + 50), background.u, background.v};
        fillRect(p, x, band, x + barWidth, p.height, bar);
        if (detail) addDetail(p, band, index, camera);
    }

    const int margin = std::max(2, p.height / 60);
    // Text sizes scale with height: at 1080 the small glyph pixel is 20 pixels and the large one
    // 36.
    const int small = std::max(1, p.height / 54), large = std::max(1, p.height / 30);
    int y = band + margin;
    drawText(p, 2 * margin, y, small, camera == Camera::Front ? "FRONT" : "REAR", ink);
    y += 7 * small + margin;

    char text[32];
    std::snprintf(text, sizeof text, "%06d", index);
    drawText(p, 2 * margin, y, large, text, ink);
    y += 7 * large + margin;

    const long ms = static_cast<long>(index) * 1000 / fps;
    std::snprintf(text, sizeof text, "%02ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
    drawText(p, 2 * margin, y, small, text, ink);

    // Last, so nothing above can spill into the band (chroma rows shared with the band included).
    drawFrameCodeIn(p, 0, 0, p.width, band, index);
}

} // namespace velk
