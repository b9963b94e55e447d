#include "gateway/core/database_par.h"

#include <vector>

#include "engine/foundation/file_lookup.h"
#include "gateway/core/gateway_ini.h"

namespace tolma::gateway {

namespace {

bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

std::string WithoutTrailingSeparator(std::string_view path) {
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

// A line's value: its text after the first "=", or the whole line.
std::string LineValue(const std::string& line) {
    const size_t eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(eq + 1);
}

}  // namespace

std::string DefaultSystemPath(std::string_view dataPath) {
    const std::string trimmed = WithoutTrailingSeparator(dataPath);
    const size_t at = trimmed.find_last_of("\\/");
    // For example, "/srv/tolma/data/" becomes "/srv/tolma"; a path with no separator gives an
    // empty folder.
    return at == std::string::npos ? std::string() : trimmed.substr(0, at);
}

std::string ResolveParValue(std::string_view value, std::string_view dataPath, std::string_view systemPath) {
    // ".." is tested before "." because it also begins with "."; for example, "..\db" with
    // dataPath "D:\data" gives "D:\data\db".
    if (value.substr(0, 2) == "..") return std::string(dataPath) + std::string(value.substr(2));
    if (value.substr(0, 1) == ".") {
        const std::string system = systemPath.empty() ? DefaultSystemPath(dataPath) : std::string(systemPath);
        // For example, "./base" with system folder "/srv/" gives "/srv/base".
        return WithoutTrailingSeparator(system) + std::string(value.substr(1));
    }
    return std::string(value);
}

std::string ParFilePath(std::string_view name, std::string_view dataPath) {
    return std::string(dataPath) + "\\" + std::string(name) + ".par";
}

int32_t ReadDatabaseParFile(std::string_view name, std::string_view dataPath, std::string_view systemPath,
                            TParFolders& folders) {
    if (!IsPlainName(name)) return kParFileMissing;
    const std::string path = ParFilePath(name, dataPath);
    std::vector<std::string> lines;
    try {
        if (!ReadTextLines(path, lines)) return kParFileMissing;
    } catch (const std::exception&) {
        return kParFileMissing;
    }
    if (lines.size() >= 2) folders.MasterDir = LineValue(lines[1]);
    if (lines.size() >= 3) folders.InvertedDir = LineValue(lines[2]);
    if (lines.size() < 10) return kParFileMissing;
    folders.DatabaseDir = LineValue(lines[9]);
    folders.FileDir = lines.size() == 11 ? LineValue(lines[10]) : folders.MasterDir;
    // FileDir is copied from MasterDir before resolution, so both are resolved the same way.
    for (std::string* value : {&folders.MasterDir, &folders.InvertedDir, &folders.DatabaseDir, &folders.FileDir})
        *value = ResolveParValue(*value, dataPath, systemPath);
    return 0;
}

}  // namespace tolma::gateway
