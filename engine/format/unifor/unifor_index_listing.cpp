/*
 * Runs selector "8". It opens a named database through TDatabaseLease and finds a record by "@mfn"
 * or by the first posting of a delimited term, then reads that record into slot 0 of the
 * database's space. Each index-definition line whose tag and method match the request has its
 * format loaded and run over that record. AppendIndexOutput gathers the outputs, filtered by the
 * optional prefix, into the result. When the file cache is on, the definition text is kept in
 * FormatCache as CR LF text, keyed by database name, first folder and fst name.
 */
#include "engine/format/unifor/unifor_index_listing.h"

#include "engine/config/library_config.h"
#include "engine/format/format_cache.h"
#include "engine/format/format_loader.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/format/unifor/unifor_plus_text.h"
#include "engine/format/unifor/unifor_term_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/record_reader.h"

namespace tolma {
namespace {

// Splits at CR, LF or a CR LF pair. Empty lines between separators are kept, but a trailing
// separator adds no empty last line: "a\r\n\r\nb" gives "a", "", "b", and "a\r\n" gives only "a".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

// The lines of the index definition fst of the leased database, from the
// file cache when it is on.
std::vector<std::string> IndexDefinitionLines(const TDatabaseLease& db, const std::string& fst) {
    // The folder is part of the key, so the same fst name in two databases is cached separately.
    const std::string key = FormatCacheKey(db.Name() + db.Folder(0) + fst);
    if (LibrarySettings().UseFileCache()) {
        if (const std::string* cached = FormatCache().Find(key)) return SplitLines(*cached);
    }
    TPList list;
    LoadPListWithIncludes(list, db.Name(), db.Folder(0) + fst, GetDepositPath());
    std::vector<std::string> lines;
    std::string text;
    for (int32_t i = 0; i < list.Count; ++i) {
        lines.emplace_back(TextOrEmpty(list.Get(i)));
        // Builds the cached text beside the lines, each ended by CR LF, which is the form
        // SplitLines reads back on a cache hit.
        text.append(lines.back()).append("\r\n");
    }
    if (LibrarySettings().UseFileCache()) FormatCache().Add(key, text);
    return lines;
}

// The parameters after the record: fst "," tag "," method ["," prefix].
struct TListingRequest {
    std::string Fst;
    int32_t Tag = 0;
    int32_t Method = 0;
    std::string Prefix;
};

// Needs at least two commas; the prefix after a third comma is optional and upper-cased. On
// database BOOKS, ",200,0,a" gives Fst "BOOKS.FST", Tag 200, Method 0 and Prefix "A". Tag 0
// accepts every tag, and a method that is not a number reads as -1 and fails.
bool ParseRequest(std::string_view parameters, std::string_view database, TListingRequest& request) {
    const size_t first = parameters.find(',');
    if (first == std::string_view::npos) return false;
    const size_t second = parameters.find(',', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view tail = parameters.substr(second + 1);
    const size_t third = tail.find(',');
    request.Fst = std::string(parameters.substr(0, first));
    if (request.Fst.empty()) request.Fst = std::string(database);
    if (request.Fst.find('.') == std::string::npos) request.Fst += ".FST";
    request.Tag = ReadArgumentNumber(parameters.substr(first + 1, second - first - 1), 0);
    request.Method = ReadArgumentNumber(tail.substr(0, third), -1);
    if (third != std::string_view::npos) request.Prefix = AsciiUpper(tail.substr(third + 1));
    return request.Method >= 0 && IsPlainName(request.Fst);
}

// One index-definition line: tag, method and format, the words each ended
// by a blank.
bool SplitIndexLine(std::string_view line, std::string_view& tag, std::string_view& method, std::string_view& format) {
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    tag = line.substr(0, first);
    method = line.substr(first + 1, second - first - 1);
    format = line.substr(second + 1);
    return true;
}

// "8" name "," ("@" mfn | d term d c) "," fst "," tag "," method ["," prefix]
void ListIndexOutputs(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    // At least one character must follow the comma, because choice[0] is read below.
    if (comma == std::string_view::npos || comma + 1 >= rest.size()) return;
    TCounterGuard counter;
    TDatabaseLease db;
    if (!db.Open(rest.substr(0, comma), call.Context)) return;
    TDbSpace& space = *db.Space();
    const std::string_view choice = rest.substr(comma + 1);
    int32_t mfn = 0;
    std::string_view parameters;
    // "@12,..." selects record 12. Otherwise the first character is the term's delimiter
    // ("'ABC',..." looks up ABC), and the one character after the closing delimiter is skipped
    // without being checked.
    if (choice[0] == '@') {
        const size_t end = choice.find(',');
        if (end == std::string_view::npos) return;
        mfn = ReadArgumentNumber(choice.substr(1, end - 1), 0);
        parameters = choice.substr(end + 1);
    } else {
        const size_t close = choice.find(choice[0], 1);
        if (close == std::string_view::npos || close + 1 >= choice.size()) return;
        TFirstPosting posting;
        if (FindFirstPosting(space, choice.substr(1, close - 1), posting)) mfn = posting.Mfn;
        parameters = choice.substr(close + 2);
    }
    // A term without postings leaves mfn at 0 and ends the call, leaving Result untouched.
    if (mfn < 1 || parameters.empty()) return;
    const int32_t read = ReadRecordIntoSlot(space, 0, mfn);
    // Deleted records and records locked by another user are still listed; any other read result
    // ends the call.
    if (read != kOk && read != kRecordDeleted && read != kRecordLockedByOther) return;
    TListingRequest request;
    if (!ParseRequest(parameters, db.Name(), request)) return;
    std::string out;
    for (const std::string& line : IndexDefinitionLines(db, request.Fst)) {
        std::string_view tagWord, methodWord, format;
        if (!SplitIndexLine(line, tagWord, methodWord, format)) continue;
        const int32_t tag = ReadArgumentNumber(tagWord, 0);
        // Lines whose tag word is not a positive number read as 0 and are always skipped.
        if (tag == 0 || (request.Tag != 0 && tag != request.Tag)) continue;
        if (ReadArgumentNumber(methodWord, -1) != request.Method) continue;  // not a number: -1
        // A format that does not load is skipped without a trace; RunNestedFormat leaves its text
        // in OutputText, and null is taken as empty.
        if (LoadFormatText(space, std::string(format).c_str()) != 0) continue;
        RunNestedFormat(space);
        AppendIndexOutput(out, space.OutputText != nullptr ? space.OutputText : "", request.Method, request.Prefix);
    }
    call.Result = std::move(out);
}

constexpr UniforSelector kRows[] = {
    {"8", ListIndexOutputs},  // outputs of index-definition lines for a record
};

}  // namespace

UniforSelectorTable IndexListingSelectors() { return kRows; }

// The prefix must already be upper case, as ParseRequest makes it, because only the output side is
// upper-cased. With prefix "A" and method 0, "ABC\r\nXY\r\nAZ" adds "\r\nABC\r\nAZ". With method
// 6, "'AB'x" matches prefix "AB". A prefix given with any other method adds nothing.
void AppendIndexOutput(std::string& out, std::string_view output, int32_t method, std::string_view prefix) {
    if (output.empty() || output == "%" || output == "\r" || output == "%\r") return;
    if (prefix.empty()) {
        out.append("\r\n").append(output);
        return;
    }
    if (method == 0) {
        for (const std::string& line : SplitLines(output)) {
            if (line.size() >= prefix.size() && AsciiUpper(std::string_view(line).substr(0, prefix.size())) == prefix) {
                out.append("\r\n").append(line);
            }
        }
        return;
    }
    if (method == 6 || method == 8) {
        // output[0] exists, since an empty output returned above; the first character delimits the
        // part compared.
        const size_t close = output.find(output[0], 1);
        if (close != std::string_view::npos && AsciiUpper(output.substr(1, close - 1)) == prefix) {
            out.append("\r\n").append(output);
        }
    }
}

}  // namespace tolma
