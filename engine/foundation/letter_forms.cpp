// Unicode normalisation (ICU's NFC and NFD normalizers) and letter folding.
#include "engine/foundation/letter_forms.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

bool IsAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text through one of ICU's normalizers; the text itself when ICU fails.
std::u16string Normalized(const UNormalizer2* normalizer, const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = static_cast<int32_t>(text.size());
    if (unorm2_quickCheck(normalizer, text.data(), length, &status) == UNORM_YES && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    std::u16string out(text.size() + 16, u'\0');
    int32_t n = unorm2_normalize(normalizer, text.data(), length, out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(n), u'\0');
        n = unorm2_normalize(normalizer, text.data(), length, out.data(), n, &status);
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
        if (u_charType(c) == U_NON_SPACING_MARK) {
            if (base != 0 && base < 0x0400) continue;
        } else {
            base = u_isalpha(c) ? c : 0;
        }
        out.append(text, start, i - start);
    }
    return out;
}

}  // namespace

std::string NormalizeLetters(std::string_view text, uint8_t folding) {
    if (IsAscii(text) || !IsValidUtf8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return std::string(text);
    std::u16string wide = Utf8ToUtf16(text);
    if ((folding & kFoldAccents) != 0) {
        const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
        if (U_SUCCESS(status)) wide = WithoutLatinMarks(Normalized(nfd, wide));
    }
    wide = Normalized(nfc, wide);
    if ((folding & kFoldYo) != 0) {
        for (char16_t& c : wide) {
            if (c == u'\u0401') c = u'\u0415';
            else if (c == u'\u0451') c = u'\u0435';
        }
    }
    return Utf16ToUtf8(wide);
}

void NormalizeLettersInPlace(std::string& text, uint8_t folding) {
    if (!IsAscii(text)) text = NormalizeLetters(text, folding);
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
        else if (unknown.empty()) unknown = std::string(line);
    }
    return folding;
}

}  // namespace tolma
