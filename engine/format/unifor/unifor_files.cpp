#include "engine/format/unifor/unifor_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_file_guard.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/format/unifor/unifor_plus_text.h"
#include "engine/format/unifor/unifor_url_check.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/text_utils.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr int32_t kDefaultResourceTag = 953;
constexpr int kUrlBase = 11;

std::string_view MasterPath(const TDbSpace* context) {
    return context != nullptr && context->MstPath != nullptr ? std::string_view(context->MstPath) : std::string_view();
}
std::string DatabaseFolder(const TDbSpace* context) { return std::string(PathDirectory(MasterPath(context))); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool StatPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// The bytes of a regular file; empty for anything that cannot be read.
std::string ReadFileBytes(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof(block));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(block, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return bytes;
}

// Writes content as path through a temporary file of the same folder and a
// rename, so that no reader sees half a file. False on any failure (the
// temporary file is then removed).
bool ReplaceFile(const std::string& path, std::string_view content) {
    std::string temp = std::string(FolderOf(path)) + ".tolma-" + std::string(PathFileName(path)) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Creates the folders of a resolved path that do not exist yet.
bool CreateFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return StatPath(folder, st) && S_ISDIR(st.st_mode);
}

// n "," database "," name of "+9C" and "+9L".
struct TBasedName {
    int32_t Base = 0;
    std::string Database;
    std::string Name;
};

TBasedName SplitBasedName(const UniforCall& call) {
    TBasedName out;
    const std::string_view rest = call.Rest();
    const size_t first = rest.find(',');
    out.Base = ReadArgumentNumber(rest.substr(0, first), 0);
    const std::string_view remainder = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
    const size_t second = remainder.find(',');
    out.Database = std::string(remainder.substr(0, second));
    if (second != std::string_view::npos) out.Name = std::string(remainder.substr(second + 1));
    if (out.Database.empty()) out.Database = DatabaseNameOf(call.Context);
    return out;
}

// The base folder of n (entries of the parameter file in list); empty for
// "none". The folders of the parameter file join the reach.
std::string BaseFolder(int32_t n, const TPList& list, bool twelveIsPath11, TFileReach& reach) {
    for (int32_t i = 0; i < list.Count; ++i) reach.AddFolder(TextOrEmpty(list.Get(i)));
    switch (n) {
        case 0: return LibrarySettings().RootPath();
        case 1: return LibrarySettings().DataPath();
        case 2: return TextOrEmpty(list.Get(0));
        case 3: return TextOrEmpty(list.Get(1));
        case 10: return TextOrEmpty(list.Get(9));
        case 12: return twelveIsPath11 ? TextOrEmpty(list.Get(10)) : std::string();
        default: return std::string();
    }
}

// "+5" m name: entry k (the repeat number, 1 outside a group) of a menu
// (two lines an entry) or text file (one line) of the database.
void MenuFileLine(UniforCall& call) {
    const std::string text = AsciiUpper(call.Rest());
    if (text.empty()) return;
    const char mode = text[0];
    if (mode != 'T' && mode != 'F') return;
    const size_t entrySize = text.find(".MNU") != std::string::npos ? 2 : 1;
    TFileReach reach(call.Context);
    std::string path;
    if (!reach.Resolve(DatabaseFolder(call.Context) + text.substr(1), path)) return;
    std::vector<std::string> lines;
    LoadTextFileWithFallback(DatabaseNameOf(call.Context), path, LibrarySettings().DepositPath(), lines);
    const size_t k = call.RepeatNumber > 0 ? static_cast<size_t>(call.RepeatNumber) : 1;
    if (lines.size() / entrySize < k) return;
    const size_t first = (k - 1) * entrySize;
    call.Result = mode == 'T' ? UniforTrim(AnsiToUtf8(lines[first])) : AnsiToUtf8(lines[first + entrySize - 1]);
}

// "+9A" path: the size of the file, "0" when there is none.
void FileSize(UniforCall& call) {
    std::string path(call.Rest());
    call.Result = "0";
    const bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    const bool dotted = path.size() >= 2 && path[0] == '.' && IsSeparator(path[1]);
    // A Linux path from the root ("/srv/...") is taken as written, as one
    // with a drive letter is.
    const bool linuxAbsolute = !path.empty() && path[0] == '/';
    if (path.find(':') == std::string::npos && !unc && !dotted && !linuxAbsolute) {
        size_t separator = 0;
        while (separator < path.size() && !IsSeparator(path[separator])) ++separator;
        path = ".\\" + (separator < path.size() ? path.substr(separator + 1) : path);
    }
    if (!path.empty() && path[0] == '.') path = LibrarySettings().DataPath() + DatabaseNameOf(call.Context) + "\\" + path.substr(1);
    TFileReach reach(call.Context);
    std::string resolved;
    struct stat st {};
    bool found = reach.Resolve(path, resolved) && StatPath(resolved, st);
    if (!found) {
        const std::string ansi = Utf8ToAnsi(path);
        found = !ansi.empty() && ansi != path && reach.Resolve(ansi, resolved) && StatPath(resolved, st);
    }
    if (found && S_ISREG(st.st_mode)) call.Result = std::to_string(static_cast<int64_t>(st.st_size));
}

// "+9C" n "," database "," name: the whole file (repeat number 0) or line k.
void FileLines(UniforCall& call) {
    const TBasedName a = SplitBasedName(call);
    TPList& list = *FormatUnit().ScratchTextList;
    LoadSelectorParFile(a.Database, list);
    TFileReach reach(call.Context);
    const std::string base = BaseFolder(a.Base, list, false, reach);
    std::string path;
    if (!reach.Resolve(base + a.Name, path)) return;
    std::vector<std::string> lines;
    LoadTextFileWithFallback(a.Database, path, LibrarySettings().DepositPath(), lines);
    if (call.RepeatNumber <= 0) {
        std::string all;
        for (const std::string& line : lines) all.append(line).append("\r\n");
        call.Result = AnsiToUtf8(all);
    } else if (static_cast<size_t>(call.RepeatNumber) <= lines.size()) {
        call.Result = AnsiToUtf8(lines[static_cast<size_t>(call.RepeatNumber) - 1]);
    }
}

// "+9L" n "," database "," path: "1" when the file, folder or URL exists.
void PathExists(UniforCall& call) {
    const TBasedName a = SplitBasedName(call);
    call.Result = "0";
    const std::string& path = a.Name;
    const bool local = (path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'))) ||
                       (path.size() >= 2 && path[1] == ':');
    if (a.Base == kUrlBase && !local) {
        if (UrlExists(Utf8ToAnsi(path))) call.Result = "1";
        return;
    }
    TPList& list = *FormatUnit().ScratchTextList;
    list.Clear();
    const bool usesParFile = a.Base == 2 || a.Base == 3 || a.Base == 10 || a.Base == 12;
    if (usesParFile) LoadSelectorParFile(a.Database, list);
    TFileReach reach(call.Context);
    const std::string name = BaseFolder(a.Base, list, true, reach) + path;
    std::string resolved;
    struct stat st {};
    if (reach.Resolve(name, resolved) && StatPath(resolved, st) && S_ISREG(st.st_mode)) {
        call.Result = "1";
        return;
    }
    // A folder is looked for under the name in the ANSI code page, and (as
    // folder names here are UTF-8) under the name as written.
    for (const std::string& folder : {Utf8ToAnsi(name), name}) {
        if (!folder.empty() && reach.Resolve(folder, resolved) && StatPath(resolved, st) && S_ISDIR(st.st_mode)) {
            call.Result = "1";
            return;
        }
    }
}

// "+9D" writes a file whose name and content come from record fields, which
// readers may have written. It never writes what would widen the reach of the
// other selectors or run as code: no database parameter file (".par": its
// folders become reachable by the file selectors) and nothing straight into
// the deposit or root folder, from which "+8" loads outside libraries.
bool WritableFromRecord(const std::string& path) {
    const std::string_view name = PathFileName(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.size() - dot == 4) {
        std::string extension(name.substr(dot + 1));
        for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (extension == "PAR") return false;
    }
    std::string folder(FolderOf(path));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (const std::string& loadFolder : {LibrarySettings().DepositPath(), LibrarySettings().RootPath()}) {
        if (loadFolder.empty()) continue;
        char real[PATH_MAX];
        if (::realpath(loadFolder.c_str(), real) != nullptr && folder == real) return false;
    }
    return true;
}

// "+9D" occurrence "#" name: writes the resource field into a file.
void WriteResourceFile(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos || call.Context == nullptr) return;
    std::string name(rest.substr(hash + 1));
    const int32_t occurrence =
        !rest.empty() && rest[0] == '*' ? call.RepeatNumber : ReadArgumentNumber(rest.substr(0, hash), 1);
    const int32_t index = SlotFieldIndex(*call.Context, call.Slot, ResourceFieldTag(), occurrence);
    const char* field = index > 0 ? SlotField(*call.Context, call.Slot, index, "") : nullptr;
    std::string_view text = field != nullptr ? std::string_view(field) : std::string_view();
    std::string_view extension, content;
    FindSubfield(text, 'A', extension);
    FindSubfield(text, 'B', content);
    if (PathFileName(name).find('.') == std::string_view::npos) name += "." + std::string(extension);
    const TFileReach reach(call.Context);
    std::string path;
    if (!reach.Resolve(name, path) || !WritableFromRecord(path)) return;
    std::string folder(FolderOf(path));
    if (folder.size() > 1) folder.pop_back();
    std::string checked;
    if (!CreateFolders(folder) || !reach.Resolve(path, checked) || checked != path ||
        !ReplaceFile(path, UrlDecode(content))) {
        call.Result = std::string(kWriteFileError);
    }
}

// "+9J" mask: the first matching file as resource field text.
void ReadResourceFile(UniforCall& call) {
    const TMaskParts mask = SplitMask(call.Rest());
    const TFileReach reach(call.Context);
    std::string folder;
    if (mask.Pattern.empty() || !reach.Resolve(mask.Folder, folder)) return;
    const std::vector<std::string> names = MatchFolderEntries(folder, mask.Pattern);
    if (names.empty()) return;
    std::string path;
    if (!reach.Resolve(folder + "/" + names.front(), path)) return;  // a link leading out
    const size_t dot = names.front().rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : names.front().substr(dot + 1);
    call.Result = "^A" + extension + "^B" + UrlEncode(ReadFileBytes(path));
}

// "+9K" mask: deletes every matching file; folders and files that cannot
// be deleted are passed over. Links are removed, never what they point to.
void DeleteFiles(UniforCall& call) {
    const TMaskParts mask = SplitMask(call.Rest());
    const TFileReach reach(call.Context);
    std::string folder;
    if (mask.Pattern.empty() || !reach.Resolve(mask.Folder, folder)) return;
    for (const std::string& name : MatchFolderEntries(folder, mask.Pattern)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    }
}

constexpr UniforSelector kRows[] = {
    {"+5", MenuFileLine},       // line of a menu or text file
    {"+9A", FileSize},          // size of a file
    {"+9C", FileLines},         // a file whole or by line
    {"+9D", WriteResourceFile}, // resource field into a file
    {"+9J", ReadResourceFile},  // file into resource field text
    {"+9K", DeleteFiles},       // delete files by mask
    {"+9L", PathExists},        // file, folder or URL exists
};

}  // namespace

UniforSelectorTable FileSelectors() { return kRows; }

int32_t ResourceFieldTag() { return MainIniReadInteger("MAIN", "TAGINTERNALRESOURCE", kDefaultResourceTag); }

std::string UniforTrim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && static_cast<uint8_t>(text[begin]) < 32) ++begin;
    size_t end = text.size();
    while (end > begin && static_cast<uint8_t>(text[end - 1]) < 33) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace tolma
