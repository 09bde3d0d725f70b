// Force-included into the state dump in the page's build: Emscripten's C++ library declares no
// to_chars for float, so the dump's call would pick the deleted bool overload. This one takes
// its place with the same text (see float_text.h).
#pragma once

#include <charconv>
#include <system_error>

#include "web/float_text.h"

namespace std {

inline to_chars_result to_chars(char* first, char* last, float value) {
    char* end = quorvax::web::shortest_float(first, last, value);
    if (end == nullptr) return {last, errc::value_too_large};
    return {end, errc{}};
}

}  // namespace std
