#include "engine/format/unifor/unifor_checks.h"

#include <stdexcept>

#include "engine/format/format_state.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/word_splitter.h"
#include "engine/format/unifor/unifor_helpers.h"

namespace tolma {
namespace {

constexpr size_t kKeyLength = 64;  // characters of the keys of "B" and ","

// Word characters of "B": digits, Latin letters and every byte from 128 on
// (entry c - 1 describes byte c).
struct TFixedAlphabet {
    uint8_t Table[256] = {};
    constexpr TFixedAlphabet() {
        for (int c = 1; c < 256; ++c) {
            const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
            Table[c - 1] = word ? 1 : 0;
        }
    }
};
constexpr TFixedAlphabet kFixedAlphabet;

// The words of text, upper-cased, split by the alphabet table.
std::vector<std::u16string> Words(std::string_view text, const uint8_t* alphabet) {
    std::vector<std::u16string> words;
    if (alphabet == nullptr) return words;
    TPList list;
    const TPList noStopWords;
    const std::string copy(text);
    SplitTextIntoWords(copy.c_str(), &noStopWords, &list, alphabet, false);
    for (int32_t i = 0; i < list.Count; ++i) words.push_back(Utf8ToUtf16(TextOrEmpty(list.Get(i))));
    return words;
}

const uint8_t* ContextAlphabet(const UniforCall& call) {
    return call.Context != nullptr ? call.Context->AlphabetTable : nullptr;
}

// "C": ISBN-10 / ISSN weights, or EAN-13 for a number beginning "97".
void CheckDigit(UniforCall& call) {
    const std::string_view num = call.Rest();
    if (num.substr(0, 2) == "97" && num.size() >= 13) {
        call.Result = UniforCheckEan13(num);
        return;
    }
    int weight = num.size() >= 10 ? 10 : 8;
    int64_t sum = 0;
    size_t i = 0;
    while (weight > 0) {
        if (i >= num.size()) {
            sum = 0;
            break;
        }
        const char c = num[i++];
        if (c == '-') continue;
        int value;
        if (c == 'X') {
            value = 10;
        } else if (c >= '0' && c <= '9') {
            value = c - '0';
        } else {
            sum = 0;
            break;
        }
        sum += value * weight--;
    }
    call.Result = sum != 0 && sum % 11 == 0 ? "0" : "1";
}

// ":" mask "#" address.
void IpMask(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos) return;
    call.Result = UniforMatchIpMask(rest.substr(0, hash), rest.substr(hash + 1)) ? "1" : "0";
}

// "=" d patterns d text.
void Wildcards(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.empty()) return;
    const size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) return;
    const bool match = MatchWildcardList(Utf8ToUtf16(rest.substr(1, close - 1)), Utf8ToUtf16(rest.substr(close + 1)));
    call.Result = match ? "1" : "0";
}

// "W" value "," list with ranges.
void InList(UniforCall& call) {
    const std::string upper = Utf8UpperCase(call.Rest());
    const size_t comma = upper.find(',');
    call.Result = "0";
    if (comma == std::string::npos) return;
    try {
        const std::string list = "," + ExpandNumberList(std::string_view(upper).substr(comma + 1)) + ",";
        if (list.find("," + upper.substr(0, comma) + ",") != std::string::npos) call.Result = "1";
    } catch (const std::out_of_range&) {
        // A number beyond 32 bits: not a member.
    }
}

// "B": the k-th characters of the words, last word first, up to 64.
void InterleavedKey(UniforCall& call) {
    const std::vector<std::u16string> words = Words(call.Rest(), kFixedAlphabet.Table);
    std::u16string key;
    for (size_t k = 0; key.size() < kKeyLength; ++k) {
        std::u16string chunk;
        for (size_t w = words.size(); w-- > 0;) {
            if (words[w].size() > k) chunk.push_back(words[w][k]);
        }
        if (chunk.empty()) break;
        key += chunk;
    }
    if (key.size() > kKeyLength) key.resize(kKeyLength);
    call.Result = Utf16ToUtf8(key);
}

// ",": the first character of each word, up to 64.
void InitialsKey(UniforCall& call) {
    std::u16string key;
    for (const std::u16string& word : Words(call.Rest(), ContextAlphabet(call))) {
        if (word.empty() || key.size() >= kKeyLength) break;
        key.push_back(word[0]);
    }
    call.Result = Utf16ToUtf8(key);
}

// "R" n: a random number of n digits, 0 .. 10^n - 2.
void RandomNumber(UniforCall& call) {
    const int32_t n = DecimalOr(call.Rest(), 6);
    if (n < 1 || n > 9) throw SelectorFailure{};
    int64_t top = 1;
    for (int i = 0; i < n; ++i) top *= 10;
    std::uniform_int_distribution<int64_t> draw(0, top - 2);
    call.Result = ZeroPad(n, draw(FormatUnit().Random));
}

// "+9G": the words of a text, each followed by CR LF.
void SplitWords(UniforCall& call) {
    for (const std::u16string& word : Words(call.Rest(), ContextAlphabet(call))) {
        call.Result += Utf16ToUtf8(word) + "\r\n";
    }
}

constexpr UniforSelector kRows[] = {
    {"C", CheckDigit},      // ISBN, ISSN, EAN-13 check digit
    {":", IpMask},          // IPv4 address against a mask
    {"=", Wildcards},       // text against wildcard patterns
    {"W", InList},          // value in a list with ranges
    {"B", InterleavedKey},  // interleaved key of 64 characters
    {",", InitialsKey},     // initials key of 64 characters
    {"R", RandomNumber},    // random number of n digits
    {"+9G", SplitWords},    // words of a text
};

}  // namespace

std::string UniforCheckEan13(std::string_view number) {
    std::string digits;
    for (char c : number) {
        if (c != '-') digits.push_back(c);
    }
    if (digits.size() != 13) return "1";
    int sum = 0;
    for (size_t i = 0; i < 13; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return "1";
        if (i < 12) sum += (digits[i] - '0') * (i % 2 == 1 ? 3 : 1);
    }
    return digits[12] - '0' == (10 - sum % 10) % 10 ? "0" : "1";
}

bool UniforMatchIpMask(std::string_view maskText, std::string_view addressText) {
    std::string mask = std::string(maskText) + ".";
    std::string address = std::string(addressText) + ".";
    for (int part = 0; part < 4; ++part) {
        const size_t m = mask.find('.');
        const size_t a = address.find('.');
        if (m == std::string::npos || a == std::string::npos) return false;
        const std::string_view maskPart(mask.data(), m);
        if (maskPart != "*" && maskPart != std::string_view(address.data(), a)) return false;
        mask.erase(0, m + 1);
        address.erase(0, a + 1);
    }
    return true;
}

UniforSelectorTable CheckSelectors() { return kRows; }

}  // namespace tolma
