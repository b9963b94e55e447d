#include "engine/format/unifor/unifor_menus.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/foundation/letter_forms.h"
#include "engine/foundation/ini_file.h"
#include "engine/format/format_cache.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/db_context.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

constexpr size_t kTermBuffer = 256;  // 255 bytes of term and the final zero

// The text of a menu file, its lines each ended by CR LF: a view of the
// cached text, or of the text read into owned (with the cache on, stored
// there too). A format that looks up a menu for every record reads the
// cached text in place.
std::string_view MenuText(const TDbSpace* context, std::string_view fileName, std::string& owned) {
    const std::string mstPath = context != nullptr && context->MstPath != nullptr ? context->MstPath : "";
    const std::string folder(PathDirectory(mstPath));
    const std::string database(PathFileName(mstPath));
    const std::string cacheKey = AsciiUpper(database + folder + std::string(fileName));
    if (LibrarySettings().UseFileCache()) {
        if (const std::string* cached = FormatCache().Find(cacheKey)) return *cached;
    }
    const std::string deposit = LibrarySettings().DepositPath();
    // Without a database folder (a context with no master file) only the
    // deposit folder is searched: a bare name never reaches the current folder.
    if (folder.empty() && deposit.empty()) return {};
    const std::string& first = folder.empty() ? deposit : folder;
    const bool depositFirst = MainIniDepositFirst();
    TPList list;
    LoadPListWithFallback(database, (depositFirst ? deposit : first) + std::string(fileName),
                          depositFirst ? first : deposit, list);
    for (int32_t i = 0; i < list.Count; ++i) owned.append(TextOrEmpty(list.Get(i))).append("\r\n");
    if (LibrarySettings().UseFileCache() && !owned.empty()) FormatCache().Add(cacheKey, owned);
    return owned;
}

// The lines of a text one by one, as SplitTextLines cuts them.
class TLineReader {
public:
    explicit TLineReader(std::string_view text) : Text_(text) {}
    bool Next(std::string_view& line) {
        if (At_ >= Text_.size()) return false;
        const size_t end = Text_.find_first_of("\r\n", At_);
        if (end == std::string_view::npos) {
            line = Text_.substr(At_);
            At_ = Text_.size();
            return true;
        }
        line = Text_.substr(At_, end - At_);
        At_ = end + (Text_[end] == '\r' && end + 1 < Text_.size() && Text_[end + 1] == '\n' ? 2 : 1);
        return true;
    }

private:
    std::string_view Text_;
    size_t At_ = 0;
};

void MenuValue(UniforCall& call) { call.Result = UniforMenuLookup(call.Context, call.Rest(), false); }

// "I" section "," key "," default.
void IniValue(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t first = rest.find(',');
    const std::string_view section = rest.substr(0, first);
    std::string_view key;
    std::string_view fallback;
    if (first != std::string_view::npos) {
        const std::string_view tail = rest.substr(first + 1);
        const size_t second = tail.find(',');
        key = tail.substr(0, second);
        if (second != std::string_view::npos) fallback = tail.substr(second + 1);
    }
    const TMemIni* ini = MainIni();
    if (ini == nullptr) return;
    const std::string value = ini->ReadString(section, key, fallback);
    call.Result = !value.empty() && value[0] == '!' ? value : AnsiToUtf8(value);
}

// The first term with postings at or after the key, or empty, in the
// inverted file at invPath whose terms are folded by folding.
std::string FirstTermWithPostings(const char* invPath, uint8_t folding, const std::string& key) {
    TDbSpace* space = CreateContext();
    if (space == nullptr) return {};
    std::string term;
    if (OpenInvertedFile(*space, invPath, kInvModeRead, folding) == kOk) {
        char buffer[kTermBuffer] = {};
        std::strncpy(buffer, key.c_str(), kTermBuffer - 1);
        const int32_t found = FindTerm(*space, buffer, true);
        auto postings = [&] { return InitPostings(*space) == kOk ? PostingTotal(*space) : 0; };
        bool usable = postings() > 0;
        if (found == kEndOfDictionary && !usable) {
            buffer[0] = '\0';
        } else {
            while (!usable && NextTerm(*space, buffer) == kOk) usable = postings() > 0;
        }
        term = buffer;
    }
    DestroyContext(space);
    return term;
}

