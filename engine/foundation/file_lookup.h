// The one path helper of the library: Windows-style paths turned into Linux
// paths, files looked up by exact name and then case-insensitively, plain-name
// checks for names that come from requests or records, and the folders the
// library knows (data root, system folder, the host program's folder).
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tolma {

// Folder that a path starting with a drive letter ("C:\DB\X") is taken
// relative to; empty (the default) means the current directory.
void SetDataRoot(std::string_view folder);
std::string DataRoot();

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: another folder in place
// of the system folder that stands for "the Windows directory" ("/etc/tolma").
void SetSystemFolder(std::string_view folder);
#endif
std::string SystemFolder();

// Turns a path written Windows- or Linux-style into a Linux path: "\" and "/"
// both separate folders and become "/"; a leading drive letter ("C:") is
// replaced by the data root (its separator kept), so "C:\DB\X.MST" becomes
// "<root>/DB/X.MST" ("DB/X.MST" with an empty root). Nothing else changes.
std::string ToLinuxPath(std::string_view path);

// Finds an existing file or folder for path (converted by ToLinuxPath): the
// exact name first; when that does not exist, each component that does not
// exist as written is matched case-insensitively (simple Unicode case folding)
// among the entries of its folder, the first match in folder order winning.
// Answers true and the real path in found; false when nothing matches (found is
// then the converted path, usable for creating the file).
bool FindFile(std::string_view path, std::string& found);

// FindFile, with the status of what was found (stat, links followed) in st;
// st is undefined when nothing was found.
bool FindFileStatus(std::string_view path, std::string& found, struct stat& st);

// True when two names are equal as the lookup compares them: under simple
// Unicode case folding (malformed bytes compare as U+FFFD).
bool SameNameIgnoringCase(std::string_view a, std::string_view b) noexcept;

// FindFile's result or, when nothing exists, the converted path.
std::string ResolvePath(std::string_view path);

// True when name can stand as one file name inside a folder: not empty, no
// "/" or "\", not "." or "..", no drive letter ("X:"), no NUL.
bool IsPlainName(std::string_view name) noexcept;

// True when path resolves (realpath) to a place inside folder (itself resolved),
// or to folder itself. False when either cannot be resolved.
bool IsPathInside(std::string_view path, std::string_view folder);

// The real path of an existing file or folder (symbolic links, "." and ".."
// resolved); empty when it cannot be had.
std::string RealPath(const std::string& path);

// A folder as the system names it: its real path, found case-insensitively as
// files are; the path as written, made absolute, when it does not exist.
std::string RealFolder(std::string_view folder);

// The folder of the running program (/proc/self/exe), with a trailing "/";
// empty when it cannot be read.
std::string HostProgramFolder();

// Folder part of a Linux path including its last "/" ("" when none).
std::string_view FolderOf(std::string_view path) noexcept;

}  // namespace tolma
