#include "engine/format/unifor/unifor_frame.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "engine/format/format_state.h"
#include "engine/foundation/text_list.h"
// The selector families: one header each, listed again in kUniforFamilies.
#include "engine/format/issue_lists/issue_list_selectors.h"
#include "engine/format/unifor/unifor_alnum_numbers.h"
#include "engine/format/unifor/unifor_checks.h"
#include "engine/format/unifor/unifor_dates.h"
#include "engine/format/unifor/unifor_dictionary_neighbours.h"
#include "engine/format/unifor/unifor_fields.h"
#include "engine/format/unifor/unifor_files.h"
#include "engine/format/unifor/unifor_holdings.h"
#include "engine/format/unifor/unifor_index_listing.h"
#include "engine/format/unifor/unifor_line_lists.h"
#include "engine/format/unifor/unifor_menus.h"
#include "engine/format/unifor/unifor_nested_format.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/format/unifor/unifor_plus_records.h"
#include "engine/format/unifor/unifor_plus_text.h"
#include "engine/format/unifor/unifor_post_requests.h"
#include "engine/format/unifor/unifor_programs.h"
#include "engine/format/unifor/unifor_record_text.h"
#include "engine/format/unifor/unifor_table_files.h"
#include "engine/format/unifor/unifor_terms_postings.h"
#include "engine/format/unifor/unifor_text_conversion.h"
#include "engine/format/unifor/unifor_text_fragments.h"
#include "engine/format/unifor/unifor_text_utils.h"
#include "engine/format/unifor/unifor_double_plus.h"
#include "engine/format/unifor/unifor_http.h"
#include "engine/format/unifor/unifor_search_selectors.h"

namespace tolma {
namespace {

// Every family of selectors. To add a family: include its header above and
// add its table here; its rows say which selector texts it serves.
constexpr UniforSelectorTable (*kUniforFamilies[])() = {
    PostPassRequestSelectors,  // "!", "[", "+F": clean-up passes at the end of the format call
    FieldSelectors,            // "0", "A", "P", "M": the current record
    TextFragmentSelectors,     // "1", "9", "E", "F", "G", "H", "Q", "T", "X": text
    DateSelectors,             // "3..": dates and calendars
    CheckSelectors,            // "C", ":", "=", "W", "B", ",", "R", "+9G": checks and keys
    HoldingsSelectors,         // "Y", "O", "Z": holdings field 910
    MenuSelectors,             // "K", "I", "L", "2": menus, ini, dictionary, next MFN
    OtherDatabaseSelectors,    // "D", "4", "7": records of other databases
    NestedFormatSelectors,     // "6", "S", ".": nested format, counter, output
    RecordTextSelectors,       // "+0", "+@", "+3A", "+4", "+6": record text and status
    LineListSelectors,         // "+1..", "+7..", "+99": line lists
    TextConversionSelectors,   // "+3..": text conversions
    TextUtilSelectors,         // "+9..": text utilities
    IssueListSelectors,        // "U", "V": issue-number lists
    ProgramSelectors,          // "+2", "+8": programs and outside libraries
    FileSelectors,             // "+5", "+9A", "+9C", "+9D", "+9J", "+9K", "+9L": files
    AlphanumericNumberSelectors,  // "+C", "+X", "+W": next alphanumeric number
    PlusTextSelectors,         // "+R", "+S", "+Z", "+B", "+V", "+U", "+I", "+\\", "+T": text
    DictionaryNeighbourSelectors,  // "+9N", "+9P": neighbouring terms with postings
    TableFileSelectors,        // "+K", "+L": table files beside the database
    PlusRecordSelectors,       // "+D", "+N", "+E", "+M", "+O", "+H": record, database, delegations
    TermPostingSelectors,      // "J", "+3J", "+P": terms and postings of a database
    IndexListingSelectors,     // "8": outputs of index-definition lines for a record
    DoublePlusSelectors,       // "++0", "++A", "++B", "++C": record text, capitalised word, timed repeats, counter
    HttpSelectors,             // "+3G": number from a web service
    SearchSelectors,           // "+3S", "+3F": searches on a database
};

constexpr int32_t kResultGrowth = 32000;

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// All rows of all families, sorted by selector text, for lookup by binary
// search; built once.
const std::vector<UniforSelector>& SortedRows() {
    static const std::vector<UniforSelector> rows = [] {
        std::vector<UniforSelector> all;
        for (auto family : kUniforFamilies) {
            const UniforSelectorTable table = family();
            all.insert(all.end(), table.begin(), table.end());
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const UniforSelector& a, const UniforSelector& b) { return a.Selector < b.Selector; });
        return all;
    }();
    return rows;
}

// The handler of each selector text: the first row of that text in the
// sorted order (the first family listed wins); built once.
const std::unordered_map<std::string_view, UniforHandler>& HandlersBySelector() {
    static const std::unordered_map<std::string_view, UniforHandler> handlers = [] {
        std::unordered_map<std::string_view, UniforHandler> all;
        for (const UniforSelector& row : SortedRows()) all.emplace(row.Selector, row.Handler);
        return all;
    }();
    return handlers;
}

UniforHandler FindRow(std::string_view selector) {
    const auto& handlers = HandlersBySelector();
    const auto it = handlers.find(selector);
    return it != handlers.end() ? it->second : nullptr;
}

}  // namespace

