/*
 * Sorts a search result by a sort description and either reorders the result list or prints part
 * of it with group headers. ParseSortDescription turns the description's lines into key formats
 * and header formats. SortResults reads each result record into slot 0 of state.Main and builds
 * its sort entries by running the key formats over it, then stable-sorts those entries. Plain mode
 * writes the sorted MFNs back to state.Results. Grouping mode rereads each printed record and runs
 * header formats wherever that header's slice of the key differs from the previous entry's.
 */
#include "gateway/pages/result_sorting.h"

#include <algorithm>

#include "engine/foundation/ini_file.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/pages/term_highlight.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

// One sort entry. A record yields one entry per combination of its key values, so it can appear
// several times in the sorted list.
struct TSortEntry {
    std::u16string Key;
    std::string Group;  // "V1=..V2=.." the key values as the formats gave them
    int32_t Mfn = 0;
};

int32_t IntegerOr0(const std::string& text) {
    int32_t value = 0;
    return ParseIniInteger(Trim(text), value) ? value : 0;
}

int32_t LineIndex(const std::vector<std::string>& lines, const char* marker) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == marker) return static_cast<int32_t>(i);
    return -1;
}

// Converts to UTF-16, then cuts or blank-pads to exactly length units, so keys line up by
// position. For example, "AB" with length 4 becomes "AB  ", and a negative length gives an empty
// key part.
std::u16string Padded(const std::string& value, int32_t length) {
    std::u16string text = Utf8ToUtf16(value);
    text.resize(static_cast<size_t>(std::max(length, 0)), u' ');
    return text;
}

// Upper-cases the key and blanks each '^' together with the character after it, so "^aSMITH"
// becomes "  SMITH". The key's length is unchanged, which keeps the per-level offsets in
// PrintGroups valid.
std::u16string FinalKey(std::u16string key) {
    UpperCaseUtf16(key);
    for (size_t i = 0; i < key.size(); ++i)
        if (key[i] == u'^') {
            key[i] = u' ';
            if (i + 1 < key.size()) key[i + 1] = u' ';
        }
    return key;
}

void AddParameterFields(TRequestState& state) {
    for (const auto& [text, tag] : state.ParameterFields) Tolmafldadd(state.Main, 0, tag, 0, text.c_str());
}

// A deleted record still counts as read. The request's parameter fields are added to it so that
// the formats run over it can see them.
bool ReadForSorting(TRequestState& state, int32_t mfn) {
    const int32_t rc = TolmaRecord(state.Main, 0, mfn);
    if (rc != kOk && rc != kRecordDeleted) return false;
    AddParameterFields(state);
    return true;
}

// Builds the cross product of key values. With key 1 values {A, B} and key 2 values {X}, it yields
// entries A+X and B+X. A key with no value contributes one blank value of its length. An empty
// first-key value adds no entry, and a record whose first-key values are all empty drops out of
// the sorted list.
void AddEntries(TRequestState& state, const TSortDescription& description, int32_t mfn, std::vector<TSortEntry>& out) {
    std::vector<TSortEntry> partial;
    for (size_t j = 0; j < description.Keys.size(); ++j) {
        const TSortDescription::TKey& key = description.Keys[j];
        std::vector<std::string> values = SplitLines(RunFormatOverSlot0(state.Main, key.Format));
        if (values.empty()) values.push_back(std::string(static_cast<size_t>(std::max(key.Length, 0)), ' '));
        if (!key.AllValues) values.resize(1);
        const std::string label = "V" + std::to_string(j + 1) + "=";
        std::vector<TSortEntry> next;
        for (const std::string& value : values) {
            if (value.empty() && j == 0) continue;
            if (j == 0) {
                next.push_back({Padded(value, key.Length), label + Trim(value), mfn});
                continue;
            }
            // Each entry built so far is extended by this value, so the number of entries
            // multiplies by the key's value count.
            for (const TSortEntry& entry : partial)
                next.push_back({entry.Key + Padded(value, key.Length), entry.Group + label + Trim(value), mfn});
        }
        partial = std::move(next);
    }
    for (TSortEntry& entry : partial) {
        entry.Key = FinalKey(std::move(entry.Key));
        out.push_back(std::move(entry));
    }
}

