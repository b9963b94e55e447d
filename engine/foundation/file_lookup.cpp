// Path conversion and case-insensitive file lookup.
#include "engine/foundation/file_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "engine/foundation/utf8.h"
#include "engine/foundation/unicode_library.h"

namespace tolma {
namespace {

// Guards both folder strings below. Readers take copies under it, so a string is never read while
// it is being replaced.
std::mutex gFolderMutex;
// Empty until SetDataRoot is called; a drive-letter path then becomes relative, because
// ToLinuxPath adds no root.
std::string gDataRoot;
std::string gSystemFolder = "/etc/tolma";

inline bool IsSeparator(char c) noexcept { return c == '/' || c == '\\'; }

inline bool HasDrive(std::string_view path) noexcept {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool Exists(const std::string& path, struct stat& st) noexcept { return ::stat(path.c_str(), &st) == 0; }
bool Exists(const std::string& path) noexcept {
    struct stat st;
    return Exists(path, st);
}

// Finds an entry of folder whose name equals name ignoring case, reading the
// folder's entries straight into a buffer of the stack.
bool FindInFolder(const std::string& folder, std::string_view name, std::string& entry) {
    // An empty folder means the current directory, which is the folder of a relative path's first
    // component.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(dirent64) char buffer[16384];
    bool found = false;
    // getdents64 fills the buffer with variable-length records and answers 0 at the end or -1 on
    // error; either ends the scan.
    for (ssize_t n; !found && (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            // The first entry that matches ignoring case wins, in the folder's own order, when
            // several names differ only in case.
            if (SameNameIgnoringCase(e->d_name, name)) {
                entry = e->d_name;
                found = true;
                break;
            }
            // d_reclen is the length of the whole record, padding included, so it leads to the
            // next entry.
            at += e->d_reclen;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) noexcept {
    const char* pa = a.data();
    const char* ea = pa + a.size();
    const char* pb = b.data();
    const char* eb = pb + b.size();
    // Compares code point by code point; a pair that differs still matches when both code points
    // fold to the same case, as in "Ab" and "aB".
    while (pa < ea && pb < eb) {
        const char32_t ca = NextUtf8(pa, ea);
        const char32_t cb = NextUtf8(pb, eb);
        if (ca != cb && IcuFoldCase(static_cast<UChar32>(ca)) != IcuFoldCase(static_cast<UChar32>(cb)))
            return false;
    }
    // Both sides must be used up, so a name that is only a prefix of the other (such as "ab" and
    // "abc") does not match.
    return pa == ea && pb == eb;
}

void SetDataRoot(std::string_view folder) {
    std::string root(folder);
    for (char& c : root)
        if (c == '\\') c = '/';
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gDataRoot = std::move(root);
}

std::string DataRoot() {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gDataRoot;
}

#ifdef TOLMA_TEST_SEAMS
void SetSystemFolder(std::string_view folder) {
    std::string converted = ToLinuxPath(folder);
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gSystemFolder = std::move(converted);
}
#endif

std::string SystemFolder() {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gSystemFolder;
}

std::string ToLinuxPath(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 16);
    // With root "/srv/" and "C:\data\x.mst", the drive and the separators after it are dropped and
    // one slash joins the two parts: "/srv/data/x.mst". A root of "/" stays as it is.
    if (HasDrive(path)) {
        path.remove_prefix(2);
        while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
        std::string root = DataRoot();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (!root.empty()) {
            out = root;
            if (out.back() != '/') out.push_back('/');
        }
    }
    for (char c : path) out.push_back(c == '\\' ? '/' : c);
    return out;
}

bool FindFile(std::string_view path, std::string& found) {
    struct stat st;
    return FindFileStatus(path, found, st);
}

bool FindFileStatus(std::string_view path, std::string& found, struct stat& st) {
    found = ToLinuxPath(path);
    if (found.empty()) return false;
    // Fast path: a path that exists as written is never walked.
    if (Exists(found, st)) return true;
    // Walk the components; keep each one that exists as written, otherwise
    // look it up ignoring case in its folder. The longest beginning of the
    // path that exists as written is found first, from the end: every folder
    // on the way to it exists too, so the walk stats none of them.
    size_t known = 0;  // the components ending at or before this offset exist
    // slash > 0 stops before the leading "/", which always exists. For "/a/B/c", "/a/B" is tried
    // first, then "/a".
    for (size_t slash = found.rfind('/'); slash != std::string::npos && slash > 0;
         slash = found.rfind('/', slash - 1)) {
        if (Exists(found.substr(0, slash))) {
            known = slash;
            break;
        }
    }
    // Every path longer than a missing one is missing: until a component is
    // replaced by the entry found for it, none of those is looked at again.
    bool replaced = false;
    std::string current;
    size_t pos = 0;
    // An absolute path starts its walk from the root, so that FindInFolder reads "/" for the first
    // component.
    if (found.front() == '/') {
        current = "/";
        pos = 1;
    }
    // Using <= lets the last component, which has no slash after it, be handled. The last flag
    // stops the loop there.
    while (pos <= found.size()) {
        size_t next = found.find('/', pos);
        if (next == std::string::npos) next = found.size();
        const std::string_view component(found.data() + pos, next - pos);
        const bool last = next >= found.size();
        // Empty components from doubled or trailing slashes are dropped from the result.
        if (!component.empty()) {
            std::string candidate = current;
            if (!candidate.empty() && candidate.back() != '/') candidate.push_back('/');
            candidate.append(component);
            // "." and "..", and components inside the known prefix, are kept as written. Before
            // any replacement, every longer prefix is known to be missing, so it is looked up
            // without a stat. After a replacement, the spelling as written is tried first.
            if (component != "." && component != ".." && next > known && (!replaced || !Exists(candidate))) {
                std::string entry;
                // No match in the folder: the lookup fails, and found keeps the converted path
                // from the start of the function.
                if (!FindInFolder(current, component, entry)) return false;
                // Swaps the written spelling of the component for the entry's real one.
                candidate.resize(candidate.size() - component.size());
                candidate.append(entry);
                replaced = true;
            }
            current = std::move(candidate);
        }
        if (last) break;
        pos = next + 1;
    }
    // This final stat is what fills st for the caller.
    if (!Exists(current, st)) return false;
    found = std::move(current);
    return true;
}

std::string ResolvePath(std::string_view path) {
    std::string found;
    FindFile(path, found);
    return found;
}

bool IsPlainName(std::string_view name) noexcept {
    // A plain name is a single component: not empty, not "." or "..", with no drive and no
    // separator or NUL.
    if (name.empty() || name == "." || name == "..") return false;
    if (HasDrive(name)) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

bool IsPathInside(std::string_view path, std::string_view folder) {
    const std::string p = ToLinuxPath(path);
    const std::string f = ToLinuxPath(folder);
    char* realPath = ::realpath(p.c_str(), nullptr);
    if (realPath == nullptr) return false;
    char* realFolder = ::realpath(f.c_str(), nullptr);
    if (realFolder == nullptr) {
        std::free(realPath);
        return false;
    }
    const std::string rp(realPath), rf(realFolder);
    std::free(realPath);
    std::free(realFolder);
    // Every resolved path lies inside the root folder.
    if (rf == "/") return true;
    // Requiring a '/' after the folder's length keeps "/data2" from counting as inside "/data".
    return rp == rf || (rp.size() > rf.size() && rp.compare(0, rf.size(), rf) == 0 && rp[rf.size()] == '/');
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string out(real);
    std::free(real);
    return out;
}

std::string RealFolder(std::string_view folder) {
    std::string found;
    FindFile(folder.empty() ? std::string_view(".") : folder, found);
    std::string real = RealPath(found.empty() ? std::string(".") : found);
    if (!real.empty()) return real;
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    if (!found.empty() && found[0] == '/') return found;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + found : found;
}

std::string HostProgramFolder() {
    char buffer[PATH_MAX];
    // readlink writes no NUL, so the length n builds the view. One byte is held back, and a
    // failure answers an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    const std::string_view exe(buffer, static_cast<size_t>(n));
    return std::string(FolderOf(exe));
}

std::string_view FolderOf(std::string_view path) noexcept {
    const size_t slash = path.rfind('/');
    // "a/b" answers "a/", keeping the slash; a path with no slash answers empty. The view points
    // into path, so the caller must keep path alive while using it.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace tolma
