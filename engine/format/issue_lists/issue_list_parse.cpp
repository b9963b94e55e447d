/*
 * Cuts a list text into items at commas and semicolons, classifies each by the symbols on the two
 * sides of its dash, and hands it to the parser of that class, which appends one entry to the
 * matching table of the state. Numbers are digit runs clamped to kIssueRemoved. The letters around
 * them are kept as strings, and the leading blanks of affixes and tails are collapsed to one
 * rather than removed. Other classes, and singles without digits, become pass-through text.
 */
#include "engine/format/issue_lists/issue_list_parse.h"

#include <algorithm>

namespace tolma {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool HasNonDigit(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsDigit(c); });
}

size_t FirstDigit(std::string_view text, size_t from = 0) noexcept {
    for (size_t i = from; i < text.size(); ++i)
        if (IsDigit(text[i])) return i;
    return std::string_view::npos;
}

// Value of the run of digits at pos (0 for no digit), clamped to kIssueRemoved;
// pos moves past the run.
int32_t ReadDigitRun(std::string_view text, size_t& pos) noexcept {
    int32_t value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos)
        value = std::min<int32_t>(value * 10 + (text[pos] - '0'), kIssueRemoved);
    return value;
}

// Letters: every character before the first digit; then the run of digits,
// whose value is answered. pos ends after the run.
int32_t ReadLettersAndNumber(std::string_view text, std::string& letters, size_t& pos) {
    // Without a digit the min turns npos into the text's length, so letters take the whole text
    // and the number is 0.
    pos = std::min(FirstDigit(text), text.size());
    letters.assign(text.substr(0, pos));
    return ReadDigitRun(text, pos);
}

// From pos up to the next blank into letters; the blank and the rest, with
// leading blanks collapsed, into tail (empty without a blank).
void ReadLettersAndTail(std::string_view text, size_t pos, std::string& letters, std::string& tail) {
    const size_t blank = std::min(text.find(' ', pos), text.size());
    letters.assign(text.substr(pos, blank - pos));
    tail.assign(CollapseLeadingIssueBlanks(text.substr(blank)));
}

std::string Collapsed(std::string_view text) { return std::string(CollapseLeadingIssueBlanks(text)); }

// The two sides of an item at its first dash, with the blanks next to the dash
// deleted (so the right side has no leading blanks).
struct TRangeSides {
    std::string_view Left;
    std::string_view Right;
};

TRangeSides SplitAtDash(std::string_view item) {
    const size_t dash = item.find('-');
    std::string_view left = item.substr(0, dash);
    // Only trailing blanks go from the left side; a side of blanks alone becomes empty.
    const size_t last = left.find_last_not_of(' ');
    left = last == std::string_view::npos ? std::string_view() : left.substr(0, last + 1);
    return {left, TrimLeadingIssueBlanks(item.substr(dash + 1))};
}

// Left side of a letter range: leading blanks removed; when a blank remains,
// head takes the text up to and including the first one.
std::string_view SplitHead(std::string_view left, std::string& head) {
    left = TrimLeadingIssueBlanks(left);
    const size_t blank = left.find(' ');
    if (blank == std::string_view::npos) return left;
    head.assign(left.substr(0, blank + 1));
    // The remainder starts at the blank, so callers trim again: "  No. 5" gives head "No. " and
    // answers " 5".
    return left.substr(blank);
}

// left-symbol -> "9" [ "A" ] | "A" [ "9" [ "A" ] ]
std::string LeftSymbol(std::string_view left) {
    left = TrimIssueBlanks(left);
    const size_t blank = left.find(' ');
    // Only the text after the first blank is classified, so "Vol. 3" is "9".
    if (blank != std::string_view::npos) left = TrimLeadingIssueBlanks(left.substr(blank + 1));
    if (!left.empty() && IsDigit(left[0])) return HasNonDigit(left.substr(1)) ? "9A" : "9";
    // The first character is no digit here: "A12" gives "A9" and "A1b" gives "A9A".
    const size_t digit = FirstDigit(left, 1);
    if (digit == std::string_view::npos) return "A";
    return HasNonDigit(left.substr(digit + 1)) ? "A9A" : "A9";
}

