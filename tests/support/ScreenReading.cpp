/*
 * Reads test screenshots: FrameCode builds a studio-range luma plane of the image and hands it to
 * decodeFrameCode, CameraOf averages the colour of the lower part of the picture, and ColourShare
 * counts pixels close to a colour in a rectangle. Each function works on its image alone and keeps
 * no state.
 */
#include "ScreenReading.h"

#include "FrameCode.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velk::test {

int FrameCode(const QImage& image, bool* mirrored) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint8_t> luma(size_t(rgb.width()) * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // Studio-range luma, the scale the strip's levels are given in.
            const double v =
                16 +
                (65.481 * qRed(row[x]) + 128.553 * qGreen(row[x]) + 24.966 * qBlue(row[x])) / 255.0;
            // Adding 0.5 before truncation rounds to the nearest level.
            luma[size_t(y) * size_t(rgb.width()) + size_t(x)] = std::uint8_t(v + 0.5);
        }
    }
    return decodeFrameCode(luma.data(), rgb.width(), rgb.width(), rgb.height(), mirrored);
}

Camera CameraOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    long long r = 0, g = 0, b = 0, n = 0;
    // The lower half holds only the background and the moving bar, both in the camera's colour.
    for (int y = rgb.height() / 2; y < rgb.height() * 9 / 10; y += 2) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = rgb.width() / 10; x < rgb.width() * 9 / 10; x += 2, ++n) {
            r += qRed(row[x]);
            g += qGreen(row[x]);
            b += qBlue(row[x]);
        }
    }
    // Happens for tiny images, such as one row high, where the row range is empty.
    if (n == 0) return Camera::Unknown;
    r /= n;
    g /= n;
    b /= n;
    // Averages of (40, 80, 200) give Front; the blue or red channel must lead the other by more
    // than 50.
    if (b > r + 50 && b > g) return Camera::Front;
    if (r > b + 50 && r > g) return Camera::Rear;
    return Camera::Unknown;
}

double ColourShare(const QImage& image, const QRect& rect, QRgb colour, int tolerance) {
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty()) return 0;
    long matching = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance &&
                std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(colour)) <= tolerance)
                ++matching;
        }
    }
    // The share is of the clipped area only, so a rect half outside the image is measured on its
    // inside half.
    return double(matching) / double(area.width() * area.height());
}

} // namespace velk::test
