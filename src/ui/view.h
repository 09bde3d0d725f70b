// The play field: presents the core's frame of Form1 and passes on every character that a
// key types, ← and → as "4" and "6".
//
// The frame is drawn once per change of the drawable state and shown scale x scale logical
// pixels a field pixel, times the screen's whole device pixel ratio, without smoothing, so
// every field pixel is a solid block. Only the
// pixels that changed since the last frame are repainted: in play that is a few sprites'
// worth, not the whole field.
#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <array>
#include <memory>

#include "game/form1.h"
#include "render/frame.h"

namespace quorvax {

class View final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width_px = Frame::width;
    static constexpr int height_px = Frame::height;
    // One flag per row of the frame.
    using Rows = std::array<bool, Frame::height>;

    static constexpr int max_scale = 8;

    // scale: logical pixels a field pixel, 1 to max_scale.
    explicit View(const Form1& form, int scale = 1, QWidget* parent = nullptr);

    // Draws another game's form from the next refresh() on (a game begun afresh).
    void set_form(const Form1& form) { form_ = &form; }

    int scale() const { return scale_; }
    // Draws at another scale (clamped to 1 to max_scale), the widget taking its new size.
    void set_scale(int scale);

    // Draws the frame anew if the drawable state differs from the one last drawn and asks for
    // a repaint of the pixels that changed, if any; says whether it asked.
    bool refresh();

    // Nearest whole logical pixel of a position in twips.
    static int px(float twips) { return quorvax::px(twips); }

    // The frame as last drawn, one pixel per field pixel.
    const QImage& frame_image() const { return image_; }

signals:
    // One UTF-16 unit of a key's text; keys that type nothing send nothing.
    void characterTyped(char16_t unit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Backtab are keys of the game, not focus moves.
    bool focusNextPrevChild(bool next) override;

private:
    // Whether a and b draw differently; if so marks every row that a drawable which differs
    // covers in either of them, the only rows whose pixels can differ.
    static bool drawing_differs(const Form1& a, const Form1& b, Rows& rows);
    // The pixels of the marked rows where next_ differs from frame_, as a few rectangles,
    // each copied to frame_.
    QRegion take_changes(const Rows& rows);

    const Form1* form_;
    int scale_;
    Form1 drawn_;  // the drawable state of the frame last drawn
    std::unique_ptr<Frame> frame_;  // what the screen shows, or will at the next paint
    std::unique_ptr<Frame> next_;   // the frame being drawn
    QImage image_;  // wraps frame_'s pixels
};

}  // namespace quorvax
