// Request parameters in three layers: the value the request carries, a
// site-wide value in section WEB of the server ini, and the caller's default;
// the command character with its one remapping step; and an index of the
// parameters for code that looks up many names of one request.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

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

// The parameters of one request found by name in constant time: made in one
// pass over "Form Literal" of web and [WEB] of server, it answers what
// GetParam answers for the same inis. It refers to their lines: valid while
// neither ini changes.
class TParamIndex {
public:
    TParamIndex(const TMemIni& server, const TMemIni& web);

    // GetParam of the same name.
    std::string Get(std::string_view name, std::string_view defaultValue) const;
    // The value as a whole number (blanks around it ignored); fallback when
    // it is absent or not a number.
    int32_t GetInt(std::string_view name, int32_t fallback) const;

private:
    // Upper-cased names to the value of their first line.
    using TValues = std::unordered_map<std::string, std::string_view>;
    static void AddSection(const TMemIni& ini, std::string_view section, TValues& values);
    static const std::string_view* Find(const TValues& values, std::string_view name);

    TValues Request_, Site_;
};

}  // namespace tolma::gateway
