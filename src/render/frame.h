// The field as pixels: the whole 420 x 349 picture that every shell presents, drawn from the
// state alone at one pixel per 15 twips.
#pragma once

#include <array>
#include <cstdint>

#include "game/form1.h"

namespace quorvax {

struct Frame {
    static constexpr int width = 420;   // 6300 twips
    static constexpr int height = 349;  // 5235 twips
    // Row by row from the top left, each 0xFFRRGGBB.
    std::array<std::uint32_t, width * height> pixels;
};

// Nearest whole pixel of a position in twips, halves rounded up.
int px(float twips);

// Black ground, then every drawable in stacking order. A pure read of the form; allocates
// nothing.
void render_frame(const Form1& form, Frame& frame);

}  // namespace quorvax
