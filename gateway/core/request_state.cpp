/*
 * Holds one request's state and its operations. Parameter calls go to request_params over Server
 * and Web. The state also checks answer size, keeps timestamped trace lines and looks up numbered
 * messages. It opens databases by reading the par file first, which fills Folders, then joining
 * Folders' directories with the file name. CloseContexts, also run by the destructor, closes Main,
 * Reader and Morphology.
 */
#include "gateway/core/request_state.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/ini_file.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/term_state.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/core/request_params.h"

namespace tolma::gateway {

TRequestState::~TRequestState() { CloseContexts(); }

TSearchBuild TRequestState::SearchBuild() {
    TSearchBuild build = GatewaySearchBuild();
    // The build points at this state's SearchBudget, so it must not be used after the state is
    // gone.
    build.Budget = &SearchBudget;
    return build;
}

void TRequestState::CheckAnswerBytes(size_t bytes) const {
    // A MaxAnswerBytes of zero or less turns the check off.
    if (MaxAnswerBytes > 0 && bytes > static_cast<uint64_t>(MaxAnswerBytes))
        throw TAnswerTooLarge("the page passes MaxAnswerBytes");
}

std::string TRequestState::GetParam(std::string_view name, std::string_view defaultValue) const {
    return tolma::gateway::GetParam(Server, Web, name, defaultValue);
}

int32_t TRequestState::GetIntParam(std::string_view name, int32_t fallback) const {
    int32_t value = fallback;
    // Blanks around the value are trimmed; an absent or non-numeric value gives fallback.
    return ParseIniInteger(Trim(GetParam(name, "")), value) ? value : fallback;
}

void TRequestState::SetParam(std::string_view name, std::string_view value) {
    tolma::gateway::SetParam(Web, name, value);
}

std::string TraceTime() {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    struct tm local;
    ::localtime_r(&now.tv_sec, &local);
    char text[16];
    // Minutes, seconds and milliseconds, with no hours. For example 14 min, 5 s and 37000 us gives
    // "14.05.037".
    std::snprintf(text, sizeof text, "%02d.%02d.%03d", local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}

void TRequestState::AddTrace(std::string_view text) {
    // When DebugTrace is off no time is read and no string is built.
    if (DebugTrace) Trace.push_back(TraceTime() + " - " + std::string(text));
}

std::string TRequestState::Message(int32_t n) const {
    // An out-of-range number returns marker text instead of failing.
    if (n < 0 || static_cast<size_t>(n) >= Messages.size()) return "ERROR LOADING WEBMSG LIST";
    return Messages[static_cast<size_t>(n)];
}

bool TRequestState::HasMessage(int32_t n) const noexcept {
    // A message made only of blanks counts as missing.
    return n >= 0 && static_cast<size_t>(n) < Messages.size() && !Trim(Messages[static_cast<size_t>(n)]).empty();
}

std::string TRequestState::MessagePage(int32_t n) const { return tolma::gateway::MessagePage(*this, Message(n)); }

int32_t TRequestState::ReadParFile(std::string_view name) {
    return ReadDatabaseParFile(name, DataFolder, Server.ReadString("MAIN", "SYSPATH", ""), Folders);
}

int32_t TRequestState::OpenDatabase(TDbSpace* space, std::string_view fileName, int32_t slotCount) {
    // A null space or a name that IsPlainName rejects gives kNoMasterFile.
    if (space == nullptr || !IsPlainName(fileName)) return kNoMasterFile;
    const std::string master = Folders.MasterDir + std::string(fileName);
    // The master file opens first, then the term file, and the first nonzero code is returned. The
    // inverted context is set up only when both succeed, and its result is not checked.
    int32_t rc = Tolmainitmst(space, master.c_str(), slotCount);
    if (rc != 0) return rc;
    rc = Tolmainitterm(space, (Folders.InvertedDir + std::string(fileName)).c_str());
    if (rc != 0) return rc;
    TolmaInitInvContext(space, master.c_str(), master.c_str(), 0, 0, 0);
    return 0;
}

bool OpenRequestedDatabase(TRequestState& state) {
    if (state.Main == nullptr || !IsPlainName(state.DbFileName)) return false;
    if (state.ReadParFile(state.DbFileName) != 0) return false;
    // The par file must be read first: it fills Folders, which OpenDatabase uses for the master
    // and inverted directories.
    return state.OpenDatabase(state.Main, state.DbFileName, 5) == 0;
}

void TRequestState::CloseContexts() {
    // No search may reach the morphology context once it is closed.
    if (Morphology != nullptr && SearchState().Morphology() == Morphology) SearchState().RemoveMorphologyDatabase();
    // Each pointer is set to null after closing, so a second call, such as the destructor's after
    // an explicit close, does nothing.
    for (TDbSpace** space : {&Main, &Reader, &Morphology}) {
        if (*space != nullptr) Tolmaclose(*space);
        *space = nullptr;
    }
}

}  // namespace tolma::gateway
