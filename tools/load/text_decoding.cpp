// Character sets of the loader's input, decoded to UTF-8.
#include "tools/load/text_decoding.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <cstdio>

namespace tolma_load {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The MARC-8 decoder's calls in libyaz (yaz/yaz-iconv.h of libyaz5).
using TYazOpen = void* (*)(const char* to, const char* from);
using TYazConvert = size_t (*)(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft);
using TYazError = int (*)(void* cd);
using TYazClose = int (*)(void* cd);
constexpr int kYazOutputFull = 2;   // YAZ_ICONV_E2BIG
constexpr const char* kYazLibrary = "libyaz.so.5";
// MARC-8 as written: a letter and its diacritics come out as a letter
// followed by combining marks, which ComposeNfc then combines.
constexpr const char* kYazMarc8 = "marc8";

// A byte of a MARC-8 field that no set in force at the field's start (ASCII
// and ANSEL, before any escape sequence) defines: C1 controls other than the
// joiners and the non-sort marks, and ANSEL's unassigned places.
bool UndefinedInDefaultMarc8(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) return c != 0x88 && c != 0x89 && c != 0x8D && c != 0x8E;
    return c == 0xA0 || c == 0xAF || c == 0xBB || c == 0xBE || c == 0xBF || (c >= 0xC9 && c <= 0xDF) || c == 0xFC ||
           c == 0xFD || c == 0xFF;
}

// ANSEL's combining diacritics (written before their letter), its places
// 0xE0 to 0xFE that are assigned.
bool AnselCombining(unsigned char c) { return c >= 0xE0 && c <= 0xFE && c != 0xFC && c != 0xFD; }

// The Unicode combining mark of an ANSEL diacritic that Unicode composes with
// Latin letters into letters of their own (É, ǩ, ...); 0 for the others
// (ligature and double-tilde halves, underscores, marks that stand beside
// their letter, and the dots above and below), which romanizations put on any
// letter: romanized Georgian writes c and q with a dot below and above, which
// no letter of Unicode holds composed.
UChar32 ComposingAccent(unsigned char c) {
    switch (c) {
        case 0xE0: return 0x0309;  // hook above
        case 0xE1: return 0x0300;  // grave
        case 0xE2: return 0x0301;  // acute
        case 0xE3: return 0x0302;  // circumflex
        case 0xE4: return 0x0303;  // tilde
        case 0xE5: return 0x0304;  // macron
        case 0xE6: return 0x0306;  // breve
        case 0xE8: return 0x0308;  // diaeresis
        case 0xE9: return 0x030C;  // caron
        case 0xEA: return 0x030A;  // ring above
        case 0xEE: return 0x030B;  // double acute
        case 0xF0: return 0x0327;  // cedilla
        case 0xF1: return 0x0328;  // ogonek
        default: return 0;
    }
}

