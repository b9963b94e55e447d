// The search selectors of the universal function on other databases: "+3S"
// (a search expression) and "+3F" (a ranked free-text search), giving the
// hit count or the formatted hits. The search itself is reached through
// hooks that the search layer installs, since it sits above this one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/int_list.h"
#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

// At most this many hits are formatted by one call.
inline constexpr int32_t kMaxListedHits = 1000;

// What the selectors need of the search units.
struct TUniforSearchHooks {
    // Ascending MFNs of a search expression over space: 0, or negative when
    // the search could not be finished (hits empty).
    int32_t (*RunExpression)(TDbSpace& space, const std::string& expression, TIntList& hits) = nullptr;
    // Ranked MFNs, best first, of words (filter: a search expression or
    // empty): 0, or negative when the search could not be finished.
    int32_t (*RankedFullText)(TDbSpace& space, const std::string& words, const std::string& filter, bool morphology,
                              const std::string& prefix, TIntList& hits) = nullptr;
    // Installs (null: withdraws) the morphology database with an index prefix.
    void (*SetMorphology)(TDbSpace* morphology, const std::string& prefix) = nullptr;
    // The index prefix installed now.
    std::string (*InstalledPrefix)() = nullptr;
    void (*SetUseTagsInSearch)(bool on) = nullptr;
};
void SetUniforSearchHooks(const TUniforSearchHooks& hooks);

UniforSelectorTable SearchSelectors();

}  // namespace tolma
