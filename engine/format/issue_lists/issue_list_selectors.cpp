/*
 * Registers the selectors U and V. Each loads the month list of the current record's language and
 * runs the engine over the call's text, cumulating with U and expanding with V. The engine parses
 * both texts into one local state, rewrites it and answers the written list. Month names come from
 * a menu that pairs language codes with month files, read through the scratch text list that
 * FormatUnit shares, which is cleared and refilled on each load.
 */
#include "engine/format/issue_lists/issue_list_selectors.h"

#include "engine/format/format_state.h"
#include "engine/format/issue_lists/issue_list_cumulate.h"
#include "engine/format/issue_lists/issue_list_expand.h"
#include "engine/format/issue_lists/issue_list_output.h"
#include "engine/format/issue_lists/issue_list_parse.h"
#include "engine/format/issue_lists/issue_list_state.h"
#include "engine/config/library_config.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/record_slot.h"

namespace tolma {

namespace {

constexpr int32_t kLanguageTag = 101;
constexpr int32_t kCumulateMode = 1;
constexpr int32_t kExpandMode = 0;
constexpr std::string_view kMonthMenuName = "jzmnth.mnu";

bool AsciiCaseEqual(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
        if (x != y) return false;
    }
    return true;
}

std::string LanguageCode(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return std::string();
    const int32_t index = SlotFieldIndex(*space, slot, kLanguageTag, 1);
    // A non-positive index is taken as no field, so the language is empty.
    if (index <= 0) return std::string();
    const char* text = SlotField(*space, slot, index, "");
    return text != nullptr ? std::string(text) : std::string();
}

// Fills list with the month file of the language, or leaves it empty.
void LoadMonthFile(TDbSpace* space, std::string_view language, TPList& list) {
    const std::string_view master = space->MstPath != nullptr ? std::string_view(space->MstPath) : std::string_view();
    const std::string folder(PathDirectory(master));
    const std::string_view database = PathFileName(master);
    const std::string deposit = GetDepositPath();
    // The menu goes into list first; the loop reads its code/file pairs, then overwrites the same
    // list with the chosen month file.
    LoadPListWithFallback(database, folder + std::string(kMonthMenuName), deposit, list);
    for (int32_t i = 0; i + 1 < list.Count; i += 2) {
        if (!AsciiCaseEqual(list.Get(i), language)) continue;
        // The file name is copied out of the list before the reload below overwrites it.
        const std::string file = AnsiToUtf8(list.Get(i + 1));
        LoadPListWithFallback(database, folder + file, deposit, list);
        return;
    }
    list.Clear();  // no pair for the language (a match on the last line has no file)
}

void RunIssueListSelector(UniforCall& call, int32_t mode) {
    const std::vector<std::string> months = LoadIssueMonthList(call.Context, call.Slot);
    // An empty month list is passed as null, so HasMonths is false and word ranges become
    // pass-through; the second text is empty.
    call.Result = UniforIssueList(months.empty() ? nullptr : &months, call.Rest(), std::string_view(), mode);
}

void CumulateIssues(UniforCall& call) { RunIssueListSelector(call, kCumulateMode); }
void ExpandIssues(UniforCall& call) { RunIssueListSelector(call, kExpandMode); }

constexpr UniforSelector kRows[] = {
    {"U", CumulateIssues},  // runs of issue numbers into ranges
    {"V", ExpandIssues},    // ranges of issue numbers into single numbers
};

}  // namespace

std::string UniforIssueList(const std::vector<std::string>* months, std::string_view first,
                            std::string_view second, int32_t mode) {
    TIssueListState state;
    state.Months = months;
    // Order matters: the items of first precede those of second in every table, and a single of
    // second that exactly repeats one already stored is dropped.
    ParseIssueList(first, state);
    ParseIssueList(second, state);
    if (mode == kCumulateMode) {
        CumulateIssueList(state);
    } else {
        ExpandIssueList(state);
    }
    return WriteIssueList(state);
}

std::vector<std::string> LoadIssueMonthList(TDbSpace* space, int32_t slot) {
    std::vector<std::string> months;
    TPList& list = *FormatUnit().ScratchTextList;
    list.Clear();
    const std::string language = LanguageCode(space, slot);
    // Without a language no file is read, and the cleared scratch list stays empty.
    if (language.empty()) return months;
    LoadMonthFile(space, language, list);
    months.reserve(static_cast<size_t>(list.Count));
    for (int32_t i = 0; i < list.Count; ++i) months.push_back(AnsiToUtf8(list.Get(i)));
    return months;
}

UniforSelectorTable IssueListSelectors() { return kRows; }

}  // namespace tolma
