/*
 * Answers 0 to the menu bar's Alt-key navigation hint and passes every other hint on to the
 * wrapped style unchanged.
 */
#include "ui/no_alt_style.h"

namespace quorvax {

NoAltStyle::NoAltStyle(QStyle* base) : QProxyStyle(base) {}

int NoAltStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace quorvax
