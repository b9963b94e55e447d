/*
 * Loads a database context's index definition, stop words and letter folding, and builds the tag
 * map of ".IFS" definitions. InitInvContext drives it: it copies the character tables in, then
 * LoadIndexDefinition reads the ".IFS" file (or the ".FST" fallback). For ".IFS" it rewrites the
 * lines to plain form through BuildTagLineMap, then splits every line with
 * ParseIndexDefinitionLine into parallel format and method lists. IfsLinesForTag later reads the
 * tag map left in the context. Allocation failures surface as std::bad_alloc from each loader.
 */
#include "engine/storage/index_definition.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/int_list.h"
#include "engine/foundation/letter_forms.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/text_utils.h"
#include "engine/storage/db_context.h"

namespace tolma {

namespace {

// Keeps the list free of duplicates; a failed Add becomes std::bad_alloc, so callers see one kind
// of failure.
void AddUnique(TIntList& list, int32_t value) {
    if (list.IndexOf(value) >= 0) return;
    if (list.Add(value) != 0) throw std::bad_alloc();
}

// The line list of tag, created (with the tag appended to tags) when new.
TIntList& ListOfTag(int32_t tag, TIntList& tags, TOwnedIntLists& lists) {
    // tags and lists stay parallel: the tag at index k owns the line list at index k, which is why
    // both are appended together.
    const int32_t index = tags.IndexOf(tag);
    if (index >= 0) return *lists.Get(index);
    auto* list = new TIntList();
    if (lists.Add(list) < 0) throw std::bad_alloc();  // list freed by Add
    if (tags.Add(tag) != 0) throw std::bad_alloc();
    return *list;
}

// Replaces *text by a malloc-allocated copy of value, freeing the old text.
void ReplaceOwnedText(char*& text, const char* value) {
    // The copy is made before the old text is freed, so a failed malloc leaves the old text in
    // place.
    const size_t n = std::strlen(value);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, value, n + 1);
    std::free(text);
    text = copy;
}

}  // namespace

std::string DatabaseNameOf(std::string_view mstPath) { return std::string(PathFileName(mstPath)); }

bool ParseIndexDefinitionLine(std::string_view line, int32_t& identifier, int32_t& method,
                              std::string_view& format) noexcept {
    // Both blanks must exist: "5 2 v10" gives identifier 5, method 2 and format "v10". "5 2" has
    // no second blank and is rejected, and "5  2 x" leaves an empty method word that fails to
    // parse.
    const size_t p1 = line.find(' ');
    if (p1 == std::string_view::npos) return false;
    const size_t p2 = line.find(' ', p1 + 1);
    if (p2 == std::string_view::npos) return false;
    int32_t id = 0;
    // An unparsable word becomes a value that the range check below rejects, so one test covers
    // both bad text and bad range.
    if (!ParseDecimalInt32(line.substr(0, p1), id)) id = 0;
    int32_t m = -1;
    if (!ParseDecimalInt32(line.substr(p1 + 1, p2 - p1 - 1), m)) m = -1;
    if (id <= 0 || m < 0 || m > 9) return false;
    identifier = id;
    method = m;
    format = line.substr(p2 + 1);
    return true;
}

