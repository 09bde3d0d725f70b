#include "render/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "assets/picture_pixels.h"
#include "render/label_text.h"

namespace quorvax {

namespace {

constexpr std::uint32_t opaque = 0xFF000000u;

// &H00BBGGRR& to 0xRRGGBB.
std::uint32_t rgb_of(std::uint32_t vb) {
    return (vb & 0xFFu) << 16 | (vb & 0xFF00u) | (vb >> 16 & 0xFFu);
}

void fill(Frame& frame, int left, int top, int width, int height, std::uint32_t pixel) {
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + width, Frame::width);
    const int y1 = std::min(top + height, Frame::height);
    if (x0 >= x1) return;
    for (int y = y0; y < y1; ++y)
        std::fill(&frame.pixels[y * Frame::width + x0], &frame.pixels[y * Frame::width + x1],
                  pixel);
}

// A picture of width x height placed at its image's Left and Top, and the part of it inside
// the frame: columns x0 to x1 and rows y0 to y1, ends excluded; empty when nothing shows.
struct Placed {
    int left, top, x0, x1, y0, y1;
};

Placed place(const ImageCtl& image, int width, int height) {
    const int left = px(image.Left);
    const int top = px(image.Top);
    Placed p{left, top, std::max(left, 0), std::min(left + width, Frame::width),
             std::max(top, 0), std::min(top + height, Frame::height)};
    if (p.x0 >= p.x1) p.y1 = p.y0;  // no column shows: no row is drawn
    return p;
}

// The two field-sized pictures show only on the title and score-table screens, whose frames
// are drawn once per key: they are drawn straight from their compiled-in rows, and never
// cost half a megabyte each of decoded pixels. The sprites, drawn at every frame in play,
// are decoded once and copied.
void draw_screen_picture(Frame& frame, const ImageCtl& image) {
    const PictureRows& picture = picture_rows(image.Picture);
    const Placed p = place(image, picture.width, picture.height);
    for (int y = p.y0; y < p.y1; ++y) {
        const char* keys = picture.rows[y - p.top] + (p.x0 - p.left);
        std::uint32_t* out = &frame.pixels[y * Frame::width + p.x0];
        for (int x = p.x0; x < p.x1; ++x) *out++ = picture.palette[static_cast<unsigned char>(*keys++)];
    }
}

// Pictures are opaque and drawn at their own size, whatever the control's Width and Height.
void draw_image(Frame& frame, const ImageCtl& image) {
    if (!image.Visible) return;
    if (image.Picture == PictureId::title || image.Picture == PictureId::advance) {
        draw_screen_picture(frame, image);
        return;
    }
    const PicturePixels& picture = picture_pixels(image.Picture);
    const Placed p = place(image, picture.width, picture.height);
    for (int y = p.y0; y < p.y1; ++y) {
        const std::uint32_t* row = picture.pixels + (y - p.top) * picture.width;
        std::copy(row + (p.x0 - p.left), row + (p.x1 - p.left), &frame.pixels[y * Frame::width + p.x0]);
    }
}

// The shots: white rectangles. The size is rounded on its own so that a moving shot keeps it.
void draw_shape(Frame& frame, const ShapeCtl& shape) {
    if (!shape.Visible) return;
    fill(frame, px(shape.Left), px(shape.Top), px(shape.Width), px(shape.Height),
         opaque | rgb_of(white));
}

void draw_label(Frame& frame, const LabelCtl& label) {
    if (!label.Visible || label.Caption.empty()) return;
    // A right-aligned caption ends on its label's right edge, wherever that leaves its pen.
    const std::int32_t x_64 =
        label.Alignment == Align::right
            ? px(label.Left + label.Width) * 64 - caption_advance_64(label.Caption, label.Font)
            : px(label.Left) * 64;
    draw_caption(frame.pixels.data(), Frame::width, Frame::height, x_64, px(label.Top),
                 label.Caption, label.Font, rgb_of(label.ForeColor));
}

// One pixel wide, both end pixels drawn: a pen of width 1 with square caps through the pixel
// centres.
void draw_line(Frame& frame, const LineCtl& line) {
    if (!line.Visible) return;
    const std::uint32_t pixel = opaque | rgb_of(line.BorderColor);
    int x = px(line.X1), y = px(line.Y1);
    const int x2 = px(line.X2), y2 = px(line.Y2);
    const int dx = std::abs(x2 - x), sx = x < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y), sy = y < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        if (x >= 0 && x < Frame::width && y >= 0 && y < Frame::height)
            frame.pixels[y * Frame::width + x] = pixel;
        if (x == x2 && y == y2) break;
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x += sx; }
        if (e2 <= dx) { err += dx; y += sy; }
    }
}

struct Box {
    int left, top, right, bottom;  // right and bottom just outside
};

Box picture_box(const ImageCtl& image) {
    const PictureSize size = picture_size(image.Picture);
    const int left = px(image.Left), top = px(image.Top);
    return {left, top, left + size.width, top + size.height};
}

// Whether a visible picture above the image at `at` covers it whole: pictures are opaque, so
// it would be drawn over entirely, and need not be drawn (nor decoded: Title lies over
// Advance on the title screen).
bool hidden_under_a_picture(const std::array<ObjectRef, object_count>& order, std::size_t at) {
    const ImageCtl& image = order[at].image();
    if (!image.Visible) return false;
    const Box below = picture_box(image);
    for (std::size_t i = 0; i < at; ++i) {
        if (order[i].kind != ObjectRef::Kind::image || !order[i].image().Visible) continue;
        const Box above = picture_box(order[i].image());
        if (above.left <= below.left && above.top <= below.top && above.right >= below.right &&
            above.bottom >= below.bottom)
            return true;
    }
    return false;
}

}  // namespace

int px(float twips) {
    return static_cast<int>(std::floor(twips / twips_per_pixel + 0.5f));
}

void render_frame(const Form1& form, Frame& frame) {
    frame.pixels.fill(opaque | rgb_of(black));
    // Topmost first in the list, so draw from its end: earlier entries land on top.
    const auto order = stacking_order(form);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        switch (it->kind) {
            case ObjectRef::Kind::image:
                if (!hidden_under_a_picture(order, static_cast<std::size_t>(order.rend() - it) - 1))
                    draw_image(frame, it->image());
                break;
            case ObjectRef::Kind::shape: draw_shape(frame, it->shape()); break;
            case ObjectRef::Kind::label: draw_label(frame, it->label()); break;
            case ObjectRef::Kind::line: draw_line(frame, it->line()); break;
        }
    }
}

}  // namespace quorvax
