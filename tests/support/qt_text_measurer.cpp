/*
 * Measures label captions with Qt's font metrics. install_font_substitutes registers fallback
 * families for label_family, label_qfont builds a fixed-pixel-size font, and
 * QtTextMeasurer::measure reads a caption's width and line height from that font.
 */
#include "qt_text_measurer.h"

#include <QFontMetricsF>
#include <QString>
#include <QStringList>

#include <cmath>

namespace quorvax {

void install_font_substitutes() {
    QFont::insertSubstitutions(QString::fromUtf8(label_family),
                               QStringList{QStringLiteral("IPAPGothic"),
                                           QStringLiteral("IPAGothic")});
}

QFont label_qfont(const LabelFont& font) {
    QFont f(QString::fromUtf8(label_family));
    // Points become pixels at 96 per 72, rounded to nearest: 9 points gives exactly 12 px, and 10
    // points gives 13.33, which rounds to 13.
    f.setPixelSize(static_cast<int>(std::lround(font.points * 96.0 / 72.0)));
    f.setBold(font.bold);
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

TextSize QtTextMeasurer::measure(std::string_view utf8, const LabelFont& font) {
    const QFontMetricsF metrics(label_qfont(font));
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // Width is the advance of the whole string as one run; height is the font's line height,
    // whatever the text.
    return {metrics.horizontalAdvance(text), metrics.height()};
}

}  // namespace quorvax