// right-symbol -> "9" [ "A" ] | "A" [ "9" [ "A" ] ]; after the first digit of
// an "A" side, a blank ends the scan.
std::string RightSymbol(std::string_view right) {
    right = TrimIssueBlanks(right);
    if (!right.empty() && IsDigit(right[0])) return HasNonDigit(right.substr(1)) ? "9A" : "9";
    const size_t digit = FirstDigit(right, 1);
    if (digit == std::string_view::npos) return "A";
    // Letters after a blank do not count here, unlike on the left side: "B7 x" is "A9", and " x"
    // later becomes a tail.
    for (size_t i = digit + 1; i < right.size(); ++i) {
        if (right[i] == ' ') break;
        if (!IsDigit(right[i])) return "A9A";
    }
    return "A9";
}

}  // namespace

std::string ClassifyIssueItem(std::string_view item) {
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) return "";
    // Two or more dashes give "--", which ParseIssueList keeps as pass-through.
    if (item.find('-', dash + 1) != std::string_view::npos) return "--";
    return LeftSymbol(item.substr(0, dash)) + "-" + RightSymbol(item.substr(dash + 1));
}

void ParsePlainRange(std::string_view item, TIssueListState& state) {
    const TRangeSides sides = SplitAtDash(item);
    TIssuePlainRange range;
    size_t pos = 0;
    // The right side has no leading blanks, so its number comes first: "No. 12-15 b" gives End 15
    // and Suffix " b".
    range.End = ReadDigitRun(sides.Right, pos);
    range.Suffix = Collapsed(sides.Right.substr(pos));
    size_t first = sides.Left.size();  // first digit of the start
    while (first > 0 && IsDigit(sides.Left[first - 1])) --first;
    // Start is the digit run that ends the left side, and Prefix is everything before it: "No. 12"
    // gives 12 and "No. ".
    pos = first;
    range.Start = ReadDigitRun(sides.Left, pos);
    range.Prefix = Collapsed(sides.Left.substr(0, first));
    state.PlainRanges.push_back(std::move(range));
}

void ParseLetterLedRange(std::string_view item, TIssueListState& state) {
    const TRangeSides sides = SplitAtDash(item);
    TIssueLetterLedRange range;
    size_t pos = 0;
    // Example: "Vol. A3-B7 x" gives RightLetters "B", End 7 and Tail " x", then Head "Vol. ",
    // LeftLetters "A" and Start 3.
    range.End = ReadLettersAndNumber(sides.Right, range.RightLetters, pos);
    range.Tail = Collapsed(sides.Right.substr(pos));
    const std::string_view left = TrimLeadingIssueBlanks(SplitHead(sides.Left, range.Head));
    range.Start = ReadLettersAndNumber(left, range.LeftLetters, pos);
    state.LetterLedRanges.push_back(std::move(range));
}

void ParseLetterTrailedRange(std::string_view item, TIssueListState& state) {
    const TRangeSides sides = SplitAtDash(item);
    TIssueLetterTrailedRange range;
    const std::string_view left = TrimLeadingIssueBlanks(SplitHead(sides.Left, range.Head));
    size_t pos = 0;
    // Example: "3a-7b x" gives Start 3, LeftLetters "a", End 7, RightLetters "b" (up to the blank)
    // and Tail " x".
    range.Start = ReadDigitRun(left, pos);
    range.LeftLetters = Collapsed(left.substr(pos));
    pos = 0;
    range.End = ReadDigitRun(sides.Right, pos);
    ReadLettersAndTail(sides.Right, pos, range.RightLetters, range.Tail);
    state.LetterTrailedRanges.push_back(std::move(range));
}

