// Reference for the label text: caption sizes from Qt's font metrics, in the substituted
// Japanese gothic font, as the window measured them before the core carried its own glyphs.
#pragma once

#include <QFont>

#include "platform/text_measurer.h"

namespace quorvax {

// The labels' font family; IPAPGothic stands in for it where it is missing.
inline constexpr const char* label_family = "ＭＳ Ｐゴシック";

// Registers the substitute font family. Call once after the Qt application exists.
void install_font_substitutes();

// A label's font: pixel size = points * 96 / 72, so layout does not follow the screen's DPI.
QFont label_qfont(const LabelFont& font);

class QtTextMeasurer final : public TextMeasurer {
public:
    TextSize measure(std::string_view utf8, const LabelFont& font) override;
};

}  // namespace quorvax
