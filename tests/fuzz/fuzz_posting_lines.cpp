// Fuzzes the text cutters of indexing: a batch posting file line and the
// term splitters of the index-definition methods never read past their text,
// and what they give stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/actualize/batch_postings.h"
#include "engine/actualize/term_generation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tolma::TPosting p{};
    std::string_view term;
    if (tolma::ParsePostingLine(text, p, term)) {
        if (term.empty() || term.data() < text.data() || term.data() + term.size() != text.data() + text.size()) {
            std::abort();
        }
    }
    TPList items;
    tolma::SplitAngleTerms(text, items);
    tolma::SplitSlashTerms(text, items);
    for (int32_t i = 0; i < items.Count; ++i) {
        if (std::string_view(items.Get(i)).size() > size) std::abort();
    }
    tolma::SplitLinesToTerms(text, items);
    uint32_t tag = 0, occurrence = 0;
    tolma::ImageRectangleWords(text, tag, occurrence);
    tolma::IsWellFormedTerm(text);
    return 0;
}
