#include "ui/view.h"

#include <QKeyEvent>
#include <QPainter>

namespace quorvax {

View::View(const Form1& form, QWidget* parent)
    : QWidget(parent),
      form_(form),
      drawn_(form),
      frame_(std::make_unique<Frame>()),
      image_(reinterpret_cast<const uchar*>(frame_->pixels.data()), Frame::width,
             Frame::height, Frame::width * 4, QImage::Format_RGB32) {
    render_frame(drawn_, *frame_);
    setFixedSize(width_px, height_px);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

bool View::refresh() {
    if (same_drawing(form_, drawn_)) return false;
    drawn_ = form_;
    render_frame(drawn_, *frame_);
    update();
    return true;
}

bool View::same_drawing(const Form1& a, const Form1& b) {
    const auto left = stacking_order(a);
    const auto right = stacking_order(b);
    for (int i = 0; i < object_count; ++i) {
        const ObjectRef& x = left[i];
        const ObjectRef& y = right[i];
        switch (x.kind) {
            case ObjectRef::Kind::image: if (!(x.image() == y.image())) return false; break;
            case ObjectRef::Kind::shape: if (!(x.shape() == y.shape())) return false; break;
            case ObjectRef::Kind::label: if (!(x.label() == y.label())) return false; break;
            case ObjectRef::Kind::line: if (!(x.line() == y.line())) return false; break;
        }
    }
    return true;
}

void View::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Whole device pixel ratios only (the application rounds the screen's scale), so nearest
    // neighbour makes every logical pixel one solid block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), image_);
}

void View::keyPressEvent(QKeyEvent* event) {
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
