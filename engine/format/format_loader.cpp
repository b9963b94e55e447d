// The format loader: finding, reading and expanding format programs.
#include "engine/format/format_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/format/format_cache.h"
#include "engine/format/format_state.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/library_file.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"

namespace tolma {

namespace {

constexpr char kIncludeOpen = '\x1C';
constexpr char kIncludeClose = '\x1D';
constexpr int kMaxIncludesPerLevel = 101;

constexpr std::string_view kFormatExtension = ".pft";
constexpr std::string_view kUniforSixMarker = "&UNIFOR('6";

// The places and names of one format file lookup.
struct FormatPlaces {
    std::string DatabaseFolder;  // Mdir: folder of the master file, with its separator
    std::string DatabaseName;    // Mname: file-name part of the master-file path
    std::string DepositFolder;   // D
};

FormatPlaces PlacesOf(const TDbSpace& space) {
    FormatPlaces places;
    std::string_view master = space.MstPath != nullptr ? space.MstPath : "";
    places.DatabaseFolder = std::string(PathDirectory(master));
    places.DatabaseName = std::string(PathFileName(master));
    places.DepositFolder = LibrarySettings().DepositPath();
    return places;
}

// A place exists when a regular file of that name exists (a folder is none).
bool Exists(const std::string& path) {
    std::string found;
    return FindRegularFile(path, found);
}

// folder + name, or the empty text (a place that is skipped) for an empty
// folder: a bare name never falls back to the process's current folder.
std::string InFolder(std::string_view folder, std::string_view name) {
    if (folder.empty()) return {};
    std::string path(folder);
    path += name;
    return path;
}

// The text up to its first comment "/*" outside quoted parts.
std::string_view CutComment(std::string_view text) {
    size_t at = PosOutsideQuotes("/*", text);
    return at == 0 ? text : text.substr(0, at - 1);
}

// A leading "!" marks UTF-8 text and is dropped; any other text is
// Windows-1251 and is converted.
std::string ToUtf8Program(std::string_view text) {
    if (!text.empty() && text.front() == '!') return std::string(text.substr(1));
    return AnsiToUtf8(text);
}

// ToUtf8Program of a format file's text. A file without the leading "!" is
// Windows-1251; when its bytes are UTF-8 all the same (non-ASCII, well formed),
// it was most likely saved as UTF-8 without its mark, and its letters would
// come out garbled: the web server's error log (standard error) is told once
// per file and process.
std::string FileProgramToUtf8(const std::string& name, std::string_view text) {
    if (!text.empty() && text.front() != '!' && IsValidUtf8(text) &&
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        static std::mutex guard;
        static std::set<std::string> told;
        const std::lock_guard<std::mutex> lock(guard);
        if (told.insert(name).second)
            std::fprintf(stderr,
                         "tolma: format file %s holds UTF-8 text but does not begin with \"!\": it is read as "
                         "Windows-1251 (begin it with \"!\" to read it as UTF-8)\n",
                         name.c_str());
    }
    return ToUtf8Program(text);
}

// Lines of a file, split at CR LF, CR or LF; a NUL byte ends the reading
// there, as it ends a text list's. False when it cannot be read.
bool ReadFileLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::string found;
    if (!FindRegularFile(path, found) || !LoadFileLines(found.c_str(), lines)) return false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t nul = lines[i].find('\0');
        if (nul == std::string::npos) continue;
        lines[i].resize(nul);
        lines.resize(i + 1);
        break;
    }
    return true;
}

// Reads the lines of the first existing candidate file of a format, in the
// order the deposit priority sets; the fourth place is an item of a library
// file. No lines when nothing is found or the place cannot be read.
// path: N (or Q for an include); fileName: F(path).
void ReadFormatLines(const FormatPlaces& places, const std::string& path,
                     std::vector<std::string>& lines) {
    lines.clear();
    const std::string_view fileName = PathFileName(path);
    const size_t dot = fileName.find('.');
    const std::string_view itemName = fileName.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
    std::string libraryName = places.DatabaseName;
    libraryName += '_';
    libraryName += extension;
    libraryName += ".TLX";

    std::string candidates[3];
    std::string library;
    if (MainIniDepositFirst()) {
        candidates[0] = InFolder(UserDirectory(places.DatabaseFolder), fileName);
        candidates[1] = InFolder(places.DepositFolder, fileName);
        candidates[2] = InFolder(places.DatabaseFolder, fileName);
        library = InFolder(places.DepositFolder, libraryName);
    } else {
        candidates[0] = InFolder(UserDirectory(places.DepositFolder), fileName);
        candidates[1] = path;
        candidates[2] = InFolder(places.DepositFolder, fileName);
        library = std::string(PathDirectory(path)) + libraryName;
    }
    for (const std::string& candidate : candidates) {
        if (Exists(candidate)) {
            ReadFileLines(candidate, lines);
            return;
        }
    }
    if (!library.empty()) ReadLibraryItemLines(library, itemName, lines);
}

