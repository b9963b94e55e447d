// Start-up and shut-down of the library's units in one fixed order.
#include "engine/api/library_lifecycle.h"

#include "engine/format/format_state.h"
#include "engine/actualize/actualization.h"
#include "engine/format/unifor/unifor_global_counter.h"
#include "engine/search/unifor_search_bridge.h"
#include "engine/storage/db_context.h"

namespace tolma {

namespace {

bool gLibraryStarted = false;
bool gStarting = false;  // guards against a unit that reaches back while starting

}  // namespace

void LibraryStartup() noexcept {
    if (gLibraryStarted || gStarting) return;
    gStarting = true;
    InstallUniforSearchHooks();
    SetCounterIndexUpdater([](TDbSpace& space, int32_t mfn) { return ActualizeRecord(space, 0, mfn); });
    // The formatting unit's objects (work buffers, lists, the private
    // context) are made by its first use: a program started for one request
    // that formats nothing never pays for them.
    PrepareFormatUnit();
    gStarting = false;
    gLibraryStarted = true;
}

void LibraryShutdown() noexcept {
    if (!gLibraryStarted) return;
    DoneFormatUnit();
    gLibraryStarted = false;
}

}  // namespace tolma

// The C++ run-time's registration of exit handlers per loaded object: a
// handler registered with the library's own handle runs when the library is
// unloaded (dlclose) or, while it stays loaded, when the process ends.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dsoHandle);
extern "C" void* __dso_handle;

// Called by the shared library's load hook. The shut-down is registered from
// inside the library, after the start-up, so it runs before the destructors
// of the process-wide objects that the start-up created (registered earlier,
// run later).
extern "C" void LibraryEntryLoad(void) {
    tolma::LibraryStartup();
    __cxa_atexit([](void*) { tolma::LibraryShutdown(); }, nullptr, &__dso_handle);
}
