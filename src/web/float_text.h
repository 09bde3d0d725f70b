// The shortest decimal text that reads back as the same float, laid out as std::to_chars
// lays it out with no format given: plain or scientific, whichever is shorter, plain on a tie.
//
// Emscripten's C++ library has no floating-point to_chars; the page's build gives the state
// dump this one instead (float_to_chars_shim.h), so the page's dumps equal the runner's.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvax::web {

// Writes into [first, last); returns one past the end, or nullptr when it does not fit.
inline char* shortest_float(char* first, char* last, float value) {
    std::string out;
    if (std::signbit(value)) out += '-';
    const float mag = std::fabs(value);
    if (std::isnan(value)) {
        out = std::signbit(value) ? "-nan" : "nan";
    } else if (std::isinf(value)) {
        out += "inf";
    } else if (mag == 0.0f) {
        out += '0';
    } else {
        // The fewest significant digits that read back as the same float; printf rounds
        // correctly, so that text is also the nearest of its length.
        char sci[48];
        for (int precision = 0; precision < 9; ++precision) {
            std::snprintf(sci, sizeof sci, "%.*e", precision, static_cast<double>(mag));
            if (std::strtof(sci, nullptr) == mag) break;
        }
        std::string digits;
        const char* p = sci;
        for (; *p != 'e'; ++p)
            if (*p != '.') digits += *p;
        const int exp10 = std::atoi(p + 1);
        const int n = static_cast<int>(digits.size());

        std::string plain;
        if (exp10 >= n - 1) {
            // A whole number: as many digits either way, and the exact ones are nearest.
            char whole[48];
            std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(mag));
            plain = whole;
        } else if (exp10 >= 0) {
            plain = digits.substr(0, static_cast<std::size_t>(exp10 + 1)) + "." +
                    digits.substr(static_cast<std::size_t>(exp10 + 1));
        } else {
            plain = "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
        }
        std::string scientific = digits.substr(0, 1);
        if (n > 1) scientific += "." + digits.substr(1);
        scientific += exp10 < 0 ? "e-" : "e+";
        const int e = std::abs(exp10);
        if (e < 10) scientific += '0';
        scientific += std::to_string(e);
        out += plain.size() <= scientific.size() ? plain : scientific;
    }
    if (static_cast<std::size_t>(last - first) < out.size()) return nullptr;
    std::memcpy(first, out.data(), out.size());
    return first + out.size();
}

}  // namespace quorvax::web
