#include "engine/journal/database_mutex_name.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/journal_place.h"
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

// What names the database whatever path reaches it: its journal's place
// (journal_file.h: beside the master file's real path), as the device and
// inode numbers of that folder (the same through a bind mount, or after the
// folder was renamed), "/" and the master file's name upper-cased (files are
// found case-insensitively, so the name as written before the files exist
// names them too). The folder's path stands for its numbers when it cannot
// be looked at.
std::string DatabaseIdentity(std::string_view masterPath) {
    const std::string journal = JournalPathOfDatabase(masterPath);
    const std::string folder(FolderOf(journal));
    constexpr std::string_view kSuffix = ".jnl";
    const std::string name = journal.substr(folder.size(), journal.size() - folder.size() - kSuffix.size());
    std::string identity;
    struct stat st;
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        identity = numbers;
    } else {
        identity = folder;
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
