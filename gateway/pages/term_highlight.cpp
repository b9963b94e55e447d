#include "gateway/pages/term_highlight.h"


#include <algorithm>

#include "engine/foundation/letter_forms.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/word_splitter.h"
#include "gateway/templates/template_processor.h"
#include "engine/foundation/unicode_library.h"

namespace tolma::gateway {

namespace {

// A term with its partial-match table (prefix function), so that a failed
// partial match keeps the longest prefix still possible.
struct TTermMatcher {
    std::string Term;
    std::vector<size_t> Fallback;
    size_t Matched = 0;
    bool WholeWord = false;

    explicit TTermMatcher(std::string term, bool wholeWord = false)
        : Term(std::move(term)), Fallback(Term.size(), 0), WholeWord(wholeWord) {
        for (size_t i = 1, k = 0; i < Term.size(); ++i) {
            while (k > 0 && Term[i] != Term[k]) k = Fallback[k - 1];
            if (Term[i] == Term[k]) ++k;
            Fallback[i] = k;
        }
    }
    // Feeds one byte; true when the whole term has just been matched.
    bool Feed(char c) {
        while (Matched > 0 && Term[Matched] != c) Matched = Fallback[Matched - 1];
        if (Term[Matched] == c) ++Matched;
        return Matched == Term.size();
    }
};

// The text as the terms are compared with it, and for each of its bytes the
// span [Begin, End) of the original text that the byte stands for. Where every
// byte stands for itself (no folding) the spans are not stored.
struct TComparedText {
    std::string Text;
    std::vector<size_t> From, To;

