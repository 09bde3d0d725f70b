#include "ui/view.h"

#include "assets/picture_pixels.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvax {

View::View(const Form1& form, int scale, QWidget* parent)
    : QWidget(parent),
      form_(&form),
      scale_(std::clamp(scale, 1, max_scale)),
      drawn_(form),
      frame_(new Frame),  // drawn whole below
      next_(new Frame),  // left undrawn, untouched, until the first change
      image_(reinterpret_cast<const uchar*>(frame_->pixels.data()), Frame::width,
             Frame::height, Frame::width * 4, QImage::Format_RGB32) {
    render_frame(drawn_, *frame_);
    setFixedSize(width_px * scale_, height_px * scale_);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void View::set_scale(int scale) {
    scale_ = std::clamp(scale, 1, max_scale);
    setFixedSize(width_px * scale_, height_px * scale_);
    update();
}

bool View::refresh() {
    Rows rows{};
    if (!drawing_differs(*form_, drawn_, rows)) return false;
    drawn_ = *form_;
    render_frame(drawn_, *next_);
    const QRegion changed = take_changes(rows);
    if (changed.isEmpty()) return false;
    QRegion scaled;
    for (const QRect& r : changed)
        scaled += QRect(r.x() * scale_, r.y() * scale_, r.width() * scale_, r.height() * scale_);
    update(scaled);
    return true;
}

namespace {

void mark(View::Rows& rows, int top, int height) {
    const int from = std::max(top, 0);
    const int to = std::min(top + height, Frame::height);
    for (int y = from; y < to; ++y) rows[static_cast<std::size_t>(y)] = true;
}

// The rows a drawable can touch, as render_frame draws it.
void mark_image(View::Rows& rows, const ImageCtl& image) {
    if (image.Visible) mark(rows, px(image.Top), picture_size(image.Picture).height);
}

void mark_shape(View::Rows& rows, const ShapeCtl& shape) {
    if (shape.Visible) mark(rows, px(shape.Top), px(shape.Height));
}

void mark_line(View::Rows& rows, const LineCtl& line) {
    if (!line.Visible) return;
    const int y1 = px(line.Y1), y2 = px(line.Y2);
    mark(rows, std::min(y1, y2), std::abs(y1 - y2) + 1);
}

}  // namespace

bool View::drawing_differs(const Form1& a, const Form1& b, Rows& rows) {
    const auto left = stacking_order(a);
    const auto right = stacking_order(b);
    bool differs = false;
    for (int i = 0; i < object_count; ++i) {
        const ObjectRef& x = left[i];
        const ObjectRef& y = right[i];
        switch (x.kind) {
            case ObjectRef::Kind::image:
                if (x.image() == y.image()) break;
                mark_image(rows, x.image());
                mark_image(rows, y.image());
                differs = true;
                break;
            case ObjectRef::Kind::shape:
                if (x.shape() == y.shape()) break;
                mark_shape(rows, x.shape());
                mark_shape(rows, y.shape());
                differs = true;
                break;
            case ObjectRef::Kind::label:
                // A caption's glyphs may reach past its label's box: every row.
                if (x.label() == y.label()) break;
                rows.fill(true);
                differs = true;
                break;
            case ObjectRef::Kind::line:
                if (x.line() == y.line()) break;
                mark_line(rows, x.line());
                mark_line(rows, y.line());
                differs = true;
                break;
        }
    }
    return differs;
}

QRegion View::take_changes(const Rows& rows) {
    // Bands of rows, each with the columns from its first to its last changed pixel: two
    // sprites far apart on the field make two small rectangles, not one that spans them.
    constexpr int band = 16;
    constexpr std::size_t row_bytes = Frame::width * sizeof(std::uint32_t);
    QRegion changed;
    for (int top = 0; top < Frame::height; top += band) {
        const int bottom = std::min(top + band, Frame::height);
        int x0 = Frame::width, x1 = -1, y0 = -1, y1 = -1;
        for (int y = top; y < bottom; ++y) {
            if (!rows[static_cast<std::size_t>(y)]) continue;
            const std::uint32_t* now = &next_->pixels[static_cast<std::size_t>(y) * Frame::width];
            const std::uint32_t* was = &frame_->pixels[static_cast<std::size_t>(y) * Frame::width];
            if (std::memcmp(now, was, row_bytes) == 0) continue;
            int left = 0;
            while (now[left] == was[left]) ++left;
            int right = Frame::width - 1;
            while (now[right] == was[right]) --right;
            x0 = std::min(x0, left);
            x1 = std::max(x1, right);
            if (y0 < 0) y0 = y;
            y1 = y;
        }
        if (y0 < 0) continue;
        for (int y = y0; y <= y1; ++y)
            std::memcpy(&frame_->pixels[static_cast<std::size_t>(y) * Frame::width + x0],
                        &next_->pixels[static_cast<std::size_t>(y) * Frame::width + x0],
                        static_cast<std::size_t>(x1 - x0 + 1) * sizeof(std::uint32_t));
        changed += QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
    return changed;
}

void View::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Whole scales and device pixel ratios only (the application rounds the screen's scale),
    // so nearest neighbour makes every field pixel one solid block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The frame's pixel format is the backing store's (RGB32 on X11), so at a scale and ratio
    // of 1 each rectangle is a plain copy. Each is widened to whole field pixels.
    const QRect field(0, 0, width_px, height_px);
    for (const QRect& r : event->region()) {
        const QRect source =
            QRect(QPoint(r.left() / scale_, r.top() / scale_),
                  QPoint(r.right() / scale_, r.bottom() / scale_)).intersected(field);
        const QRect target(source.x() * scale_, source.y() * scale_, source.width() * scale_,
                           source.height() * scale_);
        painter.drawImage(target, image_, source);
    }
}

void View::keyPressEvent(QKeyEvent* event) {
    // ← and → are the game's "4" and "6", auto-repeats included, and reach it as those very
    // characters. With Ctrl, Alt or Meta they are not the game's.
    const bool plain =
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        emit characterTyped(event->key() == Qt::Key_Left ? u'4' : u'6');
        event->accept();
        return;
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Every unit, auto-repeats included: a held key repeats its character.
    for (const QChar unit : text) emit characterTyped(unit.unicode());
    event->accept();
}

bool View::focusNextPrevChild(bool) {
    return false;
}

}  // namespace quorvax
