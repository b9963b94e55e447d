/*
 * Computes the next number of an alphanumeric sequence for three selectors. "+C" increments the
 * number found inside one text. "+X" and "+W" gather existing numbers, either dictionary terms
 * under a prefix that have postings or a "?"-ended list, and pass them to UniforMaskedNumber. That
 * function upper-cases the template and the entries in the ANSI code page and derives a shape
 * (prefix length, suffix length, digit run) from a mask or from separators and digit positions. It
 * then scans the entries for the first one that fits and answers "existing@next", an empty text,
 * or the template's own successor, converted back to UTF-8.
 */
#include "engine/format/unifor/unifor_alnum_numbers.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/status.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"

namespace tolma {
namespace {

// The separators that end a prefix: the last of them in a template (ShapeWithoutMask), but the
// first of them in a text to increment (UniforIncrementNumber).
constexpr std::string_view kSeparators = "/\\|-";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Latin letters and the Cyrillic letters of the ANSI code page (codes 192 to
// 255); not Ё and ё.
bool IsLetter(char c) {
    // Templates are classified after conversion to the ANSI code page, which is why bytes 192 and
    // above count as letters.
    const auto b = static_cast<uint8_t>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 192;
}

char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII a to z are folded; every other byte must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
    }
    return true;
}

// True for an empty text, so an empty rest after a separator counts as digits.
bool AllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), IsDigit); }

// A number read from text: optional blanks, optional sign, digits; reading
// stops at the first other character (or where the value would leave the
// range) and Whole tells whether the whole text was read.
struct TReadNumber {
    int64_t Value = 0;
    bool Whole = false;
};

TReadNumber ReadNumber(std::string_view text, int64_t low, int64_t high) {
    TReadNumber out;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t firstDigit = i;
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const int d = text[i] - '0';
        // Before each digit d, the value is checked against (high - d) / 10, or against (low + d)
        // / 10 when negative, so it never leaves [low, high]. In the int32 range, "2147483648"
        // stops before its 8, because 214748364 > (2147483647 - 8) / 10 = 214748363, so Whole is
        // false. "-2147483648" is read whole.
        if (negative ? value < (low + d) / 10 : value > (high - d) / 10) break;
        value = negative ? value * 10 - d : value * 10 + d;
    }
    out.Value = value;
    // Whole needs at least one digit: "", "  " and "-" give Value 0 with Whole false.
    out.Whole = i == text.size() && i > firstDigit;
    return out;
}

