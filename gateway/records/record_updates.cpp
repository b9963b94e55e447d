#include "gateway/records/record_updates.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/utf8.h"
#include "gateway/files/gateway_utils.h"
#include "gateway/records/database_access.h"
#include "gateway/records/iso2709_exchange.h"
#include "gateway/records/reader_identification.h"
#include "gateway/road/gateway_ini.h"
#include "gateway/road/request_completion.h"
#include "gateway/road/request_fields.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kMsgNoReader = 7;
constexpr int32_t kMaxDescriptions = 1024;
constexpr int32_t kMaxParts = 255;
constexpr const char* kGroupMarks[] = {"R21MFN", "R21IFP", "R21NUM", "R21SUB", "R21VOL", "R21UPD", "R21OCC"};

std::string Numbered(std::string_view prefix, const char* name, int32_t n) {
    return std::string(prefix) + name + std::to_string(n);
}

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
    if (rc != 0 && rc != -603) {
        Tolmanewrec(space, 0);
        Tolmachangemfn(space, 0, mfn);
        return;
    }
    if (mode == 0) {
        // Replaced: the stored version's number is kept, so that the write is
        // accepted as the next version; the fields and the deletion go.
        Tolmafldempty(space, 0);
        if (rc == -603) Tolmarecundelete(space, 0);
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

std::vector<std::string> ParameterGroups(const TRequestState& state) {
    std::vector<std::string> lines;
    for (const std::string& line : state.Web.ReadSectionLines(kFormSection)) {
        const bool marked = std::any_of(std::begin(kGroupMarks), std::end(kGroupMarks),
                                        [&](const char* mark) { return line.find(mark) != std::string::npos; });
        if (marked) lines.push_back(line);
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return AsciiUpperCase(a) < AsciiUpperCase(b); });
    std::vector<std::string> groups;
    for (const std::string& line : lines) {
        std::string prefix = line.substr(0, line.find("R21"));
        if (groups.empty() || groups.back() != prefix) groups.push_back(std::move(prefix));
    }
    return groups;
}

std::string DescribedFieldText(const TRequestState& state, std::string_view prefix, int32_t n) {
    std::string plain, coded;
    const std::string suffix = std::to_string(n) + "_";
    for (int32_t m = 1; m <= kMaxParts; ++m) {
        const std::string value = state.GetParam(std::string(prefix) + "R21VOL" + suffix + std::to_string(m), "");
        if (value.empty()) continue;
        const std::string code = state.GetParam(std::string(prefix) + "R21SUB" + suffix + std::to_string(m), "");
        if (code.empty()) plain += value;
        else coded += "^" + code + value;
    }
    const std::string text = plain + coded;
    return IsValidUtf8(text) ? ReplaceMarkupChars(text, ' ') : std::string();
}

size_t LongestDescribedField(const TRequestState& state) {
    size_t longest = 0;
    for (const std::string& prefix : ParameterGroups(state)) {
        for (int32_t n = 1; n <= kMaxDescriptions; ++n) {
            if (state.GetIntParam(Numbered(prefix, "R21NUM", n), -1) < 1) break;
            longest = std::max(longest, DescribedFieldText(state, prefix, n).size());
        }
    }
    return longest;
}

void UpdateRecordFromParams(const TRequestState& state, TDbSpace* space, int32_t updateMfn) {
    std::set<int32_t> cleared;
    for (const std::string& prefix : ParameterGroups(state)) {
        const int32_t mode = state.GetIntParam(prefix + "R21UPD", 1);
        if (updateMfn == -1) continue;
        for (int32_t n = 1; n <= kMaxDescriptions; ++n) {
            const int32_t tag = state.GetIntParam(Numbered(prefix, "R21NUM", n), -1);
            if (tag < 1) break;
            if (mode == 3 && cleared.insert(tag).second) DeleteTag(space, tag);
            const std::string text = DescribedFieldText(state, prefix, n);
            if (!text.empty()) Tolmafldadd(space, 0, tag, 0, text.c_str());
        }
    }
}

int32_t CheckImportPermission(const TRequestState& state, std::string_view dbName) {
    const std::string section(dbName);
    if (state.Server.ReadInteger(section, "IMPORT_ISO_*.*.*.*", -1) == 1) return 0;
    const std::string address = RequestClientAddress(state);
    if (address.empty()) return -1;
    return state.Server.ReadInteger(section, "IMPORT_ISO_" + address, -1) == 1 ? 0 : -1;
}

int32_t WriteRequestRecord(TDbSpace* space, bool actualize) {
    return TolmaRecUpdateTime(space, 0, 0, actualize ? 1 : 0, kRecordWriteWaitSeconds, nullptr, nullptr);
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
    text = "-402";
    if (NoReader(state) || !OpenRequestedDatabase(state)) return;
    if (!MayWriteDatabase(state, state.DbName)) {
        text = std::to_string(kNoWritePermission);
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
    const int32_t status = WriteRequestRecord(space, true);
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
        return;
    }
    std::set<int32_t> named;
    for (const std::string& prefix : ParameterGroups(state)) {
        const int32_t mfn = state.GetIntParam(prefix + "R21MFN", -1);
        state.UpdateMfn = mfn;
        if (mfn < 0) continue;
        const bool actualize = state.GetIntParam(prefix + "R21IFP", 0) == 1;
        const int32_t mode = state.GetIntParam(prefix + "R21UPD", 1);
        PrepareRecord(space, mfn, mfn == 0 ? 1 : mode);
        for (int32_t n = 1; n <= kMaxDescriptions; ++n) {
            const int32_t tag = state.GetIntParam(Numbered(prefix, "R21NUM", n), -1);
            if (tag < 1) break;
            if (named.insert(tag).second) {
                if (mode == 3) DeleteTag(space, tag);
                const int32_t occurrence = state.GetIntParam(Numbered(prefix, "R21OCC", n), -1);
                if (mode == 4 && occurrence > 0) {
                    const int32_t index = Tolmafieldn(space, 0, tag, occurrence);
                    if (index > 0) Tolmafldrep(space, 0, index, "");
                }
            }
            const std::string field = DescribedFieldText(state, prefix, n);
            if (!field.empty()) Tolmafldadd(space, 0, tag, 0, field.c_str());
        }
        const int32_t status = WriteRequestRecord(space, actualize);
        if (resultTag > 0) state.ParameterFields.emplace_back(std::to_string(status), resultTag);
        if (!format.empty()) RunFormatForWrittenRecord(state, format);
    }
}

}  // namespace tolma::gateway
