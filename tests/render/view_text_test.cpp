// The Qt painter of these tests and the core's draw_caption against a grab of the game's view:
// the view with its labels hidden, then the labels painted over it in stacking order (each
// kept out of what lies above it), gives the view's own pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QRegion>

#include "picture_loader.h"
#include "game/game.h"
#include "qt_label_text.h"
#include "render/label_text.h"
#include "ui/view.h"

namespace quorvax::test {
namespace {

std::uint32_t rgb_of(std::uint32_t vb) {
    return (vb & 0xFF) << 16 | (vb & 0xFF00) | (vb >> 16 & 0xFF);
}

QImage grab_of(const Form1& form) {
    View view(form);
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The view's stacking order from the bottom up; labels paint where nothing above them lies.
std::vector<LabelCtl*> labels_bottom_up(Form1& form) {
    std::vector<LabelCtl*> out;
    const auto order = stacking_order(form);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (it->kind == ObjectRef::Kind::label) out.push_back(const_cast<LabelCtl*>(&it->label()));
    return out;
}

// What the visible objects above a label cover; pictures are opaque.
QRegion cover_above(const Form1& form, const LabelCtl& label) {
    QRegion cover;
    for (const ObjectRef& ref : stacking_order(form)) {
        switch (ref.kind) {
            case ObjectRef::Kind::label:
                if (&ref.label() == &label) return cover;
                break;
            case ObjectRef::Kind::image:
                if (ref.image().Visible) {
                    const ImageCtl& image = ref.image();
                    cover += QRect(QPoint(View::px(image.Left), View::px(image.Top)),
                                   picture_image(image.Picture).size());
                }
                break;
            case ObjectRef::Kind::shape:
                if (ref.shape().Visible) {
                    const ShapeCtl& shape = ref.shape();
                    cover += QRect(View::px(shape.Left), View::px(shape.Top),
                                   View::px(shape.Width), View::px(shape.Height));
                }
                break;
            case ObjectRef::Kind::line:
                if (ref.line().Visible) {
                    const LineCtl& line = ref.line();
                    cover += QRect(QPoint(View::px(std::min(line.X1, line.X2)),
                                          View::px(std::min(line.Y1, line.Y2))),
                                   QPoint(View::px(std::max(line.X1, line.X2)),
                                          View::px(std::max(line.Y1, line.Y2))));
                }
                break;
        }
    }
    return cover;
}

// Copies `from` into `to` outside `cover`.
void keep_uncovered(QImage& to, const QImage& from, const QRegion& cover) {
    for (int y = 0; y < to.height(); ++y)
        for (int x = 0; x < to.width(); ++x)
            if (!cover.contains(QPoint(x, y))) to.setPixel(x, y, from.pixel(x, y));
}

int differences(const QImage& a, const QImage& b, std::string* first) {
    int wrong = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && wrong++ == 0)
                *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return wrong;
}

void expect_view_text(const Form1& shown) {
    const QImage view = grab_of(shown);
    Form1 bare = shown;
    for (LabelCtl* label : labels_bottom_up(bare)) label->Visible = false;
    QImage by_qt = grab_of(bare);
    ASSERT_EQ(by_qt.size(), view.size());
    QImage by_tables = by_qt.copy();
    Form1 labels = shown;
    int painted = 0;
    for (const LabelCtl* label : labels_bottom_up(labels)) {
        if (!label->Visible || label->Caption.empty()) continue;
        ++painted;
        const int top = View::px(label->Top);
        const int edge =
            View::px(label->Alignment == Align::left ? label->Left : label->Left + label->Width);
        const std::int32_t advance = caption_advance_64(label->Caption, label->Font);
        const std::int32_t x_64 = edge * 64 - (label->Alignment == Align::left ? 0 : advance);
        const QRegion cover = cover_above(labels, *label);
        QImage qt_layer = by_qt.copy(), table_layer = by_tables.copy();
        paint_caption_qt(qt_layer, x_64 / 64.0, top, label->Caption, label->Font,
                         rgb_of(label->ForeColor));
        draw_caption(reinterpret_cast<std::uint32_t*>(table_layer.bits()), table_layer.width(),
                     table_layer.height(), x_64, top, label->Caption, label->Font,
                     rgb_of(label->ForeColor));
        keep_uncovered(by_qt, qt_layer, cover);
        keep_uncovered(by_tables, table_layer, cover);
    }
    EXPECT_GE(painted, 5);
    std::string where;
    EXPECT_EQ(differences(by_qt, view, &where), 0) << "Qt painter, first at " << where;
    EXPECT_EQ(differences(by_tables, view, &where), 0) << "glyph tables, first at " << where;
}

class FixedRandom final : public RandomSource {
public:
    double next() override { return 0.5; }
    void reseed_from_clock(std::int64_t) override {}
};

// The game as the window starts it, sized by Qt's measurement as the game is today.
struct Started {
    FixedRandom rng;
    QtLabelMeasurer measurer;
    Game game{rng, measurer};
    Started() { game.Form_Load(); }
};

TEST(ViewText, TitleScreenLabelsAreTheViewsPixels) {
    Started s;
    expect_view_text(s.game);
}

// Return twice: the score table, then stage 1 with its red banner.
TEST(ViewText, StageBannerIsTheViewsPixels) {
    Started s;
    s.game.Form_KeyPress(13);
    s.game.Form_KeyPress(13);
    ASSERT_EQ(s.game.Label.Caption, "STAGE 1 START");
    ASSERT_TRUE(s.game.Label.Visible);
    expect_view_text(s.game);
}

}  // namespace
}  // namespace quorvax::test
