/*
 * Text selectors of the universal function, each reading its argument through call.Rest() and
 * writing call.Result. "1" first resolves its source text with FragmentSource, from an inline "@"
 * text, a line of a global variable or a field of the call's record, and then cuts it with
 * UniforNthFragment. FindFrom gives that cutting 1-based positions, with n + 1 meaning "not
 * found". "E" and "F" are the only selectors that change call.Argument, dropping its first two
 * bytes before they count blanks. "H" walks the angle groups through NthAngleGroup and reshapes
 * each one with UniforDropEveryFourth.
 */
#include "engine/format/unifor/unifor_text_fragments.h"

#include <algorithm>

#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr size_t kSourceLimit = 32000;  // bytes of a fragment source (the result capacity)

// 1-based position of the first needle that begins at or after from; n + 1
// when there is none.
int64_t FindFrom(std::string_view text, std::string_view needle, int64_t from) {
    // n + 1 is the "not found" value: callers test a result against n rather than against npos.
    const int64_t none = static_cast<int64_t>(text.size()) + 1;
    // A start of exactly n is still searched, at the last byte; past n, or with an empty needle,
    // nothing is found.
    if (needle.empty() || from < 1 || from > static_cast<int64_t>(text.size())) return none;
    const size_t at = text.find(needle, static_cast<size_t>(from - 1));
    return at == std::string_view::npos ? none : static_cast<int64_t>(at) + 1;
}

// The source of "1": "@" text, a global line (G) or a field of the record.
std::string FragmentSource(UniforCall& call, std::string_view source) {
    if (source.empty()) return {};
    if (source[0] == '@') return std::string(source.substr(1));
    const char letter = source[0];
    TFieldRefText ref = ParseFieldRefText(source.substr(1), false);
    // Only a lower-case subfield code is folded to upper case; "*" and other characters stay as
    // they are.
    if (ref.Code >= 'a' && ref.Code <= 'z') ref.Code = static_cast<char>(ref.Code - 32);
    // Without an explicit occurrence the repeat number is used, or 1 outside a repeat; an explicit
    // one that does not parse falls back to the repeat number.
    int32_t occurrence = call.RepeatNumber != 0 ? call.RepeatNumber : 1;
    if (ref.HasOccurrence) occurrence = DecimalOr(ref.OccurrenceText, call.RepeatNumber);
    std::string text;
    if (letter == 'G' || letter == 'g') {
        const std::vector<std::string>& globals = FormatUnit().GlobalVariableList;
        // The tag indexes the global variables from 0, while the occurrence picks a line from 1.
        if (ref.Tag < 0 || static_cast<size_t>(ref.Tag) >= globals.size()) return {};
        const std::vector<std::string> lines = TextLines(globals[static_cast<size_t>(ref.Tag)]);
        if (occurrence < 1 || static_cast<size_t>(occurrence) > lines.size()) return {};
        text = lines[static_cast<size_t>(occurrence) - 1];
        if (ref.Code != 0) text = SubfieldOf(text, ref.Code);
    } else {
        if (call.Context == nullptr) return {};
        const int32_t index = SlotFieldIndex(*call.Context, call.Slot, ref.Tag, occurrence);
        if (index < 1) return {};
        // A "*" code asks SlotField for "^*"; any other code is passed as a one-character string,
        // so 'A' becomes "A".
        const char codes[3] = {ref.Code == '*' ? '^' : ref.Code, ref.Code == '*' ? '*' : '\0', '\0'};
        text = TextOrEmpty(SlotField(*call.Context, call.Slot, index, ref.Code == 0 ? "" : codes));
    }
    if (text.empty()) return text;
    // Offset and length cut the text in UTF-16 units, and the piece is then held to kSourceLimit
    // bytes.
    return TruncateUtf8(Utf16Cut(text, ref.Offset, ref.Length), kSourceLimit);
}

