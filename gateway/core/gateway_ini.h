// The gateway's in-memory ini and its text files: lines trimmed, names and
// values trimmed around the first "=", the server ini looked for beside the
// program and in the system folder, and whole text files read as lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/ini_file.h"

namespace tolma::gateway {

// Names of the server ini, in the order they are looked for.
inline constexpr const char* kServerIniNames[] = {"tolma_server.ini", "webtolma_server.ini"};

// text without leading and trailing characters of code 32 or below.
std::string Trim(std::string_view text);
// The same as a part of text.
std::string_view TrimView(std::string_view text) noexcept;

// text with the ASCII letters a..z upper-cased; other bytes unchanged.
std::string AsciiUpperCase(std::string_view text);

// The local time formatted by strftime's pattern.
std::string LocalTimeText(const char* pattern);

// Lines of text cut at CR LF, LF or CR; no item for a final line end.
std::vector<std::string> SplitLines(std::string_view text);

// Loads lines into ini by the gateway's rules: each line trimmed; empty lines
// and lines beginning with ";" dropped; "[name]" opens a section (name
// trimmed); lines before the first section dropped; in a line with "=" the
// name and the value are trimmed around the first "=". Look-ups ignore case;
// the first occurrence of a key counts.
void LoadGatewayIni(TMemIni& ini, std::vector<std::string> lines);

// Reads a text file (Windows or Linux path, found by exact name, then without
// regard to letter case). False when no such file exists. Throws
// std::runtime_error when it exists but cannot be read or is not a regular
// file (a folder, a FIFO, a device: refused without waiting on it).
bool ReadTextFile(std::string_view path, std::string& text);

// ReadTextFile, then a leading UTF-8 byte-order mark removed and the text
// split into lines. False when the file does not exist.
bool ReadTextLines(std::string_view path, std::vector<std::string>& lines);

// True when something exists at path (file lookup rules).
bool PathExists(std::string_view path);

// Looks for the server ini: the two names in programFolder, then in
// systemFolder. Answers the path found, or empty; lastTried receives the last
// path looked at.
std::string FindServerIni(std::string_view programFolder, std::string_view systemFolder,
                          std::string& lastTried);

// folder joined with name by "/" (no doubled separator); folder may be empty.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace tolma::gateway
