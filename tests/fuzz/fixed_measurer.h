// A text measurer with fixed advances, so that label sizes are known without a font.
//
// 9 pt: 5.5 px a character and 11.2 px high, which rounds up to the 6 × 12 px (90 × 180
// twips) that the one-digit labels have at load; other sizes scale with the point size.
#pragma once

#include <string_view>

#include "core/text_measurer.h"

namespace quorvax::robust {

class FixedMeasurer final : public quorvax::TextMeasurer {
public:
    quorvax::TextSize measure(std::string_view utf8, const quorvax::LabelFont& font) override {
        return size_of(utf8, font);
    }

    static quorvax::TextSize size_of(std::string_view utf8, const quorvax::LabelFont& font) {
        int chars = 0;
        for (unsigned char ch : utf8)
            if ((ch & 0xC0) != 0x80) ++chars;  // count code points, not bytes
        const double scale = font.points / 9.0;
        return {5.5 * scale * chars, 11.2 * scale};
    }
};

}  // namespace quorvax::robust
