// The in-place checks of the inverted file's structures: each names the
// invariant a broken node, split or block breaks, a real split keeps them,
// and where the build checks invariants an entry placed out of order stops
// the process naming it.
#include "engine/storage/structure_invariants.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/invariant_check.h"
#include "engine/storage/inverted_codec.h"
#include "engine/storage/inverted_nodes.h"

namespace tolma {
namespace {

// A node numbered `number` holding keys (ascending) with values 100, 101, ...
TTermNode NodeOf(int32_t number, const std::vector<std::string>& keys) {
    TTermNode node;
    ClearNode(node, number);
    // Each key goes in at position i + 1, one past the last entry, so callers must pass keys in
    // ascending order; the values count up from 100.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(InsertNodeEntry(node, keys[i], static_cast<int64_t>(100 + i), static_cast<int32_t>(i + 1)));
    return node;
}

// Keeps the text before the first colon, so only the invariant's name is compared and not its
// detail; a null result, meaning the structure is sound, becomes "".
std::string Named(const char* broken) {
    if (broken == nullptr) return "";
    const std::string text(broken);
    return text.substr(0, text.find(':'));
}

TEST(StructureInvariants, EachBrokenNodeNamesItsInvariant) {
    // Break damages one thing in a sound node, and Expected is the invariant name the check must
    // report, or "" when nothing is broken.
    struct TCase {
        const char* What;
        void (*Break)(TTermNode&);
        const char* Expected;
    };
    const TCase cases[] = {
        {"keys in order", [](TTermNode&) {}, ""},
        {"two entries swapped", [](TTermNode& n) { std::swap(n.Entries[0], n.Entries[1]); }, "inverted file 2"},
        {"a key twice", [](TTermNode& n) { n.Entries[2] = n.Entries[1]; }, "inverted file 2"},
        {"entries over the key area", [](TTermNode& n) { n.KeyStart = kNodeHeaderBytes + kNodeEntryBytes; },
         "inverted file 1"},
        {"a key area beyond the node", [](TTermNode& n) { n.KeyStart = kNodeSize + 1; }, "inverted file 1"},
        {"an empty key", [](TTermNode& n) { n.Entries[1].KeyLength = 0; }, "inverted file 1"},
        {"a key below the key area", [](TTermNode& n) { n.Entries[1].KeyOffset = static_cast<uint16_t>(n.KeyStart - 1); },
         "inverted file 1"},
        {"a key beyond the node's end", [](TTermNode& n) { n.Entries[1].KeyOffset = kNodeSize - 1; }, "inverted file 1"},
    };
    // Each case gets a fresh four-key node, so one break never carries over into the next case.
    for (const TCase& c : cases) {
        TTermNode node = NodeOf(4, {"\x01", "ALPHA", "BETA", "\xD0\x96UK"});
        c.Break(node);
        EXPECT_EQ(Named(CheckNodeOrder(node)), c.Expected) << c.What;
    }
}

TEST(StructureInvariants, ASplitLeavesHalvesInOrderAndLinked) {
    // A leaf filled until the next key does not fit, split as an insertion
    // into its middle splits it.
    TTermNode full;
    ClearNode(full, 5);
    full.Next = 9;
    std::vector<std::string> keys;
    // Even-numbered keys are appended one at a time until the next one no longer fits.
    for (int i = 0; NodeHasRoom(full, 12); ++i) {
        keys.push_back("TERM" + std::to_string(100000 + 2 * i));
        ASSERT_TRUE(InsertNodeEntry(full, keys.back(), i, full.Count + 1));
    }
    // The odd key falls between the entries at positions Count/2 + 1 and Count/2 + 2. For example,
    // with Count 10, TERM100011 goes between TERM100010 at position 6 and TERM100012 at position
    // 7, and is inserted at position 7.
    std::string key = "TERM" + std::to_string(100000 + 2 * (full.Count / 2) + 1);
    TTermNode fresh;
    ASSERT_EQ(SplitNode(full, fresh, 12, key, 7, full.Count / 2 + 2), kOk);
    EXPECT_EQ(Named(CheckSplitHalves(full, fresh)), "");
    // The sum shows that the split neither lost nor duplicated any key.
    EXPECT_EQ(full.Count + fresh.Count, static_cast<int32_t>(keys.size()) + 1);
    // The new key becomes the fresh half's first entry, and the fresh half takes over the old Next
    // of 9.
    EXPECT_EQ(key, std::string(fresh.Key(1)));
    EXPECT_EQ(fresh.Next, 9);

    // Setting Previous to 4 instead of 5, the full half's number, breaks the back link. Swapping
    // the two halves breaks the order, and both are named invariant 3.
    TTermNode unlinked = fresh;
    unlinked.Previous = 4;
    EXPECT_EQ(Named(CheckSplitHalves(full, unlinked)), "inverted file 3");
    EXPECT_EQ(Named(CheckSplitHalves(fresh, full)), "inverted file 3");
}

TEST(StructureInvariants, HalvesOverlappingAtTheSeparatorNameTheSplit) {
    // The links are correct here, but C sorts below D, so the right half starts inside the left
    // half's range. An empty right half is also named invariant 3.
    TTermNode left = NodeOf(5, {"B", "D"});
    TTermNode right = NodeOf(6, {"C", "E"});
    left.Next = 6;
    right.Previous = 5;
    EXPECT_EQ(Named(CheckSplitHalves(left, right)), "inverted file 3");
    TTermNode empty = NodeOf(6, {});
    empty.Previous = 5;
    EXPECT_EQ(Named(CheckSplitHalves(left, empty)), "inverted file 3");
}

TEST(StructureInvariants, PostingsOfABlockAscend) {
    struct TCase {
        const char* What;
        std::vector<TPosting> Postings;
        const char* Expected;
    };
    // Postings are compared word by word, with each word deciding only when the earlier words are
    // equal. Equal neighbours pass, and 0x80000000 sorts above 1 only when compared unsigned.
    const TCase cases[] = {
        {"none", {}, ""},
        {"one", {{5, 1, 1, 1}}, ""},
        {"ascending by each word", {{1, 9, 9, 9}, {2, 1, 1, 1}, {2, 2, 1, 1}, {2, 2, 2, 1}, {2, 2, 2, 2}}, ""},
        {"equal ones after each other", {{3, 1, 1, 1}, {3, 1, 1, 1}}, ""},
        {"words compared unsigned", {{1, 1, 1, 1}, {1, 0x80000000u, 1, 1}}, ""},
        {"a record before the one before", {{2, 1, 1, 1}, {1, 1, 1, 1}}, "inverted file 4"},
        {"a tag before the one before", {{2, 5, 1, 1}, {2, 4, 1, 1}}, "inverted file 4"},
        {"an occurrence before", {{2, 5, 3, 1}, {2, 5, 2, 9}}, "inverted file 4"},
        {"a position before, at the end", {{1, 1, 1, 1}, {2, 5, 3, 7}, {2, 5, 3, 6}}, "inverted file 4"},
    };
    for (const TCase& c : cases) {
        // The postings are encoded back to back, kPostingBytes each, and the check is given their
        // count.
        std::vector<uint8_t> block(c.Postings.size() * kPostingBytes);
        for (size_t i = 0; i < c.Postings.size(); ++i) EncodePosting(c.Postings[i], block.data() + i * kPostingBytes);
        EXPECT_EQ(Named(CheckPostingOrder(block.data(), static_cast<int64_t>(c.Postings.size()))), c.Expected)
            << c.What;
    }
}

// A caller that places an entry where it does not belong (a search that
// went wrong) is stopped before the node goes to the file.
TEST(StructureInvariantsDeathTest, AnEntryPlacedOutOfOrderStopsNamingIt) {
    // Without invariant checks in this build, the out-of-order insert has no death to expect.
    if (!kChecksInvariants) GTEST_SKIP() << "this build does not check invariants";
    // The threadsafe style runs the death-test statement in a newly executed copy of the test
    // binary instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TTermNode node = NodeOf(4, {"ALPHA", "GAMMA"});
    // OMEGA is placed at position 2, ahead of GAMMA, which breaks key order. The message must name
    // the file inverted_nodes.cpp and invariant 2.
    EXPECT_DEATH(InsertNodeEntry(node, "OMEGA", 1, 2), "invariant broken at .*inverted_nodes.cpp:[0-9]+: inverted file 2");
}

}  // namespace
}  // namespace tolma
