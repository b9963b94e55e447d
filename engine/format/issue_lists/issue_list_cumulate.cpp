/*
 * Shortens a parsed issue list in a fixed order. Same-affix singles are sorted and their runs cut
 * into plain ranges. Singles are then absorbed into touching ranges, and touching ranges are
 * merged. Plain ranges that carry affixes are split into the three letter tables, and those tables
 * and the month tables get the same absorb and merge treatment. Entries are never erased from a
 * table; they are marked removed, joined or consumed and left in place, so indexes stay valid.
 */
#include "engine/format/issue_lists/issue_list_cumulate.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolma {

namespace {

// Absorb pass: each live single that matches a live range inside it or next
// to it joins the range (extending it by one when next to it); a single that
// has joined takes part in no further test.
template <class Single, class Range, class Match>
void AbsorbSingles(std::vector<Single>& singles, std::vector<Range>& ranges, Match match) {
    for (Single& single : singles) {
        if (!IsLiveSingle(single)) continue;
        for (Range& range : ranges) {
            if (!IsLiveRange(range) || !match(single, range)) continue;
            const int32_t n = SingleValue(single);
            // Example: range 3-5 takes single 4 unchanged, single 2 to become 2-5, or single 6 to
            // become 3-6; single 8 goes on to the later ranges.
            if (RangeStart(range) <= n && n <= RangeEnd(range)) {
            } else if (n == RangeStart(range) - 1) {
                RangeStart(range) = n;
            } else if (n == RangeEnd(range) + 1) {
                RangeEnd(range) = n;
            } else {
                continue;
            }
            // Stopping at the first range that took it means a single never joins two ranges.
            MarkSingleJoined(single);
            break;
        }
    }
}

// Merge pass over the ranges of one table whose keys match. A range whose end
// lies before its start only drops exact duplicates of itself: comparing its
// bounds as if it were ordered would delete numbers it stands for.
template <class Range, class SameKey>
void MergeRanges(std::vector<Range>& ranges, SameKey sameKey) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (!IsLiveRange(ranges[i])) continue;
        for (size_t j = 0; j < ranges.size(); ++j) {
            Range& a = ranges[i];
            Range& b = ranges[j];
            if (!IsLiveRange(b) || !sameKey(a, b)) continue;
            // With a = 4-9 and b = 2-12, d1 = 2 and d2 = -3, so a lies within b and is dropped.
            const int32_t d1 = RangeStart(a) - RangeStart(b);
            const int32_t d2 = RangeEnd(a) - RangeEnd(b);
            if (d1 == 0 && d2 == 0) {
                if (j != i) MarkRangeRemoved(b);
                continue;
            }
            if (RangeEnd(a) < RangeStart(a) || RangeEnd(b) < RangeStart(b)) continue;
            if (d1 >= 0 && d2 <= 0) {  // a lies within b
                MarkRangeRemoved(a);
                break;
            }
            if (d1 <= 0 && d2 >= 0) {  // b lies within a
                MarkRangeRemoved(b);
            } else if (d1 <= 0 && d2 <= 0) {
                // Touching counts as well as overlapping: a = 1-4 and b = 5-8 give d1 = d2 = -4,
                // and since 5 <= 4 + 1, a becomes 1-8 and b is removed; with b = 6-8 nothing
                // changes.
                if (RangeStart(b) <= RangeEnd(a) + 1) {
                    RangeEnd(a) = RangeEnd(b);
                    MarkRangeRemoved(b);
                }
            } else if (RangeStart(a) <= RangeEnd(b) + 1) {  // d1 >= 0 and d2 >= 0
                RangeStart(a) = RangeStart(b);
                MarkRangeRemoved(b);
            }
        }
    }
}

bool AffixesEqual(const std::string& prefixA, const std::string& suffixA, const std::string& prefixB,
                  const std::string& suffixB) {
    return IssueAffixEqual(prefixA, prefixB) && IssueAffixEqual(suffixA, suffixB);
}

