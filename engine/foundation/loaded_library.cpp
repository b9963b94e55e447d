/*
 * Opens a shared library with dlopen, binding all symbols at load time and keeping them out of
 * global symbol lookup. Failures, whether from dlerror, a missing symbol or a reported setup
 * error, are recorded in Error_, and only the first one is kept.
 */
#include "engine/foundation/loaded_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tolma {

TLoadedLibrary::TLoadedLibrary(const char* file) : File_(file) {
    Handle_ = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (Handle_ != nullptr) return;
    const char* reason = ::dlerror();
    Error_ = "cannot load " + File_ + ": " + (reason != nullptr ? reason : "unknown reason");
}

void* TLoadedLibrary::Symbol(const char* name) {
    if (Handle_ == nullptr) return nullptr;
    void* symbol = ::dlsym(Handle_, name);
    if (symbol == nullptr && Error_.empty()) Error_ = File_ + " lacks " + name;
    return symbol;
}

void TLoadedLibrary::Fail(const std::string& reason) {
    if (Error_.empty()) Error_ = File_ + ": " + reason;
}

void ReportUnavailable(const char* what, const std::string& reason) noexcept {
    std::fprintf(stderr, "tolma: %s unavailable: %s\n", what, reason.c_str());
}

}  // namespace tolma
