// Sorting of a result list by a sort description (".srw"): key formats build a
// sort key per record; plain mode reorders the list, grouping mode prints the
// requested portion with a header wherever a leading part of the key changes.
#pragma once
#include <cstdint>
#include <string>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// A parsed sort description.
struct TSortDescription {
    struct TKey {
        int32_t Length = 0;
        bool AllValues = false;
        std::string Format;
    };
    int32_t Headers = 0;
    std::vector<TKey> Keys;
    std::vector<std::string> HeaderFormats;  // level j at index j - 1
};

// The description in lines ([HeaderNumber], [KeyOptions], [HeaderFormat]).
TSortDescription ParseSortDescription(const std::vector<std::string>& lines);

// Sorts state.Results (plain) or prints entries first..last of the sorted
// list (grouping) with resultFormat; answers the printed text or error notes.
std::string SortResults(TRequestState& state, bool grouping, const std::string& dbName,
                        const std::string& descriptionPath, const std::string& resultFormat, int32_t first,
                        int32_t last);

}  // namespace tolma::gateway
