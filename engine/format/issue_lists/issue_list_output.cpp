#include "engine/format/issue_lists/issue_list_output.h"

#include <string_view>
#include <vector>

namespace tolma {

namespace {

// Appends one element, after a comma unless the output is still empty.
class TIssueOutput {
public:
    void Element(std::string_view text) {
        if (!text_.empty()) text_.push_back(',');
        text_.append(text);
    }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

constexpr size_t kNone = static_cast<size_t>(-1);

bool SameAffixes(const std::string& prefixA, const std::string& suffixA, const std::string& prefixB,
                 const std::string& suffixB) {
    return IssueAffixEqual(prefixA, prefixB) && IssueAffixEqual(suffixA, suffixB);
}

// The live single of the given affixes with the smallest number (the first on
// a tie), or kNone.
size_t SmallestSingle(const std::vector<TIssueSingle>& singles, const std::string& prefix, const std::string& suffix) {
    size_t best = kNone;
    for (size_t i = 0; i < singles.size(); ++i) {
        const TIssueSingle& s = singles[i];
        if (s.Number == kIssueRemoved || !SameAffixes(s.Prefix, s.Suffix, prefix, suffix)) continue;
        if (best == kNone || s.Number < singles[best].Number) best = i;
    }
    return best;
}

size_t SmallestPlainRange(const std::vector<TIssuePlainRange>& ranges, const std::string& prefix,
                          const std::string& suffix) {
    size_t best = kNone;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const TIssuePlainRange& r = ranges[i];
        if (!IsLiveRange(r) || !SameAffixes(r.Prefix, r.Suffix, prefix, suffix)) continue;
        if (best == kNone || r.Start < ranges[best].Start) best = i;
    }
    return best;
}

std::string SingleText(const TIssueSingle& s) { return s.Prefix + std::to_string(s.Number) + s.Suffix; }

std::string PlainRangeText(const TIssuePlainRange& r) {
    return r.Prefix + std::to_string(r.Start) + r.Suffix + "-" + r.Prefix + std::to_string(r.End) + r.Suffix;
}

// Without any plain range: passes over the singles in table order; each live
// single has the smallest live number of its kind written, until a pass writes
// nothing. Kinds interleave.
void WriteSinglesOnly(TIssueListState& state, TIssueOutput& out) {
    std::vector<TIssueSingle>& singles = state.Singles;
    for (bool wrote = true; wrote;) {
        wrote = false;
        for (size_t i = 0; i < singles.size(); ++i) {
            if (singles[i].Number == kIssueRemoved) continue;
            const size_t best = SmallestSingle(singles, singles[i].Prefix, singles[i].Suffix);
            out.Element(SingleText(singles[best]));
            singles[best].Number = kIssueRemoved;
            wrote = true;
        }
    }
}

// With plain ranges: group by group (the kind of the first live range, else of
// the first live single), ranges and singles of the group by number; a single
// goes first only when its number is below the range's start.
void WriteGrouped(TIssueListState& state, TIssueOutput& out) {
    std::vector<TIssueSingle>& singles = state.Singles;
    std::vector<TIssuePlainRange>& ranges = state.PlainRanges;
    for (;;) {
        std::string prefix;
        std::string suffix;
        size_t key = kNone;
        for (size_t i = 0; i < ranges.size() && key == kNone; ++i)
            if (IsLiveRange(ranges[i])) key = i;
        if (key != kNone) {
            prefix = ranges[key].Prefix;
            suffix = ranges[key].Suffix;
        } else {
            for (size_t i = 0; i < singles.size() && key == kNone; ++i)
                if (singles[i].Number != kIssueRemoved) key = i;
            if (key == kNone) return;
            prefix = singles[key].Prefix;
            suffix = singles[key].Suffix;
        }
        for (;;) {
            const size_t range = SmallestPlainRange(ranges, prefix, suffix);
            const size_t single = SmallestSingle(singles, prefix, suffix);
            if (range == kNone && single == kNone) break;
            if (single != kNone && (range == kNone || singles[single].Number < ranges[range].Start)) {
                out.Element(SingleText(singles[single]));
                singles[single].Number = kIssueRemoved;
            } else {
                out.Element(PlainRangeText(ranges[range]));
                ranges[range].Start = kIssueRemoved;
            }
        }
    }
}

void WriteMonths(const TIssueListState& state, TIssueOutput& out) {
    const std::vector<std::string>& months = *state.Months;
    const auto name = [&months](int32_t m) -> std::string_view {
        return m >= 0 && static_cast<size_t>(m) < months.size() ? std::string_view(months[m]) : std::string_view();
    };
    for (const TIssueMonthRange& r : state.MonthRanges)
        if (IsLiveRange(r)) out.Element(std::string(name(r.StartMonth)) + "-" + std::string(name(r.EndMonth)));
    for (const TIssueMonthSingle& s : state.MonthSingles)
        if (!s.Consumed && !s.Absorbed) out.Element(name(s.Month));
    for (const TIssueWordRange& w : state.WordRanges)
        if (!w.Consumed) out.Element(w.LeftWord + "-" + w.RightWord);
}

// Letter ranges, grouped by Head and Tail (the first live entry's), each group
// by Start.
template <class Range, class Text>
void WriteLetterRanges(std::vector<Range>& ranges, TIssueOutput& out, Text text) {
    for (size_t key = 0; key < ranges.size(); ++key) {
        if (!IsLiveRange(ranges[key])) continue;
        const std::string head = ranges[key].Head;
        const std::string tail = ranges[key].Tail;
        for (;;) {
            size_t best = kNone;
            for (size_t i = 0; i < ranges.size(); ++i) {
                const Range& r = ranges[i];
                if (!IsLiveRange(r) || !SameAffixes(r.Head, r.Tail, head, tail)) continue;
                if (best == kNone || r.Start < ranges[best].Start) best = i;
            }
            if (best == kNone) break;
            out.Element(text(ranges[best]));
            ranges[best].Start = kIssueRemoved;
        }
    }
}

bool IsOneBlank(const std::string& text) { return text == " "; }

// Text unless it is exactly one blank.
std::string_view Unless1(const std::string& text) { return IsOneBlank(text) ? std::string_view() : text; }

// A head followed by a blank when it does not end with one.
std::string HeadWithBlank(const std::string& head) {
    std::string text(Unless1(head));
    if (!head.empty() && head.back() != ' ') text.push_back(' ');
    return text;
}

// A tail preceded by a blank when it does not begin with one.
std::string TailWithBlank(const std::string& tail) {
    if (tail.empty()) return std::string();
    return tail[0] == ' ' ? tail : " " + tail;
}

std::string LetterTrailedText(const TIssueLetterTrailedRange& r) {
    std::string text(Unless1(r.Head));
    text += std::to_string(r.Start);
    text += Unless1(r.LeftLetters);
    text += "-";
    text += std::to_string(r.End);
    text += Unless1(r.RightLetters);
    return text + TailWithBlank(r.Tail);
}

std::string LetterLedText(const TIssueLetterLedRange& r) {
    std::string text = HeadWithBlank(r.Head);
    text += Unless1(r.LeftLetters);
    text += std::to_string(r.Start);
    text += "-";
    text += Unless1(r.RightLetters);
    text += std::to_string(r.End);
    text += Unless1(r.Tail);
    return text;
}

std::string LetterFramedText(const TIssueLetterFramedRange& r) {
    return HeadWithBlank(r.Head) + r.LeftBefore + std::to_string(r.Start) + r.LeftAfter + "-" + r.RightBefore +
           std::to_string(r.End) + r.RightAfter + TailWithBlank(r.Tail);
}

}  // namespace

std::string WriteIssueList(TIssueListState& state) {
    TIssueOutput out;
    if (state.PlainRanges.empty()) {
        WriteSinglesOnly(state, out);
    } else {
        WriteGrouped(state, out);
    }
    if (state.HasMonths()) WriteMonths(state, out);
    for (const TIssuePassThrough& item : state.PassThrough)
        if (!item.Consumed) out.Element(item.Text);
    WriteLetterRanges(state.LetterTrailedRanges, out, LetterTrailedText);
    WriteLetterRanges(state.LetterLedRanges, out, LetterLedText);
    WriteLetterRanges(state.LetterFramedRanges, out, LetterFramedText);
    return out.Take();
}

}  // namespace tolma
