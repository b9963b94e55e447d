// The library's status codes in words, for the messages of the command-line
// tools: one table, so that every tool names a failure the same way.
#pragma once
#include <cstdint>
#include <string>

namespace tolma_tools {

// The meaning of a status code ("the database is locked, or its writer lock
// was not had in time"); "an unknown failure" for a code not in the table.
const char* StatusMeaning(int32_t code);

// The code and its meaning, as messages show it: "-300 (the database is ...)".
std::string StatusText(int32_t code);

}  // namespace tolma_tools
