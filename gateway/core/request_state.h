// The state of one request, owned by the request procedure and handed to every
// gateway routine: server ini, request parameter set, folders, engine
// contexts, lists, the page being built and the identified reader.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "engine/search/term_source.h"
#include "gateway/core/cgi_response.h"
#include "gateway/core/database_par.h"
#include "include/tolma64.h"

namespace tolma::gateway {

// Message lines that the road itself answers with.
inline constexpr int32_t kMsgCannotOpenDatabase = 11;
inline constexpr int32_t kMsgException = 18;
inline constexpr int32_t kMsgRefused = 19;
inline constexpr int32_t kMsgSearchUnreadable = 20;
inline constexpr int32_t kMsgOnlyStopWords = 21;
inline constexpr int32_t kMsgSearchNotFinished = 22;
inline constexpr int32_t kMsgWriteNotMade = 23;

// Thrown while a page is built when it passes [MAIN] MaxAnswerBytes: the
// request is refused instead of answered in part.
class TAnswerTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Defaults of [MAIN] MaxAnswerBytes (one page the gateway builds) and
// MaxParameterFieldBytes (one request value that becomes a field of the
// parameter record, which pages and every result row may repeat).
inline constexpr int64_t kDefaultMaxAnswerBytes = 8 << 20;
inline constexpr int64_t kDefaultMaxParameterFieldBytes = 2048;

struct TRequestState {
    TRequestState(TMemIni& web, TResponse& response, std::vector<std::string>& trace)
        : Web(web), Response(response), Trace(trace) {}
    ~TRequestState();
    TRequestState(const TRequestState&) = delete;
    TRequestState& operator=(const TRequestState&) = delete;

    // Inputs (borrowed from the entry).
    TMemIni& Web;
    TResponse& Response;
    std::vector<std::string>& Trace;
    std::string TraceFileName;

    // Server ini and folders.
    TMemIni Server;
    std::string ServerIniPath;
    std::string CgiFolder, DataFolder, SystemFolder, UcTabPath, AcTabPath, LogFolder;
    std::vector<std::string> Messages;
    std::string PageCharset = "UTF-8", QueryCharset = "UTF-8";
    bool DebugTrace = false;

    // The request.
    std::string DbName, DbFileName, HighlightPrefix, HighlightSuffix;
    int32_t MinColorCount = 2;
    char Command = '\0';
    std::string ReaderDbName = "RDR", ReaderPrefix = "RI=";
    std::string LogFileName, LogDatabase;
    int64_t LogFileSize = 10000000;
    int32_t MaxFormatInPacket = 1000;
    std::string ExchangeFormat = "MARC", CgiFlcPath, ExportKind = "iso", DepositPath;
    std::string SearchExpression, TermText;
    // The request's search bounds ([MAIN] MaxTruncationTerms, MaxSearchTerms, MaxSearchPostings).
    TSearchBudget SearchBudget;
    // When the request started (MonotonicMs) and its time limit ([MAIN]
    // CGITimeOut): the writes wait for the database within it.
    int64_t StartMs = 0;
    int64_t TimeLimitMs = 0;
    // Bytes of one page and of one parameter-field value from the request.
    int64_t MaxAnswerBytes = kDefaultMaxAnswerBytes;
    int64_t MaxParameterFieldBytes = kDefaultMaxParameterFieldBytes;

    // Engine contexts (closed by the destructor when still open).
    TDbSpace* Main = nullptr;
    TDbSpace* Reader = nullptr;
    TDbSpace* Morphology = nullptr;

    // Folders of the database last opened through its parameter file.
    TParFolders Folders;

    // Lists and the answer.
    std::vector<std::pair<std::string, int32_t>> ParameterFields;
    size_t LongestRequestField = 0;  // bytes of the longest of them taken from the request
    std::vector<std::string> WorkList;
    std::string Page;
    bool PageIsExport = false;    // export bytes: sent as they are, never re-encoded
    std::string ExportCharset = "UTF-8";  // the character set of those bytes

