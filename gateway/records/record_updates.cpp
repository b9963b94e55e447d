#include "gateway/records/record_updates.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/status.h"
#include "engine/foundation/utf8.h"
#include "gateway/core/child_process.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/records/database_access.h"
#include "gateway/records/iso2709_exchange.h"
#include "gateway/records/reader_identification.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kMsgNoReader = 7;

bool NoReader(const TRequestState& state) {
    return state.Reader == nullptr || state.ReaderMfn <= 0;
}

// Writing needs a reader whose record grants the client's address (checked
// here again when the CGIflc format changed the command after a reader was
// identified without that check).
bool NoWritingReader(TRequestState& state) { return state.ReaderKey.empty() || !ReaderGrantsClientAddress(state); }

// Slot 0 prepared for a group of command R. A stored record that cannot be
// read leaves a new record with that MFN: the write answers for it.
void PrepareRecord(TDbSpace* space, int32_t mfn, int32_t mode) {
    Tolmanewrec(space, 0);
    if (mfn == 0) return;
    const int32_t rc = TolmaRecord(space, 0, mfn);
    if (rc != kOk && rc != kRecordDeleted) {
        Tolmanewrec(space, 0);
        Tolmachangemfn(space, 0, mfn);
        return;
    }
    if (mode == 0) {
        // Replaced: the stored version's number is kept, so that the write is
        // accepted as the next version; the fields and the deletion go.
        Tolmafldempty(space, 0);
        if (rc == kRecordDeleted) Tolmarecundelete(space, 0);
    } else if (mode == 2) {
        Tolmarecdel(space, 0);
    }
}

// The statuses of R reach the page through the parameter record.
void RunFormatForWrittenRecord(TRequestState& state, const std::string& format) {
    TDbSpace* space = state.Main;
    for (const auto& [text, tag] : state.ParameterFields) Tolmafldadd(space, 0, tag, 0, text.c_str());
    const int32_t binaryTag = state.Server.ReadInteger("MAIN", "BINARY_RESOURCE_TAG", 953);
    if (TolmaRecord(state.Reader, 0, state.ReaderMfn) == 0) {
        for (int32_t i = 1; i <= Tolmanfields(state.Reader, 0); ++i) {
            const int32_t tag = Tolmafldtag(state.Reader, 0, i);
            if (tag != binaryTag) Tolmafldadd(space, 0, tag, 0, Tolmafield(state.Reader, 0, i, ""));
        }
    }
    if (!IsPlainName(format) || state.ReadParFile(state.DbFileName) != 0) return;
    Tolma_InitPFT(space, ("@" + state.Folders.DatabaseDir + "\\" + format).c_str());
    Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64");
}

}  // namespace

void DeleteTag(TDbSpace* space, int32_t tag) {
    for (int32_t count = Tolmanocc(space, 0, tag); count > 0; --count)
        Tolmafldrep(space, 0, Tolmafieldn(space, 0, tag, 1), "");
}

size_t LongestDescribedField(const std::vector<TParameterGroup>& groups) {
    size_t longest = 0;
    for (const TParameterGroup& group : groups)
        for (const TFieldDescription& field : group.Fields) longest = std::max(longest, field.Text.size());
    return longest;
}

size_t LongestDescribedField(const TRequestState& state) { return LongestDescribedField(ReadParameterGroups(state)); }

void UpdateRecordFromParams(const std::vector<TParameterGroup>& groups, TDbSpace* space, int32_t updateMfn) {
    if (updateMfn == -1) return;
    std::set<int32_t> cleared;
    for (const TParameterGroup& group : groups) {
        for (const TFieldDescription& field : group.Fields) {
            if (group.Mode == 3 && cleared.insert(field.Tag).second) DeleteTag(space, field.Tag);
            if (!field.Text.empty()) Tolmafldadd(space, 0, field.Tag, 0, field.Text.c_str());
        }
    }
}

