// The loader's check of an index definition.
#include "tools/load/index_definition_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace tolma_load {
namespace {

constexpr int kMaxIncludeDepth = 16;

bool IsFile(const std::string& path) {
    // stat follows links, so a link to a regular file counts as a file.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is removed, so files with CRLF line ends read like LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// An .ifs made only of blank lines counts as empty, and CheckIndexDefinition falls back to the
// .fst.
bool HasLine(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.find_first_not_of(" \t") != std::string::npos) return true;
    }
    return false;
}

// A whole decimal number; false for anything else.
bool ReadNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    // The whole text must be a number. "12a" and " 12" fail, and a value too large for int fails
    // through the error code. "-3" parses, and the callers reject it by range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The fault of one line's form, empty when it is sound; format receives the
// line's format.
std::string LineFault(const std::string& line, bool ifs, std::string& format) {
    // In "1 0 v245^a", p1 is 1, the identifier is "1", the method is "0" and the format is
    // "v245^a". In an .ifs, "5,200,245 0 v200" keeps only "5" as the identifier. A tab does not
    // count as the separator.
    const size_t p1 = line.find(' ');
    if (p1 == std::string::npos) return "no blank after the identifier (a line is IDENTIFIER METHOD FORMAT)";
    std::string_view head = std::string_view(line).substr(0, p1);
    if (ifs) head = head.substr(0, head.find(','));
    int id = 0;
    if (!ReadNumber(head, id) || id < 1)
        return "the identifier \"" + std::string(head) + "\" is not a number from 1 up";
    // Two blanks in a row make the method text empty, which then fails as not a number.
    const size_t p2 = line.find(' ', p1 + 1);
    const std::string_view methodText =
        std::string_view(line).substr(p1 + 1, (p2 == std::string::npos ? line.size() : p2) - p1 - 1);
    int method = -1;
    if (!ReadNumber(methodText, method) || method < 0 || method > 9)
        return "the method \"" + std::string(methodText) + "\" is not a number from 0 to 9 (one blank apart from the identifier)";
    if (p2 == std::string::npos || line.find_first_not_of(' ', p2) == std::string::npos)
        return "no format after the method";
    // Everything after the second blank is the format, including any further blanks.
    format = line.substr(p2 + 1);
    return {};
}

// The reader refers to the caller's check, lines and error text, and adds lines and the error into
// them.
struct TReader {
    const TFormatCheck& CheckFormat;
    std::vector<TDefinitionLine>& Lines;
    std::string& Error;
    std::vector<std::string> Open;  // the files being read, for include cycles

    bool Read(const std::string& path, const std::vector<std::string>& text, bool ifs, const std::string& extension) {
        // The top file reads with Open empty, so includes nested 16 deep are read and the 17th
        // level fails.
        if (Open.size() > static_cast<size_t>(kMaxIncludeDepth)) {
            Error = path + ": \"@\" lines nested deeper than " + std::to_string(kMaxIncludeDepth);
            return false;
        }
        // Paths are compared as strings. A cycle reached under different spellings is stopped by
        // the depth limit instead.
        for (const std::string& p : Open) {
            if (p == path) {
                Error = path + ": includes itself through \"@\" lines";
                return false;
            }
        }
        Open.push_back(path);
        for (size_t i = 0; i < text.size(); ++i) {
            const std::string& line = text[i];
            const std::string where = path + ": line " + std::to_string(i + 1) + ": ";
            // Blank lines are skipped but still counted, so the line numbers in messages match the
            // file.
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            // Only an '@' in the first column marks an include.
            if (line[0] == '@') {
                std::string name = line.substr(1);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
                // The name is taken relative to the including file's folder. With "@common" in
                // idx/books.fst, a name without a dot is looked up as idx/common.fst, ignoring
                // letter case, and a name with a dot must exist exactly as written.
                const size_t slash = path.find_last_of('/');
                const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
                const std::string base = folder + name;
                const std::string included = name.find('.') == std::string::npos ? FindDefinitionFile(base, extension)
                                                                                  : (IsFile(base) ? base : "");
                std::vector<std::string> lines;
                if (included.empty() || !ReadLines(included, lines)) {
                    Error = where + "the included definition " + base + extension + " cannot be read";
                    return false;
                }
                // An error from an included file is passed up unchanged, naming that file and its
                // line.
                if (!Read(included, lines, ifs, extension)) return false;
                continue;
            }
            std::string format;
            std::string fault = LineFault(line, ifs, format);
            // The caller's format check runs only when the line's form is sound.
            if (fault.empty()) fault = CheckFormat(format);
            if (!fault.empty()) {
                // At most the line's first 80 characters are quoted.
                Error = where + fault + ": " + line.substr(0, 80);
                return false;
            }
            // Lines are kept in reading order, so an included file's lines stand in place of its
            // "@" line.
            Lines.push_back({path, static_cast<int>(i + 1), format});
        }
        // Popping lets the same file be included again by a later line; only an include inside
        // itself is a cycle.
        Open.pop_back();
        return true;
    }
};

}  // namespace

std::string IndexDefinitionBase(const std::string& index) {
    // A name no longer than four characters, such as ".fst" alone, is kept whole.
    if (index.size() > 4) {
        const std::string tail = index.substr(index.size() - 4);
        if (::strcasecmp(tail.c_str(), ".fst") == 0 || ::strcasecmp(tail.c_str(), ".ifs") == 0)
            return index.substr(0, index.size() - 4);
    }
    return index;
}

std::string FindDefinitionFile(const std::string& base, const std::string& extension) {
    const std::string exact = base + extension;
    if (IsFile(exact)) return exact;
    const size_t slash = exact.find_last_of('/');
    // Without a slash the folder is the current one, and a file directly in the root has "/" as
    // its folder.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : exact.substr(0, slash));
    const std::string name = slash == std::string::npos ? exact : exact.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        // The first regular file, in the order readdir returns them, whose name matches ignoring
        // case is taken.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            // The folder part keeps the spelling it was given; only the file name comes from the
            // entry.
            const std::string path = (slash == std::string::npos ? "" : exact.substr(0, slash + 1)) + entry->d_name;
            if (IsFile(path)) {
                found = path;
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
}

bool CheckIndexDefinition(const std::string& base, const TFormatCheck& checkFormat, std::vector<TDefinitionLine>& lines,
                          std::string& error) {
    lines.clear();
    TReader reader{checkFormat, lines, error, {}};
    std::vector<std::string> text;
    const std::string ifs = FindDefinitionFile(base, ".ifs");
    // An .ifs that exists and holds a non-blank line wins, and the .fst is not read.
    if (!ifs.empty() && ReadLines(ifs, text) && HasLine(text)) return reader.Read(ifs, text, true, ".ifs");
    text.clear();
    const std::string fst = FindDefinitionFile(base, ".fst");
    if (fst.empty() || !ReadLines(fst, text)) {
        error = base + ": no index definition (" + base + ".fst or " + base + ".ifs)";
        return false;
    }
    if (!reader.Read(fst, text, false, ".fst")) return false;
    // An .fst with no line to index, such as one that is only blank lines, is refused.
    if (lines.empty()) {
        error = fst + ": the index definition holds no line";
        return false;
    }
    return true;
}

}  // namespace tolma_load
