/*
 * Runs the "+1", "+7" and "+99" selectors over the global variable lines held in
 * FormatUnit().GlobalVariableList, numbered from 0 up to kMaxGlobalLine. "+1" selectors pick lines
 * by start and count ("*" is the repeat number) and return or combine them; only ListWrite changes
 * lines, marking each with NoteGlobalLineChanged. "+7" selectors treat one line as a text of
 * sub-lines and edit it in place, reporting it through ReplaceGlobalField or AddGlobalField. The
 * "+1" and "+99" selectors, and "+7" alone, finish with RebuildGlobalRecord. Line matching folds
 * case with FoldCaseUtf8, and sorting uses CompareNoCase.
 */
#include "engine/format/unifor/unifor_line_lists.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/format/format_state.h"
#include "engine/format/unifor/global_record.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_menus.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

using Lines = std::vector<std::string>;

Lines& Globals() { return FormatUnit().GlobalVariableList; }

int32_t LineCount() { return static_cast<int32_t>(Globals().size()); }

// Extends the list so that line n exists; false when n is beyond the cap.
bool EnsureLine(int32_t n) {
    if (n < 0 || n > kMaxGlobalLine) return false;
    if (LineCount() <= n) Globals().resize(static_cast<size_t>(n) + 1);
    return true;
}

// CR goes only between lines, while JoinCrLf ends every line: ["a"] gives "a" here and "a\r\n"
// there.
std::string JoinCr(const Lines& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r" : "") + lines[i];
    return out;
}

