// One member taken out of a zip or RAR archive (libarchive) into a folder:
// the member is chosen by name, letter case ignored, and written under its
// plain file name only; entries whose stored path is absolute or holds ".."
// are never chosen, and a member larger than the cap is not written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma::gateway {

// True when member can name an archive member: not empty, no ".." segment,
// no drive, no leading "\" or "/", no wildcard ("*", "?", "[", "]"), no NUL
// or control character.
bool IsSafeMemberName(std::string_view member) noexcept;

// Extracts member (a safe name; "\" and "/" both separate folders) from the
// archive into folder + its file name, overwriting a file there. The member
// is the first entry whose stored path equals it without regard to letter
// case. Answers the path written, or empty when nothing was extracted
// (unsafe name, no archive, no such member, damaged data, over maxBytes).
std::string ExtractArchiveMember(const std::string& archive, const std::string& folder, std::string_view member,
                                 uint64_t maxBytes);

}  // namespace tolma::gateway
