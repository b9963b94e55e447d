#include "gateway/pages/frames_page.h"

#include <algorithm>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/int_list.h"
#include "engine/foundation/stemmer.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/word_splitter.h"
#include "engine/search/search_compiler.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/pages/boolean_search.h"
#include "gateway/pages/full_text_search.h"
#include "gateway/pages/request_completion.h"
#include "gateway/pages/result_command.h"
#include "gateway/records/database_access.h"
#include "gateway/records/reader_identification.h"
#include "gateway/records/record_updates.h"
#include "gateway/search/full_text_snippet.h"
#include "gateway/search/term_cache.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

int32_t IntegerOf(const std::string& text, int32_t fallback) {
    int32_t value = fallback;
    return ParseIniInteger(Trim(text), value) ? value : fallback;
}

// Keeps the records for which the filter format answers all ones.
void FilterResults(TRequestState& state, const std::string& filterName) {
    TDbSpace* space = state.Main;
    const std::string format = "@" + JoinPath(state.Folders.DatabaseDir, filterName);
    std::vector<int32_t> kept;
    for (int32_t mfn : state.Results) {
        // Each format run is work of the search: past the work bound the
        // records kept so far are the (partial) result.
        if (!state.SearchBudget.Afford(kFilterRecordWork)) break;
        Tolma_InitPFT(space, format.c_str());
        if (space->OutputText != nullptr) space->OutputText[0] = '\0';
        if (TolmaRecord(space, 0, mfn) != 0) continue;
        for (const auto& [value, tag] : state.ParameterFields) Tolmafldadd(space, 0, tag, 0, value.c_str());
        Tolma_Format(space, 0, 1, 2, 32000, "TOLMA64");
        if (EvaluateFlagString(OutputText(space), true)) kept.push_back(mfn);
    }
    state.Results = std::move(kept);
}

// Deletes the record RQST21MFN names before the search. Deleting is a write:
// only an identified reader whose record grants the client's address, at an
// address that the server lets write into the database (the import
// permission), may ask for it; any other request is refused. The search runs
// either way; a deletion refused or not made says so on the page
// (DeletionNotice) and in the answer's status. A record that cannot be read
// (none, or deleted already) leaves nothing to delete.
void DeleteRequestedRecord(TRequestState& state) {
    const int32_t mfn = state.GetIntParam("RQST21MFN", 0);
    if (mfn <= 0) return;
    int32_t status = kNoWritePermission;
    if (state.ReaderKey.empty() || state.ReaderMfn <= 0 || !MayWriteDatabase(state, state.DbName) ||
        !ReaderGrantsClientAddress(state)) {
        state.AddTrace("RQST21MFN refused: no reader with write permission");
        NoteWriteNotMade(state, status);
    } else {
        if (TolmaRecord(state.Main, 0, mfn) != 0) return;
        Tolmarecdel(state.Main, 0);
        status = WriteRequestRecord(state, state.Main, true);
    }
    if (status != 0) state.DeletionNotice = WriteNotMadeMessage(state, status);
}

// Each word of the full-text request and its stem become hit terms and go
// into S21AllTrm, "|"-separated; eight words or more leave no found words.
void AddRequestTerms(TRequestState& state, const std::string& request) {
    TPList words, noStopWords;
    const TPList* stop = state.Main->StopWords != nullptr ? state.Main->StopWords : &noStopWords;
    SplitTextIntoWords(request.c_str(), stop, &words, state.Main->AlphabetTable, false);
    if (words.Count >= 8) state.FullTextWords.clear();
    std::string terms;
    for (int32_t i = 0; i < words.Count; ++i) {
        const std::string word = words.Get(i);
        std::string ansi = Utf8ToAnsi(word);
        const size_t cut = static_cast<size_t>(StemEndingLength(std::string_view(ansi).substr(0, 255)));
        ansi.resize(ansi.size() - std::min(cut, ansi.size()));
        const std::string stem = AnsiToUtf8(ansi);
        state.HitTerms.push_back(word);
        state.HitTerms.push_back(stem);
        terms += word + "|" + stem + "|";
    }
    if (!terms.empty()) state.SetParam("S21AllTrm", terms);
}