void ParseLetterFramedRange(std::string_view item, TIssueListState& state) {
    const TRangeSides sides = SplitAtDash(item);
    TIssueLetterFramedRange range;
    size_t pos = 0;
    // Example: right side "B7c x" gives RightBefore "B", End 7, RightAfter "c" and Tail " x".
    range.End = ReadLettersAndNumber(sides.Right, range.RightBefore, pos);
    ReadLettersAndTail(sides.Right, pos, range.RightAfter, range.Tail);
    // The left side keeps the blanks after its head.
    std::string_view left = TrimLeadingIssueBlanks(sides.Left);
    // Example: left "Vol.  A3c" gives Head "Vol. " and leaves " A3c", so LeftBefore is " A", Start
    // 3 and LeftAfter "c", which is neither trimmed nor collapsed.
    const size_t headBlank = left.find(' ');
    if (headBlank != std::string_view::npos) {
        range.Head.assign(left.substr(0, headBlank + 1));
        left.remove_prefix(headBlank + 1);
    }
    range.Start = ReadLettersAndNumber(left, range.LeftBefore, pos);
    range.LeftAfter.assign(left.substr(pos));
    state.LetterFramedRanges.push_back(std::move(range));
}

void ParseWordRange(std::string_view item, TIssueListState& state) {
    const size_t dash = item.find('-');
    TIssueWordRange range;
    // ParseIssueList calls this only for "A-A" items when the state has a month list; both words
    // lose their blanks at both ends.
    range.LeftWord.assign(TrimIssueBlanks(item.substr(0, dash)));
    range.RightWord.assign(TrimIssueBlanks(item.substr(dash + 1)));
    state.WordRanges.push_back(std::move(range));
}

void ParseIssueSingle(std::string_view item, TIssueListState& state) {
    item = TrimIssueBlanks(item);
    const size_t digit = FirstDigit(item);
    // Without digits the item is kept as trimmed text, not as a single.
    if (digit == std::string_view::npos) {
        state.PassThrough.push_back({std::string(item), false});
        return;
    }
    size_t pos = digit;
    const int32_t number = ReadDigitRun(item, pos);
    const std::string_view prefix = item.substr(0, digit);
    // Example: "No. 5 a" gives prefix "No. ", number 5 and suffix " a".
    const std::string_view suffix = CollapseLeadingIssueBlanks(item.substr(pos));
    // Duplicates are matched byte for byte, not through IssueAffixEqual, so "no. 5" and "No. 5"
    // stay two singles.
    for (const TIssueSingle& single : state.Singles)
        if (single.Number == number && single.Prefix == prefix && single.Suffix == suffix) return;
    state.Singles.push_back({number, std::string(prefix), std::string(suffix), false});
}

void ParseIssueList(std::string_view text, TIssueListState& state) {
    size_t begin = 0;
    // The <= reads the text after the last separator. An empty text or a trailing separator gives
    // one empty item, which is skipped, and begin then passes the end.
    while (begin <= text.size()) {
        const size_t end = std::min(text.find_first_of(",;", begin), text.size());
        const std::string_view item = text.substr(begin, end - begin);
        begin = end + 1;
        if (item.empty()) continue;
        const std::string cls = ClassifyIssueItem(item);
        if (cls.empty()) {
            ParseIssueSingle(item, state);
        } else if (cls == "9-9" || cls == "A9-9" || cls == "9-9A") {
            ParsePlainRange(item, state);
        } else if (cls == "A9-A9") {
            ParseLetterLedRange(item, state);
        } else if (cls == "9A-9A") {
            ParseLetterTrailedRange(item, state);
        } else if (cls == "A9A-A9A") {
            ParseLetterFramedRange(item, state);
        } else if (cls == "A-A" && state.HasMonths()) {
            ParseWordRange(item, state);
        } else {
            state.PassThrough.push_back({std::string(item), false});
        }
    }
}

}  // namespace tolma
