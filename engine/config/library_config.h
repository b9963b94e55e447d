// Library-wide configuration of the engine: the character tables (upper-case,
// lower-case, alphabet), the folder texts RootPath, DataPath and DepositPath,
// the three option switches and the main ini. The configuration calls
// (config_calls.h) fill them; contexts copy the tables; the format loader,
// the function library and actualization read the rest. No lock: the host
// configures the library once, before it formats anything.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolma {

class TMemIni;

// Process-wide upper-case table: byte k holds the upper-case image of code k+1.
uint8_t* GlobalUpperCaseTable();
// Process-wide lower-case table, same form (no part of the library reads it).
uint8_t* GlobalLowerCaseTable();
// Process-wide alphabet table: byte k is 1 when code k+1 belongs to a word.
uint8_t* GlobalAlphabetTable();

// Folder texts, each normally with its trailing separator, empty until set.
// RootPath and DataPath are set by tolma_uatab_init, DepositPath by
// tolma_init_DepositPath. File names are appended to them as plain text.
std::string& RootPath();
std::string& DataPath();
std::string& DepositPath();

// A copy of DepositPath (the directory the index-definition loader and the
// text-file lookups pass on).
std::string GetDepositPath();

// Option switches, all false when the library is loaded (tolma_set_options).
//   UseFileCache        loaded format, menu, table and index-definition texts
//                       are kept in FormatCache;
//   RewriteUniforCalls  loaded formats pass through RewriteUniforFormatCalls;
//   StrictFormatErrors  reading past the format text is error 100 and a later
//                       error ends the run with "FORMAT ERROR".
bool& UseFileCache();
bool& RewriteUniforCalls();
bool& StrictFormatErrors();

// The main ini, or null when none is loaded (at start and after a failed
// load). The pointer stays valid until the next tolma_MainIni_Init or
// ReleaseLibraryConfig.
const TMemIni* MainIni() noexcept;
// Replaces the main ini (null: none), freeing the previous one.
void SetMainIni(std::unique_ptr<TMemIni> ini) noexcept;

// Readers of the main ini with the default used when there is none or the
// key is absent (ReadInteger: not a number also gives the default).
std::string MainIniReadString(std::string_view section, std::string_view key,
                              std::string_view defaultValue);
int32_t MainIniReadInteger(std::string_view section, std::string_view key, int32_t defaultValue);

// True when a main ini is loaded and its key DepositPriority of section MAIN
// is exactly "1": formats, menus and tables are then looked for in the
// deposit folder before the database folder.
bool MainIniDepositFirst();

// Frees the main ini and empties RootPath, DataPath and DepositPath (library
// shut-down). The switches and tables stay. Never throws.
void ReleaseLibraryConfig() noexcept;

}  // namespace tolma
