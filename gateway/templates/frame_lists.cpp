/*
 * Fills state.FrameList for a command letter: a folder first, then frame file names taken from a
 * comma list. The list comes from the database's section, from [WEB] ShowFrames, or from the
 * built-in keys. CgiFlc runs a format over the reader's slot-0 record, filled with the parameter
 * fields, and takes name=value lines of its output as request parameters.
 */
#include "gateway/templates/frame_lists.h"

#include <vector>

#include "engine/foundation/file_lookup.h"

#include "gateway/core/gateway_ini.h"
#include "gateway/core/parameter_fields.h"
#include "gateway/core/request_text.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

// The commands with a page of frames: the key of the database's section that
// may hold the list, and the built-in list as keys of [WEB] with defaults.
struct TFrameRow {
    // Command is the letter that selects the row; the three Keys pair with the three Defaults by
    // position.
    char Command;
    const char* DatabaseKey;
    const char* Keys[3];
    const char* Defaults[3];
};

// 'I' and 'R' share one database key and one list.
constexpr TFrameRow kFrameRows[] = {
    {'F', "ShowFrames", {"SearchHeader", "Main", "SearchFooter"}, {"header.frm", "AMain.frm", "footer.frm"}},
    {'S', "SearchFrames", {"SearchHeader", "SearchMain", "SearchFooter"}, {"header.frm", "SMain.frm", "footer.frm"}},
    {'T', "DictionryFrames", {"SearchHeader", "Dictionry", "SearchFooter"}, {"header.frm", "dict.frm", "footer.frm"}},
    {'E', "ExportFrames", {"SearchHeader", "SearchMain", "SearchFooterExport"},
     {"header.frm", "SMain.frm", "footer_export.frm"}},
    {'Z', "ZakazFrames", {"SearchHeader", "ZAKAZ", "SearchFooter"}, {"header.frm", "zakaz.frm", "footer.frm"}},
    {'I', "RecUpdateFrames", {"SearchHeader", "RecUpdate", "SearchFooter"}, {"header.frm", "zakaz.frm", "footer.frm"}},
    {'R', "RecUpdateFrames", {"SearchHeader", "RecUpdate", "SearchFooter"}, {"header.frm", "zakaz.frm", "footer.frm"}},
};

// Returns null for any letter not in the table.
const TFrameRow* FrameRow(char command) {
    for (const TFrameRow& row : kFrameRows)
        if (row.Command == command) return &row;
    return nullptr;
}

// Pieces cut at commas and trimmed; an empty last piece is dropped.
void AppendPieces(const std::string& list, std::vector<std::string>& out) {
    size_t start = 0;
    // Example: "a, b ,,c," gives "a", "b", "", "c": an empty middle piece is kept and only an
    // empty last piece is dropped.
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        out.push_back(Trim(list.substr(start, comma - start)));
        start = comma + 1;
    }
    const std::string last = Trim(list.substr(start));
    if (!last.empty()) out.push_back(last);
}

}  // namespace

bool IsRequestFrameName(std::string_view name) noexcept {
    constexpr std::string_view kExtension = ".frm";
    // The name must be longer than ".frm" and plain.
    if (name.size() <= kExtension.size() || !IsPlainName(name)) return false;
    const std::string_view extension = name.substr(name.size() - kExtension.size());
    for (size_t i = 0; i < kExtension.size(); ++i)
        if ((extension[i] | 0x20) != kExtension[i]) return false;
    return true;
}

// "" and "0…" are unset; "1", "yes" and " 0" are set.
bool IsFlagSet(std::string_view text) noexcept { return !text.empty() && text[0] != '0'; }

void InitFrameList(TRequestState& state, const std::string& dbName, char command) {
    const TMemIni& server = state.Server;
    std::vector<std::string>& frames = state.FrameList;
    frames.clear();
    const std::string framesFolder = server.ReadString("WEB", "FRAMES", state.CgiFolder);
    // Without a database name, the [WEB] FRAMES folder, or CgiFolder when that is not set, serves
    // as the default.
    const std::string defaultFolder = dbName.empty() ? framesFolder : server.ReadString(dbName, "DEFAULT_FRAMES", framesFolder);
    const TFrameRow* row = FrameRow(command);
    std::string serverList;
    if (row != nullptr) {
        // A non-empty [WEB] ShowFrames serves every listed command. Otherwise the three keys are
        // joined, giving "header.frm,SMain.frm,footer.frm" for 'S' when none is set.
        serverList = server.ReadString("WEB", "ShowFrames", "");
        if (serverList.empty())
            for (int k = 0; k < 3; ++k)
                serverList += (k ? "," : "") + server.ReadString("WEB", row->Keys[k], row->Defaults[k]);
    }
    if (server.ReadInteger("MAIN", "DirectAccess", 0) != 0 && !state.GetParam("S21FRAME", "").empty()) {
        // With direct access on and an S21FRAME parameter, the list is only the default folder and
        // "RESULT".
        frames = {defaultFolder, "RESULT"};
    } else {
        // For a command without a row the list is empty, so FrameList holds just the folder.
        std::string list = row != nullptr && !dbName.empty() ? server.ReadString(dbName, row->DatabaseKey, "") : "";
        if (list.empty()) list = serverList;
        std::string folder = dbName.empty() ? "" : server.ReadString(dbName, "FRAMES", "");
        if (folder.empty()) folder = defaultFolder;
        // The folder is always the first element, before any frame names.
        frames.push_back(folder);
        AppendPieces(list, frames);
    }
    BuildParameterFields(state);
}

bool CgiFlc(TRequestState& state) {
    bool result = true;
    // With no format path or no reader database, the check passes.
    if (state.CgiFlcPath.empty() || state.Reader == nullptr) return result;
    // Any std::exception ends the block with result still true, because result is false only on
    // the early return.
    try {
        TDbSpace* reader = state.Reader;
        if (state.ReaderMfn > 0) TolmaRecord(reader, 0, state.ReaderMfn);
        else Tolmanewrec(reader, 0);
        for (const auto& [text, tag] : state.ParameterFields) Tolmafldadd(reader, 0, tag, 0, text.c_str());
        const std::string& path = state.CgiFlcPath;
        // The last four characters of the path are dropped before "@" is prepended; a path shorter
        // than four characters leaves only "@".
        const std::string output = RunFormatOverSlot0(reader, "@" + path.substr(0, path.size() >= 4 ? path.size() - 4 : 0));
        // A new record is cleared again so the parameter fields added to it do not stay in slot 0.
        if (state.ReaderMfn <= 0) Tolmanewrec(reader, 0);
        // Output whose first character is anything but '0' passes.
        result = IsFlagSet(output);
        if (!result) return false;
        for (const std::string& line : SplitLines(output)) {
            const size_t eq = line.find('=');
            // Lines without '=' or starting with '=' carry no name and are skipped.
            if (eq == std::string::npos || eq == 0) continue;
            state.SetParam(line.substr(0, eq), CleanRequestText(line.substr(eq + 1)));
        }
    } catch (const std::exception&) {
    }
    return result;
}

}  // namespace tolma::gateway