    // The frames page: frame list (item 0 the templates' folder), result list
    // and its portion (0-based, last below first when empty), the counters of
    // the page, the words of a full-text search, the terms to highlight and
    // the text that closes the result command's output.
    std::vector<std::string> FrameList;
    std::vector<int32_t> Results;
    int32_t PortionFirst = 0, PortionLast = -1;
    std::vector<std::pair<std::string, int32_t>> Counters;
    std::vector<std::string> FullTextWords, HitTerms;
    // Hit terms that are a typed word's forms found in the dictionary: marked
    // only where they stand as whole words.
    std::vector<std::string> WholeWordHitTerms;
    std::string AfterText;
    bool RecordsWritten = false;  // I, R or Z has run: they write once per request
    bool SearchUnreadable = false;  // the search expression cannot be read: nothing was searched
    // The form's words were all words the database's stop list keeps out of
    // its index, and nothing else was asked: nothing was searched.
    bool OnlyStopWords = false;
    // The search could not be finished at one committed state of the
    // database: nothing it found may be shown as its answer.
    bool SearchNotFinished = false;
    int32_t UpdateMfn = 0;        // the R21MFN that the record update took last
    // The first write of the request that was not made: its status (the
    // engine's, or kNoWritePermission), 0 while every write was made; and
    // the message of a deletion before the search that was not made, which
    // the first result marker shows.
    int32_t WriteNotMade = 0;
    std::string DeletionNotice;
    std::string DownloadedFile;   // path of a file the request sent (logged)
    std::string AttachmentName;   // file name that command 5 sends as an attachment

    // The identified reader.
    std::string ReaderKey, ReaderId, ClientAddress;
    int32_t ReaderMfn = 0;
    // The reader was identified with the client-address check: the record
    // grants the client's address, as the commands that write require.
    bool ReaderAtAddress = false;
    int32_t KeyLifetime = 0;

    // Throws TAnswerTooLarge when a page of bytes would pass MaxAnswerBytes;
    // called as a page grows, so that the work stops where the bound is passed.
    void CheckAnswerBytes(size_t bytes) const;

    // The gateway's search build bound by the request's SearchBudget.
    TSearchBuild SearchBuild();

    std::string GetParam(std::string_view name, std::string_view defaultValue) const;
    // The parameter as a whole number (blanks around it ignored); fallback
    // when it is absent or not a number.
    int32_t GetIntParam(std::string_view name, int32_t fallback) const;
    void SetParam(std::string_view name, std::string_view value);
    // A trace line "nn.ss.zzz - text" when DebugTrace is on.
    void AddTrace(std::string_view text);
    // Message line n (0-based) of "WebMsg.txt", or the loading error text.
    std::string Message(int32_t n) const;
    // True when "WebMsg.txt" (or the list of loading errors) has line n and
    // it is not blank: a site's list may end before the lines that later
    // versions use, or with blank lines.
    bool HasMessage(int32_t n) const noexcept;
    // The answer page for message line n: the site's message template with
    // its marker line replaced, or an inline page (MessagePage).
    std::string MessagePage(int32_t n) const;
    // Reads the database's parameter file into Folders; 0 or kParFileMissing.
    int32_t ReadParFile(std::string_view name);
    // Opens a database in space from Folders: master file with slotCount slots,
    // inverted file, index definition. 0 or the failing call's code.
    int32_t OpenDatabase(TDbSpace* space, std::string_view fileName, int32_t slotCount);
    // Closes the engine contexts.
    void CloseContexts();
};

// Local time as "nn.ss.zzz" (minutes, seconds, milliseconds).
std::string TraceTime();

// Opens the requested database in the main context from its parameter file
// (5 record slots). False when the name is not a plain file name, the
// parameter file is missing or a file cannot be opened.
bool OpenRequestedDatabase(TRequestState& state);

}  // namespace tolma::gateway