void NormaliseUniforArgument(std::string& argument) {
    while (!argument.empty() && (argument.back() == '\r' || argument.back() == '\n')) argument.pop_back();
    // Text after an embedded zero byte is not part of a NUL-terminated argument.
    const size_t zero = argument.find('\0');
    if (zero != std::string::npos) argument.resize(zero);
    if (argument.empty()) return;
    argument[0] = UpperAscii(argument[0]);
    if (argument[0] != '+' || argument.size() < 2) return;
    argument[1] = UpperAscii(argument[1]);
    if ((argument[1] == '9' || argument[1] == '+') && argument.size() >= 3) argument[2] = UpperAscii(argument[2]);
}

UniforHandler FindUniforSelector(std::string_view argument, size_t& selectorLength) {
    for (size_t n = std::min(argument.size(), kMaxSelectorLength); n > 0; --n) {
        if (UniforHandler handler = FindRow(argument.substr(0, n))) {
            selectorLength = n;
            return handler;
        }
    }
    selectorLength = 0;
    return nullptr;
}

#ifdef TOLMA_TEST_SEAMS
std::string CheckUniforTable() {
    const std::vector<UniforSelector>& rows = SortedRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string_view key = rows[i].Selector;
        std::string normal(key);
        NormaliseUniforArgument(normal);
        if (key.empty() || key.size() > kMaxSelectorLength || normal != key) {
            return "selector \"" + std::string(key) + "\" is not in normalised form";
        }
        if (rows[i].Handler == nullptr) return "selector \"" + std::string(key) + "\" has no handler";
        if (i > 0 && rows[i - 1].Selector == key) return "selector \"" + std::string(key) + "\" is listed twice";
    }
    return {};
}
#endif  // TOLMA_TEST_SEAMS

void RunUnifor(UniforCall& call, std::string_view argument) {
    call.Argument.assign(argument);
    NormaliseUniforArgument(call.Argument);
    call.Result.clear();
    call.WorkList.clear();
    if (TPList* scratch = FormatUnit().ScratchPathList) scratch->Clear();
    UniforHandler handler = FindUniforSelector(call.Argument, call.SelectorLength);
    if (handler != nullptr) handler(call);
}

void UniforFromRun(TFormatRun& run, int32_t lineWidth, int32_t occurrence, const char* argument,
                   std::string& result) {
    std::string text;  // this call's own argument copy
    UniforCall call(text, result);
    call.Context = run.Context;
    call.Slot = run.Slot;
    call.Mode = run.ModeParam;
    call.LineWidth = lineWidth;
    call.RepeatNumber = occurrence;
    call.Run = &run;
    RunUnifor(call, argument != nullptr ? std::string_view(argument) : std::string_view());
}

char* StoreOutsideResult(std::string_view text) {
    FormatTextBuffer& buffer = FormatUnit().CallResultBuffer;
    if (buffer.Text == nullptr || text.size() > static_cast<size_t>(buffer.Capacity)) {
        const int64_t capacity = static_cast<int64_t>(text.size()) + buffer.Capacity + kResultGrowth;
        if (capacity >= INT32_MAX) throw std::bad_alloc();
        GrowFormatTextBuffer(buffer, static_cast<int32_t>(capacity));
    }
    std::memcpy(buffer.Text, text.data(), text.size());
    buffer.Text[text.size()] = '\0';
    return buffer.Text;
}

}  // namespace tolma