// A leading "*" marks a single that phase 1 has already handed a number back to, keeping it out of
// later groups.
bool Eligible(const TIssueSingle& s) { return IsLiveSingle(s) && (s.Prefix.empty() || s.Prefix[0] != '*'); }

// Phase 1: per group of singles with affix-equal prefix and suffix, long runs
// become plain ranges; the other numbers go back to the group's singles in
// ascending order, each marked processed by a leading "*".
void CumulateSingleRuns(TIssueListState& state) {
    std::vector<TIssueSingle>& singles = state.Singles;
    for (;;) {
        // Each round gathers the kind of the first live single that has no "*".
        const auto first = std::find_if(singles.begin(), singles.end(), Eligible);
        if (first == singles.end()) break;
        const std::string prefix = first->Prefix;
        const std::string suffix = first->Suffix;
        std::vector<int32_t> numbers;
        for (TIssueSingle& s : singles) {
            if (!Eligible(s) || !AffixesEqual(prefix, suffix, s.Prefix, s.Suffix)) continue;
            numbers.push_back(s.Number);
            s.Taken = true;
        }
        std::sort(numbers.begin(), numbers.end());
        std::vector<int32_t> rest;
        // Example: numbers 7, 1, 2, 3, 9 sort to 1, 2, 3, 7, 9; the run 1-3 becomes a plain range,
        // and 7 and 9 go to rest.
        for (const TIssueRun& run : CutIssueRuns(numbers)) {
            if (run.Long) {
                state.PlainRanges.push_back({numbers[run.First], numbers[run.Last], prefix,
                                             std::string(CollapseLeadingIssueBlanks(suffix))});
            } else {
                rest.insert(rest.end(), numbers.begin() + static_cast<std::ptrdiff_t>(run.First),
                            numbers.begin() + static_cast<std::ptrdiff_t>(run.Last) + 1);
            }
        }
        // Rest numbers go back in ascending order to the group's taken singles in table order. In
        // the example the first two singles get 7 and 9, and the other three stay taken for the
        // clean-up below.
        size_t next = 0;  // taken singles before it have been given a number back
        for (const int32_t number : rest) {
            while (next < singles.size() &&
                   !(singles[next].Taken && AffixesEqual(prefix, suffix, singles[next].Prefix, singles[next].Suffix)))
                ++next;
            if (next == singles.size()) break;  // cannot happen: every number came from such a single
            TIssueSingle& s = singles[next];
            s.Number = number;
            s.Taken = false;
            s.Prefix.insert(0, 1, '*');
        }
    }
    // Clean-up: the markers come off, and singles that are still taken had their numbers folded
    // into a range, so they are removed.
    for (TIssueSingle& s : singles) {
        if (!s.Prefix.empty() && s.Prefix[0] == '*') s.Prefix.erase(0, 1);
        if (s.Taken) {
            s.Number = kIssueRemoved;
            s.Taken = false;
        }
    }
}

// Splits text at its first blank: the part before, and the blank with
// everything after it (empty when there is no blank).
std::pair<std::string, std::string> SplitAtBlank(const std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return {text, std::string()};
    return {text.substr(0, blank), text.substr(blank)};
}

// Phase 5: plain ranges with a prefix or a suffix move to the letter tables.
void DistributePlainRanges(TIssueListState& state) {
    for (TIssuePlainRange& r : state.PlainRanges) {
        if (!IsLiveRange(r) || (r.Prefix.empty() && r.Suffix.empty())) continue;
        // Example: prefix "No. A" and suffix "b  rev" give head "No. ", before "A", after "b" and
        // tail " rev". A prefix without a blank becomes before whole, and the head stays empty.
        auto [after, tail] = SplitAtBlank(r.Suffix);
        tail = std::string(CollapseLeadingIssueBlanks(tail));
        std::string head;
        std::string before = r.Prefix;
        const size_t blank = r.Prefix.find(' ');
        if (blank != std::string::npos) {
            head = r.Prefix.substr(0, blank + 1);
            before = r.Prefix.substr(blank + 1);
        }
        if (!r.Prefix.empty() && !r.Suffix.empty()) {
            state.LetterFramedRanges.push_back({head, before, r.Start, after, before, r.End, after, tail});
        } else if (r.Prefix.empty()) {
            state.LetterTrailedRanges.push_back({std::string(), r.Start, after, r.End, after, tail});
        } else {
            state.LetterLedRanges.push_back({head, before, r.Start, before, r.End, std::string()});
        }
        // The plain entry is removed, so the plain table is left with ranges that have no affixes.
        r.Start = kIssueRemoved;
    }
}

