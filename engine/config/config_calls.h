// The library-wide configuration calls: option switches, the main ini with
// its "[@name]" includes, the deposit folder, and the character tables read
// from ".tab" files or built from defaults. The exported wrappers live in
// engine/api/api_config.cpp; the state they set is library_config.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma {

// tolma_set_options: UseFileCache := a, RewriteUniforCalls := b,
// StrictFormatErrors := c. The values hold for every later load and run.
void SetLibraryOptions(bool useFileCache, bool rewriteUniforCalls, bool strictFormatErrors) noexcept;

// tolma_MainIni_Init: frees the main ini; when a file exists at path (Windows
// or Linux form; null or empty: none), reads it, merges its includes
// (MergeIniIncludes) and makes the result the main ini. Any failure leaves
// no main ini; nothing is reported. Never throws.
void InitMainIni(const char* path) noexcept;

// Replaces lines (an ini text's lines) by the lines of the merged ini:
// repeatedly the first section whose name begins with "@" is removed and the
// file RootPath + name (".INI" appended when the name holds no ".") is read
// into S; every key of the including ini W is written into S (replacing S's
// value of the same key; sections and keys that S lacks come after its own)
// and W becomes S. So a key of the including file beats the same key of an
// included one, and of two includes of one file the first wins. A missing
// include file merges as an empty ini; one that cannot be read is dropped.
// A file already merged in this load (or the file named by mainPath) is not
// merged again: its include section is dropped, so include cycles end.
// Non-key lines of the including file are dropped once any include merges.
void MergeIniIncludes(std::vector<std::string>& lines, std::string_view mainPath = {});

// tolma_init_DepositPath: DepositPath := a copy of path (empty for null).
void InitDepositPath(const char* path);

// tolma_uatab_init: fills the alphabet, upper-case and lower-case tables from
// alphabetPath, upperCasePath and lowerCasePath + ".tab" (Windows or Linux
// form), each table built from its default when its path is null or empty or
// no such file exists; then RootPath := rootPath and DataPath := dataPath
// unless null. Never reports anything.
void InitCharacterTables(const char* upperCasePath, const char* lowerCasePath,
                         const char* alphabetPath, const char* rootPath, const char* dataPath);

// The character tables of a process that never loaded them (no
// tolma_uatab_init): the built-in defaults, as tolma_uatab_init gives them
// without table files; the folder texts stay as they are. Called by the
// indexing of a record, so that a host that never loads the tables indexes
// its records as with the default tables instead of making no term (its
// format runs, which read these tables, would all fail). Nothing when the
// tables were loaded.
void EnsureCharacterTables() noexcept;

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: the tables as a process
// that never loaded them has them (all zero, not loaded).
void ForgetCharacterTables() noexcept;
#endif

// ".tab" text: lines (CR, LF or CR LF) of tokens separated by single blanks;
// a token is read as a decimal integer, -1 when it is not one (an empty token
// included); only values 1 .. 255 are used. Appends the used values in order.
void ParseTabValues(std::string_view text, std::vector<uint8_t>& values);

// A case table from a ".tab" text: all 256 bytes := 0, then every used value
// into the next byte from byte 0 on, at most 256 of them.
void FillCaseTableFromTab(std::string_view text, uint8_t table[256]);

// Marks every used value v of a ".tab" text as a letter: table[v - 1] := 1.
void MarkAlphabetFromTab(std::string_view text, uint8_t table[256]);

// Defaults. Upper case: byte c - 1 := the Windows-1251 upper case of c for
// c = 1 .. 255, byte 255 := 0. Lower case: the identity list 000 .. 255 read
// as a ".tab", with 65..90 -> 97..122, 128..143 -> 160..175, 168 -> 184,
// 192..223 -> 224..255 and 29 -> 28. Alphabet: bytes 128..255 preset to 1,
// then codes 65..90, 97..122 and 128..255 marked.
void DefaultUpperCaseTable(uint8_t table[256]);
void DefaultLowerCaseTable(uint8_t table[256]);
void DefaultAlphabetTable(uint8_t table[256]);

}  // namespace tolma
