#include "engine/config/library_config.h"

#include "engine/foundation/ini_file.h"

namespace tolma {

namespace {

std::unique_ptr<TMemIni>& MainIniHolder() noexcept {
    static std::unique_ptr<TMemIni> ini;
    return ini;
}

}  // namespace

uint8_t* GlobalUpperCaseTable() {
    static uint8_t table[256] = {};
    return table;
}

uint8_t* GlobalLowerCaseTable() {
    static uint8_t table[256] = {};
    return table;
}

uint8_t* GlobalAlphabetTable() {
    static uint8_t table[256] = {};
    return table;
}

std::string& RootPath() {
    static std::string path;
    return path;
}

std::string& DataPath() {
    static std::string path;
    return path;
}

std::string& DepositPath() {
    static std::string path;
    return path;
}

std::string GetDepositPath() { return DepositPath(); }

bool& UseFileCache() {
    static bool value = false;
    return value;
}

bool& RewriteUniforCalls() {
    static bool value = false;
    return value;
}

bool& StrictFormatErrors() {
    static bool value = false;
    return value;
}

const TMemIni* MainIni() noexcept { return MainIniHolder().get(); }

void SetMainIni(std::unique_ptr<TMemIni> ini) noexcept { MainIniHolder() = std::move(ini); }

std::string MainIniReadString(std::string_view section, std::string_view key,
                              std::string_view defaultValue) {
    const TMemIni* ini = MainIni();
    if (ini == nullptr) return std::string(defaultValue);
    return ini->ReadString(section, key, defaultValue);
}

int32_t MainIniReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) {
    const TMemIni* ini = MainIni();
    if (ini == nullptr) return defaultValue;
    return ini->ReadInteger(section, key, defaultValue);
}

bool MainIniDepositFirst() {
    const TMemIni* ini = MainIni();
    return ini != nullptr && ini->ReadString("MAIN", "DepositPriority", "0") == "1";
}

void ReleaseLibraryConfig() noexcept {
    MainIniHolder().reset();
    // Moving an empty string in frees the old text without allocating.
    RootPath() = std::string();
    DataPath() = std::string();
    DepositPath() = std::string();
}

}  // namespace tolma
