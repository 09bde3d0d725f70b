// The labels' text as Qt draws it today, kept for the tests and the glyph generator only: the
// substituted font, Qt's measurement and a painter that draws a caption the way the Qt view
// has always drawn it.
#pragma once

#include <QFont>
#include <QImage>

#include <cstdint>
#include <string_view>

#include "core/text_measurer.h"

namespace quorvax::test {

// The labels' family; IPAPGothic stands in for it where it is missing.
inline constexpr const char* qt_label_family = "ＭＳ Ｐゴシック";

// Registers the substitute family. Call once after the Qt application exists.
void install_label_font_substitutes();

// A label's font: pixel size = points * 96 / 72, whatever the screen's DPI.
QFont label_qfont(const LabelFont& font);

// Advance and line height from QFontMetricsF.
class QtLabelMeasurer final : public TextMeasurer {
public:
    TextSize measure(std::string_view utf8, const LabelFont& font) override;
};

// Paints a caption with its pen at x (pixels, may be fractional) and the label's top at top,
// in colour 0xRRGGBB, onto an RGB32 image: same font, hints, pen and baseline as the view.
void paint_caption_qt(QImage& image, double x, int top, std::string_view utf8,
                      const LabelFont& font, std::uint32_t rgb);

}  // namespace quorvax::test