std::string ByteName(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

// The first sequence of a MARC-8 text, in its sets at the start (ASCII and
// ANSEL, up to the first escape sequence), that MARC-8 does not use,
// described; empty when there is none. MARC-8 writes a diacritic before the
// character it stands on, so diacritics with no character after them (at the
// end of the text, before a subfield mark) are not MARC-8; nor is a letter
// whose diacritics are all of the composing kind and none composes with it
// (a breve on k, as Latin-1's "æk" reads): text in another single-byte set
// gives such sequences where MARC-8 gives accented letters.
std::string UnusedMarc8Sequence(std::string_view text) {
    const UNormalizer2* nfc = nullptr;
    for (size_t i = 0; i < text.size() && text[i] != '\x1b';) {
        if (!AnselCombining(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t base = i;
        while (base < text.size() && AnselCombining(static_cast<unsigned char>(text[base]))) ++base;
        const std::string marks = ByteName(static_cast<unsigned char>(text[i]));
        if (base == text.size()) return "the diacritic " + marks + " at the end of a field";
        const char letter = text[base];
        if (letter == '^') return "the diacritic " + marks + " before a subfield mark";
        if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) {
            if (nfc == nullptr) {
                UErrorCode status = U_ZERO_ERROR;
                nfc = unorm2_getNFCInstance(&status);
                if (U_FAILURE(status)) return {};
            }
            bool accents = true, composes = false;
            for (size_t k = i; k < base; ++k) {
                const UChar32 accent = ComposingAccent(static_cast<unsigned char>(text[k]));
                accents = accents && accent != 0;
                composes = composes || (accent != 0 && unorm2_composePair(nfc, letter, accent) >= 0);
            }
            if (accents && !composes) return "the diacritic " + marks + " on \"" + std::string(1, letter) + "\"";
        }
        i = base;
    }
    return {};
}

std::string Lowered(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

}  // namespace

bool ParseEncoding(std::string_view name, TEncoding& encoding) {
    const std::string n = Lowered(name);
    if (n == "utf8") encoding = TEncoding::Utf8;
    else if (n == "windows1251" || n == "cp1251") encoding = TEncoding::Windows1251;
    else if (n == "latin1" || n == "iso88591") encoding = TEncoding::Latin1;
    else if (n == "marc8") encoding = TEncoding::Marc8;
    else return false;
    return true;
}

const char* EncodingName(TEncoding encoding) {
    switch (encoding) {
        case TEncoding::Utf8: return "UTF-8";
        case TEncoding::Windows1251: return "Windows-1251";
        case TEncoding::Latin1: return "Latin-1";
        case TEncoding::Marc8: return "MARC-8";
        case TEncoding::Auto: break;
    }
    return "the record's own";
}

const char* EncodingOption(TEncoding encoding) {
    switch (encoding) {
        case TEncoding::Utf8: return "utf-8";
        case TEncoding::Windows1251: return "windows-1251";
        case TEncoding::Latin1: return "latin1";
        case TEncoding::Marc8: return "marc8";
        case TEncoding::Auto: break;
    }
    return "auto";
}

TEncoding RecordEncoding(TEncoding chosen, std::string_view leader, bool allValidUtf8) {
    if (chosen != TEncoding::Auto) return chosen;
    if (leader.size() > 9 && leader[9] == 'a') return TEncoding::Utf8;
    if (allValidUtf8) return TEncoding::Utf8;
    if (leader.size() > 9 && leader[9] == ' ') return TEncoding::Marc8;
    return TEncoding::Utf8;
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

struct TTextDecoder::TState {
    // The UTF-8 text of each byte of a single-byte set; empty for a byte
    // that the set leaves undefined.
    using TByteTable = std::array<std::string, 256>;
    std::unique_ptr<TByteTable> Cp1251;
    std::unique_ptr<TByteTable> Latin1;
    void* Yaz = nullptr;
    bool YazTried = false;
    TYazConvert YazConvert = nullptr;
    TYazError YazError = nullptr;
    TYazClose YazClose = nullptr;
    void* Marc8 = nullptr;

    // The library stays loaded for the process: what it set up for itself
    // when loaded is its own to keep.
    ~TState() {
        if (Marc8 != nullptr && YazClose != nullptr) YazClose(Marc8);
    }
};

namespace {

std::unique_ptr<std::array<std::string, 256>> ByteTable(const char* converterName) {
    auto table = std::make_unique<std::array<std::string, 256>>();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName, &status);
    if (U_FAILURE(status)) return table;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        char out[8];
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, converter, out, sizeof out, &byte, 1, &status);
        if (U_SUCCESS(status) && n > 0) (*table)[static_cast<size_t>(b)].assign(out, static_cast<size_t>(n));
    }
    ucnv_close(converter);
    return table;
}

// Decodes a single-byte text by its table; false when a byte is undefined.
bool DecodeByTable(const std::array<std::string, 256>& table, std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    bool valid = true;
    for (unsigned char c : text) {
        const std::string& utf8 = table[c];
        if (utf8.empty() && c != 0) {
            out += kReplacement;
            valid = false;
        } else {
            out += utf8;
        }
    }
    text = std::move(out);
    return valid;
}

// Keeps well-formed UTF-8, replacing each ill-formed sequence by U+FFFD.
bool RepairUtf8(std::string& text) {
    if (IsValidUtf8(text)) return true;
    std::string out;
    out.reserve(text.size() + 16);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) out += kReplacement;
        else out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    text = std::move(out);
    return false;
}

// The text in Unicode's composed form (NFC): each letter with its
// diacritics as one character where Unicode has one, as typed text has them.
void ComposeNfc(std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return;
    std::u16string wide(text.size() + 1, u'\0');
    int32_t wideLength = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wideLength, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return;
    std::u16string composed(static_cast<size_t>(wideLength) + 1, u'\0');
    const int32_t composedLength = unorm2_normalize(nfc, wide.data(), wideLength, composed.data(),
                                                    static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) return;
    std::string out(static_cast<size_t>(composedLength) * 3 + 1, '\0');
    int32_t outLength = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, composed.data(), composedLength, &status);
    if (U_FAILURE(status)) return;
    out.resize(static_cast<size_t>(outLength));
    text = std::move(out);
}

