#include "engine/foundation/database_mutex_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

// ANSI upper-casing of UTF-8 text, character by character: a character with a
// code in the ANSI page takes the upper-case character of that code; any other
// character (and malformed bytes) is copied as it stands.
void AppendAnsiUpper(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* const start = p;
        const char32_t cp = NextUtf8(p, end);
        bool mapped = false;
        const uint8_t ansi = UnicodeToCp1251(cp, &mapped);
        if (!mapped) {
            out.append(start, p);
            continue;
        }
        AppendUtf8(out, Cp1251ToUnicode(AnsiUpperChar(ansi)));
    }
}

// The folder as the system names it: symbolic links, "." and ".." resolved
// (found case-insensitively as the files are); the absolute path as written
// when it does not exist.
std::string RealFolder(const std::string& folder) {
    std::string found;
    FindFile(folder.empty() ? std::string_view(".") : std::string_view(folder), found);
    if (char* real = ::realpath(found.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    if (!found.empty() && found[0] == '/') return found;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + found : found;
}

// What names the database whatever path reaches it: the device and inode
// numbers of its master file's folder (the same through a bind mount, a
// symbolic link, or after the folder was renamed), "/" and the master file's
// name upper-cased (files are found case-insensitively, so the name as
// written before the files exist names them too). The real path of the
// folder stands for its numbers when it cannot be looked at.
std::string DatabaseIdentity(std::string_view masterPath) {
    const std::string path = ToLinuxPath(masterPath);
    std::string found;
    std::string name;
    std::string folder;
    if (FindFile(path + ".mst", found) && found.size() > 4) {
        found.resize(found.size() - 4);
        folder.assign(FolderOf(found));
        name = found.substr(folder.size());
    } else {
        folder.assign(FolderOf(path));
        name = path.substr(folder.size());
    }
    std::string identity;
    struct stat st;
    const std::string real = RealFolder(folder);
    if (::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        identity = numbers;
    } else {
        identity = real;
    }
    identity += '/';
    AppendAnsiUpper(identity, name);
    return identity;
}

// FNV-1a, 64 bits.
uint64_t PathHash(std::string_view text) noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

std::string DatabaseMutexName(std::string_view masterPath) {
    const size_t cut = masterPath.find_last_of("/\\:");
    const std::string_view fileName = cut == std::string_view::npos ? masterPath : masterPath.substr(cut + 1);
    std::string name(kDatabaseMutexPrefix);
    if (fileName.empty()) return name;
    AppendAnsiUpper(name, fileName);
    char tag[1 + 16 + 1];
    std::snprintf(tag, sizeof tag, ".%016llx", static_cast<unsigned long long>(PathHash(DatabaseIdentity(masterPath))));
    name += tag;
    return name;
}

}  // namespace tolma
