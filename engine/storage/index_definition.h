// Index definition and stop words of a database context: loading an ".IFS"
// or ".FST" file (with "@" includes and the text-file fallbacks) into the
// context's lists, the tag map of an ".IFS" definition, and the stop-word
// list. TolmaInitInvContext (engine/api/api_config.cpp) runs InitInvContext.
//
// A loaded line is "identifier method format": exactly one blank between the
// identifier (an integer >= 1) and the method (0..9); the format runs to the
// end of the line. An ".IFS" line's first word is the identifier followed by
// ",tag,tag..." naming the field tags the line depends on (tag 0, empty or
// not a number: every tag); loading rewrites it to the plain form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "include/tolma64.h"

namespace tolma {

// TolmaInitInvContext (space, fst, stw, flag):
// 1. no master file in the context (MasterFile null): nothing changes;
// 2. the library's character tables are copied in (TolmaInitUACTAB);
// 3. fst not null: LoadIndexDefinition with the database name (file-name
//    part of MstPath) and fst;
// 4. stw not null: LoadStopWords with the database name and stw;
//    and LetterFolding := the switches of the folding file fst + ".fold"
//    (LoadLetterFolding);
// 5. InvContextFlag := flag; FstPath / StwPath := copies of fst / stw (each
//    only when given; the texts are malloc-allocated, freed by Tolmaclose).
// Throws std::bad_alloc only (the exported wrapper swallows it).
void InitInvContext(TDbSpace& space, const char* fst, const char* stw, uint8_t flag);

// The folding switches (letter_forms.h) of the folding file name + ".fold",
// found as the stop-word file is (at the path, else in the database's library
// file); 0 when there is none. Lines that name no switch are skipped.
uint8_t LoadLetterFolding(std::string_view dbName, std::string_view name);

// The file-name part of a master-file path (after its last "\", "/" or ":").
std::string DatabaseNameOf(std::string_view mstPath);

// Loads the index definition name + ".IFS" (else, when that yields no line,
// name + ".FST") with LoadPListWithIncludes (prefix dbName, deposit folder
// GetDepositPath()) into formats; for an ".IFS" builds the tag map first
// (BuildTagLineMap). Then every line is parsed: a well-formed line becomes
// (format, identifier) in formats and ("", method) in methods; any other
// line keeps its place as ("", 0) in both. allFormats and allMethods receive
// copies. Missing files leave every list empty. All six lists (and the owned
// lists of lineLists) are emptied first. Answers 0. Throws std::bad_alloc.
int32_t LoadIndexDefinition(std::string_view dbName, std::string_view name, TPList& formats,
                            TPList& methods, TPList& allFormats, TPList& allMethods,
                            TIntList& tags, TOwnedIntLists& lineLists);

// Builds the tag map of ".IFS" lines and rewrites them in place to plain
// lines. tags lists each tag once in order of first appearance; lineLists
// holds, at the same index, the owned list of the (0-based) line indexes
// depending on that tag, without duplicates, in line order, followed by the
// every-tag lines it lacks. A first word without a comma maps its number as
// a tag (0 or not a number: the line maps nothing).
// Every-tag lines (tag 0, empty or not a number) are, besides, kept under
// the final entry with tag 0, kIfsEveryTag: actualization runs that entry's
// lines for a changed tag that no line names (see IfsLinesForTag). Tag 0 is
// added only when there are every-tag lines. Answers 0. Throws std::bad_alloc.
inline constexpr int32_t kIfsEveryTag = 0;
int32_t BuildTagLineMap(TPList& lines, TIntList& tags, TOwnedIntLists& lineLists);

// The lines of an ".IFS" definition to re-run when field tag changed: the
// tag's own list, else the every-tag entry's list; null when neither exists
// (no line depends on the tag, or the definition is an ".FST"). The list
// stays owned by the context.
const TIntList* IfsLinesForTag(const TDbSpace& space, int32_t tag) noexcept;

// Parses one loaded index-definition line. Answers true with identifier,
// method and format set when the line is well formed (see above).
bool ParseIndexDefinitionLine(std::string_view line, int32_t& identifier, int32_t& method,
                              std::string_view& format) noexcept;

// Loads the stop words name + ".stw" (the path itself, else the item of the
// database's "_stw.TLX" library) into stopWords, converts each from
// Windows-1251 to UTF-8 and sorts them by byte value (Latin before
// Cyrillic). The words are not upper-cased: the file holds them in upper
// case. A missing file leaves the list empty. Throws std::bad_alloc.
void LoadStopWords(std::string_view dbName, std::string_view name, TPList& stopWords);

}  // namespace tolma