void UpdateRecordFromParams(const TRequestState& state, TDbSpace* space, int32_t updateMfn) {
    UpdateRecordFromParams(ReadParameterGroups(state), space, updateMfn);
}

int32_t CheckImportPermission(const TRequestState& state, std::string_view dbName) {
    const std::string section(dbName);
    if (state.Server.ReadInteger(section, "IMPORT_ISO_*.*.*.*", -1) == 1) return 0;
    const std::string address = RequestClientAddress(state);
    if (address.empty()) return -1;
    return state.Server.ReadInteger(section, "IMPORT_ISO_" + address, -1) == 1 ? 0 : -1;
}

int32_t WriteWaitSeconds(const TRequestState& state, int64_t nowMs) {
    const int64_t until = state.StartMs + state.TimeLimitMs - state.TimeLimitMs / 4;
    const int64_t seconds = (until - nowMs) / 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, kMinWriteWaitSeconds, kMaxWriteWaitSeconds));
}

int32_t WriteRequestRecord(TRequestState& state, TDbSpace* space, bool actualize) {
    const int32_t seconds = WriteWaitSeconds(state, MonotonicMs());
    const int32_t status = TolmaRecUpdateTime(space, 0, 0, actualize ? 1 : 0, seconds, nullptr, nullptr);
    if (status != 0) {
        state.AddTrace("write not made: " + std::to_string(status) + " after a wait of at most " +
                       std::to_string(seconds) + " s");
        NoteWriteNotMade(state, status);
    }
    return status;
}

void NoteWriteNotMade(TRequestState& state, int32_t status) {
    if (status == 0 || state.WriteNotMade != 0) return;
    state.WriteNotMade = status;
    state.Response.Status = WriteNotMadeHttpStatus(status);
}

const char* WriteNotMadeHttpStatus(int32_t status) noexcept {
    switch (status) {
        case kNoWritePermission: return "403 Forbidden";
        case kLocked: return "503 Service Unavailable";
        case kVersionConflict: return "409 Conflict";
        case kMfnOutOfRange: return "404 Not Found";  // a record past the next MFN: none to change
        default: return "500 Internal Server Error";
    }
}

std::string WriteNotMadeMessage(const TRequestState& state, int32_t status) {
    if (status == kNoWritePermission) return state.Message(kMsgRefused);
    return state.Message(state.HasMessage(kMsgWriteNotMade) ? kMsgWriteNotMade : kMsgException);
}

bool TestRecordByFormat(TDbSpace* space, int32_t slot, const std::string& formatName) {
    if (Tolma_InitPFT(space, ("@" + formatName).c_str()) != 0) return true;
    if (Tolma_Format(space, slot, slot + 1, 0, 32000, "TOLMA64") != 0) return true;
    const std::string output = space->OutputText == nullptr ? std::string() : std::string(space->OutputText);
    if (output.empty()) return false;
    bool anyText = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find_first_of("\r\n", at);
        if (end == std::string::npos) end = output.size();
        if (end > at) {
            anyText = true;
            if (output[at] == '1') return true;
        }
        at = end + 1;
    }
    return !anyText;
}

namespace {

// An imported record whose request text held bytes that are not UTF-8 was
// stored with each such byte as "?": the web server's error log says which.
void ReportChangedImport(const TRequestState& state, int32_t mfn) {
    // Field names in any letter case, as the parameters are read.
    const std::string changed = " " + AsciiUpperCase(state.Web.ReadString("CGI", kNotUtf8Key, "")) + " ";
    if (changed.find(" I21ISO ") == std::string::npos) return;
    std::fprintf(stderr,
                 "cgitolma_64: import into %s: record %d held bytes that are not UTF-8; each was stored as \"?\"\n",
                 state.DbName.c_str(), mfn);
}

}  // namespace

