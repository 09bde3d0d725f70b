// Real numbers of the script language (the rolls of "rng fixed" and "rng next") to and from
// text, the same on every platform: plain decimal with an optional fraction and exponent, and
// the shortest text that reads back as the same double.
//
// Emscripten's C++ library has no floating-point from_chars or to_chars; there the C library's
// strtod and snprintf stand in, which round correctly too. The page never sets a locale, so
// the decimal point is '.' there; the window and the runner use the C++ functions, which know
// no locale.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#ifdef __EMSCRIPTEN__
#include <cstdio>
#include <cstdlib>
#endif

namespace quorvax::script {

// The whole word as a double: digits, an optional '.' and digits, an optional exponent; no
// sign, no "inf", "nan" or hex. Nothing when the word is not that.
inline std::optional<double> read_real(std::string_view word) {
#ifdef __EMSCRIPTEN__
    // strtod also reads hex, signs, "inf" and leading blanks: only the characters of the plain
    // form may reach it, and it must take them all.
    if (word.empty() || word.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    if (word.front() == '+' || word.front() == '-') return std::nullopt;
    const std::string text(word);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
#else
    double value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value,
                                           std::chars_format::general);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
#endif
}

// The shortest decimal text that read_real reads back as exactly this value.
inline std::string real_text(double value) {
#ifdef __EMSCRIPTEN__
    char buf[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    return buf;
#else
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc{} ? std::string(buf, end) : std::string();
#endif
}

}  // namespace quorvax::script