// Value j (1-based) of a group text "V1=..V2=..".
std::string GroupValue(const std::string& group, size_t j) {
    // For example, with group "V1=ABV2=C", j 1 gives "AB" and j 2 gives "C". The value runs up to
    // the next level's label or to the end of the text.
    const std::string label = "V" + std::to_string(j) + "=";
    const size_t at = group.find(label);
    if (at == std::string::npos) return {};
    const size_t from = at + label.size();
    const size_t to = group.find("V" + std::to_string(j + 1) + "=", from);
    return group.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::string PrintGroups(TRequestState& state, const TSortDescription& description, const std::vector<TSortEntry>& entries,
                        const std::string& descriptionPath, const std::string& resultFormat, int32_t first, int32_t last) {
    std::string text;
    int32_t asTable = 0;
    ParseIniInteger(state.GetParam("SORT_HEADERS_PRINT_AS_TABLE", "0"), asTable);
    const int32_t count = static_cast<int32_t>(entries.size());
    // In table mode, printing always runs to the end of the list, whatever the requested last
    // entry.
    if (asTable != 0 && count - 1 > last) last = count - 1;
    std::u16string previous;
    bool firstRecord = true;
    for (int32_t i = std::max(first, 0); i <= last; ++i) {
        // A requested range past the list's end adds an error note and ends printing.
        if (i >= count) {
            text += "PRINT SORT ERROR";
            break;
        }
        const TSortEntry& entry = entries[static_cast<size_t>(i)];
        if (!ReadForSorting(state, entry.Mfn)) {
            text += "READ_ERROR";
            continue;
        }
        // The output format is prepared once, from the first record that reads successfully.
        if (firstRecord) {
            RunFormatOverSlot0(state.Main, "&Unifor('S0')");
            Tolma_InitPFT(state.Main, resultFormat.c_str());
            firstRecord = false;
        }
        if (!descriptionPath.empty() && description.Headers > 0) {
            for (size_t j = 1; j <= description.Keys.size(); ++j) {
                const std::string value = GroupValue(entry.Group, j);
                // Puts each group value into the record as field j, so header format j can print
                // it.
                if (!value.empty()) Tolmafldadd(state.Main, 0, static_cast<int32_t>(j), 0, value.c_str());
            }
            size_t offset = 0;
            // Header level j compares its own slice of the key with the previous entry's, starting
            // at the sum of the earlier key lengths. With lengths 4 and 3, level 1 compares units
            // 4 to 6. Because the previous key starts empty, the first entry prints its headers.
            for (int32_t j = 0; j < description.Headers && static_cast<size_t>(j) < description.Keys.size(); ++j) {
                const size_t length = static_cast<size_t>(std::max(description.Keys[static_cast<size_t>(j)].Length, 0));
                const std::u16string before = offset < previous.size() ? previous.substr(offset, length) : u"";
                const std::u16string now = offset < entry.Key.size() ? entry.Key.substr(offset, length) : u"";
                if (before != now && static_cast<size_t>(j) < description.HeaderFormats.size())
                    text += RunFormatOverSlot0(state.Main, description.HeaderFormats[static_cast<size_t>(j)]);
                offset += length;
            }
            previous = entry.Key;
            // The header formats replaced the prepared format, so the output format is prepared
            // again before the record is printed.
            Tolma_InitPFT(state.Main, resultFormat.c_str());
        }
        if (state.Main->OutputText != nullptr) state.Main->OutputText[0] = '\0';
        if (Tolma_Format(state.Main, 0, 1, 1, 32000, "TOLMA64") != 0) text += "FORMAT_ERROR";
        else text += ColorTerms(state, OutputText(state.Main), entry.Mfn, i);
        state.CheckAnswerBytes(text.size());
    }
    return text;
}

}  // namespace

