// The reader's index-node cache: routes agree with the bisection of the node
// itself, and the cache stays within its bounds.
#include "engine/storage/index_node_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/dictionary_search.h"
#include "engine/storage/inverted_nodes.h"

namespace tolma {
namespace {

// An index node holding keys (ascending in key order) with children 10, 11, ...
TTermNode IndexNodeOf(const std::vector<std::string>& keys) {
    TTermNode node;
    ClearNode(node, 3);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(InsertNodeEntry(node, keys[i], static_cast<int64_t>(10 + i), static_cast<int32_t>(i + 1)));
    }
    return node;
}

TEST(IndexNodeCache, SearchAgreesWithTheNodeBisection) {
    // Keys sharing long heads, multi-byte characters and characters above U+FFFF.
    const TTermNode node = IndexNodeOf({"\x01", "TERM0001", "TERM00010", "TERM0001000001", "TERM0002", "TERMS",
                                        "\xC3\xA9T\xC3\xA9", "\xF0\x9F\x98\x80", "\xEE\x80\x80", "\xEF\xBF\xBD"});
    TIndexNodeCache cache;
    cache.Store(3, node);
    const TCachedIndexNode* cached = cache.Find(3);
    ASSERT_NE(cached, nullptr);
    ASSERT_EQ(cached->Count(), node.Count);
    const std::vector<std::string> keys = {"", "\x01", "A", "TERM", "TERM0001", "TERM00010", "TERM000100",
                                           "TERM0001000001", "TERM0001000002", "TERM0002", "TERMS", "TERMT",
                                           "\xC3\xA9", "\xC3\xA9T\xC3\xA9", "\xF0\x9F\x98\x81", "\xEE\x80\x80",
                                           "\xEF\xBF\xBD", "\xEF\xBF\xBF", "\xFF"};
    for (const std::string& key : keys) {
        int32_t expected = 0, got = 0;
        EXPECT_EQ(cached->Search(key, got), SearchNodeKey(node, key, expected)) << key;
        EXPECT_EQ(got, expected) << key;
        if (got >= 1) {
            EXPECT_EQ(cached->Child(got), node.Entry(got).ValueLow) << key;
        }
    }
}

// Keys of the lower index levels share their first bytes: the cached heads
// then hold the bytes after that prefix, and a key that parts from the prefix
// (before it, inside a character of it, shorter than it) lies on one side of
// every entry but the first.
TEST(IndexNodeCache, SearchAgreesWithTheNodeBisectionBehindASharedPrefix) {
    const std::vector<std::vector<std::string>> nodes = {
        {"\x01", "K=TERM0001", "K=TERM00010", "K=TERM0001000001", "K=TERM0002", "K=TERMS", "K=TERM\xC3\xA9"},
        // The shared bytes end inside a character: the prefix stops before it.
        {"K=A", "K=\xC3\xA9" "A", "K=\xC3\xA9" "B", "K=\xC3\xA9\xC3\xA9", "K=\xC3\xA9\xF0\x9F\x98\x80", "K=\xC3\xA9\xEE\x80\x80"},
        // Every key but the first is the prefix itself or longer.
        {"A", "ABCDEFGHIJ", "ABCDEFGHIJ0", "ABCDEFGHIJ1", "ABCDEFGHIJKLMNOPQRSTUV"},
    };
    const std::vector<std::string> keys = {"", "\x01", "A", "ABCDEFGHI", "ABCDEFGHIJ", "ABCDEFGHIJ00", "ABCDEFGHIJKLMNOPQRSTUW",
                                           "ABCDEFGHIK", "K=", "K=A", "K=B", "K=\xC3", "K=\xC3\xA9", "K=\xC3\xA9" "A0",
                                           "K=\xC3\xA9\xC3\xA8", "K=\xC3\xA9\xF0\x9F\x98\x81", "K=\xC3\xA9\xEF\xBF\xBD",
                                           "K=\xC3\xAA", "K=TERM", "K=TERM0001", "K=TERM00010000", "K=TERM0001000002",
                                           "K=TERM\xC3\xA9", "K=TERMT", "K=TERN", "K=TE", "L", "\xFF"};
    for (const std::vector<std::string>& entries : nodes) {
        const TTermNode node = IndexNodeOf(entries);
        TIndexNodeCache cache;
        cache.Store(3, node);
        const TCachedIndexNode* cached = cache.Find(3);
        ASSERT_NE(cached, nullptr);
        for (const std::string& key : keys) {
            int32_t expected = 0, got = 0;
            EXPECT_EQ(cached->Search(key, got), SearchNodeKey(node, key, expected)) << entries[1] << " / " << key;
            EXPECT_EQ(got, expected) << entries[1] << " / " << key;
        }
    }
}

TEST(IndexNodeCache, StaysWithinItsBounds) {
    const TTermNode node = IndexNodeOf({"\x01", "M"});
    TIndexNodeCache cache;
    cache.Store(TIndexNodeCache::kNumberLimit, node);
    cache.Store(-1, node);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Find(TIndexNodeCache::kNumberLimit), nullptr);
    for (int32_t n = 1; n <= static_cast<int32_t>(TIndexNodeCache::kCapacity); ++n) cache.Store(n, node);
    EXPECT_EQ(cache.Size(), TIndexNodeCache::kCapacity);
    cache.Store(1, node);  // a node already kept is replaced in place
    EXPECT_EQ(cache.Size(), TIndexNodeCache::kCapacity);
    const int32_t next = static_cast<int32_t>(TIndexNodeCache::kCapacity) + 1;
    cache.Store(next, node);  // one more clears the cache first
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find(1), nullptr);
    ASSERT_NE(cache.Find(next), nullptr);
    cache.Clear();
    EXPECT_EQ(cache.Find(next), nullptr);
}

}  // namespace
}  // namespace tolma