void Search(TRequestState& state) {
    const std::string expression = state.SearchExpression;
    const bool scanAll = state.GetParam("S21SCAN_FULL", "0") != "0";
    std::string request = state.GetParam("FT_REQUEST", "");
    if (request.empty()) request = MakeFullTextSnippet(state);
    const int32_t nearMfn = state.GetIntParam("FT_NEAR_MFN", 0);
    if (expression.empty() && !scanAll && request.empty() && nearMfn <= 0) return;
    DeleteRequestedRecord(state);
    const std::string filter = state.GetParam("S21SCAN", "");
    if (!filter.empty() && !IsPlainName(filter)) return;
    if (!request.empty() || nearMfn > 0) {
        state.SearchNotFinished = !FullTextSearch(state, request, nearMfn, filter);
        AddRequestTerms(state, request);
        return;
    }
    if (!expression.empty()) {
        if (SearchExpressionFault(expression) != TExpressionFault::kNone) {
            state.SearchUnreadable = true;
            return;
        }
        const bool descending = state.Server.ReadBool("MAIN", "UpDownSearchResult", false);
        if (RunSearchExpression(state.SearchBuild(), state.Main, expression, descending, state.Results) != 0) {
            state.SearchNotFinished = true;
            return;
        }
    } else {
        state.Results = AllRecords(state.Main);
    }
    if (!filter.empty()) FilterResults(state, filter);
}

void SetCounters(TRequestState& state, int32_t total) {
    state.Counters = {{"<--TOTALRECS-->", total},
                      {"<--BEGINRECS-->", state.PortionFirst + 1},
                      {"<--ENDRECS-->", state.PortionLast + 1}};
    const int32_t tag = state.Server.ReadInteger("PARAMETRS", "SearchResultTag", 0);
    if (tag > 0) state.ParameterFields.emplace_back(std::to_string(total), tag);
}

void BuildParameterRecord(TRequestState& state) {
    Tolmanewrec(state.Main, 0);
    for (const auto& [value, tag] : state.ParameterFields) Tolmafldadd(state.Main, 0, tag, 0, value.c_str());
    if (state.ReaderKey.empty() || state.ReaderMfn <= 0 || state.Reader == nullptr) return;
    Tolmachangemfn(state.Main, 0, state.ReaderMfn);
    TolmaRecord(state.Reader, 0, state.ReaderMfn);
    const int32_t binaryTag = state.Server.ReadInteger("MAIN", "BINARY_RESOURCE_TAG", 953);
    for (int32_t i = 1; i <= Tolmanfields(state.Reader, 0); ++i) {
        const int32_t tag = Tolmafldtag(state.Reader, 0, i);
        const char* field = Tolmafield(state.Reader, 0, i, "");
        if (tag != binaryTag && field != nullptr && *field != '\0') Tolmafldadd(state.Main, 0, tag, 0, field);
    }
}

// The lines of text through the template processor (with asData only their
// counters, placeholders and phrases), each appended to page with CR LF.
void AppendFilled(TRequestState& state, const std::string& formatFolder, const std::string& text, bool asData,
                  std::string& page) {
    if (text.empty()) return;
    std::vector<std::string> lines = SplitLines(text);
    FillFrame(state, RunResultCommandParts, state.DbName, lines, formatFolder, asData);
    for (const std::string& line : lines) page.append(line).append("\r\n");
}

