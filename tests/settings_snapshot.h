// A test's copy of the library's settings: the tables, folders and switches
// as they were when it was made, put back when it ends (header-only).
#pragma once
#include <cstring>
#include <string>

#include "engine/config/library_config.h"

namespace test_support {

// The 256 bytes of a settings table as a table value, to change and set back.
inline tolma::TCharTable TableCopy(const uint8_t* table) {
    tolma::TCharTable copy;
    std::memcpy(copy.data(), table, copy.size());
    return copy;
}

class TSettingsSnapshot {
public:
    TSettingsSnapshot()
        : Upper_(TableCopy(Settings().UpperCaseTable())),
          Lower_(TableCopy(Settings().LowerCaseTable())),
          Alphabet_(TableCopy(Settings().AlphabetTable())),
          Root_(Settings().RootPath()),
          Data_(Settings().DataPath()),
          Deposit_(Settings().DepositPath()),
          UseFileCache_(Settings().UseFileCache()),
          RewriteUniforCalls_(Settings().RewriteUniforCalls()),
          StrictFormatErrors_(Settings().StrictFormatErrors()) {}
    ~TSettingsSnapshot() {
        tolma::TLibrarySettings& s = Settings();
        s.SetUpperCaseTable(Upper_);
        s.SetLowerCaseTable(Lower_);
        s.SetAlphabetTable(Alphabet_);
        s.SetRootPath(Root_);
        s.SetDataPath(Data_);
        s.SetDepositPath(Deposit_);
        s.SetOptions(UseFileCache_, RewriteUniforCalls_, StrictFormatErrors_);
    }
    TSettingsSnapshot(const TSettingsSnapshot&) = delete;
    TSettingsSnapshot& operator=(const TSettingsSnapshot&) = delete;

private:
    static tolma::TLibrarySettings& Settings() { return tolma::LibrarySettings(); }

    tolma::TCharTable Upper_, Lower_, Alphabet_;
    std::string Root_, Data_, Deposit_;
    bool UseFileCache_, RewriteUniforCalls_, StrictFormatErrors_;
};

}  // namespace test_support
