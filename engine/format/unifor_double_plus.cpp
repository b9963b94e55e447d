/*
 * Implements the "++" selectors of the universal function: the rows table maps each selector to a
 * handler that reads call.Rest() and writes call.Result. "++0" lists the record in call.Slot of
 * call.Context as plain lines, "++A" returns text from its first run of capitalised letters, and
 * "++C" passes a name and an optional amount to the global counter.
 */
#include "engine/format/unifor_double_plus.h"

#include <unicode/uchar.h>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/utf8.h"
#include "engine/format/unifor_global_counter.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

// Field that holds a record's internal resource: never listed by "++0".
constexpr int32_t kResourceTag = 953;

// Compares byte by byte through the Windows-1251 upper-casing table, so the lengths must match
// exactly.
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
    // Splitting on commas keeps empty items: "10,,20" gives "10", "" and "20"; an empty item
    // matches no tag, since a tag's decimal text is never empty.
    std::vector<std::string> skipped;
    std::string_view rest = call.Rest();
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        skipped.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    TDbSpace* space = call.Context;
    // A missing context or a failing slot check leaves Result untouched.
    if (space == nullptr || CheckSlot(*space, call.Slot) != 0) return;
    const int32_t fields = SlotFieldCount(*space, call.Slot);
    for (int32_t index = 1; index <= fields; ++index) {
        const int32_t tag = SlotFieldTag(*space, call.Slot, index);
        const std::string tagText = std::to_string(tag);
        if (tag == kResourceTag) continue;
        bool listed = false;
        // Each item is compared with the tag's decimal text, so " 10" with a space does not skip
        // tag 10.
        for (const std::string& item : skipped) listed = listed || SameTextIgnoringCase(item, tagText);
        if (listed) continue;
        const char* text = SlotField(*space, call.Slot, index, nullptr);
        const std::string_view field = text != nullptr ? text : "";
        for (size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '^') {
                call.Result += ' ';
                // A '^' as the last byte pushes i past the end, which ends the loop.
                ++i;  // the subfield code goes with it
            } else {
                call.Result += field[i];
            }
        }
        // Every listed field ends with CR, the last one too.
        call.Result += '\r';
    }
}

void FirstCapitalWord(UniforCall& call) { call.Result = FromFirstCapitalWord(call.Rest()); }

// "++C" name "#" amount.
void GlobalCounter(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    // Without '#' the whole text is the name and the amount is empty; "a#5" gives name "a" and
    // amount "5", and only the first '#' splits.
    call.Result = hash == std::string_view::npos ? UniforGlobalCounter(rest, {})
                                                 : UniforGlobalCounter(rest.substr(0, hash), rest.substr(hash + 1));
}

constexpr UniforSelector kRows[] = {
    {"++0", RecordAsPlainText},  // the record as plain text lines
    {"++A", FirstCapitalWord},   // text from its first capitalised word
    {"++C", GlobalCounter},      // global counter
};

}  // namespace

UniforSelectorTable DoublePlusSelectors() { return kRows; }

// Uses the UTF-16 text for the letter test and a Windows-1251 copy for case and script; k counts
// letters of the run that starts at the capital at s. Four letters of one script, the capital
// included, return the text from s. Example: "ab CDEF" finds C at 3; D, E and F bring k to 4,
// giving "CDEF". Any break resets k and resumes the search just after s.
std::string FromFirstCapitalWord(std::string_view text) {
    const std::u16string w = Utf8ToUtf16(text);
    std::string a(w.size(), '?');
    for (size_t i = 0; i < w.size(); ++i) a[i] = static_cast<char>(UnicodeToCp1251(w[i]));
    auto alpha = [&](size_t i) { return u_isalpha(w[i]) != 0; };
    auto high = [&](size_t i) { return static_cast<uint8_t>(a[i]) >= 128; };
    size_t k = 0, s = 0;
    for (size_t i = 0; i < w.size();) {
        if (k == 0) {
            const uint8_t c = static_cast<uint8_t>(a[i]);
            if (alpha(i) && AnsiUpperChar(c) == c) k = 1, s = i;
            ++i;
        } else if (w[i] == u' ' && i > 0 && w[i - 1] != u' ') {
            ++i;
        } else if (alpha(i) && high(i) == high(s)) {
            if (++k > 3) return Utf16ToUtf8(std::u16string_view(w).substr(s));
            ++i;
        } else {
            k = 0;
            i = s + 1;
        }
    }
    // No qualifying run gives the empty string.
    return {};
}

}  // namespace tolma
