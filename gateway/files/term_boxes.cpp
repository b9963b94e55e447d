#include "gateway/files/term_boxes.h"

#include <cstring>

#include "engine/foundation/unicode_case.h"
#include "gateway/road/gateway_ini.h"

namespace tolma::gateway {

namespace {

constexpr size_t kTermLimit = 253;

// Tolmafind, then on to the next term while the current one has no postings.
int32_t SeekTermWithPostings(TDbSpace* space, char* term) {
    int32_t rc = Tolmafind(space, term);
    while (rc == 0 && Tolmanposts(space) <= 0) rc = Tolmanxtterm(space, term);
    return rc;
}

// Adds the boxes of the current term's postings for mfn.
void AddTermBoxes(TDbSpace* space, int32_t mfn, std::vector<std::string>& boxes) {
    const int32_t count = Tolmanposts(space);
    for (int32_t i = 0; i < count; ++i) {
        if (Tolmanxtpost(space) != 0) break;
        const int32_t posting = Tolmaposting(space, 1);
        if (posting < mfn) continue;
        if (posting > mfn) break;
        const uint32_t tag = 0u - static_cast<uint32_t>(Tolmaposting(space, 2));
        const uint32_t occurrence = 0u - static_cast<uint32_t>(Tolmaposting(space, 3));
        boxes.push_back(BoxText(tag, occurrence));
    }
}

}  // namespace

std::string BoxText(uint32_t tag, uint32_t occurrence) {
    return std::to_string(tag & 0xFFFF) + "," + std::to_string(tag >> 16) + "," + std::to_string(occurrence & 0xFFFF) +
           "," + std::to_string(occurrence >> 16);
}

void CollectTermPostings(TDbSpace* space, std::string_view words, std::string_view prefix,
                         std::string_view separator, std::vector<std::string>& boxes, int32_t mfn) {
    boxes.clear();
    if (space == nullptr || separator.empty()) return;
    std::vector<std::string> items;
    for (size_t start = 0;;) {
        const size_t end = words.find(separator, start);
        items.push_back(std::string(prefix) + Trim(words.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + separator.size();
    }
    for (std::string item : items) {
        item = Trim(item);
        const size_t dollar = item.find('$');
        const bool truncation = dollar != std::string::npos;
        if (truncation) item.resize(dollar);
        if (item.size() > kTermLimit) continue;
        item = Utf8UpperCase(item);
        if (item.size() > kTermLimit) continue;
        char term[256] = {};
        std::memcpy(term, item.data(), item.size());
        const int32_t rc = SeekTermWithPostings(space, term);
        if (!(rc == 0 || (truncation && (rc == -202 || rc == -204)))) continue;
        do {
            if (std::strncmp(term, item.c_str(), item.size()) != 0) break;
            AddTermBoxes(space, mfn, boxes);
        } while (truncation && Tolmanxtterm(space, term) == 0);
    }
}

}  // namespace tolma::gateway
