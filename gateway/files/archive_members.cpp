/*
 * Finds one member of a zip or RAR archive by a case-insensitive path match and writes its data to
 * a file in the given folder, named by the member's last path part. The requested name and every
 * stored entry path must pass IsSafeMemberName, and they are compared in their MatchKey form, so
 * "Docs\a.txt" matches a stored "docs/A.TXT". Entries are scanned in archive order and the first
 * regular file that matches decides the result. Its size is checked against maxBytes both from the
 * header and while copying, and the unique_ptr frees the reader on every return.
 */
#include "gateway/files/archive_members.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "engine/foundation/unicode_case.h"
#include "gateway/files/archive_library.h"

namespace tolma::gateway {

namespace {

// "\" as "/", and each ASCII or Cyrillic letter upper-cased, for matching.
std::string MatchKey(std::string_view name) {
    std::string key;
    for (char c : name) key.push_back(c == '\\' ? '/' : c);
    return Utf8UpperCase(key);
}

// Splits on either separator; the loop runs while start <= size so a trailing empty segment is
// looked at too. "a/../b" gives the segments "a", "..", "b" and returns true, while "a..b" is one
// segment and passes.
bool HasDotDotSegment(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

using TArchive = std::unique_ptr<archive, int (*)(archive*)>;

// Copies the entry's data into path; false (and no file) on an error or
// when the data passes maxBytes.
bool WriteEntry(const TArchiveLibrary& calls, archive* reader, const std::string& path, uint64_t maxBytes) {
    // O_NOFOLLOW refuses to write through a symbolic link at the target, O_TRUNC overwrites an
    // existing file, and a new file gets owner-only access (0600).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    char buffer[65536];
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        // Returns the bytes of the next block, 0 at the entry's end, or a negative value on an
        // error.
        const la_ssize_t n = calls.ReadData(reader, buffer, sizeof buffer);
        if (n == 0) break;
        // The total is counted before the block is written, so data past the cap is never written:
        // with maxBytes 100000, the second 65536-byte block brings the total to 131072 and stops
        // the copy.
        total += static_cast<uint64_t>(n > 0 ? n : 0);
        if (n < 0 || total > maxBytes) {
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the rest of the block is written in further
        // calls.
        for (la_ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            if (written <= 0) {
                ok = false;
                break;
            }
            done += written;
        }
        if (!ok) break;
    }
    // A close failure also counts as a failure, and any failure removes the partial file so no
    // truncated member stays behind.
    ok = (::close(fd) == 0) && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace

bool IsSafeMemberName(std::string_view member) noexcept {
    if (member.empty() || member[0] == '\\' || member[0] == '/') return false;
    // A second character ":" is taken as a drive, so "C:x" fails; "/etc/x" fails on the leading
    // slash.
    if (member.size() >= 2 && member[1] == ':') return false;
    for (char c : member)
        if (static_cast<unsigned char>(c) < 32 || c == '*' || c == '?' || c == '[' || c == ']') return false;
    return !HasDotDotSegment(member);
}

std::string ExtractArchiveMember(const std::string& archivePath, const std::string& folder, std::string_view member,
                                 uint64_t maxBytes) {
    if (!IsSafeMemberName(member)) return {};
    const std::string wanted = MatchKey(member);
    const size_t slash = wanted.find_last_of('/');
    // The file is named by the part after the last separator, so "dir\sub\Pic.jpg" is written as
    // "Pic.jpg" in folder.
    const std::string plain(member.substr(slash == std::string::npos ? 0 : slash + 1));
    // A name that ends in a separator names no file, so nothing is extracted.
    if (plain.empty()) return {};
    const TArchiveLibrary* library = ArchiveLibrary();
    if (library == nullptr) return {};
    const TArchiveLibrary& calls = *library;
    TArchive reader(calls.ReadNew(), calls.ReadFree);
    if (!reader) return {};
    // Only the zip, RAR and RAR5 formats are enabled; the filter call adds the library's
    // compression filters.
    calls.SupportFilterAll(reader.get());
    calls.SupportFormatZip(reader.get());
    calls.SupportFormatRar(reader.get());
    calls.SupportFormatRar5(reader.get());
    // 65536 is the block size the reader reads the file in.
    if (calls.OpenFilename(reader.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) return {};
    archive_entry* entry = nullptr;
    // The scan stops at the archive's end or at any header error, and both end with an empty
    // result.
    while (calls.NextHeader(reader.get(), &entry) == ARCHIVE_OK) {
        const char* stored = calls.EntryPathnameUtf8(entry);
        // The raw path is used only when the entry has no UTF-8 form.
        if (stored == nullptr) stored = calls.EntryPathname(entry);
        // Folders, links and other entries that are not regular files are skipped.
        if (stored == nullptr || calls.EntryFiletype(entry) != AE_IFREG) continue;
        const std::string_view storedPath(stored);
        // Stored paths are checked too, so an entry with an absolute or ".." path is skipped even
        // when its key would match.
        if (!IsSafeMemberName(storedPath) || MatchKey(storedPath) != wanted) continue;
        // A declared size over the cap ends the whole search without writing; a later entry with
        // the same name is not tried.
        if (calls.EntrySizeIsSet(entry) && static_cast<uint64_t>(calls.EntrySize(entry)) > maxBytes) return {};
        std::string target = folder;
        if (!target.empty() && target.back() != '/') target.push_back('/');
        target += plain;
        // The first match decides: when its write fails the result is empty, and later entries are
        // not looked at.
        return WriteEntry(calls, reader.get(), target, maxBytes) ? target : std::string();
    }
    return {};
}

}  // namespace tolma::gateway
