// How wide and tall a caption is in a label's font; labels size themselves by it.
#pragma once

#include <string_view>

namespace quorvax {

struct LabelFont {
    float points;  // 9 or 20.25; drawn at points * 96 / 72 pixels
    bool bold;
    bool operator==(const LabelFont&) const = default;
};

struct TextSize {
    double width_px;   // the text's advance
    double height_px;  // the font's line height
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual TextSize measure(std::string_view utf8, const LabelFont& font) = 0;
};

}  // namespace quorvax
