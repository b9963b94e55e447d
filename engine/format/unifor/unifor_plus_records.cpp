#include "engine/format/unifor/unifor_plus_records.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/format/unifor/unifor_plus_text.h"
#include "engine/format/unifor/unifor_menus.h"
#include "engine/format/unifor/unifor_text_fragments.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

// tag "#" rest; without "#" the whole text is the tag.
struct TTagArgument {
    int32_t Tag = 0;
    std::string_view Rest;
};

TTagArgument SplitTag(std::string_view text) {
    TTagArgument a;
    const size_t hash = text.find('#');
    a.Tag = ReadArgumentNumber(text.substr(0, hash), 0);
    if (hash != std::string_view::npos) a.Rest = text.substr(hash + 1);
    return a;
}

std::string_view FieldTextAt(UniforCall& call, int32_t index) {
    const char* text = SlotField(*call.Context, call.Slot, index, "");
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// "+D": the name of the call's database.
void DatabaseName(UniforCall& call) { call.Result = DatabaseNameOf(call.Context); }

// "+N" tag "#" text
void CountOccurrences(UniforCall& call) {
    if (call.Context == nullptr) return;
    const TTagArgument a = SplitTag(call.Rest());
    const int32_t n = std::max(SlotOccurrences(*call.Context, call.Slot, a.Tag), 0);
    if (a.Rest.empty()) {
        call.Result = std::to_string(n);
        return;
    }
    const std::string wanted = Utf8UpperCase(a.Rest);
    int32_t count = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t index = SlotFieldIndex(*call.Context, call.Slot, a.Tag, i);
        if (Utf8UpperCase(FieldTextAt(call, index)).find(wanted) != std::string::npos) ++count;
    }
    call.Result = std::to_string(count);
}

// "+E" tag "#" occurrence
void DirectoryNumber(UniforCall& call) {
    if (call.Context == nullptr) return;
    const TTagArgument a = SplitTag(call.Rest());
    if (a.Tag < 1) return;
    int32_t occurrence = a.Rest == "*" ? call.RepeatNumber : ReadArgumentNumber(a.Rest, 1);
    if (occurrence == 0) occurrence = 1;
    const int32_t index = SlotFieldIndex(*call.Context, call.Slot, a.Tag, occurrence);
    if (index > 0) call.Result = std::to_string(index);
}

// "+M" lines: field 991 replaced by one occurrence per non-empty line.
void LinesToField(UniforCall& call) {
    if (call.Context == nullptr) return;
    TDbSpace& space = *call.Context;
    const int32_t old = SlotOccurrences(space, call.Slot, kLinesFieldTag);
    for (int32_t i = 0; i < old; ++i) {
        const int32_t index = SlotFieldIndex(space, call.Slot, kLinesFieldTag, 1);
        if (index > 0) SlotReplaceField(space, call.Slot, index, "");
    }
    call.WorkList.clear();
    const std::string_view text = call.Rest();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        call.WorkList.emplace_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    for (const std::string& line : call.WorkList) {
        if (!line.empty()) SlotAddField(space, call.Slot, kLinesFieldTag, 0, line.c_str());
    }
}

// "+O" table "|" key: every value of the key in a menu or table file, CR
// between them.
void AllMenuValues(UniforCall& call) { call.Result = UniforMenuLookup(call.Context, call.Rest(), true); }

// "+H" text: groups reshaped with their count.
void CountedGroups(UniforCall& call) { call.Result = UniforReshapeGroupsCounted(call.Rest()); }

constexpr UniforSelector kRows[] = {
    {"+D", DatabaseName},      // name of the call's database
    {"+N", CountOccurrences},  // occurrences of a field
    {"+E", DirectoryNumber},   // directory number of an occurrence
    {"+M", LinesToField},      // field 991 from lines
    {"+O", AllMenuValues},     // all values of a menu key
    {"+H", CountedGroups},     // counted group reshaping
};

}  // namespace

UniforSelectorTable PlusRecordSelectors() { return kRows; }

}  // namespace tolma