template <class Range, class Match, class SameKey>
void AbsorbMergeAbsorb(std::vector<TIssueSingle>& singles, std::vector<Range>& ranges, Match match, SameKey key) {
    // The second absorb catches singles that touch a range only once it has grown. With range 1-3
    // and singles 5 then 4 in table order, the first pass joins only 4 (range 1-4), and the second
    // pass joins 5.
    AbsorbSingles(singles, ranges, match);
    MergeRanges(ranges, key);
    AbsorbSingles(singles, ranges, match);
}

void CumulateLetterRanges(TIssueListState& state) {
    AbsorbMergeAbsorb(
        state.Singles, state.LetterTrailedRanges,
        [](const TIssueSingle& s, const TIssueLetterTrailedRange& r) {
            // A single matches with an empty or equal prefix and a suffix equal to the letters,
            // alone or followed by the tail; the non-empty test keeps a bare number from matching
            // through the letters alone.
            return (s.Prefix.empty() || IssueAffixEqual(s.Prefix, r.Head)) &&
                   ((!s.Suffix.empty() && IssueAffixEqual(s.Suffix, r.LeftLetters)) ||
                    IssueAffixEqual(s.Suffix, r.LeftLetters + r.Tail));
        },
        [](const TIssueLetterTrailedRange& a, const TIssueLetterTrailedRange& b) {
            // Letters are compared byte for byte here, so trailed ranges whose letters differ in
            // case or blanks stay apart, unlike in the led and framed tables.
            return IssueAffixEqual(a.Head, b.Head) && IssueAffixEqual(a.Tail, b.Tail) &&
                   a.LeftLetters == b.LeftLetters && a.RightLetters == b.RightLetters;
        });
    AbsorbMergeAbsorb(
        state.Singles, state.LetterLedRanges,
        [](const TIssueSingle& s, const TIssueLetterLedRange& r) {
            return (s.Suffix.empty() || IssueAffixEqual(s.Suffix, r.Tail)) &&
                   (IssueAffixEqual(s.Prefix, r.LeftLetters) || IssueAffixEqual(s.Prefix, r.Head + r.LeftLetters));
        },
        [](const TIssueLetterLedRange& a, const TIssueLetterLedRange& b) {
            return IssueAffixEqual(a.Head, b.Head) && IssueAffixEqual(a.Tail, b.Tail) &&
                   IssueAffixEqual(a.LeftLetters, b.LeftLetters) && IssueAffixEqual(a.RightLetters, b.RightLetters);
        });
    AbsorbMergeAbsorb(
        state.Singles, state.LetterFramedRanges,
        [](const TIssueSingle& s, const TIssueLetterFramedRange& r) {
            return (IssueAffixEqual(s.Prefix, r.Head + r.LeftBefore) ||
                    (!s.Prefix.empty() && IssueAffixEqual(s.Prefix, r.LeftBefore))) &&
                   (IssueAffixEqual(s.Suffix, r.RightAfter + r.Tail) ||
                    (!s.Suffix.empty() && IssueAffixEqual(s.Suffix, r.RightAfter)));
        },
        [](const TIssueLetterFramedRange& a, const TIssueLetterFramedRange& b) {
            return IssueAffixEqual(a.Head, b.Head) && IssueAffixEqual(a.Tail, b.Tail) &&
                   IssueAffixEqual(a.LeftBefore, b.LeftBefore) && IssueAffixEqual(a.RightBefore, b.RightBefore);
        });
}

