/*
 * Implements the "++" selectors. RecordAsPlainText walks the current slot's fields by index and
 * writes their text with subfield marks turned into blanks. DropTimedRepeats rewrites one entry of
 * FormatUnit().GlobalVariableList in place and mirrors it into the global field through
 * ReplaceGlobalField. GlobalCounter splits its argument for UniforGlobalCounter.
 * FromFirstCapitalWord scans a text in UTF-16 and in its cp1251 image side by side.
 */
#include "engine/format/unifor/unifor_double_plus.h"


#include <algorithm>
#include <charconv>
#include <optional>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/utf8.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/global_record.h"
#include "engine/format/unifor/unifor_global_counter.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/record_slot.h"
#include "engine/foundation/unicode_library.h"

namespace tolma {
namespace {

// Field that holds a record's internal resource: never listed by "++0".
constexpr int32_t kResourceTag = 953;

// Compares byte by byte after AnsiUpperChar, so the lengths must match exactly. For example, the
// item "0700" does not match tag 700.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AnsiUpperChar(static_cast<uint8_t>(a[i])) != AnsiUpperChar(static_cast<uint8_t>(b[i]))) return false;
    }
    return true;
}

// "++0" tags: the record's fields as lines ended by CR, without field 953 and
// the listed tags; each "^" and its subfield code become one blank.
void RecordAsPlainText(UniforCall& call) {
    std::vector<std::string> skipped;
    std::string_view rest = call.Rest();
    // Splits the comma-separated tag list. An empty item between two commas is kept but never
    // equals a tag text.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        skipped.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    TDbSpace* space = call.Context;
    // Nothing is written without a database space or when CheckSlot reports a non-zero code.
    if (space == nullptr || CheckSlot(*space, call.Slot) != 0) return;
    const int32_t fields = SlotFieldCount(*space, call.Slot);
    for (int32_t index = 1; index <= fields; ++index) {
        const int32_t tag = SlotFieldTag(*space, call.Slot, index);
        const std::string tagText = std::to_string(tag);
        if (tag == kResourceTag) continue;
        bool listed = false;
        for (const std::string& item : skipped) listed = listed || SameTextIgnoringCase(item, tagText);
        if (listed) continue;
        const char* text = SlotField(*space, call.Slot, index, nullptr);
        const std::string_view field = text != nullptr ? text : "";
        for (size_t i = 0; i < field.size(); ++i) {
            // A "^" and the code byte after it become one blank, so "^aTitle^bSub" gives " Title
            // Sub".
            if (field[i] == '^') {
                call.Result += ' ';
                ++i;  // the subfield code goes with it
            } else {
                call.Result += field[i];
            }
        }
        // Each field line ends with CR alone.
        call.Result += '\r';
    }
}

void FirstCapitalWord(UniforCall& call) { call.Result = FromFirstCapitalWord(call.Rest()); }

// A decimal integer with optional leading blanks and sign; fallback otherwise.
int64_t NumberOr(std::string_view text, int64_t fallback) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // from_chars accepts "-" but not "+", so the plus sign is dropped first. " 12" gives 12, while
    // "12x" or an empty text gives the fallback.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

