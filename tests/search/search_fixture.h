// Test support for the search tests: a scratch database whose inverted file
// holds postings placed by hand (and, when asked, records), opened for
// reading, with short ways to run terms, steps and expressions over it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/foundation/key_lists.h"
#include "engine/foundation/posting.h"
#include "engine/search/step_evaluator.h"
#include "engine/search/term_source.h"
#include "include/tolma64.h"

namespace search_test {

using tolma::TPosting;

inline TPosting P(uint32_t mfn, int32_t tag = 1, int32_t occ = 1, uint32_t pos = 1) {
    return TPosting{mfn, static_cast<uint32_t>(tag), static_cast<uint32_t>(occ), pos};
}

using TTermPostings = std::vector<std::pair<std::string, std::vector<TPosting>>>;
using TMfns = std::vector<int32_t>;

// A database in a fresh folder under the test binary folder, removed at the end.
class TSearchDb {
public:
    // name: the database's file name; records: texts of field 10 and fields 20
    // (one record per entry, written before the postings) for morphology use.
    explicit TSearchDb(const TTermPostings& terms, const std::string& name = "books",
                       const std::vector<std::vector<std::pair<int32_t, std::string>>>& records = {});
    ~TSearchDb();
    TSearchDb(const TSearchDb&) = delete;
    TSearchDb& operator=(const TSearchDb&) = delete;

    TDbSpace* Space() const { return Space_; }
    const std::string& Base() const { return Base_; }
    // Adds postings to the inverted file (opened for update, then for reading again).
    void Insert(const TTermPostings& terms);
    // Removes postings from the inverted file.
    void Remove(const TTermPostings& terms);

    // One term through the evaluator of build: the marked MFNs.
    TMfns Term(const std::string& term, const tolma::TSearchBuild& build, uint8_t code = 0, int32_t maxMfn = -1);
    TMfns Term(const std::string& term) { return Term(term, tolma::LibrarySearchBuild()); }
    // One step of terms.
    TMfns Step(const std::vector<std::string>& terms, uint8_t code,
               const tolma::TSearchBuild& build = tolma::LibrarySearchBuild());
    // A whole expression.
    TMfns Search(const std::string& expression, const tolma::TSearchBuild& build = tolma::LibrarySearchBuild());

private:
    void OpenForReading();
    void Update(const TTermPostings& terms, bool remove);
    std::string Folder_;
    std::string Base_;
    TDbSpace* Space_ = nullptr;
};

TMfns BitsOf(const tolma::TBitList& bits);
TMfns ListOf(const TIntList& list);

}  // namespace search_test
