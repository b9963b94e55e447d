// The library's status codes in words.
#include "tools/common/status_words.h"

namespace tolma_tools {
namespace {

// One entry of the table: a status code and its meaning.
struct TStatusWord {
    int32_t Code;
    const char* Meaning;
};

// The codes of the library's one namespace of failures, and the codes that the
// exported calls answer beside them.
constexpr TStatusWord kStatusWords[] = {
    {0, "success"},
    {-1, "the call failed (a file could not be created, opened or written, or memory could not be had)"},
    {-102, "no such record slot"},
    {-140, "the MFN is outside the database"},
    {-141, "the record is damaged"},
    {-200, "bad field argument"},
    {-201, "no older version"},
    {-202, "term not found, or no posting"},
    {-203, "end of the dictionary"},
    {-204, "beginning of the dictionary"},
    {-300, "the database is locked, or its writer lock was not had in time (or its lock file cannot be made)"},
    {-301, "the actualization cannot open its write context"},
    {-400, "the master file is not open"},
    {-401, "inverted-file error"},
    {-402, "the record could not be written"},
    {-403, "the actualization was stopped by an error"},
    {-602, "the record is locked by another"},
    {-603, "the record is logically deleted"},
    {-605, "the record is absent"},
    {-608, "version conflict: the record was changed by another since it was read"},
    {-5555, "no such file"},
};

}  // namespace

// A linear scan for the entry whose code matches. Each code appears once in the table, so the
// order of the entries does not change the answer. A code that is absent, such as -999 or 7, falls
// through to the fixed text below.
const char* StatusMeaning(int32_t code) {
    for (const TStatusWord& w : kStatusWords) {
        if (w.Code == code) return w.Meaning;
    }
    return "an unknown failure";
}

// StatusText(-602) gives "-602 (the record is locked by another)", and StatusText(7) gives "7 (an
// unknown failure)".
std::string StatusText(int32_t code) { return std::to_string(code) + " (" + StatusMeaning(code) + ")"; }

}  // namespace tolma_tools