std::string JoinCrLf(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// A line number: decimal, "*" (the repeat number), "*+n" or "*-n"; -1 else.
int32_t ResolveStart(std::string_view text, int32_t repeat) {
    if (!text.empty() && text[0] == '*') {
        if (text.size() > 1 && (text[1] == '+' || text[1] == '-')) {
            const int64_t n = DecimalOr(text.substr(2), 0);
            const int64_t value = text[1] == '+' ? repeat + n : repeat - n;
            return value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
        }
        return repeat;
    }
    return DecimalOr(text, -1);
}

// Pick: start ["," count] -> the lines, CR-joined.
Lines PickLines(std::string_view spec, int32_t repeat) {
    const size_t comma = spec.find(',');
    // Without a comma one line is taken, and a count that is not a number also means 1.
    int64_t count = comma == std::string_view::npos ? 1 : DecimalOr(spec.substr(comma + 1), 1);
    const int32_t start = ResolveStart(spec.substr(0, comma), repeat);
    if (start < 0 || start >= LineCount()) return {};
    if (start + count > LineCount()) count = LineCount() - start;
    if (count <= 0) return {};
    return Lines(Globals().begin() + start, Globals().begin() + start + count);
}

bool SameLine(const std::string& a, const std::string& b) { return FoldCaseUtf8(a) == FoldCaseUtf8(b); }

enum class SetOperation { kIntersect, kSubtract, kUnite };

// The set operation over two texts split into lines; each line of B matches once.
std::string CombineLines(SetOperation operation, std::string_view a, std::string_view b) {
    // The lines of B not matched yet, counted by their case-folded text.
    std::unordered_map<std::string, size_t> remaining;
    for (const std::string& line : TextLines(b)) ++remaining[FoldCaseUtf8(line)];
    std::string out = operation == SetOperation::kUnite ? std::string(b) + "\r" : std::string();
    for (const std::string& line : TextLines(a)) {
        auto it = remaining.find(FoldCaseUtf8(line));
        const bool inB = it != remaining.end() && it->second > 0;
        if (inB) --it->second;
        if (inB == (operation == SetOperation::kIntersect)) out.append(line).append("\r");
    }
    // Removes the last CR, so an empty combination gives "" and a union without new lines gives b
    // exactly.
    if (!out.empty()) out.pop_back();
    return out;
}

// Keeps the first spelling of each case-folded line, in input order.
Lines UniqueLines(const Lines& lines) {
    Lines out;
    std::unordered_set<std::string> folded;
    for (const std::string& line : lines) {
        if (folded.insert(FoldCaseUtf8(line)).second) out.push_back(line);
    }
    return out;
}

// Sorted ascending without regard to case (descending reversed); empty when
// a line is not well-formed UTF-8.
Lines SortedLines(Lines lines, bool descending) {
    for (const std::string& line : lines) {
        if (!IsValidUtf8(line)) return {};
    }
    // The sort is stable, so lines equal apart from case keep their order; descending then
    // reverses that order too.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    if (descending) std::reverse(lines.begin(), lines.end());
    return lines;
}

// The menu values of each line, CR-joined.
std::string MenuValues(const TDbSpace* context, std::string_view menu, const Lines& lines) {
    Lines answers;
    for (const std::string& line : lines) answers.push_back(UniforMenuLookup(context, std::string(menu) + "|" + line, true));
    return JoinCr(answers);
}

// "|" wins wherever it stands; "\" is used only when there is no "|": "m\a|b" gives menu "m\a" and
// tail "b".
bool SplitMenu(std::string_view rest, std::string_view& menu, std::string_view& tail) {
    size_t sep = rest.find('|');
    if (sep == std::string_view::npos) sep = rest.find('\\');
    if (sep == std::string_view::npos) return false;
    menu = rest.substr(0, sep);
    tail = rest.substr(sep + 1);
    return true;
}

// ---- "+1" ----------------------------------------------------------------------

void ListEmpty(UniforCall& call) {
    // Clears only when nothing follows the selector, but rebuilds the record either way.
    if (call.Rest().empty()) Globals().clear();
    RebuildGlobalRecord();
}

void ListPick(UniforCall& call) {
    call.Result = JoinCr(PickLines(call.Rest(), call.RepeatNumber));
    RebuildGlobalRecord();
}

void ListWrite(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view head = rest.substr(0, hash);
        std::string value(rest.substr(hash + 1));
        const size_t comma = head.find(',');
        int32_t countLine = -1;
        if (comma != std::string_view::npos) {
            countLine = DecimalOr(head.substr(comma + 1), 0);
            head = head.substr(0, comma);
        }
        const int32_t start = head.empty() ? -1 : ResolveStart(head, call.RepeatNumber);
        if (value == "*") value = std::to_string(call.RepeatNumber);
        if (start >= 0 && EnsureLine(start)) {
            if (comma == std::string_view::npos) {
                Globals()[static_cast<size_t>(start)] = value;
                NoteGlobalLineChanged(start);
            } else {
                const Lines lines = TextLines(value);
                const int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(lines.size()) - 1;
                // The last line is checked against the cap before anything is written, so a value
                // too long writes nothing. The max with start covers a value that gives no
                // sub-lines.
                if (last <= kMaxGlobalLine && EnsureLine(static_cast<int32_t>(std::max<int64_t>(last, start))) &&
                    EnsureLine(countLine)) {
                    for (size_t k = 0; k < lines.size(); ++k) {
                        Globals()[static_cast<size_t>(start) + k] = lines[k];
                        NoteGlobalLineChanged(start + static_cast<int32_t>(k));
                    }
                    Globals()[static_cast<size_t>(countLine)] = std::to_string(lines.size());
                    NoteGlobalLineChanged(countLine);
                }
            }
        }
    }
    RebuildGlobalRecord();
}

void ListSetOperation(UniforCall& call, SetOperation operation) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        // Both picks are CR-joined before combining; without "#" there is no result.
        const std::string a = JoinCr(PickLines(rest.substr(0, hash), call.RepeatNumber));
        const std::string b = JoinCr(PickLines(rest.substr(hash + 1), call.RepeatNumber));
        call.Result = CombineLines(operation, a, b);
    }
    RebuildGlobalRecord();
}
void ListIntersect(UniforCall& call) { ListSetOperation(call, SetOperation::kIntersect); }
void ListSubtract(UniforCall& call) { ListSetOperation(call, SetOperation::kSubtract); }
void ListUnite(UniforCall& call) { ListSetOperation(call, SetOperation::kUnite); }

