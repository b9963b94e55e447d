#include "gateway/road/request_procedure.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/search/term_state.h"
#include "gateway/core/child_process.h"
#include "gateway/core/database_par.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/core/parameter_fields.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_params.h"
#include "gateway/core/request_state.h"
#include "gateway/pages/export_command.h"
#include "gateway/pages/file_download.h"
#include "gateway/pages/frames_page.h"
#include "gateway/pages/request_completion.h"
#include "gateway/pages/result_command.h"
#include "gateway/pages/search_expression.h"
#include "gateway/records/database_access.h"
#include "gateway/records/reader_identification.h"
#include "gateway/road/engine_folders.h"
#include "gateway/templates/frame_lists.h"

namespace tolma::gateway {

namespace {

// Import: only for a reader identified at the client's address and an open
// database; otherwise the answer stays empty.
void RunImportRequest(TRequestState& state) {
    if (!state.ReaderKey.empty() && ReaderGrantsClientAddress(state) && OpenRequestedDatabase(state))
        RunResultCommand(state, state.Page);
}

// Commands built so far; the other commands answer the error page.
const TCommandRow kCommands[] = {
    {'G', RunCountCommand},           // hit count for programs
    {'F', RunFramesCommand},          // search form and result pages
    {'S', RunFramesCommand},          // result pages
    {'T', RunFramesCommand},          // dictionary pages
    {'2', RunFileDownloadCommand},    // file, archive member, document page
    {'3', RunBinaryResourceCommand},  // binary resource of a record field
    {'4', RunExportCommand},          // export as the page
    {'E', RunExportCommand},          // export as an attachment
    {'I', RunImportRequest},          // import, the runner's status is the whole answer
    {'R', RunFramesCommand},          // records from R21 groups, then their page
    {'Z', RunFramesCommand},          // orders, then their page
};

constexpr int32_t kDefaultTruncationTerms = 10000;
constexpr int32_t kDefaultSearchPostings = 1000000;
constexpr int32_t kDefaultSearchTerms = 50000;
constexpr int32_t kDefaultSearchWork = 5000000;
constexpr int32_t kDefaultFullTextWords = 1000;
// The refusals of the size bounds, shown through the message page.
constexpr const char* kLongValueText =
    "The request was refused: a value that the page repeats is longer than the site allows. Shorten the search "
    "(fewer or shorter words) and send it again.";
constexpr const char* kLargeAnswerText =
    "The request was refused: its answer would be larger than the site allows. Ask for fewer records a page.";
constexpr const char* kDefaultLockFolder = "/run/lock/tolma";
constexpr const char* kDefaultLogFolder = "/var/log/tolma/";
constexpr const char* kSilencePage =
    "<HTML><BODY>Now there is a updating the Electronic Catalogue. It will borrow some minutes.</BODY></HTML>";

// Step 1: the server ini (read by the entry) and the folders that come with it.
void LoadServerIni(TRequestState& state, TServerIni& server) {
    state.ServerIniPath = server.Path;
    state.Server = std::move(server.Ini);
    // An empty CGI folder would turn "\name" into a path at the root.
    state.CgiFolder = state.Server.ReadString("WEB", "CGIPATH", "");
    if (state.CgiFolder.empty()) state.CgiFolder = server.ProgramFolder;
    state.LogFolder = state.Server.ReadString("MAIN", "LogFolder", kDefaultLogFolder);
    // The gateway's foundation units and the library take the same locks and
    // resolve drive-letter paths alike: both folders are set in both.
    ApplyEngineFolders({state.Server.ReadString("MAIN", "LockFolder", kDefaultLockFolder),
                        state.Server.ReadString("MAIN", "DataRoot", "")});
}

// Step 2: true when the catalogue is closed for maintenance (answered).
bool AnswerMaintenance(TRequestState& state) {
    if (!state.Server.ReadBool("MAIN", "Silence", false)) return false;
    std::string page;
    if (!ReadTextFile(JoinPath(state.CgiFolder, "Silence.html"), page)) page = kSilencePage;
    state.Response.SetHtmlPage(std::move(page));
    return true;
}

// Step 11: the deposit path of the current database.
std::string DepositPathOf(const TRequestState& state) {
    const std::string fallback = state.Server.ReadString("MAIN", "DepositPath", JoinPath(state.DataFolder, "Deposit\\"));
    const std::string text = state.DbName.empty() ? fallback : state.Server.ReadString(state.DbName, "DepositPath", fallback);
    return ResolveParValue(text, state.DataFolder, state.Server.ReadString("MAIN", "SYSPATH", ""));
}

// Steps 8 and 20: the database and its highlight settings.
void ReadDatabaseSettings(TRequestState& state) {
    state.DbName = state.GetParam("I21DBN", "");
    state.DbFileName = state.DbName.empty() ? std::string() : state.Server.ReadString(state.DbName, "DBNAME", state.DbName);
    const TMemIni& server = state.Server;
    const std::string section = state.DbName;
    state.HighlightPrefix = section.empty() ? "" : server.ReadString(section, "EXTPREF", "");
    if (state.HighlightPrefix.empty()) state.HighlightPrefix = server.ReadString("WEB", "EXTPREF", "<b><font color=red>");
    state.HighlightSuffix = section.empty() ? "" : server.ReadString(section, "EXTPOST", "");
    if (state.HighlightSuffix.empty()) state.HighlightSuffix = server.ReadString("WEB", "EXTPOST", "</font></b>");
    state.MinColorCount = section.empty() ? 0 : server.ReadInteger(section, "MIN_COLOR_COUNT", 0);
    if (state.MinColorCount == 0) state.MinColorCount = server.ReadInteger("WEB", "MIN_COLOR_COUNT", 2);
}

void ReadRequestSettings(TRequestState& state) {
    const TMemIni& server = state.Server;
    state.DataFolder = server.ReadString("MAIN", "DATAPATH", state.CgiFolder);
    state.SystemFolder = server.ReadString("MAIN", "TOLMAPATH", state.CgiFolder);
    state.UcTabPath = server.ReadString("MAIN", "UCTABPATH", "");
    state.AcTabPath = server.ReadString("MAIN", "ACTABPATH", "");
    tolma_uatab_init(state.UcTabPath.c_str(), "", state.AcTabPath.c_str(), state.SystemFolder.c_str(),
                     state.DataFolder.c_str());
    state.ExchangeFormat = server.ReadString("MAIN", "PRMARCFORMAT", "MARC");
    state.ExportKind = "iso";
    state.ReaderDbName = server.ReadString("Reader", "RdrName", "RDR");
    state.ReaderPrefix = server.ReadString("Reader", "RdrPrefReader", "RI=");
    state.LogFileName = server.ReadString("MAIN", "LogFileName", JoinPath(state.LogFolder, "cgitolma_64.log"));
    int32_t size = 10000000;
    ParseIniInteger(server.ReadString("MAIN", "LogFileSize", ""), size);
    state.LogFileSize = size;
    state.LogDatabase = server.ReadString("MAIN", "LogDateBase", "");
    // Bounds of a search's work: keys of one truncation and postings read by
    // the whole request ("$" alone reaches every posting of the file).
    state.SearchBudget.MaxKeysPerScan = std::max(server.ReadInteger("MAIN", "MaxTruncationTerms", kDefaultTruncationTerms), 1);
    state.SearchBudget.MaxPostings = std::max(server.ReadInteger("MAIN", "MaxSearchPostings", kDefaultSearchPostings), 1);
    state.SearchBudget.MaxKeys = std::max(server.ReadInteger("MAIN", "MaxSearchTerms", kDefaultSearchTerms), 1);
    // Work done by the whole search (keys, postings read, tuples compared
    // and merged), and the different words of a full-text request.
    state.SearchBudget.MaxWork = std::max(server.ReadInteger("MAIN", "MaxSearchWork", kDefaultSearchWork), 1);
    state.SearchBudget.MaxQueryWords = std::max(server.ReadInteger("MAIN", "MaxFullTextWords", kDefaultFullTextWords), 1);
    // What one request may make a page repeat: each value that becomes a
    // field of the parameter record, and the page as a whole.
    state.MaxParameterFieldBytes =
        std::max<int64_t>(server.ReadInteger("MAIN", "MaxParameterFieldBytes", kDefaultMaxParameterFieldBytes), 1);
    state.MaxAnswerBytes = std::max<int64_t>(server.ReadInteger("MAIN", "MaxAnswerBytes", kDefaultMaxAnswerBytes), 1);
}

void ConfigureLibrary(TRequestState& state) {
    state.DepositPath = DepositPathOf(state);
    tolma_init_DepositPath(state.DepositPath.c_str());
    tolma_set_options(1, 0, 0);
    tolma_MainIni_Init(state.ServerIniPath.c_str());
    state.AddTrace("tolma_init");
}

void ReadCgiFlcPath(TRequestState& state) {
    state.MaxFormatInPacket = state.Server.ReadInteger("MAIN", "MAX_FORMAT_IN_PACKET", 1000);
    std::string path = state.Server.ReadString("MAIN", "CGIflc", "");
    if (!path.empty() && PathFileName(path).find('.') == std::string_view::npos) path += ".pft";
    if (!PathExists(path)) path.clear();
    state.CgiFlcPath = path;
}

void IdentifyByCommand(TRequestState& state) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // The commands that export or write need a reader whose record grants
    // the client's address, on top of the address's own rights.
    if (state.Command == '4' || state.Command == 'I' || state.Command == 'R') IdentifyReaderByAddress(state, now);
    else if (state.Command == 'G') state.CgiFlcPath.clear();
    else IdentifyReader(state, now);
    state.AddTrace(std::string("Authorization: Server_Command=") + state.Command);
}

// Step 17: the morphology database, when asked for, in a context of its own.
void OpenMorphology(TRequestState& state) {
    int32_t on = 0;
    ParseIniInteger(state.GetParam("FT_MORPHOLOGY", state.Server.ReadString("FullText", "Morphology", "0")), on);
    if ((on & 0xFF) == 0) return;
    const std::string name = state.Server.ReadString("FullText", "MORPH", "MORPH");
    state.Morphology = Tolmainit();
    if (state.Morphology == nullptr) return;
    if (state.ReadParFile(name) != 0 || state.OpenDatabase(state.Morphology, name, 5) != 0) {
        Tolmaclose(state.Morphology);
        state.Morphology = nullptr;
        return;
    }
    // "@" terms of the Boolean and the ranked search read their word forms
    // from it; the first such term sets the index prefix.
    SearchState().SetMorphologyDatabase(state.Morphology, "");
}

void LoadMessages(TRequestState& state) {
    ReadTextLines(JoinPath(state.CgiFolder, "WebMsg.txt"), state.Messages);
    if (state.Messages.empty()) state.Messages.assign(100, "ERROR LOADING WEBMSG LIST");
}

// Steps 6 and 7: the query string read again; the parameters traced.
void ReadQuery(TRequestState& state) {
    ReparseQueryString(state.Web, AsciiUpperCase(state.QueryCharset) == "WINDOWS-1251");
    state.AddTrace("Query read");
    state.AddTrace(state.Web.ReadString("CGI", "Query String", ""));
    state.AddTrace(kFormSection);
    // The parameter lines are kept (for the trace of an exception) only when
    // the trace is written: a large request is not held twice.
    if (!state.DebugTrace) return;
    state.WorkList = state.Web.ReadSectionLines(kFormSection);
    state.Trace.insert(state.Trace.end(), state.WorkList.begin(), state.WorkList.end());
}

// A private database that the server ini does not open to this command is
// answered as a database that cannot be opened, so that its existence shows
// no more than any other name.
void RefusePrivateDatabase(TRequestState& state) {
    state.AddTrace("private database refused: " + state.DbName);
    if (state.Command == 'G') state.Page = "RESULT=0";
    else state.Page = MessagePage(state, state.Message(kMsgCannotOpenDatabase));
}

// The lowest priority a process may take without privileges: a count's
// process yields the processors to the gateways beside it that write.
constexpr int kReadOnlyNice = 19;

// The process of a command that only reads: the lowest nice value, and the
// batch policy, under which a waking writer's process is not kept waiting
// for the rest of a count's time slice.
void YieldToWriters() noexcept {
    ::setpriority(PRIO_PROCESS, 0, kReadOnlyNice);
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_BATCH, &none);
}