void RunImportCommand(TRequestState& state, std::string& text) {
    if (NoWritingReader(state)) {
        text += state.MessagePage(kMsgNoReader);
        return;
    }
    text = std::to_string(kWriteFailed);
    if (NoReader(state) || !OpenRequestedDatabase(state)) return;
    if (!MayWriteDatabase(state, state.DbName)) {
        text = std::to_string(kNoWritePermission);
        NoteWriteNotMade(state, kNoWritePermission);
        return;
    }
    TDbSpace* space = state.Main;
    Tolmanewrec(space, 0);
    const std::string iso = state.GetParam("I21ISO", "");
    if (iso.empty()) return;
    // A malformed record is refused whole. The request road turns the
    // terminator bytes into blanks and drops trailing blanks, so the record's
    // structure is checked with its end padded back to the leader's length.
    std::string padded = iso;
    const int32_t claimed = DigitsToInt(iso.data(), std::min<size_t>(iso.size(), 5));
    if (claimed > 0 && static_cast<size_t>(claimed) > padded.size()) padded.resize(static_cast<size_t>(claimed), ' ');
    const TIsoFault fault = CheckIsoRecord(padded);
    if (fault != TIsoFault::Sound && fault != TIsoFault::NoTerminator) return;
    IsoToRecord(space, 0, iso);
    const std::string check = state.Server.ReadString(state.DbName, "IMPORT_ISO_DBNFLC", "");
    if (!check.empty() && (!IsPlainName(check) || TestRecordByFormat(space, 0, state.Folders.DatabaseDir + check)))
        return;
    const int32_t status = WriteRequestRecord(state, space, true);
    text = std::to_string(status);
    if (status >= 0) ReportChangedImport(state, Tolmamfn(space, 0));
}

void RunRecordUpdateCommand(TRequestState& state, std::string& text) {
    if (NoWritingReader(state)) {
        text += state.MessagePage(kMsgNoReader);
        return;
    }
    if (NoReader(state) || TolmaRecord(state.Reader, 0, state.ReaderMfn) != 0 || !OpenRequestedDatabase(state)) return;
    TDbSpace* space = state.Main;
    const int32_t resultTag = state.Server.ReadInteger("PARAMETRS", "RecUpdateResultTag", 0);
    const std::string format = state.Server.ReadString("MAIN", "RecUpdateFormat", "");
    // Changing records is the import right of the database: without it no
    // group is written, and the refusal is the request's one status.
    if (!MayWriteDatabase(state, state.DbName)) {
        if (resultTag > 0) state.ParameterFields.emplace_back(std::to_string(kNoWritePermission), resultTag);
        NoteWriteNotMade(state, kNoWritePermission);
        text += WriteNotMadeMessage(state, kNoWritePermission);
        return;
    }
    int32_t notMade = 0;
    std::set<int32_t> named;
    for (const TParameterGroup& group : ReadParameterGroups(state)) {
        state.UpdateMfn = group.Mfn;
        if (group.Mfn < 0) continue;
        PrepareRecord(space, group.Mfn, group.Mfn == 0 ? 1 : group.Mode);
        for (const TFieldDescription& field : group.Fields) {
            if (named.insert(field.Tag).second) {
                if (group.Mode == 3) DeleteTag(space, field.Tag);
                if (group.Mode == 4 && field.Occurrence > 0) {
                    const int32_t index = Tolmafieldn(space, 0, field.Tag, field.Occurrence);
                    if (index > 0) Tolmafldrep(space, 0, index, "");
                }
            }
            if (!field.Text.empty()) Tolmafldadd(space, 0, field.Tag, 0, field.Text.c_str());
        }
        const int32_t status = WriteRequestRecord(state, space, group.Actualize);
        if (status != 0 && notMade == 0) notMade = status;
        if (resultTag > 0) state.ParameterFields.emplace_back(std::to_string(status), resultTag);
        if (!format.empty()) RunFormatForWrittenRecord(state, format);
    }
    // A group whose write was not made says so on the page whatever the site
    // passes of the statuses; a request whose writes were all made adds nothing.
    if (notMade != 0) text += WriteNotMadeMessage(state, notMade);
}

}  // namespace tolma::gateway