// The word around the first byte beyond ASCII of a UTF-8 text: from after the
// blank, punctuation or subfield mark before it to the next one, at most
// kSampleBytes bytes on either side of that byte, cut at a character's start.
std::string_view FirstWordBeyondAscii(std::string_view text) {
    constexpr size_t kSampleBytes = 20;
    constexpr std::string_view kBreaks = " ,;:/.()[]=";
    size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    size_t start = at;
    while (start > 0 && at - start < kSampleBytes && kBreaks.find(text[start - 1]) == std::string_view::npos) {
        if (start >= 2 && text[start - 2] == '^') break;  // "^a" before the word
        --start;
    }
    size_t end = at;
    while (end < text.size() && end - at < kSampleBytes && kBreaks.find(text[end]) == std::string_view::npos &&
           text[end] != '^')
        ++end;
    while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(start, end - start);
}

// A text for a message: control characters (C0 and C1, as a single-byte set
// reads some of UTF-8's bytes) shown as "?".
std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The first word of a single-byte text that holds a byte beyond ASCII: from
// after the blank, punctuation or subfield mark before that byte to the next
// one, at most kSampleBytes bytes on either side.
std::string_view FirstRawWordBeyondAscii(std::string_view text) {
    constexpr size_t kSampleBytes = 20;
    constexpr std::string_view kBreaks = " ,;:/.()[]=^";
    size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    if (at == text.size()) return {};
    size_t start = at;
    while (start > 0 && at - start < kSampleBytes && kBreaks.find(text[start - 1]) == std::string_view::npos) {
        if (start >= 2 && text[start - 2] == '^') break;  // "^a" before the word
        --start;
    }
    size_t end = at;
    while (end < text.size() && end - at < kSampleBytes && kBreaks.find(text[end]) == std::string_view::npos) ++end;
    return text.substr(start, end - start);
}

// Whether a UTF-8 text (a field's, "^" and a code before each subfield)
// reads as words of one script each: no control character (C0 but tab, line
// ends; C1), no word that mixes Latin and
// Cyrillic letters, and, when latinSet, no word of three letters or more all
// beyond ASCII.
bool PlausibleText(std::string_view text, bool latinSet) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    bool latin = false, cyrillic = false;
    int32_t letters = 0, beyondAscii = 0;
    const auto wordEnds = [&] {
        const bool mixed = latin && cyrillic;
        const bool foreign = latinSet && letters >= 3 && beyondAscii == letters;
        latin = cyrillic = false;
        letters = beyondAscii = 0;
        return !mixed && !foreign;
    };
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || (c >= 0x7F && c <= 0x9F)) return false;
        if (!u_isalpha(c)) {
            if (!wordEnds()) return false;
            if (c == '^' && i < length) U8_FWD_1(s, i, length);  // a subfield mark and its code
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        latin = latin || script == USCRIPT_LATIN;
        cyrillic = cyrillic || script == USCRIPT_CYRILLIC;
        ++letters;
        if (c >= 0x80) ++beyondAscii;
    }
    return wordEnds();
}

}  // namespace

std::string EncodingReason(TEncoding chosen, std::string_view leader, bool allValidUtf8, bool unimarc) {
    if (chosen != TEncoding::Auto) return std::string("--encoding ") + EncodingOption(chosen);
    const TEncoding read = RecordEncoding(chosen, leader, allValidUtf8);
    if (read == TEncoding::Marc8) {
        return unimarc ? "its leader's position 9 is blank, which marks MARC-8 in a MARC 21 record; a UNIMARC "
                         "record leaves it blank whatever its set"
                       : "its leader's position 9 is blank, MARC 21's mark of MARC-8";
    }
    if (leader.size() > 9 && leader[9] == 'a') return "its leader's position 9 is \"a\", the mark of UTF-8";
    return "the set of a record whose leader marks no set the loader reads";
}

std::string TTextDecoder::FittingSets(TEncoding read, const std::vector<std::string>& raw, std::string& option) {
    option.clear();
    std::string fits;
    for (const TEncoding set : {TEncoding::Marc8, TEncoding::Windows1251, TEncoding::Latin1}) {
        if (set == read) continue;
        bool fit = !raw.empty();
        std::string sample;
        for (const std::string& text : raw) {
            std::string decoded = text;
            if (!Decode(set, decoded) || !Unused_.empty() || !PlausibleText(decoded, set != TEncoding::Windows1251)) {
                fit = false;
                break;
            }
            if (sample.empty()) {
                std::string word(FirstRawWordBeyondAscii(text));
                if (Decode(set, word)) sample = word;
            }
        }
        Unused_.clear();
        if (!fit) continue;
        if (option.empty()) option = EncodingOption(set);
        if (!fits.empty()) fits += " or ";
        fits += std::string(EncodingName(set)) + " (\"" + Printable(sample) + "\")";
    }
    return fits;
}

