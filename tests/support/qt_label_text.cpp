/*
 * This file measures and paints label captions with Qt, using the same font that label_qfont
 * derives from a LabelFont. The measurer and painter both go through that font, so their advance,
 * height and baseline agree. Register the substitutes before either is used, or a missing family
 * will fall back elsewhere.
 */
#include "qt_label_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <cmath>

namespace quorvax::test {

namespace {

QString to_qstring(std::string_view utf8) {
    // The explicit length means the view needs no terminating NUL.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

void install_label_font_substitutes() {
    QFont::insertSubstitutions(QString::fromUtf8(qt_label_family),
                               QStringList{QStringLiteral("IPAPGothic"),
                                           QStringLiteral("IPAGothic")});
}

QFont label_qfont(const LabelFont& font) {
    QFont f(QString::fromUtf8(qt_label_family));
    // Points become pixels at 96 per 72, so 9 pt gives 12 px and 20.25 pt gives 27 px.
    f.setPixelSize(static_cast<int>(std::lround(font.points * 96.0 / 72.0)));
    f.setBold(font.bold);
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

TextSize QtLabelMeasurer::measure(std::string_view utf8, const LabelFont& font) {
    const QFontMetricsF metrics(label_qfont(font));
    return {metrics.horizontalAdvance(to_qstring(utf8)), metrics.height()};
}

void paint_caption_qt(QImage& image, double x, int top, std::string_view utf8,
                      const LabelFont& font, std::uint32_t rgb) {
    const QFont qfont = label_qfont(font);
    const QFontMetricsF metrics(qfont);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(qfont);
    // The caller passes only 0xRRGGBB, so alpha is forced to opaque here.
    painter.setPen(QColor::fromRgb(static_cast<QRgb>(rgb | 0xFF000000u)));
    // drawText places the baseline at its y, so the ascent is added to the label's top.
    painter.drawText(QPointF(x, top + metrics.ascent()), to_qstring(utf8));
}

}  // namespace quorvax::test
