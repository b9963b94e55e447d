#include "gateway/pages/export_command.h"

#include <algorithm>
#include <set>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/pages/boolean_search.h"
#include "gateway/pages/full_text_search.h"
#include "gateway/pages/request_completion.h"
#include "gateway/pages/result_command.h"
#include "gateway/pages/result_sorting.h"
#include "gateway/records/database_access.h"
#include "gateway/records/iso2709_exchange.h"
#include "gateway/search/term_cache.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kMsgNothingFound = 12;
constexpr int32_t kFormatCapacity = 32000;
constexpr char kMarcDelimiter = 31;

// A file name from the request: a plain name, else none.
std::string RequestFileName(const TRequestState& state, std::string_view name, std::string_view defaultValue) {
    std::string value = state.GetParam(name, defaultValue);
    return IsPlainName(value) ? value : std::string();
}

TIsoCharMode CharModeOf(const std::string& code) {
    if (code == "DOS") return TIsoCharMode::Dos;
    if (code == "WIN") return TIsoCharMode::Win;
    return TIsoCharMode::Utf8;
}

// The name of the character set that a conversion mode writes.
const char* CharsetOf(TIsoCharMode mode) {
    switch (mode) {
        case TIsoCharMode::Dos: return "IBM866";
        case TIsoCharMode::Win: return "windows-1251";
        case TIsoCharMode::Utf8: break;
    }
    return "UTF-8";
}

// Lines of the context's output text.
std::vector<std::string> OutputLines(const TDbSpace* space) {
    std::vector<std::string> lines;
    const std::string text = space->OutputText == nullptr ? std::string() : std::string(space->OutputText);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        at = end + 1;
    }
    return lines;
}

std::string RunFormatText(TDbSpace* space, int32_t slot, const std::string& format, int32_t runArgument) {
    Tolma_InitPFT(space, format.c_str());
    Tolma_Format(space, slot, runArgument, 0, kFormatCapacity, "TOLMA64");
    return space->OutputText == nullptr ? std::string() : std::string(space->OutputText);
}

// MARC mode: subfield delimiters become byte 31; field 999 is taken out and
// its text answered (empty when there is none).
std::string PrepareMarc(TDbSpace* space, int32_t slot) {
    for (int32_t i = 1; i <= Tolmanfields(space, slot); ++i) {
        std::string text = Tolmafield(space, slot, i, "");
        if (text.find('^') == std::string::npos) continue;
        std::replace(text.begin(), text.end(), '^', kMarcDelimiter);
        Tolmafldrep(space, slot, i, text.c_str());
    }
    const int32_t index = Tolmafieldn(space, slot, 999, 1);
    if (index == 0) return std::string();
    std::string leader = Tolmafield(space, slot, index, "");
    Tolmafldrep(space, slot, index, "");
    return leader;
}

std::string TextDump(TDbSpace* space, int32_t slot, TIsoCharMode mode) {
    std::string dump;
    for (int32_t i = 1; i <= Tolmanfields(space, slot); ++i) {
        const std::string text = Tolmafield(space, slot, i, "");
        dump += "#" + std::to_string(Tolmafldtag(space, slot, i)) + ": ";
        dump += mode == TIsoCharMode::Utf8 ? text : IsoConvertText(text, mode);
        dump += "\r\n";
    }
    return dump + "*****\r\n";
}

// Keeps the MFNs whose record the filter format marks with all ones, in
// order; each format run is work of the search (past its bound the records
// kept so far stand).
void FilterRecords(TDbSpace* space, const std::string& formatPath, TSearchBudget& budget, std::vector<int32_t>& mfns) {
    const std::string format = "@" + formatPath;
    Tolma_InitPFT(space, format.c_str());
    std::vector<int32_t> kept;
    for (int32_t mfn : mfns) {
        if (!budget.Afford(kFilterRecordWork)) break;
        if (space->OutputText != nullptr) space->OutputText[0] = '\0';
        if (TolmaRecord(space, 0, mfn) != 0) continue;
        Tolma_Format(space, 0, 1, 2, kFormatCapacity, "TOLMA64");
        if (EvaluateFlagString(OutputText(space), true)) kept.push_back(mfn);
    }
    mfns = std::move(kept);
}