// "L" prefix: the rest of the first term with postings that begins with it.
void TermContinuation(UniforCall& call) {
    if (call.Context == nullptr || call.Context->InvPath == nullptr || call.Context->InvPath[0] == '\0') return;
    call.Argument = Utf8UpperCase(call.Argument);
    // The dictionary holds the one form of every letter (NFC, folded as the
    // database folds), and the prefix is compared in that form.
    const std::string prefix = NormalizeLetters(call.Rest(), call.Context->LetterFolding);
    const std::string term = FirstTermWithPostings(call.Context->InvPath, call.Context->LetterFolding, prefix);
    if (term.size() < prefix.size() || CompareUtf8Str(std::string_view(term).substr(0, prefix.size()), prefix) != 0) {
        return;
    }
    std::string_view tail = std::string_view(term).substr(prefix.size());
    while (!tail.empty() && static_cast<unsigned char>(tail.front()) <= ' ') tail.remove_prefix(1);
    while (!tail.empty() && static_cast<unsigned char>(tail.back()) <= ' ') tail.remove_suffix(1);
    call.Result = Utf8UpperCase(tail);
}

// "2" width: the next MFN, zero-padded or cut to width digits.
void NextMfn(UniforCall& call) {
    if (call.Context == nullptr) return;
    // A width past a few hundred pads nothing anyone reads, and a width such
    // as 520240308 made a string of half a gigabyte: bounded.
    constexpr int32_t kWidestMfn = 255;
    const int32_t width = std::min(DecimalOr(call.Rest(), 10), kWidestMfn);
    const int32_t next = NextMfnOfDatabase(*call.Context);
    if (width <= 0 || next < 1) return;  // no master file: nothing to count
    const std::string t = std::to_string(next);
    const size_t w = static_cast<size_t>(width);
    call.Result = t.size() < w ? std::string(w - t.size(), '0') + t : t.substr(0, w);
}

constexpr UniforSelector kRows[] = {
    {"K", MenuValue},         // value of a key in a menu or table file
    {"I", IniValue},          // value of a key of the main ini
    {"L", TermContinuation},  // rest of the first dictionary term with a prefix
    {"2", NextMfn},           // next MFN, zero-padded
};

}  // namespace

std::string UniforMenuLookup(const TDbSpace* context, std::string_view text, bool all) {
    char separator = '|';
    size_t at = text.find('|');
    if (at == std::string_view::npos) {
        separator = '\\';
        at = text.find('\\');
    }
    if (at == std::string_view::npos) {
        separator = '!';
        at = text.find('!');
    }
    if (at == std::string_view::npos) return {};
    const std::string_view fileName = text.substr(0, at);
    if (!IsNameBelowFolder(fileName)) return {};
    std::string owned;
    TLineReader lines(MenuText(context, fileName, owned));
    std::string key = Utf8ToAnsi(text.substr(at + 1));
    if (separator == '!') key = AnsiUpperCase(key);
    std::string result;
    bool found = false;
    std::string_view name, value;
    // Lines in pairs: a key, then its value; a last key without a value is no pair.
    while (lines.Next(name) && lines.Next(value)) {
        const bool equal = separator == '!' ? AnsiUpperCase(name) == key : name == key;
        if (!equal) continue;
        if (!all) return AnsiToUtf8(value);
        if (found) result += '\r';
        result += value;
        found = true;
    }
    return AnsiToUtf8(result);
}

UniforSelectorTable MenuSelectors() { return kRows; }

}  // namespace tolma