int32_t BuildTagLineMap(TPList& lines, TIntList& tags, TOwnedIntLists& lineLists) {
    tags.Clear();
    lineLists.Clear();
    std::vector<int32_t> everyTag;  // lines that depend on every tag
    for (int32_t i = 0; i < lines.Count; ++i) {
        // Copied because lines.Put below replaces the entry while head and rest still view this
        // text.
        const std::string line = lines.Get(i);
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string_view head = std::string_view(line).substr(0, blank);
        const size_t comma = head.find(',');
        if (comma == std::string_view::npos) {
            int32_t tag = 0;
            // A first word without a comma is taken as a tag on its own; 0 or a non-number maps
            // nothing.
            if (!ParseDecimalInt32(head, tag) || tag == 0) continue;
            AddUnique(ListOfTag(tag, tags, lineLists), i);
            continue;
        }
        // "id,tag,tag... method format" becomes the plain "id method format".
        std::string plain(head.substr(0, comma));
        plain.append(std::string_view(line).substr(blank));
        lines.Put(i, plain.c_str());
        std::string_view rest = head.substr(comma + 1);
        for (;;) {
            const size_t next = rest.find(',');
            const std::string_view word = rest.substr(0, next);
            int32_t tag = 0;
            // An empty word, as in "7,,10", also counts as every-tag. The back() test records a
            // line once even when several of its words are every-tag.
            if (!ParseDecimalInt32(word, tag) || tag == 0) {
                if (everyTag.empty() || everyTag.back() != i) everyTag.push_back(i);
            } else {
                AddUnique(ListOfTag(tag, tags, lineLists), i);
            }
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
    }
    // Runs after all lines are read, so every-tag lines follow each tag's own lines in that tag's
    // list.
    if (!everyTag.empty()) {
        for (int32_t t = 0; t < lineLists.Count(); ++t) {
            TIntList& list = *lineLists.Get(t);
            for (int32_t line : everyTag) AddUnique(list, line);
        }
        // The every-tag lines also stand for the tags that no line names.
        TIntList& rest = ListOfTag(kIfsEveryTag, tags, lineLists);
        for (int32_t line : everyTag) AddUnique(rest, line);
    }
    return 0;
}

const TIntList* IfsLinesForTag(const TDbSpace& space, int32_t tag) noexcept {
    if (space.IfsTags == nullptr || space.IfsLineLists == nullptr) return nullptr;
    int32_t index = space.IfsTags->IndexOf(tag);
    // A tag no line names falls back to the every-tag entry's lines.
    if (index < 0) index = space.IfsTags->IndexOf(kIfsEveryTag);
    return index < 0 ? nullptr : space.IfsLineLists->Get(index);
}

int32_t LoadIndexDefinition(std::string_view dbName, std::string_view name, TPList& formats,
                            TPList& methods, TPList& allFormats, TPList& allMethods,
                            TIntList& tags, TOwnedIntLists& lineLists) {
    formats.Clear();
    methods.Clear();
    allFormats.Clear();
    allMethods.Clear();
    tags.Clear();
    lineLists.Clear();

    const std::string deposit = GetDepositPath();
    std::string path(name);
    path.append(".IFS");
    // The ".FST" is tried only when the ".IFS" yields no line, and only an ".IFS" gets a tag map.
    LoadPListWithIncludes(formats, dbName, path, deposit);
    if (formats.Count > 0) {
        BuildTagLineMap(formats, tags, lineLists);
    } else {
        path.assign(name).append(".FST");
        LoadPListWithIncludes(formats, dbName, path, deposit);
    }

    for (int32_t i = 0; i < formats.Count; ++i) {
        int32_t identifier = 0;
        int32_t method = 0;
        std::string_view format;
        const std::string line = formats.Get(i);
        if (ParseIndexDefinitionLine(line, identifier, method, format)) {
            formats.Put(i, std::string(format).c_str());
            formats.SetValue(i, identifier);
        } else {
            formats.Put(i, "");
            method = 0;
        }
        if (methods.AddWithValue("", method) != 0) throw std::bad_alloc();
    }
    allFormats.Assign(&formats);
    allMethods.Assign(&methods);
    return 0;
}

void LoadStopWords(std::string_view dbName, std::string_view name, TPList& stopWords) {
    std::string path(name);
    path.append(".stw");
    LoadPListFromFileOrLibrary(dbName, path, stopWords);
    for (int32_t i = 0; i < stopWords.Count; ++i) {
        const std::string utf8 = AnsiToUtf8(stopWords.Get(i));
        stopWords.Put(i, utf8.c_str());
    }
    stopWords.Sort();
}

uint8_t LoadLetterFolding(std::string_view dbName, std::string_view name) {
    std::string path(name);
    path.append(".fold");
    TPList lines;
    LoadPListFromFileOrLibrary(dbName, path, lines);
    std::string text;
    for (int32_t i = 0; i < lines.Count; ++i) text.append(lines.Get(i)).push_back('\n');
    std::string unknown;
    return ParseFoldingLines(text, unknown);
}

void InitInvContext(TDbSpace& space, const char* fst, const char* stw, uint8_t flag) {
    // Without a master file nothing changes, not even InvContextFlag.
    if (space.MasterFile == nullptr) return;
    CopyGlobalTables(space);
    const std::string dbName = DatabaseNameOf(space.MstPath != nullptr ? space.MstPath : "");
    // The definition loads only when all six context lists exist, but the folding loads whenever
    // fst is given.
    if (fst != nullptr && space.FstFormats != nullptr && space.FstMethods != nullptr &&
        space.FstAllFormats != nullptr && space.FstAllMethods != nullptr && space.IfsTags != nullptr &&
        space.IfsLineLists != nullptr) {
        LoadIndexDefinition(dbName, fst, *space.FstFormats, *space.FstMethods, *space.FstAllFormats,
                            *space.FstAllMethods, *space.IfsTags, *space.IfsLineLists);
    }
    if (fst != nullptr) space.LetterFolding = LoadLetterFolding(dbName, fst);
    if (stw != nullptr && space.StopWords != nullptr) LoadStopWords(dbName, stw, *space.StopWords);
    space.InvContextFlag = flag;
    // The paths are recorded last, after the loaders that may throw.
    if (fst != nullptr) ReplaceOwnedText(space.FstPath, fst);
    if (stw != nullptr) ReplaceOwnedText(space.StwPath, stw);
}

}  // namespace tolma