// The records to export: those the ranked search of FT_REQUEST finds (within
// the search expression), else those the expression finds, else every record
// when S21SCAN_FULL asks for the whole catalogue, else the one EXP21MFN
// names; then only those the S21SCAN filter keeps. None, and
// state.SearchNotFinished, when the search could not be finished.
std::vector<int32_t> SelectRecords(TRequestState& state) {
    RebuildTermCache(state.Main, state.GetParam("FT_PREFIX", "K="), false);
    state.SearchExpression = Utf8UpperCase(state.SearchExpression);
    std::vector<int32_t> mfns;
    const int32_t mfn = state.GetIntParam("EXP21MFN", 0);
    const std::string request = state.GetParam("FT_REQUEST", "");
    if (!request.empty()) {
        // The S21SCAN filter runs below, once, over what the search found.
        state.SearchNotFinished = !FullTextSearch(state, request, 0, "");
        mfns = std::move(state.Results);
        state.Results.clear();
    } else if (!state.SearchExpression.empty()) {
        const bool descending = state.Server.ReadBool("MAIN", "UpDownSearchResult", false);
        state.SearchNotFinished =
            RunSearchExpression(state.SearchBuild(), state.Main, state.SearchExpression, descending, mfns) != 0;
    } else if (state.GetParam("S21SCAN_FULL", "0") != "0") {
        mfns = AllRecords(state.Main);
    } else if (mfn > 0) {
        mfns.push_back(mfn);
    }
    if (state.SearchNotFinished) return {};
    const std::string filter = RequestFileName(state, "S21SCAN", "");
    if (!filter.empty() && !mfns.empty()) FilterRecords(state.Main, JoinPath(state.Folders.DatabaseDir, filter), state.SearchBudget, mfns);
    return mfns;
}

// Plain sort of the whole list by the S21SRW description, when the list is
// short enough to sort.
void SortRecords(TRequestState& state, std::vector<int32_t>& mfns, int32_t first, int32_t last) {
    const std::string name = RequestFileName(state, "S21SRW", "");
    if (name.empty() ||
        static_cast<int64_t>(mfns.size()) >= state.Server.ReadInteger("WEB", "MAX_SORT_COUNT", 1000))
        return;
    state.Results = std::move(mfns);
    SortResults(state, false, state.DbFileName, JoinPath(state.Folders.DatabaseDir, name + ".srw"), "", first, last);
    mfns = std::move(state.Results);
    state.Results.clear();
}

struct TExportRun {
    TIsoCharMode Mode = TIsoCharMode::Utf8;
    bool Marc = false;
    bool Text = false;
    TExportTable Table;
};

void ExportOne(TRequestState& state, const TExportRun& run, int32_t mfn, std::string& page) {
    TDbSpace* space = state.Main;
    if (TolmaRecord(space, 0, mfn) != 0) return;
    int32_t slot = 0;
    if (!run.Table.empty()) {
        Tolmanewrec(space, 1);
        ApplyExportFst(space, 0, 1, run.Table, 2);
        slot = 1;
    }
    const std::string leader = run.Marc ? PrepareMarc(space, slot) : std::string();
    if (run.Text) {
        page += TextDump(space, slot, run.Mode);
        return;
    }
    std::string record;
    if (RecordToIso(space, slot, record, kIsoFieldEnd, kIsoRecordEnd, run.Mode) != 0) return;
    if (!leader.empty()) {
        MoveBytes(record.data() + 5, leader.data(), std::min<size_t>(leader.size(), 5));
        if (leader.size() > 5) MoveBytes(record.data() + 17, leader.data() + 5, std::min<size_t>(leader.size() - 5, 3));
    }
    page += record;
}

}  // namespace

int32_t CheckExportPermission(const TRequestState& state, std::string_view dbName) {
    const std::string section(dbName);
    if (state.Server.ReadInteger(section, "*.*.*.*", -1) == 1) return 0;
    const std::string address = RequestClientAddress(state);
    if (address.empty()) return -1;
    return state.Server.ReadInteger(section, address, -1) == 1 ? 0 : -1;
}