std::string TTextDecoder::Utf8Contradiction(TEncoding chosen, std::string_view leader, std::string_view sample) {
    if (chosen == TEncoding::Auto || chosen == TEncoding::Utf8 || sample.empty()) return {};
    const std::string_view word = FirstWordBeyondAscii(sample);
    std::string asNamed(word);
    Decode(chosen, asNamed);
    Unused_.clear();
    std::string found = "its text is valid UTF-8 (\"" + std::string(word) + "\" in UTF-8, \"" + Printable(asNamed) +
                        "\" as " + EncodingName(chosen) + ")";
    if (leader.size() > 9 && leader[9] == 'a') found += " and its leader marks UTF-8 (position 9 \"a\")";
    return found;
}

TTextDecoder::TTextDecoder() : State_(std::make_unique<TState>()) {}
TTextDecoder::~TTextDecoder() = default;

bool TTextDecoder::Decode(TEncoding encoding, std::string& text) {
    Unused_.clear();
    switch (encoding) {
        case TEncoding::Auto:
        case TEncoding::Utf8:
            return RepairUtf8(text);
        case TEncoding::Windows1251:
            if (IsAscii(text)) return true;
            if (!State_->Cp1251) State_->Cp1251 = ByteTable("windows-1251");
            return DecodeByTable(*State_->Cp1251, text);
        case TEncoding::Latin1:
            if (IsAscii(text)) return true;
            if (!State_->Latin1) State_->Latin1 = ByteTable("ISO-8859-1");
            return DecodeByTable(*State_->Latin1, text);
        case TEncoding::Marc8:
            break;
    }
    // MARC-8: plain ASCII needs no decoder (no escape sequence either).
    if (IsAscii(text)) return true;
    TState& s = *State_;
    if (!s.YazTried) {
        s.YazTried = true;
        s.Yaz = ::dlopen(kYazLibrary, RTLD_NOW | RTLD_LOCAL);
        if (s.Yaz != nullptr) {
            const auto open = reinterpret_cast<TYazOpen>(::dlsym(s.Yaz, "yaz_iconv_open"));
            s.YazConvert = reinterpret_cast<TYazConvert>(::dlsym(s.Yaz, "yaz_iconv"));
            s.YazError = reinterpret_cast<TYazError>(::dlsym(s.Yaz, "yaz_iconv_error"));
            s.YazClose = reinterpret_cast<TYazClose>(::dlsym(s.Yaz, "yaz_iconv_close"));
            if (open != nullptr && s.YazConvert != nullptr && s.YazError != nullptr && s.YazClose != nullptr)
                s.Marc8 = open("utf8", kYazMarc8);
        }
        if (s.Marc8 == nullptr) {
            Error_ = std::string("MARC-8 cannot be decoded: ") + kYazLibrary +
                     " (Debian package libyaz5) cannot be loaded; texts are taken as UTF-8";
        }
    }
    if (s.Marc8 == nullptr) {
        RepairUtf8(text);
        return false;
    }
    Unused_ = UnusedMarc8Sequence(text);
    bool valid = true;
    for (size_t i = 0; i < text.size() && text[i] != '\x1b'; ++i) {
        if (UndefinedInDefaultMarc8(static_cast<unsigned char>(text[i]))) valid = false;
    }
    std::string out(text.size() * 4 + 16, '\0');
    size_t written = 0;
    char* in = text.data();
    size_t inLeft = text.size();
    for (;;) {
        char* at = out.data() + written;
        size_t outLeft = out.size() - written;
        // Once the input is used up, a call without input writes out a
        // diacritic still held for its letter and resets the decoder.
        const bool flush = inLeft == 0;
        const size_t rc = flush ? s.YazConvert(s.Marc8, nullptr, nullptr, &at, &outLeft)
                                : s.YazConvert(s.Marc8, &in, &inLeft, &at, &outLeft);
        written = static_cast<size_t>(at - out.data());
        if (rc != static_cast<size_t>(-1)) {
            if (flush) break;
            continue;
        }
        if (s.YazError(s.Marc8) == kYazOutputFull) {
            out.resize(out.size() * 2);
            continue;
        }
        // A byte that does not decode: U+FFFD for it, and on after it.
        valid = false;
        if (out.size() - written < kReplacement.size()) out.resize(out.size() * 2);
        out.replace(written, kReplacement.size(), kReplacement);
        written += kReplacement.size();
        if (inLeft > 0) {
            ++in;
            --inLeft;
        } else {
            break;
        }
    }
    out.resize(written);
    text = std::move(out);
    ComposeNfc(text);
    return valid;
}

}  // namespace tolma_load
