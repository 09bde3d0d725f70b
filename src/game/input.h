// What reaches the game from outside, in one vocabulary for every shell, script and test: a
// typed key character, a menu command, or virtual time passing.
#pragma once

#include <cstdint>

namespace quorvax {

enum class MenuCommand : std::uint8_t {
    start,  // "ゲームスタート"
    end,    // "終了", and closing the window
    help,   // the title "ヘルプ", which has no items
};

struct Input {
    enum class Kind : std::uint8_t { key, menu, wait };
    Kind kind;
    std::int64_t value;  // the key's character code, the MenuCommand, or the wait in ms

    static constexpr Input key(std::uint16_t code) { return {Kind::key, code}; }
    static constexpr Input menu(MenuCommand command) {
        return {Kind::menu, static_cast<std::int64_t>(command)};
    }
    static constexpr Input wait(std::int64_t ms) { return {Kind::wait, ms}; }

    std::uint16_t code() const { return static_cast<std::uint16_t>(value); }
    MenuCommand command() const { return static_cast<MenuCommand>(value); }

    bool operator==(const Input&) const = default;
};

}  // namespace quorvax
