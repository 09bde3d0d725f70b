// The field is pixel art: at a fractional scale some of its pixels would be one device pixel
// wide and others two. Qt's scale factors from the environment are therefore made whole before
// the application exists: each rounded to the nearest whole number, halves up, and at least 1
// (QT_SCALE_FACTOR=1.5 draws at 2, 1.25 at 1, 0.5 at 1). The screen's own factor is rounded
// by the application's rounding policy; the product of whole factors is whole.
#pragma once

#include <QByteArray>
#include <QSize>

namespace quorvax {

// One factor, "1.5" -> "2"; a value that is not a positive number is left as it is (Qt
// ignores it).
QByteArray whole_scale_factor(const QByteArray& value);

// QT_SCREEN_SCALE_FACTORS: factors separated by ';', each bare or as SCREEN=FACTOR; each
// factor made whole, the screen names kept.
QByteArray whole_screen_scale_factors(const QByteArray& value);

// Rewrites QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS, where set, to whole factors. Before
// the QApplication is made.
void make_scale_factors_whole();

// The largest whole scale from 1 to wanted at which a window of field x scale plus chrome (its
// menu bar and frame, which keep their size at any scale) fits in room, the screen's available
// geometry; 1 when not even that fits.
int fitting_scale(int wanted, QSize field, QSize chrome, QSize room);

}  // namespace quorvax
