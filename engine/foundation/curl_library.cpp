#include "engine/foundation/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tolma {
namespace {

constexpr const char* kCurlFile = "libcurl.so.4";

struct TLoaded {
    TCurlLibrary Calls;
    bool Ready = false;
    std::string Error;
};

// Points target at the symbol name of library; false when it is missing.
template <typename TFunction>
bool Bind(void* library, const char* name, TFunction& target, std::string& error) {
    target = reinterpret_cast<TFunction>(::dlsym(library, name));
    if (target == nullptr && error.empty()) error = std::string(kCurlFile) + " lacks " + name;
    return target != nullptr;
}

TLoaded Load() {
    TLoaded loaded;
    void* library = ::dlopen(kCurlFile, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        loaded.Error = std::string("cannot load ") + kCurlFile + ": " + (reason != nullptr ? reason : "unknown reason");
        return loaded;
    }
    TCurlLibrary& c = loaded.Calls;
    CURLcode (*globalInit)(long) = nullptr;
    bool ok = Bind(library, "curl_global_init", globalInit, loaded.Error);
    ok = Bind(library, "curl_easy_init", c.EasyInit, loaded.Error) && ok;
    ok = Bind(library, "curl_easy_setopt", c.EasySetopt, loaded.Error) && ok;
    ok = Bind(library, "curl_easy_perform", c.EasyPerform, loaded.Error) && ok;
    ok = Bind(library, "curl_easy_getinfo", c.EasyGetinfo, loaded.Error) && ok;
    ok = Bind(library, "curl_easy_cleanup", c.EasyCleanup, loaded.Error) && ok;
    ok = Bind(library, "curl_slist_append", c.SlistAppend, loaded.Error) && ok;
    ok = Bind(library, "curl_slist_free_all", c.SlistFreeAll, loaded.Error) && ok;
    if (ok && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.Error = std::string(kCurlFile) + ": global setup failed";
        ok = false;
    }
    loaded.Ready = ok;
    // The library stays loaded for the life of the process: its global state
    // is set up and handles may be in use on other threads.
    return loaded;
}

const TLoaded& Loaded() {
    static const TLoaded loaded = [] {
        TLoaded l = Load();
        if (!l.Ready) std::fprintf(stderr, "tolma: URL client unavailable: %s\n", l.Error.c_str());
        return l;
    }();
    return loaded;
}

}  // namespace

const TCurlLibrary* CurlLibrary() noexcept {
    try {
        const TLoaded& loaded = Loaded();
        return loaded.Ready ? &loaded.Calls : nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::string CurlLoadError() { return Loaded().Error; }

}  // namespace tolma
