/*
 * Holds the process-wide character tables and folder texts as function-local statics, so each
 * accessor returns the same zero-filled table or empty string, made on its first call.
 */
#include "engine/format/library_config.h"

namespace tolma {

uint8_t* GlobalUpperCaseTable() {
    static uint8_t table[256] = {};
    return table;
}

uint8_t* GlobalAlphabetTable() {
    static uint8_t table[256] = {};
    return table;
}

std::string& RootPath() {
    static std::string path;
    return path;
}

std::string& DataPath() {
    static std::string path;
    return path;
}

std::string& DepositPath() {
    static std::string path;
    return path;
}

}  // namespace tolma