// Steps 4 to 23 and the completion; exceptions go to the exception answer.
void RunGuarded(TRequestState& state, bool ownProcess) {
    LoadMessages(state);
    state.PageCharset = state.Server.ReadString("WEB", "FRAMES_CHAR_SET", "UTF-8");
    state.QueryCharset = state.Server.ReadString("WEB", "QUERY_CHAR_SET", "UTF-8");
    ReadQuery(state);
    ReadDatabaseSettings(state);
    state.Command = GetCommand(state.Server, state.Web);
    ReadRequestSettings(state);
    ConfigureLibrary(state);
    ReadCgiFlcPath(state);
    // The term evaluation fills (and the search pages use) the term cache.
    SearchState().SetCollectTermStatistics(state.Server.ReadBool("MAIN", "USE_CASH_TERMS", false));
    state.Main = Tolmainit();
    if (state.Main != nullptr) TolmaInitUACTAB(state.Main);
    // The count command identifies no reader: it goes without the reader's
    // context (its lists and buffers are a quarter of a megabyte zeroed).
    if (state.Command != 'G') state.Reader = Tolmainit();
    state.AddTrace("TolmaInit()");
    IdentifyByCommand(state);
    OpenMorphology(state);
    GetSearchString(state, state.SearchExpression, state.TermText);
    state.AddTrace("GetSearchString = " + state.SearchExpression);
    ReadDatabaseSettings(state);
    if (state.Command != 'G') InitFrameList(state, state.DbName, state.Command);
    state.AddTrace("InitFrameList");
    if (state.Command != 'G' && !CgiFlc(state)) {
        // A refused request runs no command and leaves no log line.
        state.Page = state.MessagePage(kMsgRefused);
        return;
    }
    state.AddTrace("CGI_flc()");
    state.SearchExpression = DotMarkersToQuotes(state.GetParam("S21All", ""));
    // The filter may have rewritten the database and the command: the frame
    // list is built again for the database and command that will run.
    const std::string previousDb = state.DbName;
    ReadDatabaseSettings(state);
    if (state.DbName != previousDb) {
        state.DepositPath = DepositPathOf(state);
        tolma_init_DepositPath(state.DepositPath.c_str());
    }
    state.Command = GetCommand(state.Server, state.Web);
    if (state.Command != 'G') InitFrameList(state, state.DbName, state.Command);
    state.AddTrace("InitFrameList 2");
    if (state.Main == nullptr) return;
    // The count answers one number: it repeats no value.
    if (state.Command != 'G' && !ParameterFieldsWithinBound(state)) {
        AnswerTooLarge(state, kLongValueText);
        return;
    }
    // The command that runs is known from here (the filter above may change it).
    if (ownProcess && CommandOnlyReads(state.Command)) YieldToWriters();
    state.AddTrace(std::string("START Server Command=") + state.Command);
    const TCommandRow* row = FindCommand(state.Command);
    if (row != nullptr && !CommandMayOpenDatabase(state)) RefusePrivateDatabase(state);
    else if (row != nullptr) row->Run(state);
    else RunUnknownCommand(state);
    CompleteCommand(state);
}

}  // namespace