void TextUnique(UniforCall& call) {
    call.Result = JoinCrLf(UniqueLines(TextLines(call.Rest())));
    RebuildGlobalRecord();
}
void PickUnique(UniforCall& call) {
    call.Result = JoinCrLf(UniqueLines(TextLines(JoinCr(PickLines(call.Rest(), call.RepeatNumber)))));
    RebuildGlobalRecord();
}
void TextSort(UniforCall& call) {
    call.Result = JoinCrLf(SortedLines(TextLines(call.Rest()), false));
    RebuildGlobalRecord();
}
void PickSort(UniforCall& call) {
    call.Result = JoinCrLf(SortedLines(TextLines(JoinCr(PickLines(call.Rest(), call.RepeatNumber))), false));
    RebuildGlobalRecord();
}
void TextMenu(UniforCall& call) {
    std::string_view menu, tail;
    if (SplitMenu(call.Rest(), menu, tail)) call.Result = MenuValues(call.Context, menu, TextLines(tail));
    RebuildGlobalRecord();
}
void PickMenu(UniforCall& call) {
    std::string_view menu, tail;
    if (SplitMenu(call.Rest(), menu, tail)) {
        call.Result = MenuValues(call.Context, menu, TextLines(JoinCr(PickLines(tail, call.RepeatNumber))));
    }
    RebuildGlobalRecord();
}

// ---- "+7" ----------------------------------------------------------------------

void StoreEmpty(UniforCall& call) {
    // Unlike "+1", text after the selector makes this do nothing at all, not even a rebuild.
    if (!call.Rest().empty()) return;
    Globals().clear();
    RebuildGlobalRecord();
}

// A line number that names an existing line, else -1.
int32_t ExistingLine(std::string_view text) {
    const int32_t line = DecimalOr(text, -1);
    return line >= 0 && line < LineCount() ? line : -1;
}

// "line[,occ]": an empty occ uses the repeat number, 0 returns the whole line, -1 returns the last
// sub-line, and 1..n returns that sub-line. An occ that is not a number reads as -1; past the end,
// or on an empty line, there is no result.
void StoreRead(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    const int32_t line = ExistingLine(rest.substr(0, comma));
    if (line < 0 || Globals()[static_cast<size_t>(line)].empty()) return;
    const std::string_view occText = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const int32_t occ = occText.empty() ? call.RepeatNumber : DecimalOr(occText, -1);
    const std::string& text = Globals()[static_cast<size_t>(line)];
    const Lines subs = TextLines(text);
    if (occ < -1) throw SelectorFailure{};  // an index error ends the run
    if (occ == 0) {
        call.Result = text;
    } else if (occ == -1) {
        if (!subs.empty()) call.Result = subs.back();
    } else if (static_cast<size_t>(occ) <= subs.size()) {
        call.Result = subs[static_cast<size_t>(occ) - 1];
    }
}

void StoreWrite(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    const int32_t line = DecimalOr(rest.substr(0, hash), -1);
    std::string text = hash == std::string_view::npos ? std::string() : std::string(rest.substr(hash + 1));
    if (line < 0 || !EnsureLine(line)) return;
    // Without "#" the line is emptied, and one leading CR of the text is dropped; the line is
    // created when needed.
    if (!text.empty() && text[0] == '\r') text.erase(0, 1);
    Globals()[static_cast<size_t>(line)] = text;
    ReplaceGlobalField(line, text);
}

// Whether text is already its sub-lines CR LF-terminated (what JoinCrLf
// makes of TextLines): every LF after a CR, as many CRs as LFs, and a last
// line that ends so; count gets its sub-lines, empty the empty ones.
bool CrLfLines(std::string_view text, size_t& count, size_t& empty) {
    count = 0;
    empty = 0;
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return false;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    size_t crs = 0;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)))) != nullptr; ++p)
        ++crs;
    const char* lineStart = begin;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr;) {
        if (p == begin || p[-1] != '\r') return false;
        ++count;
        if (p - 1 == lineStart) ++empty;
        lineStart = ++p;
    }
    return crs == count;
}

