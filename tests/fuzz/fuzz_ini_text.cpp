// Fuzzes the in-memory ini: any text parses, reads and prints back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/foundation/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tolma::TMemIni ini;
    ini.SetText(text);
    // Every key of every section is read both as an integer and as a bool, so each parsed value
    // goes through both readers.
    for (const auto& section : ini.Sections()) {
        for (const std::string& key : ini.ReadSectionKeys(section.Name)) {
            ini.ReadInteger(section.Name, key, 0);
            ini.ReadBool(section.Name, key, false);
        }
    }
    ini.GetLines();
    int32_t value = 0;
    // The whole raw input also goes through the integer parser, not only the values split out by
    // the ini parser.
    tolma::ParseIniInteger(text, value);
    return 0;
}
