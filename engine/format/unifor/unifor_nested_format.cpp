/*
 * Three selectors of the universal function that work on the formatting itself, plus two text
 * helpers they use. "6" copies the current record into slot 0 of a leased context of the caller's
 * database. It loads a named format from folder 9 of that database's parameter list, fills its
 * "%k" marks and runs it as a nested format. "S" reads and changes the format counter kept in the
 * shared format unit. "." rewrites, in place, the output buffer of the format call already
 * running.
 */
#include "engine/format/unifor/unifor_nested_format.h"

#include <vector>

#include "engine/format/format_run.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

// "6" name ["#" parameters].
void NamedFormat(UniforCall& call) {
    if (call.Context == nullptr) return;
    // Restores the counter on return, so "S" calls inside the nested format leave the outer
    // counter as it was.
    TCounterGuard counter;
    TDatabaseLease db;
    // An empty name opens the caller's own database.
    if (!db.Open("", call.Context)) return;
    TDbSpace& space = *db.Space();
    // The nested format sees a copy with the same MFN and fields, so the caller's slot is never
    // changed by it.
    SlotNewRecord(space, 0);
    SlotChangeMfn(space, 0, SlotMfn(*call.Context, call.Slot));
    const int32_t fields = SlotFieldCount(*call.Context, call.Slot);
    for (int32_t i = 1; i <= fields; ++i) {
        const std::string text = TextOrEmpty(SlotField(*call.Context, call.Slot, i, ""));
        SlotAddField(space, 0, SlotFieldTag(*call.Context, call.Slot, i), 0, text.c_str());
    }
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    const std::string_view name = rest.substr(0, hash);
    // The "@" makes the name a file below the format folder, and true converts it to ANSI; a name
    // that is not below the folder stops here.
    if (!LoadNestedFormat(space, db.Folder(9), "@" + std::string(name), true)) return;
    if (hash != std::string_view::npos) {
        // The text after "#" fills the marks of the loaded format text, which is stored back
        // before the run.
        const std::string filled = UniforFillTemplate(space.FormatText != nullptr ? space.FormatText : "",
                                                      rest.substr(hash + 1));
        StoreContextText(space.FormatText, space.FormatCapacity, filled);
    }
    // A failing run leaves the result empty.
    if (RunNestedFormat(space) == 0 && space.OutputText != nullptr) call.Result = space.OutputText;
}

constexpr const char* kRoman[15] = {"I",  "II",  "III",  "IV",  "V",   "VI",  "VII", "VIII",
                                    "IX", "X",   "XI",   "XII", "XIII", "XIV", "XV"};

// "S": "A" alone reads the counter; else a number and one-character tokens.
void Counter(UniforCall& call) {
    call.Argument = Utf8UpperCase(call.Argument);
    const std::string_view rest = call.Rest();
    // A reference, so every token below changes the counter that later calls read.
    int32_t& counter = FormatUnit().FormatCounter;
    if (!rest.empty() && rest[0] == 'A') {
        call.Result = std::to_string(counter);
        return;
    }
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // Without a leading number nothing changes. For example, "5A" adds 5 and returns the new
    // value, and "0X" resets and returns empty.
    if (digits == 0) return;
    std::vector<std::string_view> tokens{rest.substr(0, digits)};
    for (size_t i = digits; i < rest.size(); ++i) tokens.push_back(rest.substr(i, 1));
    std::string result;
    for (const std::string_view token : tokens) {
        if (token == "0") {
            counter = 0;
        } else if (token == "A") {
            result = std::to_string(counter);
        } else if (token == "X") {
            // With a counter of 12, "X" gives "XII"; outside 1 to 15 it gives empty.
            result = counter >= 1 && counter <= 15 ? kRoman[counter - 1] : "";
        } else {
            // Unsigned addition, so a sum past the int32 range wraps instead of overflowing a
            // signed value.
            const uint32_t sum = static_cast<uint32_t>(counter) + static_cast<uint32_t>(DecimalOr(token, 0));
            counter = static_cast<int32_t>(sum);
        }
    }
    // Only the last "A" or "X" counts; with neither, the result is empty even though the counter
    // changed.
    call.Result = std::move(result);
}

// ".": the output of the running format call loses its doubled dots.
void CollapseDots(UniforCall& call) {
    if (call.Run == nullptr || call.Run->Context == nullptr || call.Run->Context->OutputText == nullptr) return;
    TFormatRun& run = *call.Run;
    // Collapsing never lengthens the text, so it fits back into the same buffer.
    const std::string collapsed = UniforCollapseDoubleDots(std::string_view(run.Context->OutputText, run.OutPos));
    std::copy(collapsed.begin(), collapsed.end(), run.Context->OutputText);
    // Later output goes on from the shorter end.
    run.OutPos = static_cast<int32_t>(collapsed.size());
}

constexpr UniforSelector kRows[] = {
    {"6", NamedFormat},   // a named format over a copy of the record
    {"S", Counter},       // the counter of the format
    {".", CollapseDots},  // collapse ".." in the output so far
};

}  // namespace

std::string UniforFillTemplate(std::string_view format, std::string_view parameters) {
    std::vector<std::string_view> items;
    while (!parameters.empty()) {
        const size_t comma = parameters.find(',');
        items.push_back(parameters.substr(0, comma));
        // A trailing comma adds no empty item, but "a,,b" keeps an empty second item.
        parameters = comma == std::string_view::npos ? std::string_view() : parameters.substr(comma + 1);
    }
    std::string text(format);
    for (size_t k = items.size(); k >= 1; --k) {
        const std::string mark = "%" + std::to_string(k);
        size_t at = text.find(mark);
        while (at != std::string::npos) {
            text.replace(at, mark.size(), items[k - 1]);
            // An item that itself contains the mark is not replaced again.
            at = text.find(mark, at + items[k - 1].size());
        }
    }
    return text;
}

std::string UniforCollapseDoubleDots(std::string_view text) {
    // One pass: a pair followed by a third dot is kept with it and the search
    // goes on after the three; any other pair loses one dot and the search
    // goes on after the pair.
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find("..", from); at != std::string_view::npos; at = text.find("..", from)) {
        // Traced on "a....b": the first three dots are kept, and the fourth is appended alone, so
        // the text stays as it was.
        if (at + 2 < text.size() && text[at + 2] == '.') {
            out.append(text, from, at + 3 - from);
            from = at + 3;
        } else {
            out.append(text, from, at + 1 - from);
            from = at + 2;
        }
    }
    out.append(text, from, std::string_view::npos);
    return out;
}

UniforSelectorTable NestedFormatSelectors() { return kRows; }

}  // namespace tolma