TReadNumber Read64(std::string_view text) {
    return ReadNumber(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}
TReadNumber Read32(std::string_view text) {
    return ReadNumber(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// v + 1 in decimal; "0" when it would not fit 64 bits.
std::string NextDecimal(int64_t v) {
    return v == std::numeric_limits<int64_t>::max() ? std::string("0") : std::to_string(v + 1);
}

// Z(v + 1, w): the decimal text padded in front with "0" to w characters.
std::string NextPadded(int64_t v, int64_t width) {
    std::string digits = NextDecimal(v);
    // Padding only lengthens: NextPadded(41, 4) gives "0042". A width of 0, or one not above the
    // digit count, leaves the digits as they are.
    if (static_cast<int64_t>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

// ---- Shape of a template --------------------------------------------------

struct TShape {
    // For "INV-0042" without a mask the shape is PL 4, SL 0, DS 5, DE 9, so Width is 4 and the
    // next number keeps four digits.
    int64_t PrefixLength = 0;  // PL
    int64_t SuffixLength = 0;  // SL
    // Ok false does not stop case C of ScanExisting, which depends only on both lengths being 0.
    bool Ok = false;
    int64_t DigitStart = 0;  // DS (1-based)
    int64_t DigitEnd = 0;    // DE, position after the run
    int64_t Width() const { return DigitEnd - DigitStart; }
};

// Maps a digit to '9' and a letter to 'A', and keeps any other byte, so "AB-12" becomes "AA-99".
char ClassOf(char c) { return IsDigit(c) ? '9' : IsLetter(c) ? 'A' : c; }

// Collapses each run of equal classes into one, so "AA-99" becomes "A-9"; the mask is compared
// against this form.
std::string RunPattern(std::string_view classes) {
    std::string runs;
    for (const char c : classes) {
        if (runs.empty() || runs.back() != c) runs += c;
    }
    return runs;
}

// The run pattern with the mask's "*" applied: runs of letters and digits at
// a "*" of the mask become one "*".
std::string ApplyStars(std::string_view runs, std::string_view mask) {
    std::string pattern;
    size_t m = 0;  // 0-based positions
    size_t j = 0;
    while (m < mask.size() || j < runs.size()) {
        if (m >= mask.size() || mask[m] != '*') {
            if (j < runs.size()) pattern += runs[j];
            ++j;
            ++m;
            continue;
        }
        while (j < runs.size() && (UpperAsciiChar(runs[j]) == 'A' || runs[j] == '9')) {
            if (pattern.empty() || pattern.back() != '*') pattern += '*';
            ++j;
            if (j + 1 >= mask.size()) break;  // j (1-based) no longer below the mask's length
        }
        ++m;
    }
    return pattern;
}

TShape ShapeByMask(std::string_view t, std::string_view mask) {
    TShape shape;
    // A mask without "9" cannot locate the digits, so the shape stays not Ok, with both lengths 0.
    if (mask.find('9') == std::string_view::npos) return shape;
    std::string classes;
    for (const char c : t) classes += ClassOf(c);
    // The template's collapsed classes must equal the mask, with letters compared without case, or
    // the shape stays not Ok.
    if (!EqualNoCase(ApplyStars(RunPattern(classes), mask), mask)) return shape;
    shape.Ok = true;
    shape.DigitStart = 1;
    shape.DigitEnd = static_cast<int64_t>(classes.size()) + 1;
    const size_t n = classes.size();
    auto firstFrom = [&](size_t from, auto keep) {
        while (from < n && keep(classes[from])) ++from;
        return from;
    };
    bool located = false;
    // Walks mask positions against class positions. For "AB-0012" with mask "A-9" the classes are
    // "AA-9999": "A" skips the letter run to position 2, "-" steps to 3, and the first "9" sets
    // DigitStart 4 and DigitEnd 8. That gives PL 3, SL 0 and Width 4.
    for (size_t i = 0, c = 0; i < mask.size() && c < n; ++i) {
        const char mc = mask[i];
        const char cc = classes[c];
        if (mc != '*' && UpperAsciiChar(mc) != UpperAsciiChar(cc)) break;
        if (mc == '9' || mc == 'A') {
            // Only the first "9" of the mask places the digit run; later ones only skip their run.
            if (mc == '9' && !located) {
                located = true;
                shape.DigitStart = static_cast<int64_t>(c) + 1;
                shape.DigitEnd = static_cast<int64_t>(firstFrom(c, [](char k) { return k == '9'; })) + 1;
            }
            c = firstFrom(c, [cc](char k) { return k == cc; });
        } else if (mc == '*') {
            c = firstFrom(c, [cc](char k) { return k == cc || k == 'A' || k == '9'; });
        } else {
            ++c;
        }
    }
    // If the walk stops before any "9", DS 1 and DE past the end remain, and both lengths come out
    // 0.
    shape.PrefixLength = std::max<int64_t>(shape.DigitStart - 1, 0);
    shape.SuffixLength = std::max<int64_t>(static_cast<int64_t>(t.size()) - shape.DigitEnd + 1, 0);
    return shape;
}

TShape ShapeWithoutMask(std::string_view t) {
    TShape shape;
    // A whole number, with blanks and a sign allowed, gives PL 0, SL 0 and Width 0.
    if (Read64(t).Whole) {
        shape.Ok = true;
        return shape;
    }
    // The last separator ends the prefix. The rest must be all digits for Ok, and an empty rest
    // also passes.
    const size_t separator = t.find_last_of(kSeparators);
    if (separator != std::string_view::npos) {
        shape.PrefixLength = static_cast<int64_t>(separator) + 1;
        shape.Ok = AllDigits(t.substr(separator + 1));
        shape.DigitStart = shape.PrefixLength + 1;
        shape.DigitEnd = static_cast<int64_t>(t.size()) + 1;
        return shape;
    }
    // With no separator, the prefix runs up to the first digit, or over the whole text when there
    // is none, and SL counts every non-digit after that digit. DS and DE stay 0, so Width is 0 and
    // no zero padding is kept. "AB12" gives PL 2 and Ok; "12AB" gives SL 2 and Ok; "AB12CD" and
    // "ABC" are not Ok.
    const size_t firstDigit = std::min(t.size(), static_cast<size_t>(std::find_if(t.begin(), t.end(), IsDigit) - t.begin()));
    shape.PrefixLength = static_cast<int64_t>(firstDigit);
    shape.SuffixLength = std::count_if(t.begin() + static_cast<std::ptrdiff_t>(firstDigit), t.end(),
                                       [](char c) { return !IsDigit(c); });
    if (shape.PrefixLength > 0) {
        shape.Ok = t.size() >= firstDigit + 1 && AllDigits(t.substr(firstDigit));
    }
    if (shape.SuffixLength > 0) {
        shape.Ok = AllDigits(t.substr(0, t.size() - static_cast<size_t>(shape.SuffixLength)));
    }
    return shape;
}

// Both clamp n to the length of the text.
std::string_view Head(std::string_view s, int64_t n) { return s.substr(0, std::min<size_t>(s.size(), static_cast<size_t>(n))); }
std::string_view Tail(std::string_view s, int64_t n) {
    const size_t k = std::min<size_t>(s.size(), static_cast<size_t>(n));
    return s.substr(s.size() - k);
}

// Step 4 of the judgement: the first existing number that passes the tests
// of the case that applies. found: X and N set; greater: CUR replaced.
struct TScan {
    std::string Current;
    std::string Existing;  // X
    std::string Next;      // N
};

// The case follows from the shape alone, so it is the same for every entry. Entries failing its
// tests are skipped, and the first entry that passes ends the scan. Case A needs an equal prefix
// and, with a suffix, an equal suffix; case B needs an equal suffix; case C needs both texts to be
// all digits.
void ScanExisting(const std::vector<std::string>& existing, const TShape& shape, TScan& scan) {
    const int64_t pl = shape.PrefixLength;
    const int64_t sl = shape.SuffixLength;
    const std::string cur = scan.Current;
    for (const std::string& e : existing) {
        if (pl > 0 && shape.Ok) {  // case A
            if (static_cast<int64_t>(e.size()) <= pl || !IsDigit(e[static_cast<size_t>(pl)])) continue;
            if (!EqualNoCase(Head(e, pl), Head(cur, pl))) continue;
            if (sl > 0 && (static_cast<int64_t>(e.size()) < sl || !EqualNoCase(Tail(e, sl), Tail(cur, sl)))) continue;
            // Read64 stops at the suffix, so vt is the value of the digits right after the prefix.
            const int64_t vt = Read64(std::string_view(cur).substr(std::min<size_t>(cur.size(), pl))).Value;
            const int64_t ve = Read64(std::string_view(e).substr(static_cast<size_t>(pl))).Value;
            // A greater entry becomes Current and Next stays empty. Since that entry is one of the
            // entries, UniforMaskedNumber then answers an empty text.
            if (ve > vt) {
                scan.Current = e;
                return;
            }
            scan.Existing = e;
            // With template "INV-0042" and entry "INV-0010", 10 is not above 42, so Existing is
            // "INV-0010" and Next is "INV-0043". Prefix and suffix are taken from the template,
            // not from the entry.
            scan.Next = std::string(Head(cur, pl)) + NextPadded(vt, shape.Width()) +
                        (sl > 0 ? std::string(Tail(cur, sl)) : std::string());
            return;
        }
        if (sl > 0 && shape.Ok) {  // case B
            if (static_cast<int64_t>(e.size()) < sl || !EqualNoCase(Tail(e, sl), Tail(cur, sl))) continue;
            const int64_t vt = Read64(Head(cur, static_cast<int64_t>(cur.size()) - sl)).Value;
            const int64_t ve = Read64(Head(e, static_cast<int64_t>(e.size()) - sl)).Value;
            if (ve > vt) {
                scan.Current = e;
                return;
            }
            scan.Existing = e;
            scan.Next = NextPadded(vt, shape.Width()) + std::string(Tail(cur, sl));
            return;
        }
        if (pl == 0 && sl == 0) {  // case C
            const TReadNumber te = Read64(e);
            const TReadNumber tc = Read64(cur);
            if (!AllDigits(e) || !AllDigits(cur) || !te.Whole || !tc.Whole) continue;
            if (te.Value > tc.Value) {
                scan.Current = e;
                return;
            }
            scan.Existing = e;
            // Case C pads to the template's own length: template "0042" with entry "0007" gives
            // Next "0043".
            scan.Next = NextPadded(tc.Value, static_cast<int64_t>(cur.size()));
            return;
        }
        // When Ok is false and there is a prefix or suffix, the first entry ends the scan with
        // nothing set. The answer then comes from the duplicate check and NextFromTemplate.
        return;  // no case applies: no entry is taken
    }
}

// Step 7: the next number from the template alone.
std::string NextFromTemplate(const std::string& cur, const TShape& shape) {
    const int64_t pl = shape.PrefixLength;
    const int64_t sl = shape.SuffixLength;
    const int64_t length = static_cast<int64_t>(cur.size());
    // The digits between prefix and suffix must read as a whole number, or the template comes back
    // unchanged. "INV-0042" gives "INV-0043"; "AB", with PL 2 and an empty middle, gives "AB".
    if (pl > 0) {
        const int64_t middleLength = std::max<int64_t>(length - pl - (sl > 0 ? sl : 0), 0);
        const std::string_view middle = std::string_view(cur).substr(std::min<size_t>(cur.size(), pl), middleLength);
        const TReadNumber v = Read64(middle);
        if (!v.Whole) return cur;
        return std::string(Head(cur, pl)) + NextPadded(v.Value, shape.Width()) +
               (sl > 0 ? std::string(Tail(cur, sl)) : std::string());
    }
    if (sl > 0) {
        const TReadNumber v = Read64(Head(cur, length - sl));
        return v.Whole ? NextPadded(v.Value, shape.Width()) + std::string(Tail(cur, sl)) : cur;
    }
    // With neither prefix nor suffix, only an all-digit template grows, and without padding:
    // "0099" gives "100".
    if (!cur.empty() && AllDigits(cur)) return NextDecimal(Read64(cur).Value);
    return cur;
}

// Comparisons and classes work on upper-cased ANSI bytes; results go back to UTF-8 through
// AnsiToUtf8.
std::string AnsiUpper(std::string_view utf8) { return AnsiUpperCase(Utf8ToAnsi(utf8)); }

// Splits "first # template [# mask]".
struct TNumberArgument {
    std::string_view First;
    std::string_view Template;
    std::string_view Mask;
};

// "INV-#INV-0001#A-9" splits into First "INV-", Template "INV-0001" and Mask "A-9". Without "#"
// the whole text is the template and First stays empty, which makes +X and +W leave the result
// unset.
TNumberArgument SplitNumberArgument(std::string_view rest) {
    TNumberArgument a;
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos) {
        a.Template = rest;
        return a;
    }
    a.First = rest.substr(0, hash);
    const std::string_view tail = rest.substr(hash + 1);
    const size_t second = tail.find('#');
    a.Template = tail.substr(0, second);
    if (second != std::string_view::npos) a.Mask = tail.substr(second + 1);
    return a;
}

// The existing numbers under prefix in the call's dictionary, in order.
std::vector<std::string> DictionaryNumbers(TDbSpace* space, std::string_view prefix) {
    std::vector<std::string> numbers;
    if (space == nullptr) return numbers;
    // The prefix is followed by 512 zero bytes. Each term the lookups find is read back from this
    // buffer up to its first zero byte.
    std::string buffer(prefix);
    buffer.resize(prefix.size() + 512, '\0');
    int32_t answer = FindTerm(*space, buffer.data(), true);
    while (answer == kOk || answer == kTermNotFound || answer == kEndOfDictionary ||
           answer == kBeginOfDictionary) {
        const std::string_view term(buffer.c_str());
        // Stops at the first term not beginning with the prefix (ASCII case folded), or on any
        // other answer. Only terms with postings are kept, with the prefix cut off.
        if (term.size() < prefix.size() || !EqualNoCase(term.substr(0, prefix.size()), prefix)) break;
        if (PostingTotal(*space) > 0) numbers.emplace_back(term.substr(prefix.size()));
        if (answer == kEndOfDictionary) break;  // the last term of the dictionary
        answer = NextTerm(*space, buffer.data());
        if (answer == kEndOfDictionary) break;
    }
    return numbers;
}

// "+C" text
void IncrementNumber(UniforCall& call) { call.Result = UniforIncrementNumber(call.Rest()); }

// "+X" prefix "#" template "#" mask
void NextInDictionary(UniforCall& call) {
    const TNumberArgument a = SplitNumberArgument(call.Rest());
    if (a.First.empty()) return;
    call.Result = UniforMaskedNumber(DictionaryNumbers(call.Context, a.First), a.Template, a.Mask);
}

// "+W" list "#" template "#" mask; every item of the list ends with "?".
void NextInList(UniforCall& call) {
    const TNumberArgument a = SplitNumberArgument(call.Rest());
    if (a.First.empty()) return;
    std::vector<std::string> items;
    std::string_view list = a.First;
    for (size_t mark = list.find('?'); mark != std::string_view::npos; mark = list.find('?')) {
        if (mark > 0) items.emplace_back(list.substr(0, mark));
        list.remove_prefix(mark + 1);
    }
    call.Result = UniforMaskedNumber(items, a.Template, a.Mask);
}

// Each row pairs a selector code with its handler; AlphanumericNumberSelectors hands out the whole
// table.
constexpr UniforSelector kRows[] = {
    {"+C", IncrementNumber},   // number inside a text plus one
    {"+X", NextInDictionary},  // next number judged against the dictionary
    {"+W", NextInList},        // next number judged against a list
};

}  // namespace

UniforSelectorTable AlphanumericNumberSelectors() { return kRows; }

// The forms are tried in order: a whole int32 number; digits after the first separator; digits
// followed by a tail; a prefix followed by digits; and finally plain digits or an empty text.
std::string UniforIncrementNumber(std::string_view t) {
    const TReadNumber whole = Read32(t);
    // Blanks and a sign are allowed here, so "-5" gives "-4". The int32 maximum gives
    // "2147483648", since NextDecimal works in 64 bits.
    if (whole.Whole) return NextDecimal(whole.Value);
    const size_t separator = t.find_first_of(kSeparators);
    if (separator != std::string_view::npos) {
        const std::string_view rest = t.substr(separator + 1);
        // "2023/15" gives "2023/16", and "A/B" comes back unchanged. "2023/" gives "2023/1", since
        // an empty rest counts as digits and reads as 0.
        if (!AllDigits(rest)) return std::string(t);
        const TReadNumber v = Read64(rest);
        if (!rest.empty() && !v.Whole) return "0";  // beyond 64 bits
        return std::string(t.substr(0, separator + 1)) + NextDecimal(v.Value);
    }
    const size_t firstDigit = std::min(t.size(), static_cast<size_t>(std::find_if(t.begin(), t.end(), IsDigit) - t.begin()));
    // q counts every non-digit after the first digit, and the last q bytes are taken as the tail.
    // "12ab" gives "13ab", but "1a2b" has the head "1a" and comes back unchanged.
    const size_t q = static_cast<size_t>(std::count_if(t.begin() + static_cast<std::ptrdiff_t>(firstDigit), t.end(),
                                                       [](char c) { return !IsDigit(c); }));
    if (q > 0) {
        const std::string_view head = t.substr(0, t.size() - q);
        if (!AllDigits(head)) return std::string(t);
        const TReadNumber v = Read64(head);
        if (!v.Whole) return "0";
        return NextDecimal(v.Value) + std::string(t.substr(t.size() - q));
    }
    // "AB9" gives "AB10"; a text with no digit at all comes back unchanged.
    if (firstDigit > 0) {
        if (firstDigit == t.size()) return std::string(t);
        const TReadNumber v = Read64(t.substr(firstDigit));
        if (!v.Whole) return "0";
        return std::string(t.substr(0, firstDigit)) + NextDecimal(v.Value);
    }
    // What remains is an all-digit text beyond int32, or the empty text, which gives "1"; digits
    // beyond int64 give "0".
    const TReadNumber v = Read64(t);
    if (!t.empty() && !v.Whole) return "0";
    return NextDecimal(v.Value);
}

std::string UniforMaskedNumber(const std::vector<std::string>& existing, std::string_view templateText,
                               std::string_view mask) {
    // An empty template answers an empty text, whatever the entries.
    const std::string t = AnsiUpper(templateText);
    if (t.empty()) return std::string();
    std::vector<std::string> entries;
    entries.reserve(existing.size());
    for (const std::string& e : existing) entries.push_back(AnsiUpper(e));
    const TShape shape = mask.empty() ? ShapeWithoutMask(t) : ShapeByMask(t, mask);
    TScan scan;
    scan.Current = t;
    ScanExisting(entries, shape, scan);
    // A fitting entry that is not above the template answers "existing@next".
    if (!scan.Next.empty()) return AnsiToUtf8(scan.Existing + "@" + scan.Next);
    for (const std::string& e : entries) {
        // If the template, or the greater entry that replaced it, is already one of the entries,
        // the answer is an empty text.
        if (EqualNoCase(e, scan.Current)) return std::string();
    }
    return AnsiToUtf8(NextFromTemplate(scan.Current, shape));
}

}  // namespace tolma
