// Library-wide configuration of the engine, owned by one settings object: the
// character tables (upper-case, lower-case, alphabet), the folder texts
// RootPath, DataPath and DepositPath, the three option switches and the main
// ini. The configuration calls (config_calls.h) set them; contexts copy the
// tables; the format loader, the function library and actualization read the
// rest. The host configures the library before any other use (the thread
// contract of include/tolma64.h); the texts and the main ini are read under
// the object's mutex all the same, so a reader never sees half a value.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tolma {

class TMemIni;

// A character table of 256 bytes: byte k holds the entry of code k + 1.
using TCharTable = std::array<uint8_t, 256>;

class TLibrarySettings {
public:
    // Upper-case table: byte k holds the upper-case image of code k + 1.
    // Lower-case table, same form (no part of the library reads it).
    // Alphabet table: byte k is 1 when code k + 1 belongs to a word.
    // All zero until set. The pointers stay valid for the process's life.
    const uint8_t* UpperCaseTable() const noexcept { return UpperCase_.data(); }
    const uint8_t* LowerCaseTable() const noexcept { return LowerCase_.data(); }
    const uint8_t* AlphabetTable() const noexcept { return Alphabet_.data(); }
    void SetUpperCaseTable(const TCharTable& table) noexcept { UpperCase_ = table; }
    void SetLowerCaseTable(const TCharTable& table) noexcept { LowerCase_ = table; }
    void SetAlphabetTable(const TCharTable& table) noexcept { Alphabet_ = table; }
    // True once the tables were loaded (tolma_uatab_init, or the defaults
    // that the first indexing of a process that never loaded them takes).
    bool TablesLoaded() const noexcept { return TablesLoaded_.load(std::memory_order_acquire); }
    void SetTablesLoaded(bool loaded) noexcept { TablesLoaded_.store(loaded, std::memory_order_release); }

    // Folder texts, each normally with its trailing separator, empty until
    // set. RootPath and DataPath are set by tolma_uatab_init, DepositPath by
    // tolma_init_DepositPath. File names are appended to them as plain text.
    std::string RootPath() const;
    std::string DataPath() const;
    std::string DepositPath() const;
    void SetRootPath(std::string_view path);
    void SetDataPath(std::string_view path);
    void SetDepositPath(std::string_view path);

    // Option switches, all false when the library is loaded (tolma_set_options).
    //   UseFileCache        loaded format, menu, table and index-definition
    //                       texts are kept in FormatCache;
    //   RewriteUniforCalls  loaded formats pass through RewriteUniforFormatCalls;
    //   StrictFormatErrors  reading past the format text is error 100 and a
    //                       later error ends the run with "FORMAT ERROR".
    bool UseFileCache() const noexcept { return UseFileCache_.load(std::memory_order_relaxed); }
    bool RewriteUniforCalls() const noexcept { return RewriteUniforCalls_.load(std::memory_order_relaxed); }
    bool StrictFormatErrors() const noexcept { return StrictFormatErrors_.load(std::memory_order_relaxed); }
    void SetOptions(bool useFileCache, bool rewriteUniforCalls, bool strictFormatErrors) noexcept;

    // The main ini, or null when none is loaded (at start and after a failed
    // load). The pointer stays valid until the next SetMainIni or Release.
    const TMemIni* MainIni() const noexcept;
    // Replaces the main ini (null: none), freeing the previous one.
    void SetMainIni(std::unique_ptr<TMemIni> ini) noexcept;

    // Frees the main ini and empties RootPath, DataPath and DepositPath
    // (library shut-down). The switches and tables stay. Never throws.
    void Release() noexcept;

private:
    mutable std::mutex Mutex_;  // guards the texts and the main ini
    std::string RootPath_;
    std::string DataPath_;
    std::string DepositPath_;
    std::unique_ptr<TMemIni> MainIni_;
    TCharTable UpperCase_{};
    TCharTable LowerCase_{};
    TCharTable Alphabet_{};
    std::atomic<bool> TablesLoaded_{false};
    std::atomic<bool> UseFileCache_{false};
    std::atomic<bool> RewriteUniforCalls_{false};
    std::atomic<bool> StrictFormatErrors_{false};
};

// The process's settings.
TLibrarySettings& LibrarySettings() noexcept;

// A copy of DepositPath (the directory the index-definition loader and the
// text-file lookups pass on).
std::string GetDepositPath();

// The main ini of the settings, or null (see TLibrarySettings::MainIni).
const TMemIni* MainIni() noexcept;

// Readers of the main ini with the default used when there is none or the
// key is absent (ReadInteger: not a number also gives the default).
std::string MainIniReadString(std::string_view section, std::string_view key,
                              std::string_view defaultValue);
int32_t MainIniReadInteger(std::string_view section, std::string_view key, int32_t defaultValue);

// [WEB] ALLOW_PRIVATE_FETCH of the main ini: outbound calls of the format
// functions may reach reserved addresses and the host itself (a site whose
// services run beside it). Off without a main ini.
bool AllowPrivateFetch();

// True when a main ini is loaded and its key DepositPriority of section MAIN
// is exactly "1": formats, menus and tables are then looked for in the
// deposit folder before the database folder.
bool MainIniDepositFirst();

}  // namespace tolma
