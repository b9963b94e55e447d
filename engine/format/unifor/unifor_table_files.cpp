/*
 * Implements "+K" and "+L" over text tables kept beside the call's database. Each selector splits
 * its argument at a separator and loads the table lines through LoadTable, which resolves the path
 * from the master file's folder. The lines then go to a lookup function that works on the lines
 * alone. "+K" also keeps a table's text in the format cache when the library settings enable the
 * file cache. The cache key joins the database name, its folder and the table name.
 */
#include "engine/format/unifor/unifor_table_files.h"

#include "engine/config/library_config.h"
#include "engine/format/format_cache.h"
#include "engine/format/unifor/unifor_file_guard.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/format/unifor/unifor_term_access.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/unicode_case.h"

namespace tolma {
namespace {

constexpr uint8_t kLetterYery = 0xDB;   // Ы
constexpr uint8_t kLetterShortI = 0xC9; // Й
constexpr uint8_t kLetterI = 0xC8;      // И
constexpr uint8_t kHardSign = 0xDA;     // Ъ
// Subfield codes given to the matches of "+L", shortest match first.
constexpr char kSubfieldCodes[] = {'A', 'B', 'C', 'D', 'F', 'G'};

// Splits at CRLF and drops only the empty piece after a final CRLF, so "a\r\n\r\nb\r\n" gives "a",
// "", "b". This undoes the joining of cached tables, where every line gets a CRLF.
std::vector<std::string> SplitCrLf(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// The lines of a table beside the call's database; false when the table's
// path leaves the library's folders.
bool LoadTable(const UniforCall& call, std::string_view table, std::vector<std::string>& lines) {
    const std::string database = DatabaseNameOf(call.Context);
    const std::string_view master =
        call.Context != nullptr && call.Context->MstPath != nullptr ? call.Context->MstPath : "";
    // The table name is appended to the master file's folder, so a table is named relative to its
    // database.
    const std::string folder(PathDirectory(master));
    const TFileReach reach(call.Context);
    std::string path;
    if (!reach.Resolve(folder + std::string(table), path)) return false;
    LoadTextFileWithFallback(database, path, LibrarySettings().DepositPath(), lines);
    return true;
}

// "+K" table "|" key (or table "\" key)
void SortedTableLookup(UniforCall& call) {
    const std::string_view rest = call.Rest();
    // '|' is looked for first; '\' separates only when there is no '|'.
    size_t separator = rest.find('|');
    if (separator == std::string_view::npos) separator = rest.find('\\');
    if (separator == std::string_view::npos) return;
    const std::string_view table = rest.substr(0, separator);
    std::vector<std::string> lines;
    const std::string_view master =
        call.Context != nullptr && call.Context->MstPath != nullptr ? call.Context->MstPath : "";
    // The database name and folder are part of the key, so tables of one name beside different
    // databases are cached apart.
    const std::string cacheKey =
        FormatCacheKey(DatabaseNameOf(call.Context) + std::string(PathDirectory(master)) + std::string(table));
    const std::string* cached = LibrarySettings().UseFileCache() ? FormatCache().Find(cacheKey) : nullptr;
    if (cached != nullptr) {
        lines = SplitCrLf(*cached);
    } else {
        if (!LoadTable(call, table, lines)) return;
        if (LibrarySettings().UseFileCache()) {
            std::string text;
            // Every line ends with CRLF in the cached text, so SplitCrLf gives back the same
            // lines, empty ones included.
            for (const std::string& line : lines) text.append(line).append("\r\n");
            FormatCache().Add(cacheKey, text);
        }
    }
    call.Result = UniforSortedTableLookup(lines, rest.substr(separator + 1));
}

// "+L" table "|" key
void TableToOccurrences(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t separator = rest.find('|');
    if (separator == std::string_view::npos) return;
    std::vector<std::string> lines;
    // The answer of LoadTable is not checked here: a refused path leaves no lines, and the result
    // is then "^A".
    LoadTable(call, rest.substr(0, separator), lines);
    call.Result = UniforTableToOccurrences(lines, rest.substr(separator + 1));
}

constexpr UniforSelector kRows[] = {
    {"+K", SortedTableLookup},   // value of the last key not greater
    {"+L", TableToOccurrences},  // prefixes of a key found in a table
};

}  // namespace

UniforSelectorTable TableFileSelectors() { return kRows; }

std::string UniforSortedTableLookup(const std::vector<std::string>& lines, std::string_view key) {
    // Lines alternate value, key: even indices hold values and odd indices keys, so at least one
    // pair is needed.
    if (lines.size() < 2) return std::string();
    std::string k = AnsiUpperCase(Utf8ToAnsi(key));
    if (k.empty()) return std::string();
    if (static_cast<uint8_t>(k[0]) == kLetterYery) return AnsiToUtf8(k.substr(0, 1));
    // The key is compared in upper-cased ANSI, with a leading Й taken as И and each apostrophe as
    // the hard sign.
    if (static_cast<uint8_t>(k[0]) == kLetterShortI) k[0] = static_cast<char>(kLetterI);
    for (char& c : k) {
        if (c == '\'') c = static_cast<char>(kHardSign);
    }
    // Looks for the first key greater than k and answers the value of the pair before it. For
    // value/key lines v1 A v2 C v3 E, key "D" gives v2, key "A" gives v2 as well, while "0"
    // (before A) and "F" (past E) give empty. A value at the end without its key is never read.
    for (size_t i = 0; 2 * i + 1 < lines.size(); ++i) {
        if (AnsiUpperCase(lines[2 * i + 1]).compare(k) > 0) {
            return i == 0 ? std::string() : AnsiToUtf8(lines[2 * i - 2]);
        }
    }
    return std::string();
}

std::string UniforTableToOccurrences(const std::vector<std::string>& lines, std::string_view key) {
    std::vector<std::string> matches;  // longest first
    if (!lines.empty() && key.size() >= 2) {
        // Prefix lengths go from the whole key down to 2 bytes, so matches are gathered longest
        // first. Each match keeps the key's own letter case, and the table's last line is never
        // compared.
        for (size_t k = key.size(); k >= 2; --k) {
            const std::string prefix = Utf8UpperCase(key.substr(0, k));
            if (prefix.empty()) continue;  // cut inside a character
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                if (Utf8UpperCase(lines[i]) == prefix) {
                    matches.emplace_back(key.substr(0, k));
                    break;
                }
            }
        }
    }
    std::string out;
    if (matches.empty()) {
        // Without a match, the field is "^A" followed by the whole key, or just "^A" when the
        // table has no lines.
        out = "^A" + (lines.empty() ? std::string() : std::string(key)) + "%";
    } else {
        const size_t m = matches.size();
        // Up to six matches are written shortest first with codes A, B, C, D, F, G. With eight
        // matches, the five shortest take A to F, "^G" takes the longest, and the two between are
        // dropped.
        const size_t written = m <= 6 ? m : 5;
        for (size_t i = 0; i < written; ++i) out += std::string("^") + kSubfieldCodes[i] + matches[m - 1 - i] + "%";
        if (m > 6) out += "^G" + matches.front() + "%";
    }
    std::string joined;
    // '%' ends each subfield and is removed here, together with any '%' in the key itself.
    for (const char c : out) {
        if (c != '%') joined += c;
    }
    return joined;
}

}  // namespace tolma