// "1": count, mode letter and delimiters "?" source.
void NthFragment(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t question = rest.find('?');
    if (question == std::string_view::npos) return;
    const std::string_view spec = rest.substr(0, question);
    size_t modeAt = std::string_view::npos;
    // Only the first character is upper-cased for the search, so a lower-case "l", "r" or "d"
    // later in the spec is a delimiter, not the mode.
    for (size_t i = 0; i < spec.size() && modeAt == std::string_view::npos; ++i) {
        const char c = i == 0 && spec[0] >= 'a' && spec[0] <= 'z' ? static_cast<char>(spec[0] - 32) : spec[i];
        if (c == 'L' || c == 'R' || c == 'D') modeAt = i;
    }
    // At least one delimiter character must follow the mode letter; "3L," gives count 3, mode L
    // and delimiter ",".
    if (modeAt == std::string_view::npos || modeAt + 1 >= spec.size()) return;
    const char mode = static_cast<char>(spec[modeAt] & ~0x20);
    const std::string_view countText = spec.substr(0, modeAt);
    int32_t count = DecimalOr(countText, 0);
    // A "*" count takes the repeat number, or 1 outside a repeat.
    if (countText == "*") count = call.RepeatNumber > 0 ? call.RepeatNumber : 1;
    const std::string_view delimiters = spec.substr(modeAt + 1);
    std::string_view left;
    std::string_view right;
    if (mode == 'L') {
        left = delimiters;
    } else if (mode == 'R') {
        right = delimiters;
    } else {
        // D splits the delimiters into equal halves, so "()" gives left "(" and right ")"; an odd
        // length gives no result.
        if (delimiters.size() % 2 != 0) return;
        left = delimiters.substr(0, delimiters.size() / 2);
        right = delimiters.substr(delimiters.size() / 2);
    }
    const std::string source = FragmentSource(call, rest.substr(question + 1));
    call.Result = UniforNthFragment(source, mode, left, count, right);
}

void DropQuotes(UniforCall& call) {
    for (char c : call.Rest()) {
        if (c != '"') call.Result.push_back(c);
    }
}

// Position just after the n-th blank (0 when there are fewer than n).
size_t AfterNthBlank(std::string_view text, int n) {
    // A count of zero or less returns 0, the same as too few blanks, so callers keep the whole
    // text.
    if (n <= 0) return 0;
    size_t at = 0;
    for (int k = 0; k < n; ++k) {
        const size_t blank = text.find(' ', at);
        if (blank == std::string_view::npos) return 0;
        at = blank + 1;
    }
    return at;
}

// "E" digit text: the text before the n-th blank.
void FirstWords(UniforCall& call) {
    if (call.Argument.size() < 2) return;
    // A byte below '0' gives n below 1, which returns the whole text.
    const int n = static_cast<unsigned char>(call.Argument[1]) - 48;
    call.Argument.erase(0, 2);  // the text moves to the start of the argument
    const size_t after = AfterNthBlank(call.Argument, n);
    // After the erase, "2one two three" leaves "one two three"; the second blank ends at 8, so the
    // result is "one two".
    call.Result = after == 0 ? call.Argument : call.Argument.substr(0, after - 1);
}

// "F" digit text: the text after the n-th blank.
void WordsAfter(UniforCall& call) {
    if (call.Argument.size() < 2) return;
    const int n = static_cast<unsigned char>(call.Argument[1]) - 48;
    call.Argument.erase(0, 2);
    const size_t after = AfterNthBlank(call.Argument, n);
    // With fewer than n blanks the result stays empty.
    if (after != 0) call.Result = call.Argument.substr(after);
}