// Sub-line `before` (1-based) of a text of CR LF-terminated sub-lines gets
// text put before it, or the end when it has fewer: what splitting the
// sub-lines, inserting and joining them again makes, at the cost of one scan.
void InsertCrLfLine(std::string& lines, int32_t before, std::string_view text) {
    size_t at = 0;
    // Steps past before-1 line ends. Every find succeeds because the text passed CrLfLines, and at
    // stops at the end when there are fewer lines: inserting "x" before 2 in "a\r\nb\r\n" gives
    // "a\r\nx\r\nb\r\n".
    for (int32_t k = 1; k < before && at < lines.size(); ++k) at = lines.find('\n', at) + 1;
    lines.insert(at, std::string(text) + "\r\n");
}

void StoreAdd(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    const std::string_view head = rest.substr(0, hash);
    const std::string text = hash == std::string_view::npos ? std::string() : std::string(rest.substr(hash + 1));
    // "line[,occ]#text": an occ that is missing, not a number, or beyond the sub-lines appends at
    // the end.
    const size_t comma = head.find(',');
    const int32_t line = DecimalOr(head.substr(0, comma), -1);
    const int32_t occ = comma == std::string_view::npos ? -1 : DecimalOr(head.substr(comma + 1), -1);
    if (line < 0 || !EnsureLine(line)) return;
    std::string& target = Globals()[static_cast<size_t>(line)];
    // The fields the line has before the new text, where it is cheaply known.
    int32_t fieldsBefore = -1;
    size_t count = 0;
    size_t empty = 0;
    // An empty line takes the text as it is, with no CR LF added.
    if (target.empty()) {
        target = text;
        fieldsBefore = 0;
    } else if (CrLfLines(target, count, empty)) {
        // Sub-lines counted as the else branch counts them: one per CR LF.
        const bool inside = occ > 0 && static_cast<size_t>(occ) <= count;
        InsertCrLfLine(target, inside ? occ : INT32_MAX, text);
        // Appending after "a\r\n\r\nb\r\n" (count 3, empty 1) gives 2 fields before. An insertion
        // at occ above 1 leaves -1, meaning unknown.
        if (!inside) fieldsBefore = static_cast<int32_t>(count - empty);
        if (occ == 1) fieldsBefore = 0;
    } else {
        Lines subs = TextLines(target);
        if (occ > 0 && static_cast<size_t>(occ) <= subs.size()) {
            subs.insert(subs.begin() + (occ - 1), text);
        } else {
            subs.push_back(text);
        }
        // Text not yet in CR LF form is split, changed and rewritten in that form.
        target = JoinCrLf(subs);
    }
    // A missing occ, -1, reaches AddGlobalField as 0.
    AddGlobalField(line, text, occ < 0 ? 0 : occ, fieldsBefore);
}

void StoreSetOperation(UniforCall& call, SetOperation operation) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos) return;
    const int32_t a = ExistingLine(rest.substr(0, hash));
    const int32_t b = ExistingLine(rest.substr(hash + 1));
    if (a < 0 || b < 0) return;
    std::string& target = Globals()[static_cast<size_t>(a)];
    // Line a is replaced by the CR-joined combination, even when it was CR LF text before.
    target = CombineLines(operation, target, Globals()[static_cast<size_t>(b)]);
    ReplaceGlobalField(a, target);
}
void StoreIntersect(UniforCall& call) { StoreSetOperation(call, SetOperation::kIntersect); }
void StoreSubtract(UniforCall& call) { StoreSetOperation(call, SetOperation::kSubtract); }
void StoreUnite(UniforCall& call) { StoreSetOperation(call, SetOperation::kUnite); }

void StoreUnique(UniforCall& call) {
    const int32_t line = ExistingLine(call.Rest());
    if (line < 0) return;
    std::string& target = Globals()[static_cast<size_t>(line)];
    // The line is rewritten in CR LF form, with the first spelling of each repeated sub-line kept.
    target = JoinCrLf(UniqueLines(TextLines(target)));
    ReplaceGlobalField(line, target);
}