// Phase 9: month names among the pass-through items, runs of months, word
// ranges of two month names, then absorbing and merging.
void CumulateMonths(TIssueListState& state) {
    const std::vector<std::string>& months = *state.Months;
    for (TIssuePassThrough& item : state.PassThrough) {
        // A pass-through word counts as a month when it abbreviates a month name; it takes the
        // first name it fits.
        if (item.Consumed || item.Text.empty()) continue;
        const int32_t month = FindIssueMonth(months, item.Text, false);
        if (month < 0) continue;
        state.MonthSingles.push_back({month, false, false});
        item.Consumed = true;
    }
    if (!state.MonthSingles.empty()) {
        std::vector<TIssueMonthSingle>& singles = state.MonthSingles;
        // Example: months 7, 2, 3, 4 sort to 2, 3, 4, 7, giving the range 2-4 and leaving 7 as a
        // single.
        std::stable_sort(singles.begin(), singles.end(),
                         [](const TIssueMonthSingle& a, const TIssueMonthSingle& b) { return a.Month < b.Month; });
        std::vector<int32_t> numbers;
        for (const TIssueMonthSingle& s : singles) numbers.push_back(s.Month);
        for (const TIssueRun& run : CutIssueRuns(numbers)) {
            if (!run.Long) continue;
            state.MonthRanges.push_back({numbers[run.First], numbers[run.Last], false, false});
            for (size_t k = run.First; k <= run.Last; ++k) singles[k].Consumed = true;
        }
    }
    for (TIssueWordRange& word : state.WordRanges) {
        if (word.Consumed) continue;
        // Word ranges take the last name each side fits, where single words above take the first.
        const int32_t left = FindIssueMonth(months, word.LeftWord, true);
        const int32_t right = FindIssueMonth(months, word.RightWord, true);
        if (left < 0 || right < 0) continue;
        state.MonthRanges.push_back({left, right, false, false});
        word.Consumed = true;
    }
    // Months carry no affixes, so every month range matches every month single.
    const auto anyMonth = [](const TIssueMonthSingle&, const TIssueMonthRange&) { return true; };
    AbsorbSingles(state.MonthSingles, state.MonthRanges, anyMonth);
    AbsorbSingles(state.MonthSingles, state.MonthRanges, anyMonth);
    MergeRanges(state.MonthRanges, [](const TIssueMonthRange&, const TIssueMonthRange&) { return true; });
}

}  // namespace

// Example: 1, 2, 2, 3, 5 gives a long run over indexes 0-3 (two steps of one; the repeated 2
// counts none) and a short run 4-4. The pair 4, 5 has only one step, so two consecutive numbers
// stay singles.
std::vector<TIssueRun> CutIssueRuns(const std::vector<int32_t>& sorted) {
    std::vector<TIssueRun> runs;
    size_t first = 0;
    while (first < sorted.size()) {
        size_t last = first;
        int steps = 0;
        while (last + 1 < sorted.size() && sorted[last + 1] <= sorted[last] + 1) {
            if (sorted[last + 1] == sorted[last] + 1) ++steps;
            ++last;
        }
        runs.push_back({first, last, steps >= 2});
        first = last + 1;
    }
    return runs;
}

void CumulateIssueList(TIssueListState& state) {
    // Order matters: runs must exist as ranges before singles can be absorbed, and plain ranges
    // are merged before the ones with affixes move to the letter tables.
    CumulateSingleRuns(state);
    const auto plainMatch = [](const TIssueSingle& s, const TIssuePlainRange& r) {
        return AffixesEqual(s.Prefix, s.Suffix, r.Prefix, r.Suffix);
    };
    AbsorbSingles(state.Singles, state.PlainRanges, plainMatch);
    MergeRanges(state.PlainRanges, [](const TIssuePlainRange& a, const TIssuePlainRange& b) {
        return AffixesEqual(a.Prefix, a.Suffix, b.Prefix, b.Suffix);
    });
    AbsorbSingles(state.Singles, state.PlainRanges, plainMatch);
    DistributePlainRanges(state);
    CumulateLetterRanges(state);
    if (state.HasMonths()) CumulateMonths(state);
}

}  // namespace tolma
