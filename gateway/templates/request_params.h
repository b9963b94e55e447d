// Request parameters in three layers: the value the request carries, a
// site-wide value in section WEB of the server ini, and the caller's default;
// the command character with its one remapping step.
#pragma once
#include <string>
#include <string_view>

#include "engine/foundation/ini_file.h"

namespace tolma::gateway {

// The request's value of name in "Form Literal" of web (present wins, even
// empty); else server [WEB] name when not empty; else defaultValue.
std::string GetParam(const TMemIni& server, const TMemIni& web, std::string_view name,
                     std::string_view defaultValue);

// Writes name=value into "Form Literal" of web (replacing the first line of
// that name or appending one).
void SetParam(TMemIni& web, std::string_view name, std::string_view value);

// The command: GetParam C21COM, remapped once through server [WEB] under its
// value; its first character, or 0 when empty.
char GetCommand(const TMemIni& server, const TMemIni& web);

}  // namespace tolma::gateway
