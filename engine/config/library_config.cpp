/*
 * Process-wide library settings in one object made on first use: the folder texts and the main ini
 * are read and replaced under one mutex, while the three option switches are atomics. The free
 * readers of the main ini fall back to their defaults when no ini is set.
 */
#include "engine/config/library_config.h"

#include <utility>

#include "engine/foundation/ini_file.h"

namespace tolma {

std::string TLibrarySettings::RootPath() const {
    // Returns a copy made under the lock, so a caller never reads the text while another thread
    // assigns it.
    std::lock_guard lock(Mutex_);
    return RootPath_;
}

std::string TLibrarySettings::DataPath() const {
    std::lock_guard lock(Mutex_);
    return DataPath_;
}

std::string TLibrarySettings::DepositPath() const {
    std::lock_guard lock(Mutex_);
    return DepositPath_;
}

void TLibrarySettings::SetRootPath(std::string_view path) {
    std::lock_guard lock(Mutex_);
    RootPath_.assign(path);
}

void TLibrarySettings::SetDataPath(std::string_view path) {
    std::lock_guard lock(Mutex_);
    DataPath_.assign(path);
}

void TLibrarySettings::SetDepositPath(std::string_view path) {
    std::lock_guard lock(Mutex_);
    DepositPath_.assign(path);
}

void TLibrarySettings::SetOptions(bool useFileCache, bool rewriteUniforCalls,
                                  bool strictFormatErrors) noexcept {
    // Relaxed stores order nothing else: a reader may see the three switches change one at a time.
    UseFileCache_.store(useFileCache, std::memory_order_relaxed);
    RewriteUniforCalls_.store(rewriteUniforCalls, std::memory_order_relaxed);
    StrictFormatErrors_.store(strictFormatErrors, std::memory_order_relaxed);
}

const TMemIni* TLibrarySettings::MainIni() const noexcept {
    std::lock_guard lock(Mutex_);
    return MainIni_.get();
}

void TLibrarySettings::SetMainIni(std::unique_ptr<TMemIni> ini) noexcept {
    // Declared before the lock guard, so the old ini is destroyed after the mutex is released, not
    // while it is held.
    std::unique_ptr<TMemIni> previous;
    std::lock_guard lock(Mutex_);
    previous = std::exchange(MainIni_, std::move(ini));
}

void TLibrarySettings::Release() noexcept {
    std::lock_guard lock(Mutex_);
    MainIni_.reset();
    // Moving an empty string in frees the old text without allocating.
    RootPath_ = std::string();
    DataPath_ = std::string();
    DepositPath_ = std::string();
}

TLibrarySettings& LibrarySettings() noexcept {
    // Function-local static: made on the first call, with initialisation that is thread-safe in
    // C++.
    static TLibrarySettings settings;
    return settings;
}

std::string GetDepositPath() { return LibrarySettings().DepositPath(); }

const TMemIni* MainIni() noexcept { return LibrarySettings().MainIni(); }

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

// Off unless [WEB] ALLOW_PRIVATE_FETCH reads as a nonzero integer; an absent key or no main ini
// gives 0.
bool AllowPrivateFetch() { return MainIniReadInteger("WEB", "ALLOW_PRIVATE_FETCH", 0) != 0; }

bool MainIniDepositFirst() {
    const TMemIni* ini = MainIni();
    // Only the exact text "1" counts; no main ini or any other value means false.
    return ini != nullptr && ini->ReadString("MAIN", "DepositPriority", "0") == "1";
}

}  // namespace tolma