// "G" mode character text.
void SplitAtCharacter(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.empty()) return;
    const char mode = rest[0];
    // Working in UTF-16 units lets the split character be any single unit, not just an ASCII byte.
    const std::u16string units = Utf8ToUtf16(rest.substr(1));
    if (units.empty()) return;
    const char16_t split = units[0];
    const std::u16string text = units.substr(1);
    size_t p = std::u16string::npos;
    for (size_t i = 0; i < text.size() && p == std::u16string::npos; ++i) {
        const char16_t c = text[i];
        // "#" stops at the first digit, "$" at the first character that changes under upper or
        // lower case, and any other split character at itself.
        if (split == u'#' ? (c >= u'0' && c <= u'9')
                          : split == u'$' ? (UnicodeUpper(c) != c || UnicodeLower(c) != c) : c == split) {
            p = i;
        }
    }
    if (p == std::u16string::npos) {
        // When nothing matches, the digit modes return the whole text and the letter modes return
        // nothing.
        if (mode >= '0' && mode <= '4') call.Result = Utf16ToUtf8(text);
        return;
    }
    const size_t last = text.rfind(split);
    std::u16string piece;
    // For "a.b.c" split at ".", modes 0 to 4 give "a", ".b.c", "b.c", "c" and "a.b." respectively.
    switch (mode) {
        case '0': case 'A': piece = text.substr(0, p); break;
        case '1': case 'B': piece = text.substr(p); break;
        case '2': case 'C': piece = text.substr(p + 1); break;
        case '3': case 'D': piece = last == std::u16string::npos ? text : text.substr(last + 1); break;
        case '4': case 'E': piece = last == std::u16string::npos ? std::u16string() : text.substr(0, last + 1); break;
        default: return;
    }
    call.Result = Utf16ToUtf8(piece);
}

// "X": spans from "<" to the next ">" removed.
void DropAngleGroups(UniforCall& call) {
    // One pass: the text before each group is kept; a "<" without a ">"
    // after it ends the groups.
    const std::string_view text = call.Rest();
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t open = text.find('<', from);
        // Without a "<" the close stays npos too, so one test ends the loop in both cases.
        const size_t close = open == std::string_view::npos ? open : text.find('>', open);
        if (close == std::string_view::npos) break;
        // "a<b>c" keeps "a", skips past the ">" and appends "c" after the loop; a ">" with no "<"
        // before it is kept.
        out.append(text, from, open - from);
        from = close + 1;
    }
    out.append(text, from, std::string_view::npos);
    call.Result = std::move(out);
}

void LowerCase(UniforCall& call) { call.Result = Utf8LowerCase(call.Rest()); }

// Latin forms of а..я (the same for capitals, first letter upper-cased).
constexpr const char* kTransliteration[32] = {
    "a", "b", "v", "g",  "d",  "e",  "zh",   "z",  "i", "i", "k",  "l", "m", "n",  "o",  "p",
    "r", "s", "t", "u",  "f",  "kh", "ts",   "ch", "sh", "shch", "''", "y", "'", "e", "iu", "ia"};

// "T": the character after "T" is skipped; Cyrillic letters become Latin.
void Transliterate(UniforCall& call) {
    std::string_view rest = call.Rest();
    if (rest.empty()) return;
    const char* p = rest.data();
    const char* end = p + rest.size();
    NextUtf8(p, end);  // the mode character is not part of the text
    while (p < end) {
        const char* start = p;
        const char32_t c = NextUtf8(p, end);
        // Double quotes are dropped from the transliterated text.
        if (c == U'"') continue;
        // The 32 contiguous letters а to я index the table directly; ё and Ё lie outside both
        // ranges and are copied as they are.
        if (c >= U'а' && c <= U'я') {
            call.Result += kTransliteration[c - U'а'];
        } else if (c >= U'А' && c <= U'Я') {
            std::string latin = kTransliteration[c - U'А'];
            // Only the first Latin letter is capitalised, so "Ж" becomes "Zh"; an entry that
            // begins with an apostrophe is used unchanged.
            if (latin[0] >= 'a' && latin[0] <= 'z') latin[0] = static_cast<char>(latin[0] - 32);
            call.Result += latin;
        } else {
            call.Result.append(start, p);
        }
    }
}

// The content of the n-th angle group (counting every "<"); empty when absent.
std::string NthAngleGroup(std::string_view text, int n) {
    size_t at = std::string_view::npos;
    size_t from = 0;
    // Every "<" counts, nested or not: for "<a<b>", group 1 is "a<b" and group 2 is "b".
    for (int k = 0; k < n; ++k) {
        at = text.find('<', from);
        if (at == std::string_view::npos) return {};
        from = at + 1;
    }
    const size_t close = text.find('>', from);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(from, close - from));
}

