// Text-file lookup: finds a named text file (index definition, stop words, menu,
// table, format) along a fixed order of places (user-override folder, the path
// given, deposit folder, item of the library file beside the path), loads its
// lines, and expands "@" include lines of index definitions.
//
// The places come from three inputs:
//   path      the file as the caller names it (Windows or Linux form);
//   directory the deposit folder (empty until configured; then steps 1 and 3
//             below are skipped: a bare name never falls back to the
//             process's current folder);
//   prefix    the database's name; it names the library file.
// Both "\" and "/" separate folders and ":" ends a drive; paths built here
// join with "/". Every place is found through the file lookup (exact name,
// then without regard to letter case).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TPList;  // engine/foundation/text_list.h

namespace tolma {

// The last component of path: the text after its last "\", "/" or ":".
std::string_view PathFileName(std::string_view path) noexcept;

// The folder part of path: up to and including its last "\", "/" or ":";
// empty when there is none.
std::string_view PathDirectory(std::string_view path) noexcept;

// Finds an existing regular file for path (Windows or Linux form, exact name
// first, then without regard to letter case); a folder is not a file. found
// receives the real path. False for an empty path.
bool FindRegularFile(std::string_view path, std::string& found);

// directory without its trailing separators, followed by "_USER/"; empty for
// an empty directory. "C:\DEPOSIT\" and "C:\DEPOSIT" both give "C:\DEPOSIT_USER/".
std::string UserDirectory(std::string_view directory);

// The names a lookup tries, in order (empty texts for skipped places).
struct TTextFilePlaces {
    std::string UserFile;     // UserDirectory(directory) + file name
    std::string Path;         // the path itself
    std::string DepositFile;  // directory + file name
    std::string LibraryFile;  // folder of path + prefix + "_" + extension + ".TLX"
    std::string ItemName;     // file name up to its first "." (empty without ".")
};

// Derives the places. The extension is the file name after its first "."
// ("a.b.c" has "b.c"), empty without "."; so a name without "." looks up the
// empty item of a library whose name has nothing between "_" and ".TLX".
// Example: path "D:\DB\CAT\CAT.IFS", directory "D:\DEPO\", prefix "CAT" give
// "D:\DEPO_USER/CAT.IFS", "D:\DB\CAT\CAT.IFS", "D:\DEPO\CAT.IFS" and the item
// "CAT" of "D:\DB\CAT\CAT_IFS.TLX".
TTextFilePlaces TextFilePlaces(std::string_view prefix, std::string_view path,
                               std::string_view directory);

// Fills list (emptied first) from the first place that exists: the user file,
// the path, the deposit file, else the library item (its title dropped). An
// existing but empty file gives an empty list and ends the search; a library
// without the item, a damaged library, or no place at all gives an empty
// list. Nothing is reported. Lines are split at CR LF, lone CR or lone LF.
// Throws std::bad_alloc only.
void LoadPListWithFallback(std::string_view prefix, std::string_view path,
                           std::string_view directory, TPList& list);

// The same search into a list of lines. With depositFirst the deposit file is
// tried before the path (the gateway's deposit priority). Answers 0 when a
// place was read or none exists (lines then empty), -1 when the place found
// exists but cannot be read (lines empty).
int32_t LoadTextFileWithFallback(std::string_view prefix, std::string_view path,
                                 std::string_view directory, std::vector<std::string>& lines,
                                 bool depositFirst = false);

// The short search used for stop words: the path itself, else the library
// item. list is emptied first.
void LoadPListFromFileOrLibrary(std::string_view prefix, std::string_view path, TPList& list);

// LoadPListWithFallback, then expands include lines: a line whose first
// character is "@" is replaced by the lines of folder(path) + the rest of the
// line + the extension of path from its last "." (".IFS" for "CAT.IFS"),
// looked up with LoadTextFileWithFallback; included lines have value 0 and
// are expanded in turn. An include found nowhere just disappears. A file
// that would include itself, directly or through others, is expanded once:
// the include that closes the cycle is dropped (names compare without regard
// to letter case), and nesting stops at kMaxTextIncludeDepth. Always answers 0.
inline constexpr int kMaxTextIncludeDepth = 32;
int32_t LoadPListWithIncludes(TPList& list, std::string_view prefix, std::string_view path,
                              std::string_view directory);

// Reads item itemName of the library file libraryPath (when it exists) into
// lines, title dropped; answers true when the item was read.
bool ReadLibraryItemLines(std::string_view libraryPath, std::string_view itemName,
                          std::vector<std::string>& lines);

}  // namespace tolma
