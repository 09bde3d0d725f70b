// The play field: paints Form1's drawable objects in stacking order and passes on every
// character that a key types.
//
// Logical pixel = twips / 15. Pictures are drawn at their own size with nearest-neighbour
// sampling, so they stay crisp at any whole device pixel ratio.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

#include "game/form1.h"

namespace quorvax {

class View final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width_px = 420;   // 6300 twips
    static constexpr int height_px = 349;  // 5235 twips

    explicit View(const Form1& form, QWidget* parent = nullptr);

    // Asks for a repaint if the drawable state differs from the one last asked for;
    // says whether it asked.
    bool refresh();

    // Nearest whole logical pixel of a position in twips.
    static int px(float twips);

signals:
    // One UTF-16 unit of a key's text; keys that type nothing send nothing.
    void characterTyped(char16_t unit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Backtab are keys of the game, not focus moves.
    bool focusNextPrevChild(bool next) override;

private:
    void draw_image(QPainter& painter, const ImageCtl& image) const;
    void draw_shape(QPainter& painter, const ShapeCtl& shape) const;
    void draw_label(QPainter& painter, const LabelCtl& label) const;
    void draw_line(QPainter& painter, const LineCtl& line) const;
    static bool same_drawing(const Form1& a, const Form1& b);

    const Form1& form_;
    Form1 requested_;  // the drawable state of the last repaint asked for
    std::array<QPixmap, picture_count> pictures_;
};

}  // namespace quorvax
