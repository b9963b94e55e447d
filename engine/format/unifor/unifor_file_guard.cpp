/*
 * Decides which paths a call of the universal function may touch, and lists folder entries that
 * match a mask. The TFileReach constructor collects folders: the database folder, the folders its
 * parameter file names, and the library's data, root and deposit folders. AddFolder stores each
 * folder once, as its realpath. Resolve turns a path into a real path and accepts it only when
 * Inside finds it at or below a stored folder. SplitMask splits a mask into folder and pattern,
 * and MatchFolderEntries compares entry names against the pattern upper-cased in UTF-16.
 */
#include "engine/format/unifor/unifor_file_guard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "engine/config/library_config.h"
#include "engine/config/par_file.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

// lstat makes a dangling symbolic link count as existing, so Resolve stops at the link instead of
// treating its name as missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "*" any run, "?" one unit; both texts already upper-cased.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name) {
    // starP and starN remember the last "*" and the name position it was tried at. On a mismatch
    // the star takes one more unit. Example: "A*C" against "ABC": "*" is recorded at n=1, "C"
    // fails against "B", n moves to 2, "C" matches, and p reaches 3.
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

std::u16string UpperWide(std::string_view text) {
    std::u16string wide = Utf8ToUtf16(text);
    UpperCaseUtf16(wide);
    return wide;
}

}  // namespace

TFileReach::TFileReach(const TDbSpace* context) {
    if (context != nullptr && context->MstPath != nullptr && context->MstPath[0] != '\0') {
        AddFolder(PathDirectory(context->MstPath));
        TPList folders;  // the folders of the database's parameter file
        if (LoadParFile(PathFileName(context->MstPath), folders) == 0) {
            for (int32_t i = 0; i < folders.Count; ++i) AddFolder(TextOrEmpty(folders.Get(i)));
        }
    }
    AddFolder(LibrarySettings().DataPath());
    AddFolder(LibrarySettings().RootPath());
    AddFolder(LibrarySettings().DepositPath());
}

void TFileReach::AddFolder(std::string_view folder) {
    if (folder.empty()) return;
    // Folders that do not resolve are skipped, and a resolved folder already in the list is not
    // added again.
    std::string real = RealPath(ResolvePath(folder));
    if (real.empty()) return;
    if (std::find(folders_.begin(), folders_.end(), real) == folders_.end()) folders_.push_back(std::move(real));
}

bool TFileReach::Inside(const std::string& real) const {
    for (const std::string& f : folders_) {
        // The '/' check after the prefix keeps "/data2" from counting as inside "/data". A folder
        // "/" admits every path.
        if (f == "/" || real == f) return true;
        if (real.size() > f.size() && real.compare(0, f.size(), f) == 0 && real[f.size()] == '/') return true;
    }
    return false;
}

bool TFileReach::Resolve(std::string_view path, std::string& resolved) const {
    resolved.clear();
    // An embedded zero byte would cut the path short in the C calls.
    if (path.empty() || folders_.empty() || path.find('\0') != std::string_view::npos) return false;
    std::string existing = ResolvePath(path);
    std::vector<std::string> missing;  // components below the existing part, last first
    // Names are peeled off until a part exists. Example: for "/srv/db/new/f.txt" with only
    // "/srv/db" existing, missing holds "f.txt" then "new", and the path is rebuilt below the
    // realpath of "/srv/db".
    while (!existing.empty() && !Exists(existing)) {
        while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
        const size_t slash = existing.rfind('/');
        const std::string name = slash == std::string::npos ? existing : existing.substr(slash + 1);
        // "." or ".." below the existing part would escape the check once the names are appended
        // unresolved.
        if (name == "." || name == "..") return false;
        if (!name.empty()) missing.push_back(name);
        // The parent of "/x" is "/". A relative name with no slash leaves existing empty, so "."
        // is resolved instead.
        existing = slash == std::string::npos ? std::string() : existing.substr(0, slash == 0 ? 1 : slash);
    }
    std::string real = RealPath(existing.empty() ? std::string(".") : existing);
    if (real.empty()) return false;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (real.back() != '/') real += '/';
        real += *it;
    }
    if (!Inside(real)) return false;
    resolved = std::move(real);
    return true;
}

std::vector<std::string> MatchFolderEntries(const std::string& folder, std::string_view pattern) {
    std::vector<std::string> names;
    std::u16string wanted = UpperWide(pattern);
    // A pattern ending in ".*" is also tried without those two units against names with no dot, so
    // "README" matches "*.*".
    const bool dotStar = wanted.size() >= 2 && wanted.compare(wanted.size() - 2, 2, u".*") == 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const std::u16string upper = UpperWide(name);
        const bool match = MatchPattern(wanted, upper) ||
                           (dotStar && upper.find(u'.') == std::u16string::npos &&
                            MatchPattern(std::u16string_view(wanted).substr(0, wanted.size() - 2), upper));
        if (match) names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir order is unspecified, and callers take the first name.
    std::sort(names.begin(), names.end());
    return names;
}

TMaskParts SplitMask(std::string_view mask) {
    TMaskParts parts;
    const std::string_view folder = PathDirectory(mask);
    parts.Folder = folder.empty() ? std::string(".") : std::string(folder);
    parts.Pattern = std::string(PathFileName(mask));
    return parts;
}

}  // namespace tolma