void ReshapeGroups(UniforCall& call) { call.Result = UniforReshapeGroups(call.Rest()); }

// Selector strings mapped to their handlers; the table is handed out by TextFragmentSelectors.
constexpr UniforSelector kRows[] = {
    {"1", NthFragment},       // n-th fragment between delimiters
    {"9", DropQuotes},        // remove double quotes
    {"E", FirstWords},        // first n words
    {"F", WordsAfter},        // text after the first n words
    {"G", SplitAtCharacter},  // part before or after a character
    {"H", ReshapeGroups},     // reshape the codes of angle groups
    {"Q", LowerCase},         // lower case
    {"T", Transliterate},     // Cyrillic to Latin letters
    {"X", DropAngleGroups},   // remove groups in angle brackets
};

}  // namespace

std::string UniforNthFragment(std::string_view t, char mode, std::string_view left, int32_t count,
                              std::string_view right) {
    if (count < 1) return {};
    const int64_t n = static_cast<int64_t>(t.size());
    int64_t start = 1;
    int64_t b = 0;
    int64_t e = 0;
    // Positions are 1-based; b is where the fragment starts and e where its ending delimiter
    // starts. Each pass resumes from the previous e, and b equal to e (both n + 1) means the text
    // is exhausted.
    for (int32_t k = 1; k <= count; ++k) {
        if (mode == 'R') {
            // In R mode the first fragment starts at 1 and each later one starts just after the
            // previous right delimiter: for "a,b,c", count 2 gives b 3 and e 4, which is "b".
            b = k == 1 ? 1 : e + static_cast<int64_t>(right.size());
            if (b > n) b = n + 1;
            e = FindFrom(t, right, b + 1);
        } else {
            // In L mode for "a,b,c" with count 2, pass 1 finds "," at 2 and gives b 3 and e 4.
            // Pass 2 finds 4, giving b 5 and e 6 (none), so the result is "c". Text before the
            // first left delimiter is never a fragment.
            const int64_t found = FindFrom(t, left, start);
            b = found > n ? n + 1 : found + static_cast<int64_t>(left.size());
            // The search starts at b + 1, so a delimiter right at b does not end the fragment, and
            // a fragment found this way is never empty.
            e = FindFrom(t, mode == 'L' ? left : right, b + 1);
        }
        if (b == e) break;
        start = e;
    }
    // A fragment is returned only when it starts inside the text and ends after it starts.
    if (b > 0 && e > b && b <= n) return std::string(t.substr(static_cast<size_t>(b - 1), static_cast<size_t>(e - b)));
    return {};
}

std::string UniforDropEveryFourth(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Indexes 3, 7, 11 and so on are dropped, so "abcdefgh" gives "abcefg".
        if (i % 4 != 3) out.push_back(text[i]);
    }
    return out;
}

std::string UniforReshapeGroups(std::string_view text) {
    std::string out;
    for (int n = 1;; ++n) {
        const std::string group = NthAngleGroup(text, n);
        // An empty group ends the walk, so nothing after "<>" is reshaped.
        if (group.empty()) break;
        out += "<" + UniforDropEveryFourth(group) + ">";
    }
    return out;
}

std::string UniforReshapeGroupsCounted(std::string_view text) {
    if (text.empty()) return {};
    const std::string joined = UniforDropEveryFourth(text);
    // The chunk count is the text size divided by 4, rounded up: "abcdefgh" gives 2 and so
    // "2abcefg", while "ab" gives "0ab".
    const size_t chunks = (text.size() + 3) / 4;
    const char prefix = joined.size() >= 3 ? static_cast<char>(48 + chunks) : '0';
    return prefix + joined;
}

UniforSelectorTable TextFragmentSelectors() { return kRows; }

}  // namespace tolma