// The lines joined without separators, each cut at its first comment.
std::string JoinProgramLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += CutComment(line);
    return text;
}

// The library file that the existence checks name beside the master file.
std::string MasterLibraryFile(const FormatPlaces& places) {
    if (places.DatabaseName.empty()) return {};
    return places.DatabaseFolder + places.DatabaseName + "_PFT.TLX";
}

// An include name may name a file below the database folder, never outside
// it: no absolute path, drive or ".." component.
bool IsSafeIncludeName(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '\\' || name.front() == '/') return false;
    if (name.find(':') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string MissingFileText(std::string_view fileName) {
    std::string text = ",' !";
    text += fileName;
    text += ": FILE NOT FOUND! ',";
    return text;
}

// The state of one load's include expansion: every file is read once, and
// the work is bounded by the count of includes and the bytes they produce.
struct TIncludeLoad {
    explicit TIncludeLoad(const TDbSpace& s) : Space(s), Places(PlacesOf(s)) {}
    const TDbSpace& Space;
    FormatPlaces Places;
    int IncludesLeft = kMaxIncludesPerLoad;
    size_t BytesLeft = kMaxIncludedBytes;
    // Program text of each include name read so far (UTF-8, comments cut);
    // no value for a name whose file does not exist.
    std::map<std::string, std::optional<std::string>, std::less<>> Files;
};

std::optional<std::string> ExpandIncludes(TIncludeLoad& load, const std::string& text, int depth, size_t limit);

// Takes n bytes of work from the load's budget; false when it is spent.
bool Charge(TIncludeLoad& load, size_t n) {
    if (n > load.BytesLeft) return false;
    load.BytesLeft -= n;
    return true;
}

// The program text of an include name, read on first use.
const std::optional<std::string>& IncludeFileText(TIncludeLoad& load, const std::string& fileName) {
    auto found = load.Files.find(fileName);
    if (found != load.Files.end()) return found->second;
    std::optional<std::string> text;
    const FormatPlaces& places = load.Places;
    const std::string path = places.DatabaseFolder + fileName;  // Q
    const std::string depositFile = InFolder(places.DepositFolder, PathFileName(path));
    if (Exists(path) || Exists(MasterLibraryFile(places)) || Exists(depositFile)) {
        std::vector<std::string> lines;
        ReadFormatLines(places, path, lines);
        text = FileProgramToUtf8(path, JoinProgramLines(lines));
    }
    return load.Files.emplace(fileName, std::move(text)).first->second;
}

// The text that takes the place of the include mark with the name: the
// file's expanded program when it fits in room bytes and the load's budget,
// else the missing-file text.
std::string IncludeReplacement(TIncludeLoad& load, std::string_view name, int depth, size_t room) {
    std::string fileName(name);
    fileName += kFormatExtension;
    if (load.IncludesLeft <= 0 || depth >= kMaxIncludeDepth || !IsSafeIncludeName(name)) {
        return MissingFileText(fileName);
    }
    --load.IncludesLeft;
    const std::optional<std::string>& file = IncludeFileText(load, fileName);
    if (!file) return MissingFileText(fileName);
    std::optional<std::string> text = ExpandIncludes(load, *file, depth + 1, room);
    if (!text || text->empty() || !Charge(load, text->size())) return MissingFileText(fileName);
    return std::move(*text);
}

void SetFormatName(TDbSpace& space, std::string_view name) {
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    std::free(space.FormatName);
    space.FormatName = copy;
}

// Removes trailing characters below the blank while more than keep remain.
void TrimControlTail(std::string& text, size_t keep) {
    while (text.size() > keep && static_cast<unsigned char>(text.back()) < 32) text.pop_back();
}

}  // namespace

std::string RewriteUniforFormatCalls(std::string_view text) {
    if (!LibrarySettings().RewriteUniforCalls()) return std::string(text);
    // The marker is ASCII, so a copy with a..z upper-cased finds it in any
    // letter case without touching the bytes of other characters.
    const std::string upper = FormatCacheKey(text);
    size_t at = upper.find(kUniforSixMarker);
    if (at == std::string::npos) return std::string(text);
    std::string result;
    result.reserve(text.size() + 16);
    size_t copied = 0;
    while (at != std::string::npos) {
        const size_t nameStart = at + kUniforSixMarker.size();
        size_t nameEnd = text.find('\'', nameStart);
        if (nameEnd == std::string_view::npos) nameEnd = nameStart;  // no name
        const size_t after = std::min(text.size(), nameEnd + 2);
        result.append(text, copied, at - copied);
        result += ",S(";
        result += kIncludeOpen;
        const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
        std::string upperName = Utf8UpperCase(name);
        if (upperName.empty()) upperName = FormatCacheKey(name);  // not well-formed UTF-8
        result += upperName;
        result += kIncludeClose;
        result += "),";
        copied = after;
        at = upper.find(kUniforSixMarker, copied);
    }
    result.append(text, copied, std::string_view::npos);
    return result;
}

