/*
 * Carries out the header's Unicode operations by converting UTF-8 to ICU's UnicodeString and back.
 * Splitting into characters uses ICU's character break iterator for the root locale, case mapping
 * uses root-locale rules, and equivalence compares the NFC forms of both texts.
 */
#include "Foundation/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace foundation {

namespace {

icu::UnicodeString toUnicode(std::string_view s) {
    // ICU takes the length as int32_t, so the size is narrowed to fit.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    icu::UnicodeString u = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, fall back to code points.
        for (int32_t i = 0; i < u.length();) {
            // moveIndex32 steps a whole code point, so a surrogate pair stays in one element.
            int32_t next = u.moveIndex32(i, 1);
            out.push_back(toUTF8(u.tempSubStringBetween(i, next)));
            i = next;
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries gives one cluster, so "e" followed by a combining
    // accent comes out as one element, not two.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUTF8(u.tempSubStringBetween(start, end)));
    return out;
}

// Counts by building the whole list, so it costs as much as characters().
std::size_t characterCount(std::string_view text) { return characters(text).size(); }

std::string lowercased(std::string_view text) { return toUTF8(toUnicode(text).toLower(icu::Locale::getRoot())); }
std::string uppercased(std::string_view text) { return toUTF8(toUnicode(text).toUpper(icu::Locale::getRoot())); }

bool isCanonicallyEquivalent(std::string_view a, std::string_view b) {
    // Byte-identical texts are equivalent without loading any normalization data.
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    icu::UnicodeString na = nfc->normalize(toUnicode(a), status);
    icu::UnicodeString nb = nfc->normalize(toUnicode(b), status);
    // An error in either normalization makes the answer false.
    return U_SUCCESS(status) && na == nb;
}

}  // namespace foundation
