// The in-memory ini of the library and the gateway: ordered sections of ordered
// lines, read from text or a file and never written back. Section and key names
// compare without regard to ASCII letter case; the first occurrence of a key
// counts; integer values may be decimal or hexadecimal ("0x", "0X", "$").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma {

// Text form, as SetText and LoadFromFile read it:
// - a UTF-8 byte-order mark at the very start is skipped; lines end with CR,
//   LF or CR LF;
// - a line whose first character is "[" and whose last is "]" opens a section
//   named by the text between them, unchanged (blanks are not trimmed); a
//   second header of a name already present continues that section (its lines
//   are appended to the first one's);
// - empty lines and lines beginning with ";" are dropped, and so are lines
//   before the first section;
// - every other line belongs to the section opened last; a line holding "="
//   is a key: its name is the text before the first "=", its value the text
//   after it, both unchanged (blanks around "=" belong to them).
class TMemIni {
public:
    struct Section {
        std::string Name;
        std::vector<std::string> Lines;  // as read: keys "name=value" and other lines
    };

    // Empties the ini.
    void Clear() noexcept { Sections_.clear(); }

    // Replaces the content by the ini text in text / in the given lines.
    void SetText(std::string_view text);
    void SetLines(const std::vector<std::string>& lines);
    // The same, taking the lines' texts over.
    void SetLines(std::vector<std::string>&& lines);

    // Replaces the content by the file's text (path in Windows or Linux form,
    // found through the file lookup). Answers false, with the ini emptied,
    // when no file exists or it cannot be read.
    bool LoadFromFile(std::string_view path);

    // The ini as lines: every section as "[name]" followed by its lines.
    std::vector<std::string> GetLines() const;

    // Sections in order; valid until the ini changes.
    const std::vector<Section>& Sections() const noexcept { return Sections_; }

    // Index of the section of that name, or -1.
    int32_t FindSection(std::string_view name) const noexcept;
    bool SectionExists(std::string_view name) const noexcept { return FindSection(name) >= 0; }

    // The section of that name; appended, empty, when there is none. The
    // reference is valid until the next change of the section list.
    Section& AddSection(std::string_view name);

    // Removes the section of that name with all its lines (nothing when absent).
    void EraseSection(std::string_view name);

    // True when the section holds the key.
    bool ValueExists(std::string_view section, std::string_view key) const noexcept;

    // Value of the first line of the key in the section; defaultValue when the
    // section or the key is absent.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    // The value read by ParseIniInteger; defaultValue when absent or not a number.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;

    // True when the integer value is not 0; defaultValue when absent or not a number.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Sets the value of the key's first line in the section, or appends
    // "key=value" to the section (created at the end when absent).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Removes every line of the key from the section.
    void DeleteKey(std::string_view section, std::string_view key);

    // Names of the section's keys, in order, each once (first occurrence).
    std::vector<std::string> ReadSectionKeys(std::string_view section) const;

    // The section's lines as stored; empty when the section is absent.
    std::vector<std::string> ReadSectionLines(std::string_view section) const;
    // The same without a copy; valid until the ini changes.
    const std::vector<std::string>& SectionLinesView(std::string_view section) const noexcept;

private:
    const std::string* FindLine(std::string_view section, std::string_view key) const noexcept;

    std::vector<Section> Sections_;
};

// An ini integer: decimal with an optional sign ("+" or "-") within the signed
// 32-bit range, or hexadecimal after "0x", "0X" or "$" (1 to 8 digits, taken as
// an unsigned 32-bit pattern, so "$FFFFFFFF" is -1). Anything else, an empty
// text included, answers false and leaves value unchanged.
bool ParseIniInteger(std::string_view text, int32_t& value) noexcept;

// True when a and b are equal without regard to ASCII letter case.
bool EqualNoCase(std::string_view a, std::string_view b) noexcept;

}  // namespace tolma
