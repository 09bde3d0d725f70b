// Players' names: nicknames as the IETF's PRECIS Nickname profile (RFC 8266) prepares them
// (spaces tidied, NFKC, case kept), of a narrower repertoire: letters and marks of any script,
// digits, spaces and -_.' (and ’), 1 to 24 characters as a reader counts them (extended
// grapheme clusters), nothing invisible, unassigned or a control character.
#pragma once

#include <string>
#include <string_view>

namespace quorvax::scores {

inline constexpr int max_name_chars = 24;       // extended grapheme clusters
inline constexpr int max_marks_on_a_char = 4;   // combining marks on one letter or digit

struct NameCheck {
    bool ok = false;
    std::string name;   // the name as kept (spaces tidied, NFKC), UTF-8
    std::string key;    // name_key(name), when ok
    std::string error;  // why it was refused, for the player
};

NameCheck check_name(std::string_view raw);

// What two names are compared by: names with the same key look alike on the table ("Ada",
// "ADA", "ＡＤＡ" and "Аda" with a Cyrillic А). The profile's comparison form (lower case, NFKC)
// and ICU's confusable skeleton of it; not for display. Text that is not UTF-8 is read with
// U+FFFD for its ill-formed bytes.
std::string name_key(std::string_view name);

// True when every byte sequence is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

}  // namespace quorvax::scores
