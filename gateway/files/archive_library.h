// The archive reader library, loaded on first use: linked at load time it
// brings its compression and XML dependencies into the start of every
// request, though only the requests that take a member out of an archive
// need it.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace tolma::gateway {

// The reader's calls used here.
struct TArchiveLibrary {
    decltype(&archive_read_new) ReadNew = nullptr;
    decltype(&archive_read_free) ReadFree = nullptr;
    decltype(&archive_read_support_filter_all) SupportFilterAll = nullptr;
    decltype(&archive_read_support_format_zip) SupportFormatZip = nullptr;
    decltype(&archive_read_support_format_rar) SupportFormatRar = nullptr;
    decltype(&archive_read_support_format_rar5) SupportFormatRar5 = nullptr;
    decltype(&archive_read_open_filename) OpenFilename = nullptr;
    decltype(&archive_read_next_header) NextHeader = nullptr;
    decltype(&archive_read_data) ReadData = nullptr;
    decltype(&archive_entry_pathname_utf8) EntryPathnameUtf8 = nullptr;
    decltype(&archive_entry_pathname) EntryPathname = nullptr;
    decltype(&archive_entry_filetype) EntryFiletype = nullptr;
    decltype(&archive_entry_size_is_set) EntrySizeIsSet = nullptr;
    decltype(&archive_entry_size) EntrySize = nullptr;
};

// The loaded reader, or nullptr when it cannot be loaded; the first failure
// is written once to standard error. Loads at most once per process and is
// safe to call from several threads.
const TArchiveLibrary* ArchiveLibrary() noexcept;

}  // namespace tolma::gateway
