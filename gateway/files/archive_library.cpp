#include "gateway/files/archive_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tolma::gateway {
namespace {

constexpr const char* kArchiveFile = "libarchive.so.13";

// Points target at the symbol name of library; false (with the first missing
// name in error) when it is missing.
template <typename TFunction>
bool Bind(void* library, const char* name, TFunction& target, std::string& error) {
    target = reinterpret_cast<TFunction>(::dlsym(library, name));
    if (target == nullptr && error.empty()) error = std::string(kArchiveFile) + " lacks " + name;
    return target != nullptr;
}

struct TLoaded {
    TArchiveLibrary Calls;
    bool Ready = false;
};

TLoaded Load(std::string& error) {
    TLoaded loaded;
    // Stays loaded for the life of the process.
    void* library = ::dlopen(kArchiveFile, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = std::string("cannot load ") + kArchiveFile + ": " + (reason != nullptr ? reason : "unknown reason");
        return loaded;
    }
    TArchiveLibrary& c = loaded.Calls;
    bool ok = Bind(library, "archive_read_new", c.ReadNew, error);
    ok = Bind(library, "archive_read_free", c.ReadFree, error) && ok;
    ok = Bind(library, "archive_read_support_filter_all", c.SupportFilterAll, error) && ok;
    ok = Bind(library, "archive_read_support_format_zip", c.SupportFormatZip, error) && ok;
    ok = Bind(library, "archive_read_support_format_rar", c.SupportFormatRar, error) && ok;
    ok = Bind(library, "archive_read_support_format_rar5", c.SupportFormatRar5, error) && ok;
    ok = Bind(library, "archive_read_open_filename", c.OpenFilename, error) && ok;
    ok = Bind(library, "archive_read_next_header", c.NextHeader, error) && ok;
    ok = Bind(library, "archive_read_data", c.ReadData, error) && ok;
    ok = Bind(library, "archive_entry_pathname_utf8", c.EntryPathnameUtf8, error) && ok;
    ok = Bind(library, "archive_entry_pathname", c.EntryPathname, error) && ok;
    ok = Bind(library, "archive_entry_filetype", c.EntryFiletype, error) && ok;
    ok = Bind(library, "archive_entry_size_is_set", c.EntrySizeIsSet, error) && ok;
    ok = Bind(library, "archive_entry_size", c.EntrySize, error) && ok;
    loaded.Ready = ok;
    return loaded;
}

}  // namespace

const TArchiveLibrary* ArchiveLibrary() noexcept {
    try {
        static const TLoaded loaded = [] {
            std::string error;
            TLoaded l = Load(error);
            if (!l.Ready) std::fprintf(stderr, "tolma: archive reader unavailable: %s\n", error.c_str());
            return l;
        }();
        return loaded.Ready ? &loaded.Calls : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tolma::gateway
