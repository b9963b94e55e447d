// File selectors of the universal function: a line of a menu or text file of
// the database ("+5"), a file below one of the library's folders whole or by
// line ("+9C"), whether a file, folder or URL exists ("+9L"), a file's size
// ("+9A"), a file into and out of the resource field of the record ("+9J",
// "+9D"), and deleting files by mask ("+9K"). Every path is held to the
// folders of TFileReach (unifor_file_guard.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable FileSelectors();

// Tag of the resource field: key TAGINTERNALRESOURCE of section MAIN of the
// main ini, 953 when there is none or it is not a number.
int32_t ResourceFieldTag();

// Characters below 32 cut from the start, below 33 from the end.
std::string UniforTrim(std::string_view text);

// The answer of "+9D" when the file cannot be written.
inline constexpr std::string_view kWriteFileError = "Format error &uf('+9D...";

}  // namespace tolma
