// The download commands: '2' serves a file that the request or a record
// names (a file of the database's folders, an archive member, one page of a
// PDF or DjVu document, a page image with the search hits underlined, or a
// fetched URL), '5' is '2' as an attachment, and '3' serves a binary
// resource kept URL-encoded in a record field.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolma::gateway {

struct TRequestState;

// Command '2' (turns into '5' when IMAGE_FILE_DOWNLOAD asks for an attachment).
void RunFileDownloadCommand(TRequestState& state);

// Command '3'.
void RunBinaryResourceCommand(TRequestState& state);

// True when path resolves (links followed) to a regular file inside one of
// the folders (each resolved as well).
bool IsServedPathInside(const std::string& path, const std::vector<std::string>& folders);

}  // namespace tolma::gateway
