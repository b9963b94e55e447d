#include "engine/format/issue_lists/issue_list_expand.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tolma {

namespace {

bool HasLiveSingle(const std::vector<TIssueSingle>& singles, int32_t number, const std::string& prefix,
                   const std::string& suffix) {
    return std::any_of(singles.begin(), singles.end(), [&](const TIssueSingle& s) {
        return s.Number == number && IssueAffixEqual(s.Prefix, prefix) && IssueAffixEqual(s.Suffix, suffix);
    });
}

// Step 1. Every live range i expands, besides itself, the later ranges of its
// kind; a number already present as a single of that kind is not repeated.
// Past the limit each remaining range still adds its first number.
void ExpandPlainRanges(TIssueListState& state) {
    std::vector<TIssuePlainRange>& ranges = state.PlainRanges;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (!IsLiveRange(ranges[i])) continue;
        const std::string prefix = ranges[i].Prefix;
        const std::string suffix = ranges[i].Suffix;
        const std::string collapsedSuffix(CollapseLeadingIssueBlanks(suffix));
        bool full = false;
        for (size_t j = 0; j < ranges.size() && !full; ++j) {
            const TIssuePlainRange& other = ranges[j];
            if (!IsLiveRange(other) || !IssueAffixEqual(other.Prefix, prefix) || !IssueAffixEqual(other.Suffix, suffix))
                continue;
            const int32_t start = other.Start;
            const int32_t end = other.End;
            for (int32_t k = start; k <= end; ++k) {
                if (!HasLiveSingle(state.Singles, k, prefix, suffix))
                    state.Singles.push_back({k, prefix, collapsedSuffix, false});
                ranges[i].Start = kIssueRemoved;
                if (state.Singles.size() > kIssueExpansionLimit) {
                    full = true;
                    break;
                }
            }
        }
    }
}

// Appends text to the pass-through items unless an equal one is there.
void AddPassThroughOnce(std::vector<TIssuePassThrough>& items, std::string text) {
    for (const TIssuePassThrough& item : items)
        if (item.Text == text) return;
    items.push_back({std::move(text), false});
}

// Steps 2 to 4, one shape for the three letter tables. sameKind(i, j) chooses
// the ranges j that i expands; fits(i) tells whether the two sides of i fit
// together; text(i, k) builds the text of number k. A range that does not fit
// is left alone (it is written as a range).
template <class Range, class SameKind, class Fits, class Text>
void ExpandLetterRanges(std::vector<Range>& ranges, std::vector<TIssuePassThrough>& items, SameKind sameKind,
                        Fits fits, Text text) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (!IsLiveRange(ranges[i]) || !fits(ranges[i])) continue;
        const Range self = ranges[i];
        for (size_t j = 0; j < ranges.size(); ++j) {
            if (!IsLiveRange(ranges[j]) || !sameKind(self, ranges[j])) continue;
            const int32_t start = ranges[j].Start;
            const int32_t end = ranges[j].End;
            for (int32_t k = start; k <= end; ++k) {
                AddPassThroughOnce(items, text(self, k));
                ranges[i].Start = kIssueRemoved;
                if (items.size() > kIssueExpansionLimit) break;
            }
        }
    }
}

void ExpandAllLetterRanges(TIssueListState& state) {
    ExpandLetterRanges(
        state.LetterTrailedRanges, state.PassThrough,
        [](const TIssueLetterTrailedRange& i, const TIssueLetterTrailedRange& j) {
            return IssueAffixEqual(i.Head, j.Head) && IssueAffixEqual(i.Tail, j.Tail) &&
                   i.LeftLetters == j.LeftLetters && i.RightLetters == j.RightLetters;
        },
        [](const TIssueLetterTrailedRange& i) { return i.LeftLetters == i.RightLetters; },
        [](const TIssueLetterTrailedRange& i, int32_t k) {
            return i.Head + std::to_string(k) + i.LeftLetters + i.Tail;
        });
    ExpandLetterRanges(
        state.LetterLedRanges, state.PassThrough,
        [](const TIssueLetterLedRange& i, const TIssueLetterLedRange& j) {
            return IssueAffixEqual(i.Head, j.Head) && IssueAffixEqual(i.Tail, j.Tail) &&
                   IssueAffixEqual(i.LeftLetters, j.LeftLetters) && IssueAffixEqual(i.RightLetters, j.RightLetters);
        },
        [](const TIssueLetterLedRange& i) { return i.LeftLetters == i.RightLetters; },
        [](const TIssueLetterLedRange& i, int32_t k) { return i.Head + i.LeftLetters + std::to_string(k) + i.Tail; });
    ExpandLetterRanges(
        state.LetterFramedRanges, state.PassThrough,
        [](const TIssueLetterFramedRange& i, const TIssueLetterFramedRange& j) {
            return IssueAffixEqual(i.Head, j.Head) && IssueAffixEqual(i.Tail, j.Tail) &&
                   IssueAffixEqual(i.LeftBefore, j.LeftBefore) && IssueAffixEqual(i.RightBefore, j.RightBefore);
        },
        [](const TIssueLetterFramedRange& i) {
            return i.LeftBefore == i.RightBefore && i.LeftAfter == i.RightAfter;
        },
        [](const TIssueLetterFramedRange& i, int32_t k) {
            return i.Head + i.LeftBefore + std::to_string(k) + i.LeftAfter + i.Tail;
        });
}

// Step 5: word ranges of two month names become month ranges, month ranges
// become month singles (those expanded first come first), then month names
// among the pass-through items become month singles.
void ExpandMonths(TIssueListState& state) {
    const std::vector<std::string>& months = *state.Months;
    for (TIssueWordRange& word : state.WordRanges) {
        if (word.Consumed) continue;
        const int32_t left = FindIssueMonth(months, word.LeftWord, true);
        const int32_t right = FindIssueMonth(months, word.RightWord, true);
        if (left < 0 || right < 0) continue;
        word.Consumed = true;
        state.MonthRanges.push_back({left, right, false, false});
    }
    std::vector<TIssueMonthSingle>& singles = state.MonthSingles;
    for (size_t i = 0; i < state.MonthRanges.size(); ++i) {
        if (state.MonthRanges[i].Consumed) continue;
        for (TIssueMonthRange& range : state.MonthRanges) {
            if (range.Consumed) continue;
            const int32_t start = range.StartMonth;
            const int32_t end = range.EndMonth;
            for (int32_t k = start; k <= end; ++k) {
                const bool present = std::any_of(singles.begin(), singles.end(),
                                                 [k](const TIssueMonthSingle& s) { return s.Month == k; });
                if (!present) singles.push_back({k, false, false});
                range.Consumed = true;
                if (singles.size() > kIssueExpansionLimit) break;
            }
        }
    }
    for (TIssuePassThrough& item : state.PassThrough) {
        if (item.Consumed || item.Text.empty()) continue;
        const int32_t month = FindIssueMonth(months, item.Text, false);
        if (month < 0) continue;
        item.Consumed = true;
        singles.push_back({month, false, false});
    }
}

}  // namespace

void ExpandIssueList(TIssueListState& state) {
    ExpandPlainRanges(state);
    ExpandAllLetterRanges(state);
    if (state.HasMonths()) ExpandMonths(state);
}

}  // namespace tolma