    void Append(std::string_view piece, size_t from, size_t to) {
        Text.append(piece);
        for (size_t i = 0; i < piece.size(); ++i) {
            From.push_back(from);
            To.push_back(to);
        }
    }
    // One byte of ASCII text that stands for itself.
    void AppendByte(char c, size_t at) {
        Text.push_back(c);
        From.push_back(at);
        To.push_back(at + 1);
    }
    size_t Begin(size_t i) const { return From.empty() ? i : From[i]; }
    size_t End(size_t i) const { return To.empty() ? i + 1 : To[i]; }
};

bool IsCombiningMark(char32_t c) noexcept { return IcuIsMark(static_cast<UChar32>(c)); }

inline char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Whether the characters right before begin and right from end of the text
// leave [begin, end) a whole word.
bool StandsAlone(std::string_view text, size_t begin, size_t end, const uint8_t* alphabet) {
    if (begin > 0) {
        size_t lead = begin - 1;
        while (lead > 0 && begin - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        const TUtf8Char before = DecodeUtf8(text.data() + lead, text.data() + begin);
        if (before.Length > 0 && IsQueryWordCodePoint(alphabet, before.CodePoint)) return false;
    }
    if (end < text.size()) {
        const TUtf8Char after = DecodeUtf8(text.data() + end, text.data() + text.size());
        if (after.Length > 0 && IsQueryWordCodePoint(alphabet, after.CodePoint)) return false;
    }
    return true;
}

// Unfolded: the text upper-cased byte for byte. Folded: each letter with the
// combining marks that follow it upper-cased, brought to its one form and
// folded, as the database's terms are.
TComparedText ComparedText(std::string_view text, uint8_t folding) {
    TComparedText out;
    if (folding == kFoldNone) {
        out.Text = UpperCaseSameLength(text);
        return out;
    }
    // Folding seldom changes a length: the room of the text, taken at once.
    out.Text.reserve(text.size());
    out.From.reserve(text.size());
    out.To.reserve(text.size());
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    while (p < end) {
        // An ASCII letter that no mark follows is its own upper case, folded
        // by no switch.
        if (static_cast<unsigned char>(*p) < 0x80 && (p + 1 == end || static_cast<unsigned char>(p[1]) < 0x80)) {
            out.AppendByte(AsciiUpper(*p), static_cast<size_t>(p - begin));
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        const char* q = p + (c.Length > 0 ? c.Length : 1);
        while (c.Length > 0 && q < end) {
            const TUtf8Char mark = DecodeUtf8(q, end);
            if (mark.Length == 0 || !IsCombiningMark(mark.CodePoint)) break;
            q += mark.Length;
        }
        const std::string_view letter(p, static_cast<size_t>(q - p));
        const size_t from = static_cast<size_t>(p - begin), to = static_cast<size_t>(q - begin);
        if (letter.size() == 1) out.Append(UpperCaseSameLength(letter), from, to);
        else out.Append(NormalizeLetters(Utf8UpperCase(letter), folding), from, to);
        p = q;
    }
    return out;
}

}  // namespace

std::string UpperCaseSameLength(std::string_view text) {
    std::string out(text);
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            out[static_cast<size_t>(p - begin)] = AsciiUpper(*p);
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        const size_t length = c.Length > 0 ? c.Length : 1;
        if (c.Length > 0) {
            const char32_t upper = UnicodeUpper(c.CodePoint);
            if (upper != c.CodePoint && Utf8EncodedLength(upper) == length) EncodeUtf8(upper, &out[static_cast<size_t>(p - begin)]);
        }
        p += length;
    }
    return out;
}

std::string HighlightTerms(std::string_view text, const std::vector<std::string>& terms, std::string_view prefix,
                           std::string_view suffix, uint8_t folding) {
    std::vector<THighlightTerm> plain;
    plain.reserve(terms.size());
    for (const std::string& term : terms) plain.push_back(THighlightTerm{term, false});
    return HighlightTerms(text, plain, prefix, suffix, folding, nullptr);
}

std::string HighlightTerms(std::string_view text, const std::vector<THighlightTerm>& terms,
                           std::string_view prefix, std::string_view suffix, uint8_t folding,
                           const uint8_t* alphabet) {
    if (text.empty()) return {};
    std::vector<TTermMatcher> matchers;
    for (const THighlightTerm& term : terms) {
        const std::string upper = UpperCaseSameLength(term.Text);
        if (!term.Text.empty())
            matchers.emplace_back(folding == kFoldNone ? upper : NormalizeLetters(upper, folding),
                                  term.WholeWord);
    }
    if (matchers.empty()) return std::string(text);
    const TComparedText compared = ComparedText(text, folding);
    const std::string& copy = compared.Text;
    std::string out;
    size_t start = 0;
    bool inTag = false, inSpan = false;
    size_t p = 0;
    while (p < copy.size()) {
        const char c = copy[p];
        if (c == '<' || c == '>') {
            // A match never spans markup: wrapping it would cut a tag apart.
            for (TTermMatcher& matcher : matchers) matcher.Matched = 0;
            inTag = c == '<';
            ++p;
            continue;
        }
        if (inTag && (c == '.' || c == '!') && p + 1 < copy.size() && copy[p + 1] == '>') {
            inSpan = !inSpan;
            inTag = false;
            p += 2;
            continue;
        }
        if (inTag || inSpan) {
            ++p;
            continue;
        }
        for (TTermMatcher& matcher : matchers) {
            if (!matcher.Feed(c)) continue;
            const size_t begin = compared.Begin(p + 1 - matcher.Term.size());
            const size_t last = compared.End(p);
            if (matcher.WholeWord && !StandsAlone(text, begin, last, alphabet)) {
                // Inside a longer word: the match goes on as a partial one.
                matcher.Matched = matcher.Fallback[matcher.Matched - 1];
                continue;
            }
            // A letter folded into several is marked whole, and once.
            const size_t first = std::max(begin, start);
            for (TTermMatcher& other : matchers) other.Matched = 0;
            // A match inside a letter already marked adds no empty marks.
            if (last <= first) break;
            out.append(text.substr(start, first - start)).append(prefix);
            out.append(text.substr(first, last - first)).append(suffix);
            start = last;
            break;
        }
        ++p;
    }
    out.append(text.substr(start));
    return out;
}

std::string ColorTerms(TRequestState& state, const std::string& text, int32_t mfn, int32_t index) {
    state.AddTrace("START COLOR TERMS");
    std::string out = ReplaceFirst(text, "<--MFNCOUNT-->", std::to_string(index + 1));
    out = ReplaceFirst(out, "<--MFN-->", std::to_string(mfn));
    if (state.GetParam("S21COLORTERMS", "1") == "0") {
        state.AddTrace("END COLOR TERMS");
        return out;
    }
    std::vector<THighlightTerm> terms;
    for (const std::string& entry : state.HitTerms) {
        const size_t eq = entry.find('=');
        const std::string word = eq == std::string::npos ? entry : entry.substr(eq + 1);
        if (static_cast<int64_t>(word.size()) <= state.MinColorCount) continue;
        const auto& whole = state.WholeWordHitTerms;
        const bool wholeWord = std::find(whole.begin(), whole.end(), entry) != whole.end();
        terms.push_back(THighlightTerm{UpperCaseSameLength(word), wholeWord});
    }
    try {
        const uint8_t folding = state.Main != nullptr ? state.Main->LetterFolding : 0;
        const uint8_t* alphabet = state.Main != nullptr ? state.Main->AlphabetTable : nullptr;
        out = HighlightTerms(out, terms, state.HighlightPrefix, state.HighlightSuffix, folding, alphabet);
    } catch (const std::exception&) {
    }
    state.AddTrace("END COLOR TERMS");
    return out;
}

}  // namespace tolma::gateway
