// Database parameter files: DataPath + name + ".PAR" lists the numbered
// folders of a database ("1=" master file, "2=" inverted file, "10="
// formats, 3..9 and 11 unused), each resolved against RootPath.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class TPList;  // engine/foundation/text_list.h

namespace tolma {

// Result of LoadParFile when the parameter file does not exist.
inline constexpr int32_t kParFileMissing = 1;
// Result of LoadParFile when a line's key is not a whole decimal number
// (for example "1 =X:\"), or the file exists but cannot be read; the lines
// before a bad key have changed the list, no entry is resolved. The format
// selectors end the format run making the call on it.
inline constexpr int32_t kParFileBadKey = -1;

// Fills list (FolderList, owned by the caller): emptied, then ten copies of
// DataPath (one per line when the file has more than ten lines); each line
// n=folder with 1 <= n <= 11 puts folder (the text after the first "=",
// unchanged) into entry n - 1, the last such line of a key winning; lines
// without "=" and keys outside 1..11 change nothing. Finally every entry is
// replaced by ResolveRootPath of it. name must be a plain name (no folder
// separator, no "..", no drive, no NUL): another name finds no file.
// Answers 0; kParFileMissing (ten unresolved copies of DataPath) when no
// file exists (or name is not plain); kParFileBadKey as described above.
// Throws std::bad_alloc only.
int32_t LoadParFile(std::string_view name, TPList& list);

// A folder resolved against RootPath (root):
// 1. fewer than three characters: the root;
// 2. a leading ".." followed by a separator: the root's parent folder (one
//    level up per "..\" or "../") followed by the rest;
// 3. no ":" and no "\\" in the path: the root's text up to and including its
//    first ":" is put in front (nothing when the root has no ":");
// 4. third character ".": the root without its last character followed by
//    the path from its fourth character on;
// 5. else first character ".": the root without its last character followed
//    by the path from its second character on.
// With root "C:\CAT\": ".\DATA\" -> "C:\CAT\DATA\", "\DATA\" -> "C:\DATA\",
// "D:\DATA\" and "\\SRV\DATA\" stay, "" -> "C:\CAT\", "..\DATA\" -> "C:\DATA\".
// With root "/srv/cat/": "./data/" -> "/srv/cat/data/", "/data/" stays.
std::string ResolveRootPath(std::string_view path, std::string_view root);
// The same against the settings' RootPath.
std::string ResolveRootPath(std::string_view path);

}  // namespace tolma
