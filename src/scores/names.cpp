#include "scores/names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "script/utf8.h"

namespace quorvax::scores {

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = script::utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

NameCheck check_name(std::string_view raw) {
    NameCheck result;
    if (!valid_utf8(raw)) {
        result.error = "the name is not UTF-8";
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        result.error = "names cannot be checked on this server";
        return result;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(raw.data(), static_cast<std::int32_t>(raw.size())));
    const icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) {
        result.error = "the name cannot be normalized";
        return result;
    }
    const std::int32_t chars = normal.countChar32();
    if (chars < 1 || chars > max_name_chars) {
        result.error = "a name is 1 to " + std::to_string(max_name_chars) + " characters";
        return result;
    }
    for (std::int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) {
        const UChar32 c = normal.char32At(i);
        const bool letter = (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
        const bool digit = u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
        if (!letter && !digit && c != ' ' && c != '-' && c != '_' && c != '.') {
            result.error = "a name holds letters, digits, spaces and -_. only";
            return result;
        }
    }
    if (normal.charAt(0) == ' ' || normal.charAt(normal.length() - 1) == ' ') {
        result.error = "a name neither starts nor ends with a space";
        return result;
    }
    normal.toUTF8String(result.name);
    result.ok = true;
    return result;
}

}  // namespace quorvax::scores
