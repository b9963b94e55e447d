// Test support for the inverted-file tests: temporary folders, a context
// holder, raw file access, and a builder that writes inverted files with
// structures the engine never writes itself (multi-block chains with chosen
// capacities, emptied blocks, big lists, files without a control header, ten
// parts with their boundary file).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/posting.h"
#include "include/tolma64.h"
#include "test_support.h"

namespace inv_test {

using tolma::TPosting;

// Long randomized tests divide their iteration counts by this under the
// sanitizers, which run several times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

inline TPosting P(uint32_t mfn, uint32_t tag = 1, uint32_t occ = 1, uint32_t pos = 1) {
    return TPosting{mfn, tag, occ, pos};
}

// A fresh folder under the test binary folder, removed with its content.
class TTempDir : public test_support::TTempFolder {
public:
    TTempDir() { EXPECT_TRUE(Make("inv", TOLMA_TEST_BINARY_DIR)); }
};

// A database context for the duration of a test.
class TSpace {
public:
    TSpace();
    ~TSpace();
    TSpace(const TSpace&) = delete;
    TSpace& operator=(const TSpace&) = delete;
    TDbSpace* operator->() const { return Space_; }
    TDbSpace& operator*() const { return *Space_; }
    TDbSpace* get() const { return Space_; }

private:
    TDbSpace* Space_;
};

// Creates (or empties) base.n01, base.l01, base.ifp.
void CreateEmptyInvertedFile(const std::string& base);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
int64_t FileSizeOf(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Overwrites bytes at offset of an existing file.
void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Be32Bytes(std::initializer_list<int32_t> words);
int32_t Be32At(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t Be16At(const std::vector<uint8_t>& bytes, size_t offset);
TPosting PostingAt(const std::vector<uint8_t>& bytes, size_t offset);

// One posting block of a fixture term.
struct TFixtureBlock {
    int32_t Capacity = 0;            // slots (at least the postings' count)
    std::vector<TPosting> Postings;  // stored in the first slots; Used = their count
    int32_t Total = -1;              // -1: first block = chain total, others = Used
    TPosting DescriptorFirst{};      // big lists: First of its descriptor when the block is empty
};

struct TFixtureTerm {
    std::string Term;
    std::vector<TFixtureBlock> Blocks;
    bool BigList = false;
    int32_t DescriptorCapacity = 0;  // big lists: descriptor slots (>= blocks)
    int32_t BigTotal = -1;           // big lists: -1 = sum of the data blocks
};

// Where each term's first block (or descriptor block) and blocks were put.
struct TFixtureLayout {
    std::vector<int64_t> FirstBlock;               // per term, in the order added
    std::vector<std::vector<int64_t>> Blocks;      // per term: data blocks in chain order
    int64_t End = 0;                               // logical end written to the header
};

// Writes an inverted file: terms sorted by key order into leaves of at most
// termsPerLeaf entries chained in order, one root (node 1) over them, blocks
// laid out one after the other from offset 20 (or 0 without the control
// header). Node files hold exactly their nodes; the control header counts them.
class TInvertedFixture {
public:
    void Add(TFixtureTerm term) { Terms_.push_back(std::move(term)); }
    // A term whose postings lie in one block of the given capacity (0: as many as postings).
    void AddSimple(const std::string& term, std::vector<TPosting> postings, int32_t capacity = 0);
    TFixtureLayout Write(const std::string& base, bool marked = true, int32_t termsPerLeaf = 8) const;
    TFixtureLayout WriteFiles(const std::string& n01, const std::string& l01, const std::string& ifp, bool marked,
                              int32_t termsPerLeaf) const;

private:
    std::vector<TFixtureTerm> Terms_;
};

// Writes a ten-part inverted file at base: base.inv with the nine boundaries,
// empty main files, and part n from parts[n - 1].
void WritePartitioned(const std::string& base, const std::vector<std::string>& boundaries,
                      const std::vector<TInvertedFixture>& parts);

// Every term and its postings, read through the exported calls: forwards from
// the first term (ten parts in turn when partitioned).
struct TTermPostings {
    std::string Term;
    std::vector<TPosting> Postings;
    int32_t Total = 0;
};
std::vector<TTermPostings> ReadAllForward(TDbSpace* space);
// The terms read backwards from the last term.
std::vector<std::string> ReadAllBackward(TDbSpace* space);
// The postings of the term at the cursor, read with Tolmanxtpost/Tolmaposting.
std::vector<TPosting> ReadCursorPostings(TDbSpace* space);

// An in-memory model of a dictionary: terms in key order, each with its
// postings in posting order.
struct TKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
struct TPostingLess {
    bool operator()(const TPosting& a, const TPosting& b) const;
};
using TModel = std::map<std::string, std::vector<TPosting>, TKeyLess>;

// The dictionary browsed forwards (terms, totals, postings) and backwards
// holds exactly the model (gtest failures otherwise).
void ExpectBrowsingMatches(TDbSpace* space, const TModel& model);

}  // namespace inv_test
