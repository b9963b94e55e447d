// Unicode normalisation (ICU's NFC and NFD normalizers) and letter folding.
#include "engine/foundation/letter_forms.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <iterator>

#include "engine/foundation/unicode_library.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

bool IsAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text through one of ICU's normalizers; the text itself when ICU fails.
std::u16string Normalized(const TUnicodeCalls& icu, const UNormalizer2* normalizer, const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = static_cast<int32_t>(text.size());
    if (icu.QuickCheck(normalizer, text.data(), length, &status) == UNORM_YES && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    std::u16string out(text.size() + 16, u'\0');
    int32_t n = icu.Normalize(normalizer, text.data(), length, out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(n), u'\0');
        n = icu.Normalize(normalizer, text.data(), length, out.data(), n, &status);
    }
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<size_t>(n));
    return out;
}

// Drops the combining marks (general category Mn) that follow a letter below
// the Cyrillic block (Latin, Greek and their extensions); text is in NFD.
std::u16string WithoutLatinMarks(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    UChar32 base = 0;
    for (size_t i = 0; i < text.size();) {
        UChar32 c;
        const size_t start = i;
        U16_NEXT(text.data(), i, text.size(), c);
        if (IcuCharType(c) == U_NON_SPACING_MARK) {
            if (base != 0 && base < 0x0400) continue;
        } else {
            base = IcuIsAlpha(c) ? c : 0;
        }
        out.append(text, start, i - start);
    }
    return out;
}

// The letters the LETTERS switch writes as others, and what it writes: each
// has no decomposition that the accent fold could take apart.
struct TLetterFold {
    char16_t Letter;
    std::u16string_view As;
};
constexpr TLetterFold kLetterFolds[] = {
    {u'\u00C6', u"AE"}, {u'\u00D0', u"D"},  {u'\u00D8', u"O"},  {u'\u00DE', u"TH"}, {u'\u00DF', u"SS"},
    {u'\u00E6', u"ae"}, {u'\u00F0', u"d"},  {u'\u00F8', u"o"},  {u'\u00FE', u"th"}, {u'\u0110', u"D"},
    {u'\u0111', u"d"},  {u'\u0126', u"H"},  {u'\u0127', u"h"},  {u'\u0141', u"L"},  {u'\u0142', u"l"},
    {u'\u0152', u"OE"}, {u'\u0153', u"oe"}, {u'\u0166', u"T"},  {u'\u0167', u"t"},  {u'\u1E9E', u"SS"},
};

// The text with each letter of kLetterFolds written as the table says.
std::u16string WithLettersFolded(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size() + 4);
    for (char16_t c : text) {
        const auto* fold = std::find_if(std::begin(kLetterFolds), std::end(kLetterFolds),
                                        [c](const TLetterFold& f) { return f.Letter == c; });
        if (fold == std::end(kLetterFolds)) out.push_back(c);
        else out.append(fold->As);
    }
    return out;
}

// What a scan of well-formed UTF-8 text tells without ICU.
struct TLetterScan {
    bool Valid = true;
    // Only characters that are their own NFC form whatever follows them within
    // the text: below U+0300 (no combining mark among them) and the Cyrillic
    // letters U+0400..U+04FF without the combining marks U+0483..U+0489.
    bool Plain = true;
    bool LatinBeyondAscii = false;  // U+0080..U+02FF: letters an accent fold may change
    bool Yo = false;                // Ё or ё
};

TLetterScan ScanLetters(std::string_view text) noexcept {
    TLetterScan scan;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        if (c.CodePoint == 0xFFFD && c.Length == 1) {
            scan.Valid = false;
            return scan;
        }
        p += c.Length;
        if (c.CodePoint < 0x300) {
            scan.LatinBeyondAscii = true;
        } else if (c.CodePoint >= 0x400 && c.CodePoint <= 0x4FF && (c.CodePoint < 0x483 || c.CodePoint > 0x489)) {
            scan.Yo = scan.Yo || c.CodePoint == 0x401 || c.CodePoint == 0x451;
        } else {
            scan.Plain = false;
        }
    }
    return scan;
}