void StoreSort(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    const int32_t line = ExistingLine(rest.substr(0, hash));
    if (line < 0) return;
    const int32_t n = hash == std::string_view::npos ? 0 : DecimalOr(rest.substr(hash + 1), 0);
    std::string& target = Globals()[static_cast<size_t>(line)];
    // Descending when the low byte of n is nonzero: "#1" sorts descending and "#256" ascending. A
    // sub-line that is not well-formed UTF-8 leaves the line empty.
    target = JoinCrLf(SortedLines(TextLines(target), (n & 0xFF) != 0));
    ReplaceGlobalField(line, target);
}

void StoreFind(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos || hash + 1 >= rest.size()) return;
    const int32_t line = ExistingLine(rest.substr(0, hash));
    if (line < 0 || Globals()[static_cast<size_t>(line)].empty()) return;
    // Both sides are upper-cased and SameLine then folds them as well, so "line#abc" finds a
    // sub-line "ABC". The result is its 1-based number; nothing is returned when there is no
    // match.
    const std::string text = Utf8UpperCase(rest.substr(hash + 1));
    const Lines subs = TextLines(Utf8UpperCase(Globals()[static_cast<size_t>(line)]));
    for (size_t i = 0; i < subs.size(); ++i) {
        if (SameLine(subs[i], text)) {
            call.Result = std::to_string(i + 1);
            return;
        }
    }
}

// "+99": URL-encoded lines "n#text" append text to line n.
void LoadNumbered(UniforCall& call) {
    for (const std::string& line : TextLines(UrlDecode(call.Rest()))) {
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        const int32_t n = DecimalOr(std::string_view(line).substr(0, hash), 0);
        if (n <= 0 || !EnsureLine(n)) continue;
        Globals()[static_cast<size_t>(n)] += line.substr(hash + 1);
        NoteGlobalLineChanged(n);
    }
    RebuildGlobalRecord();
}

// Each upper-case selector has a lower-case twin that runs the same function.
constexpr UniforSelector kRows[] = {
    {"+1", ListEmpty},                                // empty the list (alone); other letters only mirror
    {"+1R", ListPick},      {"+1r", ListPick},        // picked lines
    {"+1W", ListWrite},     {"+1w", ListWrite},       // write lines
    {"+1M", ListIntersect}, {"+1m", ListIntersect},   // intersection of two picks
    {"+1S", ListSubtract},  {"+1s", ListSubtract},    // difference of two picks
    {"+1A", ListUnite},     {"+1a", ListUnite},       // union of two picks
    {"+1I", TextUnique},    {"+1i", TextUnique},      // lines of a text without repeats
    {"+1G", PickUnique},    {"+1g", PickUnique},      // picked lines without repeats
    {"+1V", TextSort},      {"+1v", TextSort},        // lines of a text sorted
    {"+1T", PickSort},      {"+1t", PickSort},        // picked lines sorted
    {"+1O", TextMenu},      {"+1o", TextMenu},        // menu values of the lines of a text
    {"+1K", PickMenu},      {"+1k", PickMenu},        // menu values of picked lines
    {"+7", StoreEmpty},                               // empty the list (alone)
    {"+7R", StoreRead},     {"+7r", StoreRead},       // a line or one sub-line
    {"+7W", StoreWrite},    {"+7w", StoreWrite},      // replace a line
    {"+7U", StoreAdd},      {"+7u", StoreAdd},        // add a sub-line
    {"+7M", StoreIntersect}, {"+7m", StoreIntersect}, // line a := a and b
    {"+7S", StoreSubtract}, {"+7s", StoreSubtract},   // line a := a without b
    {"+7A", StoreUnite},    {"+7a", StoreUnite},      // line a := b, then a without b
    {"+7G", StoreUnique},   {"+7g", StoreUnique},     // sub-lines without repeats
    {"+7T", StoreSort},     {"+7t", StoreSort},       // sub-lines sorted
    {"+7I", StoreFind},     {"+7i", StoreFind},       // number of a sub-line
    {"+99", LoadNumbered},                            // numbered values from URL-encoded text
};

}  // namespace

UniforSelectorTable LineListSelectors() { return kRows; }

}  // namespace tolma
