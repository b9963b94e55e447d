/*
 * Finishes a served request: it runs the count and unknown-command answers, logs the end of the
 * command, and turns the built page into the response's content, length and headers, chosen by
 * command letter. OpenRequestedDatabase and CountTermRecords answer the count command through the
 * engine's term and posting calls. CompleteCommand writes the log and closes the contexts.
 * WriteResponse then sets the headers. AnswerException replaces the page with the exception
 * message when serving fails. Both WriteResponse and AnswerException can end in WriteTraceFile,
 * which writes the collected trace lines to the log folder.
 */
#include "gateway/road/request_completion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/records/request_log.h"
#include "gateway/road/gateway_ini.h"

namespace tolma::gateway {

namespace {

// Wait handed to AppendLog on both the normal and the exception path.
constexpr int32_t kLogWaitSeconds = 5;

// Compared after ASCII upper-casing, so "windows-1251" also selects the conversion.
bool PageIsCp1251(const TRequestState& state) { return AsciiUpperCase(state.PageCharset) == "WINDOWS-1251"; }

// Postings of the term at the cursor added to mfns.
void CollectPostings(TDbSpace* space, std::vector<int32_t>& mfns) {
    // A term with fewer than one posting adds nothing; otherwise each step whose next-posting call
    // returns 0 adds one record number.
    if (Tolmanposts(space) < 1) return;
    while (Tolmanxtpost(space) == 0) mfns.push_back(Tolmaposting(space, 1));
}

}  // namespace

bool OpenRequestedDatabase(TRequestState& state) {
    // Fails without a main space or for a name that IsPlainName rejects, before any file is read.
    if (state.Main == nullptr || !IsPlainName(state.DbFileName)) return false;
    if (state.ReadParFile(state.DbFileName) != 0) return false;
    return state.OpenDatabase(state.Main, state.DbFileName, 5) == 0;
}

int32_t CountTermRecords(TDbSpace* space, std::string_view term) {
    std::string key(term);
    // Surrounding double quotes are stripped first, then a trailing "$" marks a prefix search:
    // "\"ABC$\"" becomes the prefix ABC.
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
    const bool truncated = !key.empty() && key.back() == '$';
    if (truncated) key.pop_back();
    // An empty key (for example a lone "$") or one over 253 bytes counts 0 without searching.
    if (key.empty() || key.size() > 253) return 0;
    key = Utf8UpperCase(key);
    char buffer[512] = {};
    key.copy(buffer, key.size());
    std::vector<int32_t> mfns;
    int32_t rc = Tolmafind(space, buffer);
    if (!truncated) {
        if (rc == 0) CollectPostings(space, mfns);
    } else {
        // The walk goes on while the code is 0, -202 or -204 and the term left in buffer still
        // starts with the key; the first term past the prefix ends it.
        while ((rc == 0 || rc == -202 || rc == -204) && std::strncmp(buffer, key.c_str(), key.size()) == 0) {
            CollectPostings(space, mfns);
            rc = Tolmanxtterm(space, buffer);
        }
    }
    // Record numbers found under several terms, or several times, count once: postings 7, 3, 7
    // sort to 3, 7, 7 and leave 2 distinct.
    std::sort(mfns.begin(), mfns.end());
    return static_cast<int32_t>(std::unique(mfns.begin(), mfns.end()) - mfns.begin());
}

void RunCountCommand(TRequestState& state) {
    // Set first, so a database that fails to open or an empty expression still answers RESULT=0.
    state.Page = "RESULT=0";
    if (!OpenRequestedDatabase(state)) return;
    const std::string expression = Trim(state.SearchExpression);
    if (expression.empty()) return;
    state.Page = "RESULT=" + std::to_string(CountTermRecords(state.Main, expression));
}

void RunUnknownCommand(TRequestState& state) {
    std::vector<std::string> lines;
    if (ReadTextLines(JoinPath(state.CgiFolder, "Error.html"), lines)) {
        state.Page.clear();
        for (const std::string& line : lines) state.Page.append(line).append("\r\n");
        // The command letter is appended after the last line of Error.html.
        state.Page.push_back(state.Command);
    } else {
        state.Page = "<HTML><BODY>ERROR FILE NOT FOUND Error.html</BODY></HTML>";
    }
}

void CompleteCommand(TRequestState& state) {
    state.AddTrace(std::string("END Server Command=") + state.Command);
    AppendLog(state, kLogWaitSeconds, state.LogFileName, state.LogFileSize, false);
    // Every command except 'G' is also written to the log database, and contexts are closed only
    // after both logs.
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
    // With keepType, a content type already set is kept; only an empty one becomes octet-stream
    // carrying the name.
    if (!keepType || response.ContentType.empty())
        response.ContentType = "application/octet-stream; name=\"" + name + "\"";
    response.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

// A page: the database's content type, or the page character set's.
void SetPageHeaders(TRequestState& state) {
    TResponse& response = state.Response;
    const std::string& section = state.DbName;
    // The database's section of the server ini may give the content type and the extra headers;
    // without a section, only the charset default applies.
    std::string type = section.empty() ? std::string() : state.Server.ReadString(section, "ContentType", "");
    if (type.empty()) type = PageIsCp1251(state) ? "text/html; charset=WINDOWS-1251" : "text/html; charset=UTF-8";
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
    // Any export kind but "txt" is named .iso.
    const std::string kind = state.ExportKind == "txt" ? "txt" : "iso";
    // Only a page that is not an export is converted to Windows-1251; an export goes out as built.
    response.Content = PageIsCp1251(state) && !state.PageIsExport ? Utf8ToAnsi(state.Page) : state.Page;
    response.ContentLength = static_cast<int64_t>(response.Content.size());
    const char command = state.Command;
    if (command == 'E') {
        SetAttachment(response, "export." + kind, false);
    } else if ((command == '5' || command == '3') && response.HasStream) {
        const std::string name = command == '5' ? state.AttachmentName : std::string();
        // When AttachmentName has no "/", find_last_of gives npos and npos + 1 wraps to 0, so the
        // whole name is kept; "a/b.pdf" gives "b.pdf". Command '3' always gets an empty name.
        SetAttachment(response, name.substr(name.find_last_of('/') + 1), true);
        response.ContentLength = static_cast<int64_t>(response.Stream.size());
    } else if (command == '2' && response.HasStream) {
        response.ContentLength = static_cast<int64_t>(response.Stream.size());
    } else if (!((command == '5' || command == '3') && !response.HasStream)) {
        SetPageHeaders(state);
    }
    if (state.DebugTrace) WriteTraceFile(state);
}

void AnswerException(TRequestState& state) {
    AppendLog(state, kLogWaitSeconds, state.LogFileName, state.LogFileSize, true);
    // The exception page replaces whatever the command built.
    state.Page = state.MessagePage(kMsgException);
    state.Response.SetHtmlPage(state.Page);
    if (state.DebugTrace) {
        state.AddTrace("ERROR!");
        for (const std::string& line : state.WorkList) state.Trace.push_back(line);
    }
    // Written whether or not debug tracing is on; the work list is added to the trace only with
    // tracing.
    WriteTraceFile(state);
}

void WriteTraceFile(const TRequestState& state) {
    if (state.LogFolder.empty() || state.TraceFileName.empty()) return;
    const std::string path = JoinPath(ResolvePath(state.LogFolder), state.TraceFileName);
    // O_TRUNC overwrites a file of the same name, and O_NOFOLLOW makes open fail if the final name
    // is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return;
    std::string text;
    for (const std::string& line : state.Trace) text.append(line).append("\r\n");
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A failed or zero-byte write stops the loop and leaves the file holding only what was
        // written so far.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace tolma::gateway