// Seconds since 0001-01-01 of an entry's time stamp (date at 1..8, time at
// 10..15); none when a part is not a number or no such date or time.
std::optional<int64_t> EntryTime(std::string_view line) {
    // Needs the 15 characters of "yyyymmdd hhnnss". The character at index 8 is not checked.
    if (line.size() < 15) return std::nullopt;
    auto part = [&](size_t from, size_t n) -> int64_t {
        int64_t v = 0;
        for (size_t i = from; i < from + n; ++i) {
            if (line[i] < '0' || line[i] > '9') return -1;
            v = v * 10 + (line[i] - '0');
        }
        return v;
    };
    // A non-digit makes a part -1, which the range tests below reject.
    const int64_t y = part(0, 4), m = part(4, 2), d = part(6, 2), h = part(9, 2), mi = part(11, 2), s = part(13, 2);
    if (y < 1 || m < 1 || m > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
        return std::nullopt;
    }
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Rejects days past the month's end, for example 20230229.
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from the civil date (March-based year).
    const int64_t yy = m <= 2 ? y - 1 : y;
    // y is at least 1 here, so plain division is enough. Only differences of two results are used,
    // so the origin of the count does not matter.
    const int64_t era = yy / 400, yoe = yy - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// The key is everything after the 15-character time stamp. Lines of 15 characters or fewer all
// share the empty key.
std::string_view EntryKey(std::string_view line) { return line.size() > 15 ? line.substr(15) : std::string_view(); }

// "++B" n "#" minutes: drops the later entries of a key within the window
// after an entry, then keeps date and key of each line.
void DropTimedRepeats(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    // A missing "#" gives a 30-minute window. A variable number that is not a number reads as 0.
    const int64_t n = NumberOr(rest.substr(0, hash), 0);
    const int64_t minutes = hash == std::string_view::npos ? 30 : NumberOr(rest.substr(hash + 1), 30);
    // A window of 24 hours or more, or a negative variable number, returns with nothing changed. A
    // negative window, or a number past the end of the list, ends the run.
    if (n < 0 || minutes / 60 >= 24) return;
    std::vector<std::string>& globals = FormatUnit().GlobalVariableList;
    if (minutes < 0 || n >= static_cast<int64_t>(globals.size())) throw SelectorFailure{};
    const int64_t window = minutes * 60;
    std::vector<std::string> lines;
    for (std::string_view line : SplitTextLines(globals[static_cast<size_t>(n)])) lines.emplace_back(line);
    // Whole lines are compared upper-cased, so they are ordered by their leading time stamp. For
    // each key, a later entry comes after an earlier one.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return Utf8UpperCase(a) < Utf8UpperCase(b); });
    // For each kept line i, later lines with the same key are erased while they lie within the
    // window. The first one beyond the window stops the scan and later serves as its own i. With a
    // 30-minute window, entries of one key at 10:00, 10:20 and 10:40 keep 10:00 and 10:40.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        for (size_t j = i + 1; j < lines.size();) {
            if (EntryKey(lines[j]) != EntryKey(lines[i])) {
                ++j;
                continue;
            }
            const auto ti = EntryTime(lines[i]), tj = EntryTime(lines[j]);
            if (!ti || !tj) {
                ++j;
                continue;
            }
            if (*tj - *ti > window) break;
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
    std::string text;
    for (const std::string& line : lines) {
        // The written line keeps the 8-character date and the key but drops the time, and ends
        // with CR LF.
        text += line.substr(0, 8);
        text += EntryKey(line);
        text += "\r\n";
    }
    // The list entry and the global field are both updated, so they hold the same text.
    globals[static_cast<size_t>(n)] = text;
    ReplaceGlobalField(static_cast<int32_t>(n), text);
}

// "++C" name "#" amount.
void GlobalCounter(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    // Without "#", the amount is passed as an empty text.
    call.Result = hash == std::string_view::npos ? UniforGlobalCounter(rest, {})
                                                 : UniforGlobalCounter(rest.substr(0, hash), rest.substr(hash + 1));
}

constexpr UniforSelector kRows[] = {
    {"++0", RecordAsPlainText},  // the record as plain text lines
    {"++A", FirstCapitalWord},   // text from its first capitalised word
    {"++B", DropTimedRepeats},   // thin out time-stamped entries of a global variable
    {"++C", GlobalCounter},      // global counter
};

}  // namespace

UniforSelectorTable DoublePlusSelectors() { return kRows; }

std::string FromFirstCapitalWord(std::string_view text) {
    const std::u16string w = Utf8ToUtf16(text);
    std::string a(w.size(), '?');
    // a holds each character's cp1251 byte at the same index as in w, so the case and above-127
    // tests can be made per position.
    for (size_t i = 0; i < w.size(); ++i) a[i] = static_cast<char>(UnicodeToCp1251(w[i]));
    auto alpha = [&](size_t i) { return IcuIsAlpha(w[i]); };
    auto high = [&](size_t i) { return static_cast<uint8_t>(a[i]) >= 128; };
    size_t k = 0, s = 0;
    for (size_t i = 0; i < w.size();) {
        // While k is 0, the scan looks for a start: a letter whose byte AnsiUpperChar leaves
        // unchanged.
        if (k == 0) {
            const uint8_t c = static_cast<uint8_t>(a[i]);
            if (alpha(i) && AnsiUpperChar(c) == c) k = 1, s = i;
            ++i;
        } else if (w[i] == u' ' && i > 0 && w[i - 1] != u' ') {
            ++i;
        } else if (alpha(i) && high(i) == high(s)) {
            // The fourth letter of a run returns the text from the run's start. For example, "the
            // Book" gives "Book".
            if (++k > 3) return Utf16ToUtf8(std::u16string_view(w).substr(s));
            ++i;
        } else {
            k = 0;
            // A failed run restarts one position after its start, not at the point where it
            // failed.
            i = s + 1;
        }
    }
    // No run of four letters was found, so the result is empty.
    return {};
}

}  // namespace tolma