void RunFrames(TRequestState& state) {
    const std::string formatFolder = state.Folders.DatabaseDir;
    std::string page;
    for (size_t k = 1; k < state.FrameList.size(); ++k) {
        const std::string& name = state.FrameList[k];
        if (AsciiUpperCase(name) == "RESULT") {
            // The S21FRAME file's own lines (and the empty-result template)
            // run as a template; record texts and messages stay text.
            const TResultText result = RunResultCommandParts(state);
            AppendFilled(state, formatFolder, result.Notice, true, page);
            AppendFilled(state, formatFolder, result.Header, false, page);
            AppendFilled(state, formatFolder, result.Body, !result.BodyIsTemplate, page);
            AppendFilled(state, formatFolder, result.Footer, false, page);
            state.CheckAnswerBytes(page.size());
            continue;
        }
        std::string path = JoinPath(state.FrameList[0], name);
        if (!PathExists(path)) path = JoinPath(formatFolder, name);
        if (!PathExists(path)) path = JoinPath(DefaultFramesFolder(state, state.DbName), name);
        std::vector<std::string> lines;
        if (!IsPlainName(name) || !ReadTextLines(path, lines)) {
            // The page names the frame, never the server's folders.
            page += "<br>FILE NOT EXISTS " + HtmlEscape(PathFileName(name));
            continue;
        }
        if (AsciiUpperCase(state.PageCharset) == "WINDOWS-1251")
            for (std::string& line : lines) line = AnsiToUtf8(line);
        state.AddTrace("START EXECUTE COMMANDS");
        FillFrame(state, RunResultCommandParts, state.DbName, lines, formatFolder);
        state.AddTrace("END EXECUTE COMMANDS");
        for (const std::string& line : lines) page += line + "\r\n";
        state.CheckAnswerBytes(page.size());
    }
    state.Page = std::move(page);
}

}  // namespace

void ComputePortion(int64_t total, const std::string& startText, const std::string& countText, int32_t maxCount,
                    int32_t& first, int32_t& last) {
    // Wide arithmetic: the numbers are the request's, any 32-bit value.
    int64_t start = static_cast<int64_t>(IntegerOf(startText, 1)) - 1;
    int64_t count = IntegerOf(countText, 20);
    if (count > maxCount) count = maxCount;
    if (count < 1) count = 1;
    if (start < 0) start = 0;
    if (total > 0 && start >= total) start = ((total - 1) / count) * count;
    first = static_cast<int32_t>(start);
    last = static_cast<int32_t>(std::min<int64_t>(start + count - 1, total - 1));
}

void RunFramesCommand(TRequestState& state) {
    if (!OpenRequestedDatabase(state)) {
        state.Page = MessagePage(state, state.Message(kMsgCannotOpenDatabase));
        return;
    }
    RebuildTermCache(state.Main, state.GetParam("FT_PREFIX", "K="), false);
    state.Results.clear();
    state.SearchExpression = Utf8UpperCase(state.SearchExpression);
    Search(state);
    if (state.SearchNotFinished) {
        // No page of what a search found, nor any frame of the command (the
        // writes of R and Z included): the client may send it again.
        AnswerSearchNotFinished(state);
        return;
    }
    const int32_t total = static_cast<int32_t>(state.Results.size());
    ComputePortion(total, state.GetParam("S21STN", "1"), state.GetParam("S21CNR", "20"), state.MaxFormatInPacket,
                   state.PortionFirst, state.PortionLast);
    SetCounters(state, total);
    const int32_t single = state.GetIntParam("Z21MFN", 0);
    if (single > 0 && single < Tolmamaxmfn(state.Main)) {
        // The record asked for is the page's only record, whatever a search found.
        state.PortionFirst = state.PortionLast = 0;
        state.Results.assign(1, single);
        SetCounters(state, 1);
    } else if (single > 0) {
        // A number the database never gave: no record to show, and the page
        // says so (the empty-result template) instead of showing an empty one.
        state.PortionFirst = 0;
        state.PortionLast = -1;
        state.Results.clear();
        SetCounters(state, 0);
    }
    BuildParameterRecord(state);
    RunFrames(state);
}

}  // namespace tolma::gateway
