#include "scores/names.h"

#include <cstdio>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include "script/utf8.h"

namespace quorvax::scores {

namespace {

// Longer input is refused before it is worked on: 24 characters of up to 5 code points of
// 4 bytes each, with room for forms that NFKC shortens.
constexpr std::size_t max_name_bytes = 1024;

std::string code_point(UChar32 c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

bool is_letter_or_digit(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0 || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Besides letters, marks and digits: the space and the punctuation names have always had, and
// the apostrophe of O'Brien, typed plain or as a phone's keyboard turns it (’).
bool is_allowed_other(UChar32 c) {
    return c == ' ' || c == '-' || c == '_' || c == '.' || c == '\'' || c == 0x2019;
}

// The profile's additional mapping: every space character (Zs) is a plain space, none at
// either end, and a run of them is one.
icu::UnicodeString tidy_spaces(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    bool space = false;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_charType(c) == U_SPACE_SEPARATOR) {
            space = true;
            continue;
        }
        if (space && !out.isEmpty()) out.append(u' ');
        space = false;
        out.append(c);
    }
    return out;
}

struct SpoofCloser {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One checker with the default checks for the whole program: ICU allows concurrent use of a
// checker that is not changed.
const USpoofChecker* spoof_checker() {
    static const std::unique_ptr<USpoofChecker, SpoofCloser> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, SpoofCloser> made(uspoof_open(&status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return checker.get();
}

icu::UnicodeString skeleton(const icu::UnicodeString& text) {
    const USpoofChecker* checker = spoof_checker();
    if (checker == nullptr) return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    uspoof_getSkeletonUnicodeString(checker, 0, text, out, &status);
    return U_FAILURE(status) ? text : out;
}

// Extended grapheme clusters: what a reader counts as one character (e + an accent, a
// syllable of an Indic script, a Hangul syllable of jamo).
std::int32_t graphemes(const icu::UnicodeString& text, bool& counted) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    counted = U_SUCCESS(status);
    if (!counted) return 0;
    breaks->setText(text);
    std::int32_t n = 0;
    for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++n;
    return n;
}

// What no name holds, whatever it is written with: "" when c may be in one.
std::string unseen(UChar32 c) {
    if (u_charType(c) == U_CONTROL_CHAR) {
        return "a name holds no control characters (" + code_point(c) + ")";
    }
    // A Hangul filler is a letter and a variation selector a mark, yet neither shows.
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
        return "a name holds no invisible characters (" + code_point(c) + ")";
    }
    if (u_charType(c) == U_UNASSIGNED) {
        return "a name holds no unassigned code points (" + code_point(c) + ")";
    }
    return "";
}

}  // namespace

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = script::utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The name is prepared as RFC 8266 enforces a nickname, with its NFKC rather than NFC: a
// fullwidth ＡＤＡ or a ligature ﬁ is kept as ADA or fi, as the table shows names beside
// each other and compares them. NFKC comes before the tidying of spaces, not after it as the
// profile orders them, because NFKC makes spaces of its own (U+00A8 ¨ is a space and a mark,
// U+3000 a space): so the name kept comes out the same when checked again. Case is kept.
NameCheck check_name(std::string_view raw) {
    NameCheck result;
    const std::string length_error =
        "a name is 1 to " + std::to_string(max_name_chars) + " characters";
    if (!valid_utf8(raw)) {
        result.error = "the name is not UTF-8";
        return result;
    }
    if (raw.size() > max_name_bytes) {
        result.error = length_error;
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        result.error = "names cannot be checked on this server";
        return result;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(raw.data(), static_cast<std::int32_t>(raw.size())));
    // As typed first, so that the reason names what the player typed (NFKC makes U+3164 of
    // U+FFA0, and U+1160 of U+3164), and again below, as kept.
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        result.error = unseen(text.char32At(i));
        if (!result.error.empty()) return result;
    }
    const icu::UnicodeString normal = nfkc->normalize(text, status);
    if (U_FAILURE(status)) {
        result.error = "the name cannot be normalized";
        return result;
    }
    const icu::UnicodeString name = tidy_spaces(normal);
    if (name.isEmpty()) {
        result.error = length_error;
        return result;
    }

    int marks = 0;           // marks since the last letter or digit
    bool carries = false;    // a letter or digit came before them
    for (std::int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
        const UChar32 c = name.char32At(i);
        result.error = unseen(c);
        if (!result.error.empty()) return result;
        if (is_mark(c)) {
            if (!carries) {
                result.error = "an accent or vowel sign goes on a letter (" + code_point(c) +
                               (i == 0 ? " starts the name)" : " follows no letter)");
                return result;
            }
            if (++marks > max_marks_on_a_char) {
                result.error = "a letter carries at most " + std::to_string(max_marks_on_a_char) +
                               " accents or signs";
                return result;
            }
            continue;
        }
        marks = 0;
        carries = is_letter_or_digit(c);
        if (!carries && !is_allowed_other(c)) {
            result.error = "a name holds letters, digits, spaces and -_.' only";
            return result;
        }
    }

    bool counted = false;
    const std::int32_t chars = graphemes(name, counted);
    if (!counted) {
        result.error = "names cannot be checked on this server";
        return result;
    }
    if (chars > max_name_chars) {
        result.error = length_error;
        return result;
    }
    name.toUTF8String(result.name);
    result.key = name_key(result.name);
    result.ok = true;
    return result;
}

// The profile compares nicknames in lower case; the skeleton's prototypes are of either case
// ("I" and "l" are both "l", "0" is "O"), so it is taken before the lower case, for AIex and
// Alex to meet, and again after it, for what lowering made.
std::string name_key(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    if (U_SUCCESS(status)) {
        icu::UnicodeString normal = nfkc->normalize(text, status);
        if (U_SUCCESS(status)) text = normal;
    }
    icu::UnicodeString key = skeleton(tidy_spaces(text));
    key.toLower(icu::Locale::getRoot());
    std::string out;
    skeleton(key).toUTF8String(out);
    return out;
}

}  // namespace quorvax::scores
