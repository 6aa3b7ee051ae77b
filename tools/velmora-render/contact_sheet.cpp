/*
 * Builds one labelled picture from several images. The two visualise functions turn vectors and
 * depth into opaque colour images, and makeContactSheet sizes the sheet, writes each label and
 * lays the panels side by side. Pixel values on the sheet are linear. Images count y upwards while
 * the layout is worked out from the top down, so rows are flipped on the way.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cmath>

#include "image_io.h"

namespace velmora::cli {
namespace {

// Five by seven glyphs for the labels; anything else draws as a blank.
struct Glyph {
    // The rows run from top to bottom, and '#' marks a pixel with ink.
    char c;
    const char* rows[7];
};

const Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
};

// Returns null for characters outside the table, such as spaces and lower-case letters. drawText
// skips those but still moves on by one letter width.
const Glyph* glyphFor(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

constexpr int kGap = 12;
constexpr int kScale = 2;
// Seven glyph rows at double size plus 8 pixels above and below: 14 + 16 = 30.
constexpr int kLabelHeight = 7 * kScale + 2 * 8;
constexpr float kSheet = 0.02f; // linear grey of the sheet
constexpr float kInk = 0.8f;

// Draws with `top` as the top-down row of the sheet's upper glyph edge.
void drawText(RgbaImage& sheet, const std::string& text, int left, int top) {
    const int sheetTop = sheet.bounds.y2 - 1;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const Glyph* g = glyphFor(text[k]);
        if (!g) continue;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                if (g->rows[r][c] != '#') continue;
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx) {
                        // Each letter advances by six columns, five for the glyph and one blank.
                        // At scale 2 that is 12 pixels.
                        const int x = left + static_cast<int>(k) * 6 * kScale + c * kScale + dx;
                        const int y = sheetTop - (top + r * kScale + dy);
                        // Cuts off a label that runs past the sides or the bottom. The upper edge
                        // is not tested, so `top` must not be negative.
                        if (x < sheet.bounds.x1 || x >= sheet.bounds.x2 || y < sheet.bounds.y1)
                            continue;
                        float* px = sheet.at(x, y);
                        px[0] = px[1] = px[2] = kInk;
                    }
            }
    }
}

} // namespace

// Shows direction as hue and length as brightness, relative to the longest vector of the same
// image. Brightness can therefore not be compared between two images.
RgbaImage visualiseVectors(const RgbaImage& vectors) {
    RgbaImage out(vectors.bounds, vectors.displayWindow);
    float longest = 0.0f;
    const std::size_t n = vectors.pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const float len = std::hypot(vectors.pixels[i * 4], vectors.pixels[i * 4 + 1]);
        // An infinite length must not become the longest, or all the finite ones would be divided
        // down to zero.
        if (std::isfinite(len)) longest = std::max(longest, len);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float dx = vectors.pixels[i * 4], dy = vectors.pixels[i * 4 + 1];
        float len = std::hypot(dx, dy);
        if (!std::isfinite(len) || longest <= 0.0f) len = 0.0f;
        const float value = longest > 0.0f ? std::min(1.0f, len / longest) : 0.0f;
        // Hue wheel: right red, up yellow-green, left cyan, down blue-violet.
        float hue = std::atan2(dy, dx) / 6.2831853f;
        // atan2 gives half a turn either way, so hue starts between -0.5 and 0.5. Adding 1 to the
        // negative half brings it into the range 0 to 1.
        if (hue < 0.0f) hue += 1.0f;
        const float h6 = hue * 6.0f;
        float rgb[3];
        const float offsets[3] = {5.0f, 3.0f, 1.0f};
        for (int c = 0; c < 3; ++c) {
            // The usual HSV formula at full saturation. For a vector to the right h6 is 0 and k is
            // 5, 3 and 1; the clamped terms are 0, 1 and 1, which leaves red at full value and
            // green and blue at zero.
            const float k = std::fmod(offsets[c] + h6, 6.0f);
            rgb[c] = value * (1.0f - std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f));
        }
        // The colours were chosen as display values, and the sheet holds linear ones.
        for (int c = 0; c < 3; ++c) out.pixels[i * 4 + c] = srgbToLinear(rgb[c]);
        out.pixels[i * 4 + 3] = 1.0f;
    }
    return out;
}

RgbaImage visualiseDepth(const RgbaImage& depth) {
    RgbaImage out(depth.bounds, depth.displayWindow);
    const std::size_t n = depth.pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        // Uses the first channel, limited to 0 to 1, with non-finite depths shown as black. The
        // conversion below makes a depth of 0.5 appear as the display grey 0.5.
        const float d =
            std::clamp(std::isfinite(depth.pixels[i * 4]) ? depth.pixels[i * 4] : 0.0f, 0.0f, 1.0f);
        out.pixels[i * 4] = out.pixels[i * 4 + 1] = out.pixels[i * 4 + 2] = srgbToLinear(d);
        out.pixels[i * 4 + 3] = 1.0f;
    }
    return out;
}

// Panels share their top edge. Two panels of 100 by 50 give a width of 12 + 112 + 112 = 236 and a
// height of 50 + 30 + 12 = 92.
RgbaImage makeContactSheet(const std::vector<Panel>& panels) {
    int width = kGap, height = 0;
    for (const Panel& p : panels) {
        width += p.image->displayWindow.width() + kGap;
        height = std::max(height, p.image->displayWindow.height());
    }
    height += kLabelHeight + kGap;
    const Rect bounds{0, 0, width, height};
    RgbaImage sheet(bounds, bounds);
    for (std::size_t i = 0; i < sheet.pixels.size(); i += 4) {
        sheet.pixels[i] = sheet.pixels[i + 1] = sheet.pixels[i + 2] = kSheet;
        sheet.pixels[i + 3] = 1.0f;
    }
    int left = kGap;
    for (const Panel& p : panels) {
        const RgbaImage& image = *p.image;
        const Rect& display = image.displayWindow;
        drawText(sheet, p.label, left, 8);
        // Display-window row fy (top-down) of the panel lands kLabelHeight rows below the sheet
        // top.
        for (int fy = display.y1; fy < display.y2; ++fy) {
            const int imageY = display.y2 - 1 - fy;
            // With the height of 92 from that example and a display window starting at 0, the
            // first panel row lands on sheet row 61 and the fiftieth on row 12, which leaves the
            // 12 rows of the lower gap free.
            const int sheetY = height - 1 - (kLabelHeight + fy - display.y1);
            // Rows outside the panel's data window hold no pixels, so the sheet's grey stays
            // visible there. The column limits below do the same for the sides.
            if (imageY < image.bounds.y1 || imageY >= image.bounds.y2) continue;
            for (int fx = std::max(display.x1, image.bounds.x1);
                 fx < std::min(display.x2, image.bounds.x2); ++fx) {
                const float* src = image.at(fx, imageY);
                float* dst = sheet.at(left + fx - display.x1, sheetY);
                // Composites over the sheet with the colour taken as already multiplied by alpha.
                // A value of 0.1 with alpha 0.25 gives 0.1 + 0.02 * 0.75 = 0.115. Non-finite
                // values count as zero, and colours above 1 are kept.
                const float a = std::clamp(std::isfinite(src[3]) ? src[3] : 0.0f, 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c)
                    dst[c] = (std::isfinite(src[c]) ? src[c] : 0.0f) + dst[c] * (1.0f - a);
            }
        }
        left += display.width() + kGap;
    }
    return sheet;
}

} // namespace velmora::cli
