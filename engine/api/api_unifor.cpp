// Exported function libraries of the formatting language: UNIFOR and UMARCI
// called by programs outside the library. The result goes into a buffer the
// library owns; no exception leaves either call.
#include <mutex>
#include <string>

#include "engine/format/format_state.h"
#include "engine/format/unifor/umarci.h"
#include "engine/format/unifor/unifor_frame.h"
#include "engine/foundation/guard.h"
#include "include/tolma64.h"

namespace {

// The empty text handed back when even the library's result buffer cannot
// be had.
char gEmptyResult[1] = {0};

void HandBack(char** result, const std::string& text) noexcept {
    if (result == nullptr) return;
    try {
        *result = tolma::StoreOutsideResult(text);
    } catch (...) {
        *result = gEmptyResult;
    }
}

// Takes the formatting unit's lock for a call from outside the library: the
// unit's state and the result buffer are shared by every context. False when
// the lock cannot be had; the result is then the empty text.
bool TakeUnitLock(std::unique_lock<std::recursive_mutex>& lock, char** result) noexcept {
    try {
        lock.lock();
        return true;
    } catch (...) {
        if (result != nullptr) *result = gEmptyResult;
        return false;
    }
}

}  // namespace

extern "C" TOLMA_API int32_t UNIFOR(TDbSpace* space, int32_t slot, int32_t mode, int32_t lineWidth,
                                    int32_t repeatNumber, const char* argument, char** result) {
    std::unique_lock<std::recursive_mutex> unitLock(tolma::FormatUnitMutex(), std::defer_lock);
    if (!TakeUnitLock(unitLock, result)) return 0;
    std::string text;
    const bool done = tolma::GuardedCall(false, [&] {
        if (space == nullptr) return true;
        std::string copy;
        tolma::UniforCall call(copy, text);
        call.Context = space;
        call.Slot = slot;
        call.Mode = mode;
        call.LineWidth = lineWidth;
        call.RepeatNumber = repeatNumber;
        tolma::RunUnifor(call, argument != nullptr ? argument : "");
        return true;
    });
    if (!done) text.clear();
    HandBack(result, text);
    return 0;
}

extern "C" TOLMA_API int32_t UMARCI(TDbSpace* space, int32_t slot, int32_t /*mode*/, int32_t /*lineWidth*/,
                                    int32_t occurrence, const char* argument, char** result) {
    std::unique_lock<std::recursive_mutex> unitLock(tolma::FormatUnitMutex(), std::defer_lock);
    if (!TakeUnitLock(unitLock, result)) return 0;
    std::string text;
    tolma::GuardedVoid([&] {
        if (space != nullptr) text = tolma::RunUmarci(*space, slot, occurrence, argument != nullptr ? argument : "");
    });
    HandBack(result, text);
    return 0;
}