bool LoadExportFst(std::string_view path, TExportTable& table) {
    table.clear();
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines)) return false;
    for (const std::string& line : lines) {
        const size_t a = line.find(' ');
        int32_t tag = 0;
        if (!ParseIniInteger(line.substr(0, a), tag)) tag = 0;
        const std::string rest = a == std::string::npos ? std::string() : line.substr(a + 1);
        const size_t b = rest.find(' ');
        table.emplace_back(b == std::string::npos ? std::string() : rest.substr(b + 1), tag);
    }
    return true;
}

void ApplyExportFst(TDbSpace* space, int32_t source, int32_t target, const TExportTable& table, int32_t runArgument) {
    Tolmafldempty(space, target);
    std::set<int32_t> tags;
    for (const auto& [format, tag] : table) {
        if (tag < 1) continue;
        tags.insert(tag);
        RunFormatText(space, source, format, runArgument);
        for (const std::string& line : OutputLines(space))
            if (!line.empty()) Tolmafldadd(space, target, tag, Tolmanocc(space, target, tag), line.c_str());
    }
    const auto control = std::find_if(table.begin(), table.end(), [](const auto& row) { return row.second == 0; });
    if (control == table.end() || RunFormatText(space, source, control->first, runArgument) != "*") return;
    for (int32_t i = 1; i <= Tolmanfields(space, source); ++i) {
        const int32_t tag = Tolmafldtag(space, source, i);
        if (tags.count(tag) == 0) Tolmafldadd(space, target, tag, 0, Tolmafield(space, source, i, ""));
    }
}

void RunExportCommand(TRequestState& state) {
    if (state.ReaderKey.empty() || !OpenRequestedDatabase(state) ||
        CheckExportPermission(state, state.DbName) != 0) {
        state.Page = state.MessagePage(kMsgCannotOpenDatabase);
        return;
    }
    std::vector<int32_t> mfns = SelectRecords(state);
    if (state.SearchNotFinished) {
        AnswerSearchNotFinished(state);
        return;
    }
    // Nothing to export is said on a page of the site, never handed out as
    // an export file: the message template with its marker line replaced
    // (the site's empty-answer file is that template).
    if (mfns.empty()) {
        state.Page = state.MessagePage(kMsgNothingFound);
        return;
    }
    const int64_t first = static_cast<int64_t>(state.GetIntParam("S21STN", 1)) - 1;
    const int64_t count = std::min(state.GetIntParam("S21CNR", 20), state.MaxFormatInPacket);
    int64_t last = std::min(first + count - 1, static_cast<int64_t>(mfns.size()) - 1);
    TExportRun run;
    run.Text = state.GetParam("EXP21FMT", "TEXT") == "TEXT";
    run.Mode = CharModeOf(state.GetParam("EXP21CODE", "UTF-8"));
    const std::string fst = AsciiUpperCase(RequestFileName(state, "EXP21FST",
                                                           state.Server.ReadString("MAIN", "DEFAULT_EXPORT_FST", "")));
    if (!fst.empty()) {
        run.Marc = !state.ExchangeFormat.empty() && fst.find(state.ExchangeFormat) != std::string::npos;
        LoadExportFst(state.Folders.DatabaseDir + "\\" + fst + ".fst", run.Table);
    }
    state.ExportKind = run.Text ? "txt" : "iso";
    SortRecords(state, mfns, static_cast<int32_t>(std::max<int64_t>(first, 0)), static_cast<int32_t>(last));
    // A description without keys sorts every record away: the portion ends
    // inside what is left.
    last = std::min(last, static_cast<int64_t>(mfns.size()) - 1);
    std::string page;
    for (int64_t i = std::max<int64_t>(first, 0); i <= last; ++i) ExportOne(state, run, mfns[static_cast<size_t>(i)], page);
    // ISO 2709 lengths count the bytes as written, and DOS/WIN texts are
    // already single-byte: the page's character set must not touch them.
    state.Page = std::move(page);
    state.PageIsExport = true;
    state.ExportCharset = CharsetOf(run.Mode);
}

}  // namespace tolma::gateway
