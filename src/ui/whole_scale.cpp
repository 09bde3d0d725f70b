/*
 * Rounds Qt's environment scale factors to whole numbers, and picks the largest window scale that
 * fits the screen. make_scale_factors_whole rewrites the variables in place, so it must run before
 * Qt reads them.
 */
#include "ui/whole_scale.h"

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace quorvax {

QByteArray whole_scale_factor(const QByteArray& value) {
    bool ok = false;
    const double factor = value.trimmed().toDouble(&ok);
    if (!ok || !(factor > 0) || !std::isfinite(factor)) return value;
    // 1.5 → floor(2.0) = 2; 2.49 → 2; 0.4 → floor(0.9) = 0, raised to 1.
    const double whole = std::max(1.0, std::floor(factor + 0.5));
    return QByteArray::number(whole, 'f', 0);
}

QByteArray whole_screen_scale_factors(const QByteArray& value) {
    QList<QByteArray> entries = value.split(';');
    for (QByteArray& entry : entries) {
        // Entries without '=' are bare factors: "DP-1=1.5;2.25" becomes "DP-1=2;2".
        const qsizetype eq = entry.indexOf('=');
        entry = eq < 0 ? whole_scale_factor(entry)
                       : entry.left(eq + 1) + whole_scale_factor(entry.mid(eq + 1));
    }
    return entries.join(';');
}

void make_scale_factors_whole() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", whole_scale_factor(qgetenv("QT_SCALE_FACTOR")));
    if (qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        qputenv("QT_SCREEN_SCALE_FACTORS",
                whole_screen_scale_factors(qgetenv("QT_SCREEN_SCALE_FACTORS")));
}

int fitting_scale(int wanted, QSize field, QSize chrome, QSize room) {
    int scale = std::max(wanted, 1);
    // Wanted 4, field 200x150, chrome 0x30, room 700x500: 4 needs width 800 > 700; 3 needs 600 and
    // 480, so 3.
    while (scale > 1 && (field.width() * scale + chrome.width() > room.width() ||
                         field.height() * scale + chrome.height() > room.height()))
        --scale;
    return scale;
}

}  // namespace quorvax
