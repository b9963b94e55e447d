/*
 * Holds an ini as ordered sections of raw lines. LoadFromFile locates the file with FindFile and
 * reads it whole; SetText drops a UTF-8 byte-order mark and splits lines; SetLines groups the
 * lines under their headers. The readers go through FindLine, which finds the section with
 * FindSection and then the first line whose key matches; a value is the text after the first "=".
 * WriteString, DeleteKey and EraseSection edit the stored lines in place. All name comparisons use
 * EqualNoCase, which folds ASCII letters only.
 */
#include "engine/foundation/ini_file.h"

#include "engine/foundation/file_ops.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/library_file.h"
#include "engine/foundation/text_utils.h"

namespace tolma {

namespace {

// Only ASCII letters change; bytes of 0x80 and above are left alone, so UTF-8 names must match
// exactly.
inline char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The key name of a line, or false when the line holds no "=".
bool LineKey(std::string_view line, std::string_view& key) noexcept {
    // The key ends at the first "=", so "a=b=c" has key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = line.substr(0, eq);
    return true;
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Different lengths can never be equal, because folding changes no length.
bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

bool ParseIniInteger(std::string_view text, int32_t& value) noexcept {
    size_t digits = 0;
    // A prefix needs at least one character after it: "0x" alone or "$" alone falls through to the
    // decimal parse.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = 2;
    } else if (text.size() > 1 && text[0] == '$') {
        digits = 1;
    }
    if (digits != 0) {
        const std::string_view hex = text.substr(digits);
        // At most 8 hex digits fit 32 bits, so the shifts below cannot overflow.
        if (hex.empty() || hex.size() > 8) return false;
        uint32_t v = 0;
        for (char c : hex) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            // For example, "$FFFFFFFF" builds 0xFFFFFFFF, which the cast turns into -1, and "0x10"
            // builds 16.
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        value = static_cast<int32_t>(v);
        return true;
    }
    return ParseDecimalInt32(text, value);
}

void TMemIni::SetLines(const std::vector<std::string>& lines) {
    Sections_.clear();
    Section* current = nullptr;
    for (const std::string& line : lines) {
        // Lines before the first header leave current null and are dropped at the push below.
        if (line.empty() || line[0] == ';') continue;
        // "[]" opens a section with an empty name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A repeated header continues the section already present.
            current = &AddSection(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        if (current != nullptr) current->Lines.push_back(line);
    }
}

void TMemIni::SetLines(std::vector<std::string>&& lines) {
    Sections_.clear();
    Section* current = nullptr;
    for (std::string& line : lines) {
        if (line.empty() || line[0] == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = &AddSection(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        // The texts are moved out, so the caller's vector is left with moved-from strings.
        if (current != nullptr) current->Lines.push_back(std::move(line));
    }
}

void TMemIni::SetText(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        text.remove_prefix(3);
    }
    std::vector<std::string> lines;
    SplitTextLines(text, lines);
    // SetText builds lines from scratch each time.
    SetLines(lines);
}

bool TMemIni::LoadFromFile(std::string_view path) {
    // Cleared first, so every failure below leaves the ini empty, as documented.
    Sections_.clear();
    if (path.empty()) return false;
    std::string found;
    // FindFile supplies the real, case-matched path. LoadWholeFile then opens that exact name.
    if (!FindFile(path, found)) return false;
    int64_t size = 0;
    const TWholeFile block(LoadWholeFile(found.c_str(), &size));
    if (!block) return false;
    // size excludes the trailing NUL that LoadWholeFile adds.
    SetText(std::string_view(block.get(), static_cast<size_t>(size)));
    return true;
}

std::vector<std::string> TMemIni::GetLines() const {
    std::vector<std::string> lines;
    for (const Section& section : Sections_) {
        // Headers are rebuilt from the stored names; comments and blank lines dropped on loading
        // do not come back.
        lines.push_back("[" + section.Name + "]");
        lines.insert(lines.end(), section.Lines.begin(), section.Lines.end());
    }
    return lines;
}

int32_t TMemIni::FindSection(std::string_view name) const noexcept {
    for (size_t i = 0; i < Sections_.size(); ++i) {
        // The first match is taken; because every section is added through AddSection, each name
        // appears at most once anyway.
        if (EqualNoCase(Sections_[i].Name, name)) return static_cast<int32_t>(i);
    }
    return -1;
}

TMemIni::Section& TMemIni::AddSection(std::string_view name) {
    const int32_t index = FindSection(name);
    // A repeated name returns the existing section. A new push_back may move the vector, which
    // voids references handed out earlier.
    if (index >= 0) return Sections_[static_cast<size_t>(index)];
    Sections_.push_back(Section{std::string(name), {}});
    return Sections_.back();
}

void TMemIni::EraseSection(std::string_view name) {
    const int32_t index = FindSection(name);
    if (index >= 0) Sections_.erase(Sections_.begin() + index);
}

const std::string* TMemIni::FindLine(std::string_view section, std::string_view key) const noexcept {
    const int32_t index = FindSection(section);
    // A line's key ends at its first "=": a key with one is never found.
    if (index < 0 || key.find('=') != std::string_view::npos) return nullptr;
    for (const std::string& line : Sections_[static_cast<size_t>(index)].Lines) {
        // The "=" right after the key length makes key "Pat" skip the line "Path=x". An empty key
        // matches a line starting with "=".
        if (line.size() > key.size() && line[key.size()] == '=' &&
            EqualNoCase(std::string_view(line).substr(0, key.size()), key))
            return &line;
    }
    return nullptr;
}

bool TMemIni::ValueExists(std::string_view section, std::string_view key) const noexcept {
    return FindLine(section, key) != nullptr;
}

std::string TMemIni::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const std::string* line = FindLine(section, key);
    if (line == nullptr) return std::string(defaultValue);
    // Since the key holds no "=", the first "=" of the line is the one right after the key.
    return line->substr(line->find('=') + 1);
}

int32_t TMemIni::ReadInteger(std::string_view section, std::string_view key,
                             int32_t defaultValue) const {
    const std::string* line = FindLine(section, key);
    if (line == nullptr) return defaultValue;
    int32_t value = defaultValue;
    // value is changed only on success, yet a failed parse returns defaultValue explicitly.
    if (!ParseIniInteger(std::string_view(*line).substr(line->find('=') + 1), value)) {
        return defaultValue;
    }
    return value;
}

bool TMemIni::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const std::string* line = FindLine(section, key);
    if (line == nullptr) return defaultValue;
    // "0" gives false and "$10" gives true; text such as "yes" is no integer and gives
    // defaultValue.
    int32_t value = 0;
    if (!ParseIniInteger(std::string_view(*line).substr(line->find('=') + 1), value)) {
        return defaultValue;
    }
    return value != 0;
}

void TMemIni::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Section& target = AddSection(section);
    for (std::string& line : target.Lines) {
        std::string_view name;
        if (LineKey(line, name) && EqualNoCase(name, key)) {
            // The line's own key spelling and its "=" are kept, and only the value is replaced.
            line.resize(name.size() + 1);
            line.append(value);
            return;
        }
    }
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).push_back('=');
    line.append(value);
    target.Lines.push_back(std::move(line));
}

