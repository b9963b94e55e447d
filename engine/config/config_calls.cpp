#include "engine/config/config_calls.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "engine/config/library_config.h"
#include "engine/foundation/code_pages.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/library_file.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_utils.h"

namespace tolma {

namespace {

// The whole text of an existing regular file; false when there is none or it
// cannot be read.
bool ReadTextFile(std::string_view path, std::string& text) {
    std::string found;
    if (!FindRegularFile(path, found)) return false;
    int64_t size = 0;
    const TWholeFile block(LoadWholeFile(found.c_str(), &size));
    if (!block) return false;
    text.assign(block.get(), static_cast<size_t>(size));
    return true;
}

// Identity of a file for the include-cycle check: its canonical path.
std::string FileIdentity(const std::string& found) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(found, ec);
    return ec ? found : canonical.string();
}

// Writes every key of from into into (first occurrence of a key only, so the
// first line of a key keeps counting), creating the sections into lacks.
void CopyKeysInto(const TMemIni& from, TMemIni& into) {
    for (const TMemIni::Section& section : from.Sections()) {
        into.AddSection(section.Name);
        for (const std::string& key : from.ReadSectionKeys(section.Name)) {
            into.WriteString(section.Name, key, from.ReadString(section.Name, key, ""));
        }
    }
}

// The ".tab" file of a table path, or false when the path is null or empty or
// no such file can be read. An empty path would name ".tab" in the current
// folder; it is taken as no file.
bool ReadTabFile(const char* path, std::string& text) {
    if (path == nullptr || *path == '\0') return false;
    std::string name(path);
    name.append(".tab");
    return ReadTextFile(name, text);
}

}  // namespace

void SetLibraryOptions(bool useFileCache, bool rewriteUniforCalls, bool strictFormatErrors) noexcept {
    LibrarySettings().SetOptions(useFileCache, rewriteUniforCalls, strictFormatErrors);
}

void InitMainIni(const char* path) noexcept {
    LibrarySettings().SetMainIni(nullptr);
    if (path == nullptr || *path == '\0') return;
    try {
        std::string found;
        if (!FindRegularFile(path, found)) return;
        std::string text;
        if (!ReadTextFile(found, text)) return;
        std::string_view body(text);
        if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
            static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF) {
            body.remove_prefix(3);
        }
        std::vector<std::string> lines;
        SplitTextLines(body, lines);
        MergeIniIncludes(lines, found);
        auto ini = std::make_unique<TMemIni>();
        ini->SetLines(lines);
        // [MAIN] Durability: none, ordered or full; absent or unknown keeps the level.
        TDurability level;
        if (ParseDurability(ini->ReadString("MAIN", "Durability", ""), level)) SetDurability(level);
        LibrarySettings().SetMainIni(std::move(ini));
    } catch (...) {
        LibrarySettings().SetMainIni(nullptr);
    }
}

void MergeIniIncludes(std::vector<std::string>& lines, std::string_view mainPath) {
    const std::string rootPath = LibrarySettings().RootPath();
    TMemIni w;
    w.SetLines(lines);
    std::vector<std::string> merged;  // identities of the files merged so far
    if (!mainPath.empty()) {
        std::string found;
        if (FindRegularFile(mainPath, found)) merged.push_back(FileIdentity(found));
    }
    for (;;) {
        const auto& sections = w.Sections();
        auto include = std::find_if(sections.begin(), sections.end(), [](const TMemIni::Section& s) {
            return !s.Name.empty() && s.Name[0] == '@';
        });
        if (include == sections.end()) break;

        const std::string sectionName = include->Name;
        std::string fileName = sectionName.substr(1);
        if (fileName.find('.') == std::string::npos) fileName.append(".INI");
        w.EraseSection(sectionName);  // the include's own lines are discarded

        const std::string includePath = rootPath + fileName;
        TMemIni s;
        std::string found;
        if (FindRegularFile(includePath, found)) {
            std::string identity = FileIdentity(found);
            if (std::find(merged.begin(), merged.end(), identity) != merged.end()) {
                continue;  // merged already: a cycle (or a repeat) is dropped
            }
            merged.push_back(std::move(identity));
            if (!s.LoadFromFile(found)) continue;  // unreadable: this include is dropped
        }
        CopyKeysInto(w, s);
        w = std::move(s);
    }
    lines = w.GetLines();
}

void InitDepositPath(const char* path) {
    LibrarySettings().SetDepositPath(path != nullptr ? path : "");
}

