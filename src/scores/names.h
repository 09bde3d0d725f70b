// Players' names: 1 to 24 characters of letters (any script's), digits, spaces and "-_.",
// kept in Unicode NFC, neither starting nor ending with a space.
#pragma once

#include <string>
#include <string_view>

namespace quorvax::scores {

inline constexpr int max_name_chars = 24;

struct NameCheck {
    bool ok = false;
    std::string name;   // the name in NFC, UTF-8
    std::string error;  // why it was refused
};

NameCheck check_name(std::string_view raw);

// True when every byte sequence is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

}  // namespace quorvax::scores
