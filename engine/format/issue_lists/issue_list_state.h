// Working state of the issue-number list engine behind the selectors U and V:
// the tables that parsing fills and cumulation, expansion and output rewrite,
// their markers, the affix comparison and the month-name matching they share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma {

// Number of a removed entry (Start of a range, Number of a single). The parser
// clamps every larger number to it, so such items never reach the output.
inline constexpr int32_t kIssueRemoved = 9999999;

// Expansion stops adding entries to a table once it holds more than this many.
inline constexpr size_t kIssueExpansionLimit = 500;

// A single issue number with the text before and after it. Taken marks a
// single whose number cumulation has moved into its work list for the moment.
struct TIssueSingle {
    int32_t Number = 0;
    std::string Prefix;
    std::string Suffix;
    bool Taken = false;
};

// "9-9", "A9-9", "9-9A": the prefix and suffix stand on both sides.
struct TIssuePlainRange {
    int32_t Start = 0;
    int32_t End = 0;
    std::string Prefix;
    std::string Suffix;
};

// "A9-A9": letters, then the number, on both sides.
struct TIssueLetterLedRange {
    std::string Head;
    std::string LeftLetters;
    int32_t Start = 0;
    std::string RightLetters;
    int32_t End = 0;
    std::string Tail;
};

// "9A-9A": the number, then letters, on both sides.
struct TIssueLetterTrailedRange {
    std::string Head;
    int32_t Start = 0;
    std::string LeftLetters;
    int32_t End = 0;
    std::string RightLetters;
    std::string Tail;
};

// "A9A-A9A": letters on both sides of each number.
struct TIssueLetterFramedRange {
    std::string Head;
    std::string LeftBefore;
    int32_t Start = 0;
    std::string LeftAfter;
    std::string RightBefore;
    int32_t End = 0;
    std::string RightAfter;
    std::string Tail;
};

// "A-A" with a month list: a word on each side.
struct TIssueWordRange {
    std::string LeftWord;
    std::string RightWord;
    bool Consumed = false;
};

// Any item that fits no other table, kept as written (singles without digits
// trimmed); expansion appends the texts of expanded letter ranges here.
struct TIssuePassThrough {
    std::string Text;
    bool Consumed = false;
};

// Month numbers are 0-based line numbers of the month list.
struct TIssueMonthSingle {
    int32_t Month = 0;
    bool Consumed = false;
    bool Absorbed = false;
};

struct TIssueMonthRange {
    int32_t StartMonth = 0;
    int32_t EndMonth = 0;
    bool Consumed = false;
    bool Absorbed = false;
};

// The state of one run of the engine. Entries are only ever appended; an entry
// leaves consideration through its marker. Months is borrowed (null: no month
// list) and never changed.
struct TIssueListState {
    const std::vector<std::string>* Months = nullptr;
    std::vector<TIssueSingle> Singles;
    std::vector<TIssuePlainRange> PlainRanges;
    std::vector<TIssueLetterLedRange> LetterLedRanges;
    std::vector<TIssueLetterTrailedRange> LetterTrailedRanges;
    std::vector<TIssueLetterFramedRange> LetterFramedRanges;
    std::vector<TIssueWordRange> WordRanges;
    std::vector<TIssuePassThrough> PassThrough;
    std::vector<TIssueMonthSingle> MonthSingles;
    std::vector<TIssueMonthRange> MonthRanges;

    bool HasMonths() const noexcept { return Months != nullptr && !Months->empty(); }
};

// Liveness and the range bounds, one overload per table, so that the passes
// can be written once for every range table.
inline bool IsLiveSingle(const TIssueSingle& s) noexcept { return s.Number != kIssueRemoved && !s.Taken; }
inline bool IsLiveRange(const TIssuePlainRange& r) noexcept { return r.Start != kIssueRemoved; }
inline bool IsLiveRange(const TIssueLetterLedRange& r) noexcept { return r.Start != kIssueRemoved; }
inline bool IsLiveRange(const TIssueLetterTrailedRange& r) noexcept { return r.Start != kIssueRemoved; }
inline bool IsLiveRange(const TIssueLetterFramedRange& r) noexcept { return r.Start != kIssueRemoved; }
inline bool IsLiveRange(const TIssueMonthRange& r) noexcept { return !r.Consumed && !r.Absorbed; }

inline bool IsLiveSingle(const TIssueMonthSingle& s) noexcept { return !s.Consumed && !s.Absorbed; }
inline int32_t SingleValue(const TIssueSingle& s) noexcept { return s.Number; }
inline int32_t SingleValue(const TIssueMonthSingle& s) noexcept { return s.Month; }
// A single that joined a range: removed, or for months absorbed.
inline void MarkSingleJoined(TIssueSingle& s) noexcept { s.Number = kIssueRemoved; }
inline void MarkSingleJoined(TIssueMonthSingle& s) noexcept { s.Absorbed = true; }

template <class Range>
inline void MarkRangeRemoved(Range& r) noexcept { r.Start = kIssueRemoved; }
inline void MarkRangeRemoved(TIssueMonthRange& r) noexcept { r.Absorbed = true; }

template <class Range>
inline int32_t& RangeStart(Range& r) noexcept { return r.Start; }
template <class Range>
inline int32_t& RangeEnd(Range& r) noexcept { return r.End; }
inline int32_t& RangeStart(TIssueMonthRange& r) noexcept { return r.StartMonth; }
inline int32_t& RangeEnd(TIssueMonthRange& r) noexcept { return r.EndMonth; }

// Affix comparison: two empty texts are equal; otherwise both are upper-cased
// (Unicode simple mapping), trimmed of blanks at both ends and every inner run
// of blanks becomes one blank, and the results must be byte for byte equal.
// Text that is not well-formed UTF-8 is compared by its own bytes (with the
// same blank rules) instead of upper-casing it.
bool IssueAffixEqual(std::string_view a, std::string_view b);

// The normal form that IssueAffixEqual compares.
std::string NormalizeIssueAffix(std::string_view text);

// Text helpers on blanks (the space character only).
std::string_view TrimIssueBlanks(std::string_view text) noexcept;
std::string_view TrimLeadingIssueBlanks(std::string_view text) noexcept;
// While the text begins with two blanks its first character is dropped: one
// leading blank stays.
std::string_view CollapseLeadingIssueBlanks(std::string_view text) noexcept;

// A word names a month when it is affix-equal to the first n bytes of the
// month's name, n being the word's length in bytes (so an abbreviation and
// the full name both match). An empty word names no month. Answers the first
// (or, with last, the last) matching line of months, or -1.
int32_t FindIssueMonth(const std::vector<std::string>& months, std::string_view word, bool last);

}  // namespace tolma
