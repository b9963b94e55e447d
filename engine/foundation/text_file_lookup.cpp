/*
 * Finds a named text resource in several places and loads it as lines or as a list. TextFilePlaces
 * derives every candidate name from one path: a copy in the directory's _USER sibling, the path
 * itself, a copy in the directory, and an item of a .TLX library beside the path. The loaders take
 * the first place that holds a regular file and reach the library only when none does.
 * LoadPListWithIncludes then replaces lines starting with '@' by the lines of other files found
 * the same way, recursively, up to a depth limit and skipping cycles.
 */
#include "engine/foundation/text_file_lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/library_file.h"
#include "engine/foundation/text_list.h"

namespace tolma {

namespace {

inline bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

// Reads the item of an existing library file into list (title dropped); the
// list is empty when the library has no such item or is damaged.
void ReadLibraryItemList(const std::string& libraryPath, std::string_view itemName, TPList& list) {
    TLib lib;
    // A library that fails to open leaves list as the callers cleared it.
    if (lib.Open(libraryPath) != 0) return;
    std::string title;
    lib.ReadItemList(list, title, itemName);
    lib.Close();
}

std::string UpperAscii(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Open holds the chain of files being expanded, the top one first, so an include back into any of
// them is detected; Folder and Extension stay the top file's at every depth.
struct IncludeExpander {
    std::string_view Prefix;
    std::string_view Directory;
    std::string_view Folder;     // folder of the including path
    std::string_view Extension;  // from the last "." of its file name, dot included
    std::vector<std::string> Open;  // upper-cased paths being expanded (cycle check)
    std::vector<std::string> Out;

    void Expand(std::vector<std::string>& lines, int depth) {
        for (std::string& line : lines) {
            if (line.empty() || line[0] != '@') {
                Out.push_back(std::move(line));
                continue;
            }
            std::string path;
            path.reserve(Folder.size() + line.size() + Extension.size());
            // '@COMMON' inside /db/forms.pft names /db/COMMON.pft, relative to the top file's
            // folder and with its extension.
            path.append(Folder).append(std::string_view(line).substr(1)).append(Extension);
            std::string key = UpperAscii(path);
            // Includes past the depth limit are dropped like a cycle, without a message.
            if (depth >= kMaxTextIncludeDepth || std::find(Open.begin(), Open.end(), key) != Open.end()) {
                continue;  // the include that closes a cycle is dropped
            }
            std::vector<std::string> included;
            LoadTextFileWithFallback(Prefix, path, Directory, included);
            // The key is pushed after loading and popped after recursing, so Open mirrors only the
            // current chain: one file included twice side by side is expanded twice.
            Open.push_back(std::move(key));
            Expand(included, depth + 1);
            Open.pop_back();
        }
    }
};

}  // namespace

bool FindRegularFile(std::string_view path, std::string& found) {
    if (path.empty()) return false;
    struct stat st {};
    return FindFileStatus(path, found, st) && S_ISREG(st.st_mode);
}

// Returns the name after the last '\', '/' or ':'; C:DATA\A.MNU gives A.MNU.
std::string_view PathFileName(std::string_view path) noexcept {
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view PathDirectory(std::string_view path) noexcept {
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

// '/deposit/' and '/deposit' both give '/deposit_USER/'; a directory made only of separators gives
// empty, which disables the user place.
std::string UserDirectory(std::string_view directory) {
    while (!directory.empty() && IsSeparator(directory.back())) directory.remove_suffix(1);
    if (directory.empty()) return std::string();
    std::string result(directory);
    result.append("_USER/");
    return result;
}

TTextFilePlaces TextFilePlaces(std::string_view prefix, std::string_view path,
                               std::string_view directory) {
    TTextFilePlaces places;
    const std::string_view fileName = PathFileName(path);
    // The item and the extension split at the first dot, unlike the include extension: 'A.B.MNU'
    // gives item A and extension B.MNU.
    const size_t dot = fileName.find('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
    places.ItemName.assign(dot == std::string_view::npos ? std::string_view() : fileName.substr(0, dot));
    // Without a directory, both places stay empty and FindRegularFile never matches them.
    if (!directory.empty()) {
        places.UserFile = UserDirectory(directory);
        if (!places.UserFile.empty()) places.UserFile.append(fileName);
        places.DepositFile.assign(directory).append(fileName);
    }
    places.Path.assign(path);
    // Prefix DB and /db/forms.pft give /db/DB_pft.TLX.
    places.LibraryFile.assign(PathDirectory(path))
        .append(prefix)
        .append("_")
        .append(extension)
        .append(".TLX");
    return places;
}

void LoadPListWithFallback(std::string_view prefix, std::string_view path,
                           std::string_view directory, TPList& list) {
    list.Clear();
    const TTextFilePlaces places = TextFilePlaces(prefix, path, directory);
    std::string found;
    for (const std::string* place : {&places.UserFile, &places.Path, &places.DepositFile}) {
        if (FindRegularFile(*place, found)) {
            list.LoadFromFile(found.c_str());
            return;
        }
    }
    if (FindRegularFile(places.LibraryFile, found)) ReadLibraryItemList(found, places.ItemName, list);
}

int32_t LoadTextFileWithFallback(std::string_view prefix, std::string_view path,
                                 std::string_view directory, std::vector<std::string>& lines,
                                 bool depositFirst) {
    lines.clear();
    const TTextFilePlaces places = TextFilePlaces(prefix, path, directory);
    const std::string* order[3] = {&places.UserFile, &places.Path, &places.DepositFile};
    // depositFirst moves the directory's copy ahead of the path; the user copy stays first.
    if (depositFirst) std::swap(order[1], order[2]);
    std::string found;
    for (const std::string* place : order) {
        if (FindRegularFile(*place, found)) {
            // A found file that cannot be read gives -1 instead of trying later places; finding
            // nothing anywhere still gives 0.
            return LoadFileLines(found.c_str(), lines) ? 0 : -1;
        }
    }
    if (FindRegularFile(places.LibraryFile, found)) ReadLibraryItemLines(found, places.ItemName, lines);
    return 0;
}

void LoadPListFromFileOrLibrary(std::string_view prefix, std::string_view path, TPList& list) {
    list.Clear();
    const TTextFilePlaces places = TextFilePlaces(prefix, path, std::string_view());
    std::string found;
    if (FindRegularFile(places.Path, found)) {
        list.LoadFromFile(found.c_str());
        return;
    }
    if (FindRegularFile(places.LibraryFile, found)) ReadLibraryItemList(found, places.ItemName, list);
}

int32_t LoadPListWithIncludes(TPList& list, std::string_view prefix, std::string_view path,
                              std::string_view directory) {
    LoadPListWithFallback(prefix, path, directory, list);
    bool hasInclude = false;
    // Only first characters are tested; a list without '@' lines is returned as loaded.
    for (int32_t i = 0; i < list.Count && !hasInclude; ++i) hasInclude = list.Get(i)[0] == '@';
    if (!hasInclude) return 0;

    IncludeExpander expander;
    expander.Prefix = prefix;
    expander.Directory = directory;
    expander.Folder = PathDirectory(path);
    const std::string_view fileName = PathFileName(path);
    const size_t dot = fileName.rfind('.');
    expander.Extension = dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
    // The top file itself is in Open, so a file that includes itself is cut off at once.
    expander.Open.push_back(UpperAscii(path));

    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(list.Count));
    for (int32_t i = 0; i < list.Count; ++i) lines.emplace_back(list.Get(i));
    expander.Expand(lines, 0);

    list.Clear();
    for (const std::string& line : expander.Out) {
        // A failed add is raised as bad_alloc, so callers never get 0 with a shorter list.
        if (list.AddString(line) != 0) throw std::bad_alloc();
    }
    return 0;
}

bool ReadLibraryItemLines(std::string_view libraryPath, std::string_view itemName,
                          std::vector<std::string>& lines) {
    lines.clear();
    std::string found;
    // Unlike ReadLibraryItemList, this looks the path up first; it returns false when no regular
    // file is found, the library will not open, or ReadItem answers a negative code.
    if (!FindRegularFile(libraryPath, found)) return false;
    TLib lib;
    if (lib.Open(found) != 0) return false;
    std::string title;
    const int32_t rc = lib.ReadItem(lines, title, itemName);
    lib.Close();
    return rc >= 0;
}

}  // namespace tolma
