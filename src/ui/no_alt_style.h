// The application's style, less one habit: a bare Alt does not move focus to the menu bar,
// so every key keeps reaching the game.
#pragma once

#include <QProxyStyle>

namespace quorvax {

class NoAltStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Wraps the platform's default style, or base when given (the style takes ownership).
    explicit NoAltStyle(QStyle* base = nullptr);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace quorvax
