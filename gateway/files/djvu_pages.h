// One page of a DjVu document as a DjVu file of its own: the page number
// comes from the requested name (<anything><divider><digits>.<extension>) and
// djvused, started without a shell and with a time limit, saves the page as
// "<n>.djvu" in the request's private folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma::gateway {

// The page number of name: the text after the first divider (after the first
// character when there is none), cut at its first ".", leading zeros
// removed; 0 when that is empty or not all digits.
int32_t DjvuPageNumber(std::string_view name, std::string_view divider);

// Saves page n of document as folder + n + ".djvu". Answers that path when
// the file exists afterwards, else empty (also for page 0 or a document path
// holding a double quote).
std::string ExtractDjvuPage(std::string_view name, const std::string& document, std::string_view divider,
                            const std::string& folder, int timeoutMs);

}  // namespace tolma::gateway
