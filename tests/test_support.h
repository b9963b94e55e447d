// Small helpers shared by the test programs of several areas (header-only):
// views of engine containers as standard ones, for direct comparison in
// expectations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/text_list.h"

namespace test_support {

// The items of list, in order, as texts (values are not included).
inline std::vector<std::string> ListTexts(const TPList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.Count));
    for (int32_t i = 0; i < list.Count; ++i) out.emplace_back(list.Get(i));
    return out;
}

}  // namespace test_support