void TMemIni::DeleteKey(std::string_view section, std::string_view key) {
    const int32_t index = FindSection(section);
    if (index < 0) return;
    auto& lines = Sections_[static_cast<size_t>(index)].Lines;
    // Every matching line is removed, not just the first.
    std::erase_if(lines, [&](const std::string& line) {
        std::string_view name;
        return LineKey(line, name) && EqualNoCase(name, key);
    });
}

std::vector<std::string> TMemIni::ReadSectionKeys(std::string_view section) const {
    std::vector<std::string> keys;
    const int32_t index = FindSection(section);
    if (index < 0) return keys;
    for (const std::string& line : Sections_[static_cast<size_t>(index)].Lines) {
        std::string_view name;
        if (!LineKey(line, name)) continue;
        bool seen = false;
        // A linear search over the keys collected so far keeps the first spelling of each key.
        for (const std::string& k : keys) {
            if (EqualNoCase(k, name)) {
                seen = true;
                break;
            }
        }
        if (!seen) keys.emplace_back(name);
    }
    return keys;
}

const std::vector<std::string>& TMemIni::SectionLinesView(std::string_view section) const noexcept {
    // A static empty vector gives an absent section something to reference.
    static const std::vector<std::string> kNone;
    const int32_t index = FindSection(section);
    return index < 0 ? kNone : Sections_[static_cast<size_t>(index)].Lines;
}

std::vector<std::string> TMemIni::ReadSectionLines(std::string_view section) const {
    const int32_t index = FindSection(section);
    if (index < 0) return {};
    // This is a copy, unlike SectionLinesView.
    return Sections_[static_cast<size_t>(index)].Lines;
}

}  // namespace tolma
