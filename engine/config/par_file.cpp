/*
 * Reads a database's parameter file into a folder list and resolves folders against the root
 * folder. LoadParFile fills the list with DataPath, overwrites numbered entries from the file's
 * key=value lines, then passes every entry through ResolveRootPath. ResolveRootPath uses
 * ParentFolder for leading ".." steps, and its one-argument form takes the settings' RootPath as
 * the root.
 */
#include "engine/config/par_file.h"

#include <new>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/library_file.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/text_utils.h"

namespace tolma {

namespace {

inline bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

// The folder above folder: its text up to the separator before its last
// component; folder itself when it has no parent written in it.
std::string ParentFolder(const std::string& folder) {
    // Trailing separators are dropped first so the last component is found: "C:\CAT\" gives
    // "C:\CAT", the cut falls at 2 and the answer is "C:\"; a text with no separator, such as
    // "CAT", comes back unchanged.
    std::string_view t(folder);
    while (!t.empty() && IsSeparator(t.back())) t.remove_suffix(1);
    const size_t cut = t.find_last_of("\\/");
    if (cut == std::string_view::npos) return folder;
    return std::string(t.substr(0, cut + 1));
}

void AddOrThrow(TPList& list, std::string_view text) {
    if (list.AddString(text) != 0) throw std::bad_alloc();
}

}  // namespace

std::string ResolveRootPath(std::string_view path, std::string_view root) {
    if (path.size() < 3) return std::string(root);

    if (path.size() >= 3 && path[0] == '.' && path[1] == '.' && IsSeparator(path[2])) {
        // Folders above the root: one level up per leading "..\" or "../".
        std::string base(root);
        while (path.size() >= 3 && path[0] == '.' && path[1] == '.' && IsSeparator(path[2])) {
            path.remove_prefix(3);
            base = ParentFolder(base);
        }
        base.append(path);
        return base;
    }

    std::string result;
    if (path.find(':') == std::string_view::npos && path.find("\\\\") == std::string_view::npos) {
        const size_t colon = root.find(':');
        if (colon != std::string_view::npos) result.assign(root.substr(0, colon + 1));
    }
    result.append(path);
    const std::string_view rootStem = root.empty() ? root : root.substr(0, root.size() - 1);
    // The drive is put in before the "." tests, so with root "C:\CAT\" the path ".\DATA\" is
    // "C:.\DATA\" here and this test makes it "C:\CAT\DATA\"; with root "/srv/cat/" nothing is put
    // in front, "./data/" keeps its "." first and the next test handles it.
    if (result.size() >= 3 && result[2] == '.') {
        result = std::string(rootStem) + result.substr(3);
    }
    if (!result.empty() && result[0] == '.') {
        result = std::string(rootStem) + result.substr(1);
    }
    return result;
}

std::string ResolveRootPath(std::string_view path) { return ResolveRootPath(path, LibrarySettings().RootPath()); }

int32_t LoadParFile(std::string_view name, TPList& list) {
    list.Clear();
    const std::string dataPath = LibrarySettings().DataPath();
    // The ten defaults are in place before the name is checked, so the missing-file answer still
    // comes with ten DataPath entries.
    for (int i = 0; i < 10; ++i) AddOrThrow(list, dataPath);

    if (!IsPlainName(name)) return kParFileMissing;
    std::string path = dataPath;
    path.append(name).append(".PAR");
    std::string found;
    if (!FindRegularFile(path, found)) return kParFileMissing;

    std::vector<std::string> lines;
    if (!LoadFileLines(found.c_str(), lines)) return kParFileBadKey;

    while (static_cast<size_t>(list.Count) < lines.size()) AddOrThrow(list, dataPath);

    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        int32_t key = 0;
        if (!ParseDecimalInt32(std::string_view(line).substr(0, eq), key)) return kParFileBadKey;
        if (key < 1 || key > 11) continue;
        const int32_t index = key - 1;
        // Delete then Insert replaces the entry in place; key 11 on a ten-entry list has index 10,
        // equal to Count, so its folder is only appended.
        if (index < list.Count) list.Delete(index);
        list.Insert(index, line.c_str() + eq + 1);
    }

    for (int32_t i = 0; i < list.Count; ++i) {
        const std::string resolved = ResolveRootPath(list.Get(i));
        list.Put(i, resolved.c_str());
    }
    return 0;
}

}  // namespace tolma
