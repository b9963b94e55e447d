/*
 * Makes orders in the orders database for the document that Z21MFN names. RunOrdersCommand checks
 * the reader and the document, measures the request against the [MAIN] bounds, and opens the
 * orders database. It then loads the reader and document records and fills a TOrderRun with the
 * shared texts, the R21 groups and the counts. A document whose kind is not SerVid gets one order
 * through OrderDocument. A serial one with issue data gets one order per distinct Z21NUM piece,
 * through OrderIssues, and only for pieces whose call number is in the catalogue. Every order
 * passes through WriteOrder, and CountOrder turns the results into the closing message.
 */
#include "gateway/records/orders_command.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/records/database_access.h"
#include "gateway/records/record_updates.h"

namespace tolma::gateway {

namespace {

// Message numbers given to state.Message, which appends a message, or to MessagePage, whose page
// replaces the answer text.
constexpr int32_t kMsgNoDocument = 3;
constexpr int32_t kMsgOneOrder = 4;
constexpr int32_t kMsgOrders = 5;
constexpr int32_t kMsgNoOrder = 6;
constexpr int32_t kMsgNoReader = 7;
constexpr int32_t kMsgNoReaderRecord = 8;
constexpr int32_t kMsgNoOrdersDatabase = 9;
// Defaults of [MAIN] MaxOrderIssues (different issues one request orders)
// and MaxOrderValueBytes (one value of the request stored in an order).
constexpr int32_t kDefaultMaxOrderIssues = 100;
constexpr int32_t kDefaultMaxOrderValueBytes = 2048;

// Tags of the order record's fields, each read from server [Request], with the defaults in
// ReadOrderTags.
struct TOrderTags {
    int32_t Brief, CallNumber, Issue, Note, Remark, Time, Reader, Database, ReaderBrief;
};

TOrderTags ReadOrderTags(const TMemIni& server) {
    auto tag = [&](const char* key, int32_t value) { return server.ReadInteger("Request", key, value); };
    return {tag("RQSTTAGBRIEF", 201), tag("RQSTTAGSHIFR", 903), tag("RQSTTAGDOP", 100),
            tag("RQSTTAGNOTE", 101),  tag("RQSTTAGMRG", 102),   tag("RQSTTAGTIME0", 40),
            tag("RQSTTAGREADER", 30), tag("RQSTTAGDBN", 1),     tag("RQSTTAGRDRBRIEF", 31)};
}

std::string FormatOver(TRequestState& state, TDbSpace* space, const std::string& format) {
    // A format name that IsPlainName refuses is never loaded and gives an empty text. Otherwise
    // slot 0 of space is formatted and its OutputText taken, with null read as empty.
    if (!IsPlainName(format)) return std::string();
    Tolma_InitPFT(space, ("@" + state.Folders.DatabaseDir + "\\" + format).c_str());
    Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64");
    return space->OutputText == nullptr ? std::string() : std::string(space->OutputText);
}

std::string RemoveAll(std::string text, std::string_view what) {
    // The search resumes at the erase point, so pieces that a removal joins are removed too;
    // "~~~~" becomes "".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

// Returns the first occurrence of tag in slot 0, limited to subfields. It is empty when the field
// is missing.
std::string FirstField(TDbSpace* space, int32_t tag, const char* subfields) {
    const int32_t index = Tolmafieldn(space, 0, tag, 1);
    const char* text = index > 0 ? Tolmafield(space, 0, index, subfields) : nullptr;
    return text == nullptr ? std::string() : std::string(text);
}

void AddIf(TDbSpace* space, int32_t tag, int32_t position, const std::string& text) {
    // Empty texts add no field, so an order never holds an empty field.
    if (!text.empty()) Tolmafldadd(space, 0, tag, position, text.c_str());
}

// What every order carries besides its document fields.
struct TOrderCommon {
    std::string Brief, Comment, Remark, Time, ReaderBrief;
};

// The fields that the system sets go in after the request's R21 fields, so
// that a request cannot forge reader, time or database.
int32_t WriteOrder(TRequestState& state, TDbSpace* orders, const TOrderTags& tags, const TOrderCommon& common,
                   const std::vector<TParameterGroup>& groups) {
    // The R21 groups may write any tag. Deleting the system's tags after them, and then adding
    // them, leaves the system's values as the only ones.
    UpdateRecordFromParams(groups, orders, state.UpdateMfn);
    for (const int32_t tag : {tags.Time, tags.Reader, tags.Database, tags.ReaderBrief}) DeleteTag(orders, tag);
    AddIf(orders, tags.Time, 0, common.Time);
    AddIf(orders, tags.Reader, 0, state.ReaderId);
    AddIf(orders, tags.Database, 0, state.DbName);
    AddIf(orders, tags.ReaderBrief, 0, common.ReaderBrief);
    // The status of WriteRequestRecord, 0 when stored, is passed to CountOrder.
    return WriteRequestRecord(state, orders, true);
}


bool IssueInCatalogue(TRequestState& state, const std::string& prefix, const std::string& callNumber) {
    // The call number is looked up with the prefix and upper case in the main database. The term
    // is cut to 254 bytes and copied into a zeroed 512-byte key, so the key stays NUL-terminated.
    std::string term = Utf8UpperCase(prefix + callNumber);
    if (term.size() > 254) term.resize(254);
    std::vector<char> key(512, '\0');
    term.copy(key.data(), term.size());
    return Tolmafind(state.Main, key.data()) == 0;
}

struct TOrderRun {
    TRequestState& State;
    TDbSpace* Orders;
    TOrderTags Tags;
    TOrderCommon Common;
    std::string CallNumber, Kind, Year, Volume, Numbers, IssueData;
    // The request's R21 groups, read once for all the orders it makes.
    std::vector<TParameterGroup> Groups;
    // Orders stored, and the status of the first whose write was not made.
    int32_t Count = 0;
    // Only the first failing status is kept, so the message names the first write that was not
    // made.
    int32_t NotMade = 0;
};

// Counts an order whose write answered status.
void CountOrder(TOrderRun& run, int32_t status) {
    if (status == 0) ++run.Count;
    else if (run.NotMade == 0) run.NotMade = status;
}

void OrderDocument(TOrderRun& run) {
    const TMemIni& server = run.State.Server;
    std::string callNumber = run.CallNumber;
    // Only the first of AnalVid1 to AnalVid3 that equals the document's kind is used. For that
    // kind, a non-empty DBNTAGSOURCE field (subfield from the first character of DBNDELIMSOURCE)
    // replaces the call number.
    for (const char* key : {"AnalVid1", "AnalVid2", "AnalVid3"}) {
        const std::string defaults = std::string(key) == "AnalVid1" ? "ASP" : (std::string(key) == "AnalVid2" ? "AUNTD" : "NJP");
        if (run.Kind != server.ReadString("MAIN", key, defaults)) continue;
        const std::string code = server.ReadString("MAIN", "DBNDELIMSOURCE", "W");
        const std::string source = FirstField(run.State.Main, server.ReadInteger("MAIN", "DBNTAGSOURCE", 463),
                                              code.substr(0, 1).c_str());
        if (!source.empty()) callNumber = source;
        break;
    }
    TDbSpace* orders = run.Orders;
    // Slot 0 is reset for each order, so no field of an earlier order carries over.
    Tolmanewrec(orders, 0);
    AddIf(orders, run.Tags.Brief, 1, run.Common.Brief);
    AddIf(orders, run.Tags.CallNumber, 1, callNumber);
    AddIf(orders, run.Tags.Issue, 1, run.IssueData);
    AddIf(orders, run.Tags.Note, 1, run.Common.Comment);
    AddIf(orders, run.Tags.Remark, 1, run.Common.Remark);
    CountOrder(run, WriteOrder(run.State, orders, run.Tags, run.Common, run.Groups));
}

void OrderIssues(TOrderRun& run) {
    // The prefix is used only in the catalogue lookup; the stored call number has none.
    const std::string prefix = run.State.Server.ReadString("MAIN", "DBNPREFSHIFR", "I=");
    // The call number grows as call/year/volume/piece, each part only when given. For example, "X"
    // with volume 3 and piece 5 gives "X/3/5".
    for (const std::string& piece : IssuePieces(run.Numbers)) {
        std::string callNumber = run.CallNumber, issue;
        if (!run.Year.empty()) {
            callNumber += "/" + run.Year;
            // Each issue label is converted from the ANSI code page and then paired with its
            // value.
            issue = AnsiToUtf8("\xc3\xce\xc4") + ": " + run.Year;
        }
        if (!run.Volume.empty()) {
            callNumber += "/" + run.Volume;
            issue += " " + AnsiToUtf8("\xd2\xce\xcc") + ": " + run.Volume;
        }
        if (!piece.empty()) {
            callNumber += "/" + piece;
            issue += " " + AnsiToUtf8("\xcd\xce\xcc\xc5\xd0") + ": " + piece;
        }
        // Issues missing from the catalogue make no order and are not counted.
        if (!IssueInCatalogue(run.State, prefix, callNumber)) continue;
        TDbSpace* orders = run.Orders;
        Tolmanewrec(orders, 0);
        AddIf(orders, run.Tags.Brief, 0, run.Common.Brief);
        AddIf(orders, run.Tags.CallNumber, 0, callNumber);
        AddIf(orders, run.Tags.Issue, 0, issue);
        AddIf(orders, run.Tags.Note, 0, run.Common.Comment);
        AddIf(orders, run.Tags.Remark, 0, run.Common.Remark);
        CountOrder(run, WriteOrder(run.State, orders, run.Tags, run.Common, run.Groups));
    }
}

TDbSpace* OpenOrders(TRequestState& state) {
    TDbSpace* orders = Tolmainit();
    if (orders == nullptr) return nullptr;
    // The space is closed on every failure, so the caller owns and closes only a returned space.
    if (state.ReadParFile(kOrdersDatabase) != 0 || state.OpenDatabase(orders, kOrdersDatabase, 3) != 0) {
        Tolmaclose(orders);
        return nullptr;
    }
    return orders;
}

}  // namespace

// Splits at commas and keeps each piece once, in first-seen order. Empty pieces count too: ""
// gives one empty piece, and "1,,1" gives "1" and "". The set's views point into numbers, which
// outlives the loop.
std::vector<std::string> IssuePieces(const std::string& numbers) {
    std::vector<std::string> pieces;
    std::unordered_set<std::string_view> seen;
    size_t at = 0;
    while (true) {
        const size_t comma = numbers.find(',', at);
        const std::string_view piece = std::string_view(numbers).substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (seen.insert(piece).second) pieces.emplace_back(piece);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return pieces;
}

bool OrderWithinBounds(const TRequestState& state, const std::vector<std::string>& pieces) {
    return OrderWithinBounds(state, pieces, ReadParameterGroups(state));
}

bool OrderWithinBounds(const TRequestState& state, const std::vector<std::string>& pieces,
                       const std::vector<TParameterGroup>& groups) {
    const int32_t maxIssues = state.Server.ReadInteger("MAIN", "MaxOrderIssues", kDefaultMaxOrderIssues);
    const int32_t maxBytes = state.Server.ReadInteger("MAIN", "MaxOrderValueBytes", kDefaultMaxOrderValueBytes);
    // Bounds below 1 are raised to 1, so MaxOrderIssues=0 still allows one issue.
    if (static_cast<int64_t>(pieces.size()) > std::max(maxIssues, 1)) return false;
    const size_t bound = static_cast<size_t>(std::max(maxBytes, 1));
    // Each listed request value, and the longest field any R21 description makes, must fit the
    // byte bound.
    for (const char* name : {"Z21CMT", "Z21MRG", "Z21YEAR", "Z21TOM", "Z21NUM"})
        if (state.GetParam(name, "").size() > bound) return false;
    return LongestDescribedField(groups) <= bound;
}

std::string OrderTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    // Local time is written as month-day-year, two blanks, then hours, minutes and seconds.
    std::strftime(buffer, sizeof buffer, "%m-%d-%Y  %H:%M:%S", &local);
    return buffer;
}

void RunOrdersCommand(TRequestState& state, std::string& text) {
    int32_t mfn = 0;
    // An unreadable Z21MFN counts as 0 and is answered as no document.
    if (!ParseIniInteger(state.GetParam("Z21MFN", "0"), mfn)) mfn = 0;
    const std::string year = state.GetParam("Z21YEAR", ""), volume = state.GetParam("Z21TOM", "");
    const std::string numbers = state.GetParam("Z21NUM", "");
    std::string issueData;
    // The issue data is held in subfields: ^Q year, ^F volume and ^H numbers. When all three are
    // missing, a serial document gets no order.
    if (!year.empty()) issueData += "^Q" + year;
    if (!volume.empty()) issueData += "^F" + volume;
    if (!numbers.empty()) issueData += "^H" + numbers;
    // The reader, document and bounds checks come before the orders database is opened, so a
    // refused request opens nothing.
    if (state.ReaderKey.empty()) {
        text = state.MessagePage(kMsgNoReader);
        return;
    }
    if (mfn == 0) {
        text += state.Message(kMsgNoDocument);
        return;
    }
    // The groups are read once: they serve the bound check and are then moved into the run.
    std::vector<TParameterGroup> groups = ReadParameterGroups(state);
    if (!OrderWithinBounds(state, IssuePieces(numbers), groups)) {
        state.AddTrace("order refused: past MaxOrderIssues or MaxOrderValueBytes");
        text += state.Message(kMsgRefused);
        return;
    }
    TDbSpace* orders = OpenOrders(state);
    if (orders == nullptr) {
        text += state.Message(kMsgNoOrdersDatabase);
        return;
    }
    const TMemIni& server = state.Server;
    const std::string briefFormat = server.ReadString("MAIN", "BRIEFPft", "brief");
    TOrderRun run{state, orders, ReadOrderTags(server), {}, {}, {}, year, volume, numbers, issueData, std::move(groups)};
    // From here on, messages are appended to text. The orders database is already open, so it is
    // closed below on every branch.
    if (state.ReaderMfn <= 0 || state.Reader == nullptr) {
        text += state.Message(kMsgNoReaderRecord);
    } else if (TolmaRecord(state.Reader, 0, state.ReaderMfn) != 0) {
        text += state.Message(kMsgNoReader);
    } else {
        state.ReadParFile(state.ReaderDbName);
        run.Common.ReaderBrief = FormatOver(state, state.Reader, briefFormat);
        // The document is loaded only when its database opens; otherwise Main's slot 0 is not
        // reloaded before its brief and fields are read.
        if (state.ReadParFile(state.DbFileName) == 0 && state.OpenDatabase(state.Main, state.DbFileName, 5) == 0)
            TolmaRecord(state.Main, 0, mfn);
        run.Common.Brief = RemoveAll(FormatOver(state, state.Main, briefFormat), "~~");
        run.Common.Comment = state.GetParam("Z21CMT", "");
        run.Common.Remark = state.GetParam("Z21MRG", "");
        run.Common.Time = OrderTime();
        run.CallNumber = FirstField(state.Main, server.ReadInteger("MAIN", "DBNTAGSHIFR", 903), "");
        // The kind is upper-cased before it is compared with SerVid and the AnalVid values.
        run.Kind = AsciiUpperCase(FirstField(state.Main, server.ReadInteger("MAIN", "TagVid", 920), ""));
        const std::string serial = server.ReadString("MAIN", "SerVid", "J");
        if (run.Kind != serial) OrderDocument(run);
        else if (!issueData.empty()) OrderIssues(run);
        else text = state.MessagePage(kMsgNoDocument);
        // The count names the orders stored; one whose write was not made
        // adds the message of a record that could not be saved after them.
        if (run.Count == 1) text += state.Message(kMsgOneOrder);
        else if (run.Count >= 2) text += state.Message(kMsgOrders) + " - " + std::to_string(run.Count);
        else text += state.Message(kMsgNoOrder);
        // The not-made message follows only when at least one order was stored; with none stored,
        // only the no-order message is shown.
        if (run.NotMade != 0 && run.Count > 0) text += WriteNotMadeMessage(state, run.NotMade);
    }
    Tolmaclose(orders);
}

}  // namespace tolma::gateway
