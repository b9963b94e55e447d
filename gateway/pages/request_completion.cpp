#include "gateway/pages/request_completion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/search/ranked_fulltext.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_source.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/pages/full_text_search.h"
#include "gateway/records/request_log.h"
#include "gateway/search/dictionary_search.h"
#include "gateway/search/full_text_snippet.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kLogWaitSeconds = 5;
// At most this many bytes of a request's database name and of a failure's
// text reach the web server's error log.
constexpr size_t kFailureNameBytes = 64;
constexpr size_t kFailureTextBytes = 300;

// text as one piece of an error log line: each control character (a TAB
// too, and those of LineControlLength) as "?", cut to at most limit bytes
// before a whole UTF-8 character, "..." where cut.
void AppendLogPiece(std::string& line, std::string_view text, size_t limit) {
    size_t end = text.size();
    if (end > limit) {
        end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    const std::string_view kept = text.substr(0, end);
    for (size_t i = 0; i < end;) {
        const size_t control = kept[i] == '\t' ? 1 : LineControlLength(kept, i);
        line.push_back(control == 0 ? kept[i] : '?');
        i += control == 0 ? 1 : control;
    }
    if (end < text.size()) line.append("...");
}

// One line on the gateway's standard error (the web server's error log) for
// a request that failed: bounded whatever the request and the failure hold.
void ReportFailure(const TRequestState& state, std::string_view reason) {
    std::string line = "cgitolma_64: a request (command ";
    AppendLogPiece(line, std::string_view(&state.Command, state.Command == '\0' ? 0 : 1), 1);
    line.append(", database ");
    AppendLogPiece(line, state.DbName, kFailureNameBytes);
    line.append(") could not be answered: ");
    AppendLogPiece(line, reason, kFailureTextBytes);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool PageIsCp1251(const TRequestState& state) { return AsciiUpperCase(state.PageCharset) == "WINDOWS-1251"; }


// The ranked search of the full-text request, or the search for records like
// FT_NEAR_MFN, into result. False when it could not be finished.
bool CountFullText(TRequestState& state, const std::string& request, const std::string& expression,
                   const std::string& scan, TIntList& result) {
    TDictionarySearchInput near = ReadDictionarySearchInput(state.Web, state.Server);
    near.SourceMfn = state.GetIntParam("FT_NEAR_MFN", 0);
    near.Space = state.Main;
    near.Portion = FullTextPortion(state);
    if (near.SourceMfn > 0) {
        std::vector<std::string> words;
        return DictionarySearch(near, result, words) != kNearSearchNotFinished;
    }
    std::vector<std::string> context;
    if (const std::string text = state.GetParam("FT_CONTEXT", ""); !text.empty()) context.push_back(text);
    TFoundTerms found;
    TFullTextQuery query;
    query.Filter = expression;
    if (!scan.empty()) query.Format = "@" + state.Folders.DatabaseDir + "\\" + scan;
    query.Ranked.Morphology = state.Morphology != nullptr;
    query.Ranked.Prefix = state.GetParam("FT_PREFIX", "K=");
    query.Ranked.Window = state.GetIntParam("FT_DISTANCE", -1);
    query.Ranked.Dictionaries = &context;
    query.Ranked.Maximum = near.Portion;
    query.Ranked.FoundTerms = &found;
    return RankedFullTextSearch(state.SearchBuild(), *state.Main, request, query, result) >= 0;
}

// Number of records the request's search finds in the open database: the
// Boolean expression, the full-text request or the near record. No record is
// deleted and no filter format runs over Boolean results. -1 (and
// state.SearchNotFinished) when the search could not be finished.
int32_t CountFound(TRequestState& state) {
    const std::string expression = Utf8UpperCase(Trim(state.SearchExpression));
    const std::string scanFull = state.GetParam("S21SCAN_FULL", "0");
    std::string request = state.GetParam("FT_REQUEST", "");
    if (request.empty()) request = MakeFullTextSnippet(state);
    const bool nearRecord = state.GetIntParam("FT_NEAR_MFN", 0) > 0;
    if (expression.empty() && scanFull == "0" && request.empty() && !nearRecord) return 0;
    const std::string scan = state.GetParam("S21SCAN", "");
    if (!scan.empty() && !IsPlainName(scan)) return 0;
    TIntList result;
    bool finished = true;
    if (!request.empty() || nearRecord) {
        finished = CountFullText(state, request, expression, scan, result);
    } else if (!expression.empty()) {
        const bool descending = (state.Server.ReadInteger("MAIN", "UpDownSearchResult", 0) & 0xFF) != 0;
        finished = RunSearchExpression(state.SearchBuild(), state.Main, expression, result, descending) >= 0;
    }
    state.SearchNotFinished = !finished;
    return finished ? result.Count : -1;
}

}  // namespace

void RunCountCommand(TRequestState& state) {
    state.Page = "RESULT=0";
    if (!OpenRequestedDatabase(state)) return;
    const int32_t found = CountFound(state);
    if (state.SearchNotFinished) {
        AnswerSearchNotFinished(state);
        return;
    }
    state.Page = "RESULT=" + std::to_string(found);
    if (state.SearchBudget.Cut) state.Page += "\r\nPARTIAL=1";
}

namespace {

// The first character (a whole UTF-8 sequence) of the command the request
// names, escaped for the page; empty without one.
std::string NamedCommand(const TRequestState& state) {
    const std::string asked = state.GetParam("C21COM", "");
    if (asked.empty()) return {};
    const TUtf8Char first = DecodeUtf8(asked.data(), asked.data() + asked.size());
    return HtmlEscape(std::string_view(asked).substr(0, first.Length));
}

}  // namespace

void RunUnknownCommand(TRequestState& state) {
    std::vector<std::string> lines;
    if (ReadTextLines(JoinPath(state.CgiFolder, "Error.html"), lines)) {
        state.Page.clear();
        for (const std::string& line : lines) state.Page.append(line).append("\r\n");
        // A request without a command has no character to show.
        state.Page.append(NamedCommand(state));
    } else {
        state.Page = "<HTML><BODY>ERROR FILE NOT FOUND Error.html</BODY></HTML>";
    }
}

void CompleteCommand(TRequestState& state) {
    state.AddTrace(std::string("END Server Command=") + state.Command);
    AppendLog(state, kLogWaitSeconds, state.LogFileName, state.LogFileSize, false);
    if (state.Command != 'G') WriteLogDatabase(state, state.LogDatabase);
    state.CloseContexts();
}

namespace {

// The name as a quoted header parameter: a quote, a backslash or a control
// byte (from a request or a record) would end the quoting or the header.
std::string QuotableName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    return out;
}

// Headers of an attachment called name.
void SetAttachment(TResponse& response, const std::string& shownName, bool keepType) {
    const std::string name = QuotableName(shownName);
    if (!keepType || response.ContentType.empty())
        response.ContentType = "application/octet-stream; name=\"" + name + "\"";
    response.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

// A page: the database's content type, or the page character set's. The
// export text of command 4 is record text as stored, which no format has
// escaped: it goes out as plain text whatever the database's type, so that
// markup in a record never runs as a page of the site.
void SetPageHeaders(TRequestState& state) {
    TResponse& response = state.Response;
    const std::string& section = state.DbName;
    std::string type = section.empty() ? std::string() : state.Server.ReadString(section, "ContentType", "");
    if (type.empty()) type = PageIsCp1251(state) ? "text/html; charset=WINDOWS-1251" : "text/html; charset=UTF-8";
    if (state.PageIsExport) type = "text/plain; charset=" + state.ExportCharset;
    response.ContentType = type;
    if (section.empty()) return;
    static const char* const kHeaders[] = {"Content-Base",     "Content-Encoding", "Content-Language",
                                           "Content-Location", "Content-MD5",      "Content-Range",
                                           "ETag",             "Expires",          "Last-Modified",
                                           "Content-Disposition"};
    for (const char* header : kHeaders) {
        const std::string value = state.Server.ReadString(section, header, "");
        if (!value.empty()) response.SetHeader(header, value);
    }
}

}  // namespace

void WriteResponse(TRequestState& state) {
    TResponse& response = state.Response;
    const std::string kind = state.ExportKind == "txt" ? "txt" : "iso";
    response.Content = PageIsCp1251(state) && !state.PageIsExport ? Utf8ToAnsi(state.Page) : state.Page;
    response.ContentLength = static_cast<int64_t>(response.Content.size());
    const char command = state.Command;
    // Only an export's records go out as the attachment: a message (no
    // reader, a refused client, nothing found, a search that could not be
    // finished) answers a page, never a file that would be kept as the export.
    if (command == 'E' && state.PageIsExport) {
        SetAttachment(response, "export." + kind, false);
    } else if ((command == '5' || command == '3') && response.HasStream) {
        const std::string name = command == '5' ? state.AttachmentName : std::string();
        SetAttachment(response, name.substr(name.find_last_of('/') + 1), true);
        response.ContentLength = static_cast<int64_t>(response.Stream.size());
    } else if (command == '2' && response.HasStream) {
        response.ContentLength = static_cast<int64_t>(response.Stream.size());
    } else if (!((command == '5' || command == '3') && !response.HasStream)) {
        SetPageHeaders(state);
    }
    if (state.DebugTrace) WriteTraceFile(state);
}

void AnswerTooLarge(TRequestState& state, std::string_view message) {
    state.AddTrace("refused by a size bound");
    state.CloseContexts();
    state.Response.Status = "413 Payload Too Large";
    state.Page = MessagePage(state, message);
}

void AnswerSearchNotFinished(TRequestState& state) {
    state.AddTrace("the search could not be finished");
    ReportFailure(state, "the search could not be finished at one committed state of the database");
    state.Response.Status = "503 Service Unavailable";
    if (state.Command == 'G') {
        state.Page = kCountNotFinished;
        return;
    }
    state.Page = state.MessagePage(state.HasMessage(kMsgSearchNotFinished) ? kMsgSearchNotFinished : kMsgException);
}

void AnswerException(TRequestState& state, std::string_view reason) {
    AppendLog(state, kLogWaitSeconds, state.LogFileName, state.LogFileSize, true);
    state.Page = state.MessagePage(kMsgException);
    state.Response.SetHtmlPage(state.Page);
    ReportFailure(state, reason);
    // The trace file only when the site asks for traces: a file for each
    // failed request would let any client fill the log folder.
    if (state.DebugTrace) {
        state.AddTrace("ERROR!");
        for (const std::string& line : state.WorkList) state.Trace.push_back(line);
        WriteTraceFile(state);
    }
}

void WriteTraceFile(const TRequestState& state) {
    if (state.LogFolder.empty() || state.TraceFileName.empty()) return;
    const std::string path = JoinPath(ResolvePath(state.LogFolder), state.TraceFileName);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return;
    std::string text;
    for (const std::string& line : state.Trace) text.append(line).append("\r\n");
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace tolma::gateway