namespace {

// Replaces the include marks of one level in order, building the result in
// one pass (the replacements are not scanned again at this level). No value
// when the result would pass limit bytes or the load's budget is spent.
std::optional<std::string> ExpandIncludes(TIncludeLoad& load, const std::string& source, int depth, size_t limit) {
    if (source.size() > limit || !Charge(load, source.size())) return std::nullopt;
    std::string text = RewriteUniforFormatCalls(source);
    size_t open = text.find(kIncludeOpen);
    if (open == std::string::npos) return text;
    std::string result;
    size_t from = 0;
    int count = 0;
    while (open != std::string::npos && count < kMaxIncludesPerLevel) {
        const size_t close = text.find(kIncludeClose, open + 1);
        if (close == std::string::npos) {
            // No closing mark follows the first opening one, so none follows
            // any later one either: every opening mark becomes ",".
            const size_t at = result.size();
            result.append(text, from, std::string::npos);
            std::replace(result.begin() + static_cast<std::ptrdiff_t>(at), result.end(), kIncludeOpen, ',');
            return result;
        }
        result.append(text, from, open - from);
        from = close + 1;
        const size_t used = result.size() + (text.size() - from);
        const size_t room = used < limit ? limit - used : 0;
        const std::string name = text.substr(open + 1, close - open - 1);
        result += IncludeReplacement(load, name, depth, room);
        ++count;
        open = text.find(kIncludeOpen, from);
    }
    result.append(text, from, std::string::npos);
    // Missing-file texts may pass the bound by their own length only.
    if (result.size() > limit + static_cast<size_t>(count) * 300) return std::nullopt;
    return result;
}

}  // namespace

std::string ExpandFormatIncludes(const TDbSpace& space, std::string text, int depth) {
    text = RewriteUniforFormatCalls(text);
    if (text.find(kIncludeOpen) == std::string::npos) return text;
    TIncludeLoad load(space);
    // The program given is never refused for its own size; what includes add
    // to it is bounded.
    load.BytesLeft += text.size();
    std::optional<std::string> expanded = ExpandIncludes(load, text, depth, std::max(text.size(), kMaxProgramBytes));
    return expanded ? std::move(*expanded) : text;
}

int32_t LoadFormatText(TDbSpace& space, const char* text) {
    // The format cache and the scratch lists are the formatting unit's.
    std::lock_guard unitLock(FormatUnitMutex());
    const std::string_view given = text != nullptr ? text : "";
    const bool inlineProgram = !given.empty() && given.front() != '@';
    SetFormatName(space, inlineProgram ? std::string_view("*") : given.substr(given.empty() ? 0 : 1));

    // Every load looks in the cache, whatever UseFileCache says.
    const std::string key = FormatCacheKey(given);
    if (const std::string* cached = FormatCache().Find(key)) {
        StoreContextText(space.FormatText, space.FormatCapacity, *cached);
        return 0;
    }
    // A failed load leaves an empty program.
    StoreContextText(space.FormatText, space.FormatCapacity, "");

    if (inlineProgram) {
        std::string program = ToUtf8Program(given);
        program.resize(CutComment(program).size());
        program = ExpandFormatIncludes(space, std::move(program));
        TrimControlTail(program, 0);
        StoreContextText(space.FormatText, space.FormatCapacity, program);
        return 0;
    }

    const FormatPlaces places = PlacesOf(space);
    std::string path(given.empty() ? given : given.substr(1));  // N
    path += kFormatExtension;
    const std::string_view fileName = PathFileName(path);
    const std::string depositFile = InFolder(places.DepositFolder, fileName);
    const std::string userFile = InFolder(UserDirectory(places.DepositFolder), fileName);
    if (!Exists(path) && !Exists(MasterLibraryFile(places)) && !Exists(depositFile) &&
        !Exists(userFile)) {
        return kFormatNotFound;
    }
    std::vector<std::string> lines;
    ReadFormatLines(places, path, lines);
    std::string program = ExpandFormatIncludes(space, FileProgramToUtf8(path, JoinProgramLines(lines)));
    TrimControlTail(program, 1);
    StoreContextText(space.FormatText, space.FormatCapacity, program);
    if (LibrarySettings().UseFileCache()) FormatCache().Add(key, program);
    return 0;
}

}  // namespace tolma