// Ё and ё to Е and е in UTF-8 (D0 81 to D0 95, D1 91 to D0 B5: same length).
void FoldYoBytes(std::string& text) noexcept {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        if (a == 0xD0 && b == 0x81) {
            text[i + 1] = static_cast<char>(0x95);
        } else if (a == 0xD1 && b == 0x91) {
            text[i] = static_cast<char>(0xD0);
            text[i + 1] = static_cast<char>(0xB5);
        }
    }
}

// True when the text needs ICU: not plain, or accents to fold on letters
// beyond ASCII. Text that is not UTF-8 never does (it stays as it is).
bool NeedsNormalizer(const TLetterScan& scan, uint8_t folding) noexcept {
    if (!scan.Valid) return false;
    return !scan.Plain || ((folding & (kFoldAccents | kFoldLetters)) != 0 && scan.LatinBeyondAscii);
}

// NFC (after the accent fold) and the Yo fold through ICU; the text as it
// is when ICU cannot be loaded.
std::string NormalizeWithIcu(std::string_view text, uint8_t folding) {
    const TUnicodeCalls* icu = UnicodeCalls();
    if (icu == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = icu->NfcInstance(&status);
    if (U_FAILURE(status)) return std::string(text);
    std::u16string wide = Utf8ToUtf16(text);
    if ((folding & (kFoldAccents | kFoldLetters)) != 0) {
        // Through NFD, so that a mark on such a letter (Ǿ is Ø with an acute)
        // does not hide it; the letters first, so that the accent fold takes
        // the marks that stood on them.
        const UNormalizer2* nfd = icu->NfdInstance(&status);
        if (U_SUCCESS(status)) {
            wide = Normalized(*icu, nfd, wide);
            if ((folding & kFoldLetters) != 0) wide = WithLettersFolded(wide);
            if ((folding & kFoldAccents) != 0) wide = WithoutLatinMarks(wide);
        }
    }
    wide = Normalized(*icu, nfc, wide);
    // Е may compose again with a mark that Ё could not take (Е + breve is Ӗ,
    // Е + diaeresis is Ё once more): fold and compose until nothing is left
    // to fold; each round takes one mark, so the rounds are bounded.
    for (size_t round = 0; (folding & kFoldYo) != 0 && round <= wide.size(); ++round) {
        bool folded = false;
        for (char16_t& c : wide) {
            if (c == u'\u0401' || c == u'\u0451') {
                c = c == u'\u0401' ? u'\u0415' : u'\u0435';
                folded = true;
            }
        }
        if (!folded) break;
        wide = Normalized(*icu, nfc, wide);
    }
    return Utf16ToUtf8(wide);
}

}  // namespace

std::string NormalizeLetters(std::string_view text, uint8_t folding) {
    std::string out(text);
    NormalizeLettersInPlace(out, folding);
    return out;
}

void NormalizeLettersInPlace(std::string& text, uint8_t folding) {
    if (IsAscii(text)) return;
    const TLetterScan scan = ScanLetters(text);
    if (!scan.Valid) return;
    if (NeedsNormalizer(scan, folding)) {
        text = NormalizeWithIcu(text, folding);
        return;
    }
    if ((folding & kFoldYo) != 0 && scan.Yo) FoldYoBytes(text);
}


void NormalizeLettersInBuffer(char* buffer, size_t capacity, uint8_t folding) {
    if (buffer == nullptr || capacity == 0) return;
    const std::string_view text(buffer);
    if (IsAscii(text)) return;
    std::string out = NormalizeLetters(text, folding);
    size_t n = std::min(out.size(), capacity - 1);
    // Cut after the last whole character that fits.
    while (n > 0 && n < out.size() && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    std::copy_n(out.data(), n, buffer);
    buffer[n] = '\0';
}

uint8_t ParseFoldingLines(std::string_view text, std::string& unknown) {
    unknown.clear();
    uint8_t folding = kFoldNone;
    while (!text.empty()) {
        const size_t eol = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        while (!line.empty() && static_cast<unsigned char>(line.front()) <= 0x20) line.remove_prefix(1);
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) line.remove_suffix(1);
        if (line.empty() || line.front() == ';') continue;
        std::string word(line);
        for (char& c : word) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (word == "YO") folding |= kFoldYo;
        else if (word == "ACCENTS") folding |= kFoldAccents;
        else if (word == "LETTERS") folding |= kFoldLetters;
        else if (unknown.empty()) unknown = std::string(line);
    }
    return folding;
}

}  // namespace tolma
