#include "gateway/core/gateway_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "engine/foundation/file_lookup.h"

namespace tolma::gateway {

std::string_view TrimView(std::string_view text) noexcept {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string AsciiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string LocalTimeText(const char* pattern) {
    const std::time_t now = std::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, n);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

// The line as the gateway's ini keeps it, made in place: trimmed, a section
// header's name trimmed, a key's name and value trimmed around the first
// "="; a line that needs none of it is left as it is. False for a line that
// is dropped (empty or a comment).
bool NormalizeIniLine(std::string& raw) {
    const std::string_view line = TrimView(raw);
    if (line.empty() || line[0] == ';') return false;
    std::string out;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        const std::string_view name = TrimView(line.substr(1, line.size() - 2));
        if (name.size() + 2 == raw.size()) return true;
        out.reserve(name.size() + 2);
        out.append("[").append(name).append("]");
    } else {
        const size_t eq = line.find('=');
        const std::string_view name = eq == std::string_view::npos ? line : TrimView(line.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimView(line.substr(eq + 1));
        const size_t kept = eq == std::string_view::npos ? name.size() : name.size() + 1 + value.size();
        if (kept == raw.size()) return true;
        out.reserve(kept);
        out.append(name);
        if (eq != std::string_view::npos) out.append("=").append(value);
    }
    raw = std::move(out);
    return true;
}

}  // namespace

void LoadGatewayIni(TMemIni& ini, std::vector<std::string> lines) {
    // The lines are normalized in place and moved into the ini: a large
    // request's lines exist once at a time.
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!NormalizeIniLine(lines[i])) continue;
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
    ini.SetLines(std::move(lines));
}

bool PathExists(std::string_view path) {
    std::string found;
    return !path.empty() && FindFile(path, found);
}

bool ReadTextFile(std::string_view path, std::string& text) {
    std::string found;
    if (path.empty() || !FindFile(path, found)) return false;
    // Opened without waiting, so that a FIFO or a device under the name is
    // refused at once instead of holding the reader until someone writes.
    const int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + found);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file: " + found);
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw std::runtime_error("cannot read " + found);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // A read short of the buffer that reaches the size the file had is
        // at its end: no further read is asked for.
        if (static_cast<size_t>(n) < sizeof buffer && text.size() >= static_cast<size_t>(st.st_size)) break;
    }
    ::close(fd);
    return true;
}

bool ReadTextLines(std::string_view path, std::vector<std::string>& lines) {
    std::string text;
    if (!ReadTextFile(path, text)) return false;
    std::string_view view = text;
    if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    lines = SplitLines(view);
    return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string path(folder);
    if (path.back() != '/' && path.back() != '\\') path.push_back('/');
    path.append(name);
    return path;
}

std::string FindServerIni(std::string_view programFolder, std::string_view systemFolder,
                          std::string& lastTried) {
    for (std::string_view folder : {programFolder, systemFolder}) {
        for (const char* name : kServerIniNames) {
            lastTried = JoinPath(folder, name);
            std::string found;
            if (FindFile(lastTried, found)) return found;
        }
    }
    return {};
}

}  // namespace tolma::gateway