bool CommandOnlyReads(char command) noexcept { return command == 'G'; }

const TCommandRow* FindCommand(char command) noexcept {
    for (const TCommandRow& row : kCommands)
        if (row.Command == command) return &row;
    return nullptr;
}

void ProcessRequest(TServerIni& server, TMemIni& web, TResponse& response, std::vector<std::string>& trace,
                    const std::string& traceFileName) {
    TRequestState state(web, response, trace);
    state.TraceFileName = traceFileName;
    state.StartMs = server.StartMs > 0 ? server.StartMs : MonotonicMs();
    LoadServerIni(state, server);
    state.TimeLimitMs = static_cast<int64_t>(std::max(state.Server.ReadInteger("MAIN", "CGITimeOut", 30), 0)) * 1000;
    if (AnswerMaintenance(state)) return;
    SetDecodeSpecSimv(state.Server.ReadBool("MAIN", "DECODE_SPECSIMV", true));
    state.DebugTrace = state.Server.ReadBool("MAIN", "DEBUG", false);
    state.AddTrace("START");
    state.AddTrace("Server ini read");
    try {
        RunGuarded(state, server.OwnProcess);
        WriteResponse(state);
    } catch (const TAnswerTooLarge&) {
        AnswerTooLarge(state, kLargeAnswerText);
        WriteResponse(state);
    } catch (const std::exception& failure) {
        AnswerException(state, failure.what());
    }
}

}  // namespace tolma::gateway
