#include "ui/view.h"

#include <QColor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>

#include <cmath>

#include "assets/picture_loader.h"
#include "ui/qt_text_measurer.h"

namespace quorvax {

namespace {

// &H00BBGGRR& to a colour.
QColor vb_colour(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

View::View(const Form1& form, QWidget* parent) : QWidget(parent), form_(form), requested_(form) {
    for (int i = 0; i < picture_count; ++i)
        pictures_[i] = QPixmap::fromImage(picture_image(static_cast<PictureId>(i)));
    setFixedSize(width_px, height_px);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

int View::px(float twips) {
    return static_cast<int>(std::floor(twips / twips_per_pixel + 0.5f));
}

bool View::refresh() {
    if (same_drawing(form_, requested_)) return false;
    requested_ = form_;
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
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), vb_colour(black));
    // Topmost first in the list, so paint from its end: earlier entries land on top.
    const auto order = stacking_order(form_);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        switch (it->kind) {
            case ObjectRef::Kind::image: draw_image(painter, it->image()); break;
            case ObjectRef::Kind::shape: draw_shape(painter, it->shape()); break;
            case ObjectRef::Kind::label: draw_label(painter, it->label()); break;
            case ObjectRef::Kind::line: draw_line(painter, it->line()); break;
        }
    }
}

void View::draw_image(QPainter& painter, const ImageCtl& image) const {
    if (!image.Visible) return;
    const QPixmap& picture = pictures_[static_cast<int>(image.Picture)];
    if (picture.isNull()) return;
    // Whole logical pixels, the picture's own size: the painter scales it for the screen
    // without smoothing.
    painter.drawPixmap(QRect(px(image.Left), px(image.Top), picture.width(), picture.height()),
                       picture);
}

void View::draw_shape(QPainter& painter, const ShapeCtl& shape) const {
    if (!shape.Visible) return;
    // The size is rounded on its own so that a moving shot keeps its size.
    painter.fillRect(QRect(px(shape.Left), px(shape.Top), px(shape.Width), px(shape.Height)),
                     vb_colour(white));
}

void View::draw_label(QPainter& painter, const LabelCtl& label) const {
    if (!label.Visible || label.Caption.empty()) return;
    const QFont font = label_qfont(label.Font);
    const QFontMetricsF metrics(font);
    const QString text = QString::fromStdString(label.Caption);
    double x = px(label.Left);
    if (label.Alignment == Align::right) x = px(label.Left + label.Width) - metrics.horizontalAdvance(text);
    painter.setFont(font);
    painter.setPen(vb_colour(label.ForeColor));
    painter.drawText(QPointF(x, px(label.Top) + metrics.ascent()), text);
}

void View::draw_line(QPainter& painter, const LineCtl& line) const {
    if (!line.Visible) return;
    // Through pixel centres with square caps: both end pixels are drawn, one pixel wide.
    QPen pen(vb_colour(line.BorderColor), 1, Qt::SolidLine, Qt::SquareCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(px(line.X1) + 0.5, px(line.Y1) + 0.5),
                     QPointF(px(line.X2) + 0.5, px(line.Y2) + 0.5));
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
