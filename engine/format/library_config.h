// Library-wide configuration of the engine: the two process-wide character
// tables (upper-case and alphabet) and the folder texts RootPath, DataPath and
// DepositPath. The configuration calls fill them; contexts copy the tables.
#pragma once
#include <cstdint>
#include <string>

namespace tolma {

// Process-wide upper-case table: byte value -> its upper-case byte value.
uint8_t* GlobalUpperCaseTable();
// Process-wide alphabet table: byte value -> non-zero when the byte belongs to a word.
uint8_t* GlobalAlphabetTable();

// Folder texts, each normally with its trailing separator, empty until set.
std::string& RootPath();
std::string& DataPath();
std::string& DepositPath();

}  // namespace tolma
