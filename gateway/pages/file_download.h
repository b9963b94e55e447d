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

// The words of the full-text request that a document page marks: its words
// (the main context's alphabet table, stop words dropped, upper-cased), each
// longer than the minimum highlight count; a word that the stemmer shortens
// becomes its stem followed by "$", which matches every form of the word.
// Each once, in the request's order, at most [MAIN] MaxFullTextWords of them
// (the search budget's MaxQueryWords, as the ranked search reads no more).
// None without an open main context.
std::vector<std::string> HighlightWords(const TRequestState& state, const std::string& request);

// True when path resolves (links followed) to a regular file inside one of
// the folders (each resolved as well).
bool IsServedPathInside(const std::string& path, const std::vector<std::string>& folders);

}  // namespace tolma::gateway
