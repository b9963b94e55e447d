// Outbound HTTP of the universal function ("+3G"): one GET to a URL, the
// number after "RESULT=" in the answer, and the shared list of hosts that
// could not be reached, which are not tried again until the list expires.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

// Bounds of one request: connection wait, whole request, answer size.
struct THttpLimits {
    int32_t ConnectMs = 10000;
    int32_t TotalMs = 30000;
    size_t MaxAnswerBytes = 1u << 20;
};
THttpLimits HttpLimits();
#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: other bounds.
void SetHttpLimits(const THttpLimits& limits);
#endif

// Name of the list file of unreachable hosts, beside the host program.
inline constexpr const char* kNotConnectedListName = "NotConnectedList.txt";

// The number the answer to a GET of url carries after "RESULT=" (or the whole
// answer when it has none), trailing non-digits ignored; 0 when there is none,
// when nothing could be fetched, for a scheme other than http or https, for a
// host or path holding CR or LF, for a host on the unreachable list, and for
// a connection to a reserved address or to the host's own (unless the main
// ini's [WEB] ALLOW_PRIVATE_FETCH is set). A host that cannot be connected to
// is added to the list. Throws
// SelectorFailure when the list file cannot be read or written.
int32_t HttpGetResult(std::string_view url);

// The number of an answer text as HttpGetResult reads it.
int32_t ResultNumberOf(std::string_view answer);

UniforSelectorTable HttpSelectors();

}  // namespace tolma