TSortDescription ParseSortDescription(const std::vector<std::string>& lines) {
    TSortDescription description;
    const int32_t count = static_cast<int32_t>(lines.size());
    const int32_t h = LineIndex(lines, "[HeaderNumber]");
    // The header count is taken from the line right after its marker; a missing or unreadable line
    // leaves it 0.
    if (h >= 0 && h + 1 < count) description.Headers = IntegerOr0(lines[static_cast<size_t>(h + 1)]);
    const int32_t k = LineIndex(lines, "[KeyOptions]");
    if (k >= 0) {
        // Every whole key description up to the next section or the end of
        // the file: the last one counts also where it ends the file.
        int32_t end = count;
        for (const char* section : {"[HeaderNumber]", "[HeaderFormat]"}) {
            const int32_t at = LineIndex(lines, section);
            if (at > k) end = std::min(end, at);
        }
        const int32_t keys = std::max((end - k - 1) / 3, 0);
        for (int32_t j = 0; j < keys; ++j) {
            const size_t at = static_cast<size_t>(k + 3 * j + 1);
            description.Keys.push_back({IntegerOr0(lines[at]), IntegerOr0(lines[at + 1]) != 0, lines[at + 2]});
        }
    }
    const int32_t f = LineIndex(lines, "[HeaderFormat]");
    if (f >= 0)
        for (int32_t j = 1; j <= description.Headers && f + j < count; ++j)
            description.HeaderFormats.push_back(lines[static_cast<size_t>(f + j)]);
    return description;
}

std::string SortResults(TRequestState& state, bool grouping, const std::string& dbName,
                        const std::string& descriptionPath, const std::string& resultFormat, int32_t first,
                        int32_t last) {
    std::string text;
    try {
        std::vector<std::string> lines;
        // DepositPriority decides whether the deposit folder is searched before the database's own
        // folder.
        const bool depositFirst = state.Server.ReadInteger("MAIN", "DepositPriority", 0) != 0;
        LoadTextFileWithFallback(dbName, descriptionPath, state.DepositPath, lines, depositFirst);
        // An empty or missing description gives a note with the file name and, if the file can be
        // read directly, its line count.
        if (lines.empty()) {
            // The page names the description, never the server's folders.
            text += "<br> FILE EXISTS " + HtmlEscape(PathFileName(descriptionPath)) + "<br>";
            std::vector<std::string> direct;
            if (ReadTextLines(descriptionPath, direct)) text += "<br>" + std::to_string(direct.size());
            else text += "<br>ERROR SORTING<br>";
            return text;
        }
        const TSortDescription description = ParseSortDescription(lines);
        std::vector<TSortEntry> entries;
        // Records that cannot be read add no entries and drop out of the sorted list.
        for (int32_t mfn : state.Results)
            if (ReadForSorting(state, mfn)) AddEntries(state, description, mfn, entries);
        const bool ascending = state.GetParam("S21SRD", "UP") == "UP";
        // The sort is stable in both directions: descending compares b against a, so entries with
        // equal keys keep their result-list order.
        std::stable_sort(entries.begin(), entries.end(), [ascending](const TSortEntry& a, const TSortEntry& b) {
            return ascending ? a.Key < b.Key : b.Key < a.Key;
        });
        if (!grouping) {
            // A record with several entries appears once for each entry in the new list.
            state.Results.clear();
            for (const TSortEntry& entry : entries) state.Results.push_back(entry.Mfn);
            return text;
        }
        text += PrintGroups(state, description, entries, descriptionPath, resultFormat, first, last);
    } catch (const std::exception&) {
        text += "<br>ERROR SORTING<br>";
    }
    return text;
}

}  // namespace tolma::gateway
