// What a served file is: its content type by the extension of its name, and
// the character set that a fetched page declares.
#pragma once
#include <string>
#include <string_view>

namespace tolma::gateway {

// "utf-8", "koi8-r" or "windows-1251" from the first "charset=" of the page
// (letter case ignored); "windows-1251" when there is none.
std::string DetectCharset(std::string_view page);

// Content type for a file name by its extension (the text from its last ".",
// letter case ignored); "text/plain" for any other or none.
std::string ContentTypeByExtension(std::string_view fileName);

}  // namespace tolma::gateway
