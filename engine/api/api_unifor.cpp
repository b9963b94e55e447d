// Exported function libraries of the formatting language: UNIFOR and UMARCI
// called by programs outside the library. The result goes into a buffer the
// library owns; no exception leaves either call.
#include <string>

#include "engine/foundation/guard.h"
#include "engine/format/umarci.h"
#include "engine/format/unifor_frame.h"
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

}  // namespace

extern "C" TOLMA_API int32_t UNIFOR(TDbSpace* space, int32_t slot, int32_t mode, int32_t lineWidth,
                                    int32_t repeatNumber, const char* argument, char** result) {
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
    std::string text;
    tolma::GuardedVoid([&] {
        if (space != nullptr) text = tolma::RunUmarci(*space, slot, occurrence, argument != nullptr ? argument : "");
    });
    HandBack(result, text);
    return 0;
}
