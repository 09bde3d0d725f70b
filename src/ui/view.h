// The play field: presents the core's frame of Form1 and passes on every character that a
// key types.
//
// The frame is drawn once per change of the drawable state and shown scaled by the screen's
// whole device pixel ratio without smoothing, so every logical pixel is a solid block.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "game/form1.h"
#include "render/frame.h"

namespace quorvax {

class View final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width_px = Frame::width;
    static constexpr int height_px = Frame::height;

    explicit View(const Form1& form, QWidget* parent = nullptr);

    // Draws the frame anew and asks for a repaint if the drawable state differs from the one
    // last drawn; says whether it asked.
    bool refresh();

    // Nearest whole logical pixel of a position in twips.
    static int px(float twips) { return quorvax::px(twips); }

    // The frame as last drawn, one pixel per logical pixel.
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
    static bool same_drawing(const Form1& a, const Form1& b);

    const Form1& form_;
    Form1 drawn_;  // the drawable state of the frame last drawn
    std::unique_ptr<Frame> frame_;
    QImage image_;  // wraps frame_'s pixels
};

}  // namespace quorvax
