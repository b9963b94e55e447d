/*
 * Resolves the archive reader's calls by name from libarchive.so.13 into one TArchiveLibrary
 * table, built the first time ArchiveLibrary is called and then kept for the life of the process.
 */
#include "gateway/files/archive_library.h"

#include "engine/foundation/loaded_library.h"

namespace tolma::gateway {
namespace {

// Binds each exported name to the TArchiveLibrary field of the matching pointer type, one Bind per
// field.
void BindArchive(TLoadedLibrary& library, TArchiveLibrary& c) {
    library.Bind("archive_read_new", c.ReadNew);
    library.Bind("archive_read_free", c.ReadFree);
    library.Bind("archive_read_support_filter_all", c.SupportFilterAll);
    library.Bind("archive_read_support_format_zip", c.SupportFormatZip);
    library.Bind("archive_read_support_format_rar", c.SupportFormatRar);
    library.Bind("archive_read_support_format_rar5", c.SupportFormatRar5);
    library.Bind("archive_read_open_filename", c.OpenFilename);
    library.Bind("archive_read_next_header", c.NextHeader);
    library.Bind("archive_read_data", c.ReadData);
    library.Bind("archive_entry_pathname_utf8", c.EntryPathnameUtf8);
    library.Bind("archive_entry_pathname", c.EntryPathname);
    library.Bind("archive_entry_filetype", c.EntryFiletype);
    library.Bind("archive_entry_size_is_set", c.EntrySizeIsSet);
    library.Bind("archive_entry_size", c.EntrySize);
}

}  // namespace

const TArchiveLibrary* ArchiveLibrary() noexcept {
    // A function-local static is initialised once even when several threads call at the same time,
    // so the outcome of the first load, success or failure, is what every later call sees.
    static const auto table = LoadLibraryTable<TArchiveLibrary>("libarchive.so.13", "archive reader", BindArchive);
    return CallsOf(table);
}

}  // namespace tolma::gateway