void ParseTabValues(std::string_view text, std::vector<uint8_t>& values) {
    std::vector<std::string> lines;
    SplitTextLines(text, lines);
    for (const std::string& line : lines) {
        size_t start = 0;
        for (;;) {
            const size_t blank = line.find(' ', start);
            const std::string_view token =
                std::string_view(line).substr(start, blank == std::string::npos ? std::string::npos : blank - start);
            int32_t value = -1;
            if (!ParseDecimalInt32(token, value, DecimalRange::Symmetric)) value = -1;
            if (value >= 1 && value <= 255) values.push_back(static_cast<uint8_t>(value));
            if (blank == std::string::npos) break;
            start = blank + 1;
        }
    }
}

void FillCaseTableFromTab(std::string_view text, uint8_t table[256]) {
    std::memset(table, 0, 256);
    std::vector<uint8_t> values;
    ParseTabValues(text, values);
    const size_t n = std::min<size_t>(values.size(), 256);
    std::copy_n(values.begin(), n, table);
}

void MarkAlphabetFromTab(std::string_view text, uint8_t table[256]) {
    std::vector<uint8_t> values;
    ParseTabValues(text, values);
    for (uint8_t v : values) table[v - 1] = 1;
}

void DefaultUpperCaseTable(uint8_t table[256]) {
    for (int c = 1; c <= 255; ++c) table[c - 1] = AnsiUpperChar(static_cast<uint8_t>(c));
    table[255] = 0;
}

void DefaultLowerCaseTable(uint8_t table[256]) {
    // The built-in list holds the image of every code 0 .. 255; read like a
    // ".tab" file, the image of code 0 (0) is skipped and code c lands on byte c - 1.
    uint8_t image[256];
    for (int c = 0; c < 256; ++c) image[c] = static_cast<uint8_t>(c);
    for (int c = 65; c <= 90; ++c) image[c] = static_cast<uint8_t>(c + 32);
    for (int c = 128; c <= 143; ++c) image[c] = static_cast<uint8_t>(c + 32);
    image[168] = 184;
    for (int c = 192; c <= 223; ++c) image[c] = static_cast<uint8_t>(c + 32);
    image[29] = 28;
    std::memset(table, 0, 256);
    size_t next = 0;
    for (int c = 0; c < 256; ++c) {
        if (image[c] >= 1) table[next++] = image[c];
    }
}

void DefaultAlphabetTable(uint8_t table[256]) {
    std::memset(table, 0, 128);
    std::memset(table + 128, 1, 128);
    for (int c = 65; c <= 90; ++c) table[c - 1] = 1;
    for (int c = 97; c <= 122; ++c) table[c - 1] = 1;
    for (int c = 128; c <= 255; ++c) table[c - 1] = 1;
}

void InitCharacterTables(const char* upperCasePath, const char* lowerCasePath,
                         const char* alphabetPath, const char* rootPath, const char* dataPath) {
    TLibrarySettings& settings = LibrarySettings();
    std::string text;
    TCharTable table{};

    if (ReadTabFile(alphabetPath, text)) {
        // The preset codes 129 .. 255 stay letters: a file can only add letters.
        std::memset(table.data(), 0, 128);
        std::memset(table.data() + 128, 1, 128);
        MarkAlphabetFromTab(text, table.data());
    } else {
        DefaultAlphabetTable(table.data());
    }
    settings.SetAlphabetTable(table);

    if (ReadTabFile(upperCasePath, text)) {
        FillCaseTableFromTab(text, table.data());
    } else {
        DefaultUpperCaseTable(table.data());
    }
    settings.SetUpperCaseTable(table);

    if (ReadTabFile(lowerCasePath, text)) {
        FillCaseTableFromTab(text, table.data());
    } else {
        DefaultLowerCaseTable(table.data());
    }
    settings.SetLowerCaseTable(table);

    settings.SetTablesLoaded(true);

    if (rootPath != nullptr) settings.SetRootPath(rootPath);
    if (dataPath != nullptr) settings.SetDataPath(dataPath);
}

void EnsureCharacterTables() noexcept {
    TLibrarySettings& settings = LibrarySettings();
    if (settings.TablesLoaded()) return;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (settings.TablesLoaded()) return;
    TCharTable table{};
    DefaultAlphabetTable(table.data());
    settings.SetAlphabetTable(table);
    DefaultUpperCaseTable(table.data());
    settings.SetUpperCaseTable(table);
    DefaultLowerCaseTable(table.data());
    settings.SetLowerCaseTable(table);
    settings.SetTablesLoaded(true);
}

#ifdef TOLMA_TEST_SEAMS
void ForgetCharacterTables() noexcept {
    TLibrarySettings& settings = LibrarySettings();
    const TCharTable zeros{};
    settings.SetAlphabetTable(zeros);
    settings.SetUpperCaseTable(zeros);
    settings.SetLowerCaseTable(zeros);
    settings.SetTablesLoaded(false);
}
#endif

}  // namespace tolma
