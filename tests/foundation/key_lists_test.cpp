// Bit list, key list and integer matrix.
#include "engine/foundation/key_lists.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace tolma {
namespace {

// The step is the size rounded down to a multiple of 8 plus 8 bytes' worth of bits, (size / 8 + 1)
// * 8: 8 gives 16, 7 gives 8. A size of zero or less acts as 40000 and gives 40008. Capacity
// starts at one step.
TEST(TBitList, CreateSizes) {
    struct Case {
        int32_t Size, Step;
    };
    for (const auto& c : std::vector<Case>{{0, 40008}, {-5, 40008}, {40000, 40008}, {8, 16}, {1, 8}, {7, 8}}) {
        TBitList bits(c.Size);
        EXPECT_EQ(bits.Step, c.Step) << c.Size;
        EXPECT_EQ(bits.Capacity, c.Step) << c.Size;
        EXPECT_EQ(bits.Count, 0) << c.Size;
    }
}

// INT32_MAX / 8 + 1 = 268435456, and times 8 that is 2^31, one past the range. INT32_MAX - 7 gives
// the same quotient.
TEST(TBitList, SizeWhoseStepPassesThe32BitRangeIsRefused) {
    // A size from a damaged control record must not give a negative step, which
    // would let SetBit write past the block.
    for (int32_t size : {INT32_MAX, INT32_MAX - 7}) {
        EXPECT_THROW({ TBitList bits(size); }, std::bad_alloc) << size;
    }
}

// Bit 0 is the most significant bit of byte 0 (128), and bit 9 is 64 in byte 1. Count becomes the
// highest index set plus one.
TEST(TBitList, BitLayout) {
    TBitList bits;
    bits.SetBit(0, true);
    EXPECT_EQ(bits.Bits[0], 128);
    bits.SetBit(9, true);
    EXPECT_EQ(bits.Bits[1], 64);
    EXPECT_EQ(bits.Count, 10);
    EXPECT_TRUE(bits.GetBit(0));
    EXPECT_TRUE(bits.GetBit(9));
    EXPECT_FALSE(bits.GetBit(8));
    bits.SetBit(0, false);
    EXPECT_EQ(bits.Bits[0], 0);
    bits.SetBit(-1, true);  // ignored
    EXPECT_EQ(bits.Count, 10);
    EXPECT_FALSE(bits.GetBit(-1));
}

// Growth comes in whole default steps: index 50000 passes 40008, so capacity becomes 2 * 40008 =
// 80016.
TEST(TBitList, SetBitBeyondCapacityGrows) {
    TBitList bits;
    bits.SetBit(5, true);
    bits.SetBit(50000, true);
    EXPECT_EQ(bits.Count, 50001);
    EXPECT_EQ(bits.Capacity, 80016);
    EXPECT_TRUE(bits.GetBit(5));
    EXPECT_TRUE(bits.GetBit(50000));
    EXPECT_FALSE(bits.GetBit(49999));
}

// GetBit checks Count as well as the byte, so stray bits past Count read as false.
TEST(TBitList, GetBitAtCountIsFalse) {
    TBitList bits;
    bits.SetBit(3, true);
    bits.Bits[0] |= 0x01;  // bit 7 set in the byte, but beyond Count
    EXPECT_EQ(bits.Count, 4);
    EXPECT_FALSE(bits.GetBit(4));
    EXPECT_FALSE(bits.GetBit(7));
}

// Shrinking to 10 keeps bytes 0 and 1 as they were and clears byte 2. The bits at 10..15 that stay
// in byte 1 are hidden by Count.
TEST(TBitList, ShrinkKeepsWholeBytesAndGrowingClears) {
    TBitList bits;
    for (int32_t i = 0; i < 20; ++i) bits.SetBit(i, true);
    bits.SetCount(10);
    EXPECT_EQ(bits.Count, 10);
    EXPECT_EQ(bits.Bits[0], 0xFF);
    EXPECT_EQ(bits.Bits[1], 0xFF);  // bits 0..15 kept as they were
    EXPECT_EQ(bits.Bits[2], 0x00);
    EXPECT_FALSE(bits.GetBit(12));
    // Growing again must not bring bits 10..15 back.
    bits.SetCount(20);
    for (int32_t i = 10; i < 20; ++i) EXPECT_FALSE(bits.GetBit(i)) << i;
    for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(bits.GetBit(i)) << i;
    // Clearing bit 14 raises Count to 15. After SetCount(12), setting bit 15 makes Count 16, and
    // bits 12..14 must read clear.
    bits.SetBit(14, false);  // SetBit past Count also starts from cleared bits
    bits.SetCount(12);
    bits.SetBit(15, true);
    EXPECT_FALSE(bits.GetBit(12));
    EXPECT_FALSE(bits.GetBit(13));
    EXPECT_FALSE(bits.GetBit(14));
    EXPECT_TRUE(bits.GetBit(15));
    bits.SetCount(0);
    EXPECT_EQ(bits.Count, 0);
    EXPECT_EQ(bits.Bits[0], 0);
}

// Resizing the model with false mirrors the rule that every bit past Count starts clear. Reads up
// to 1600 go past any index set, so they check the reads beyond Count too.
TEST(TBitList, AgainstModel) {
    std::mt19937 random(3);
    TBitList bits(100);
    std::vector<bool> model;
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(random() % 10);
        if (op < 8) {
            const int32_t i = static_cast<int32_t>(random() % 1500);
            const bool v = random() % 2 == 0;
            bits.SetBit(i, v);
            if (static_cast<size_t>(i) >= model.size()) model.resize(static_cast<size_t>(i) + 1, false);
            model[static_cast<size_t>(i)] = v;
        } else {
            const int32_t n = static_cast<int32_t>(random() % 1500);
            bits.SetCount(n);
            model.resize(static_cast<size_t>(n), false);
        }
        ASSERT_EQ(bits.Count, static_cast<int32_t>(model.size()));
    }
    for (int32_t i = 0; i < 1600; ++i)
        ASSERT_EQ(bits.GetBit(i), static_cast<size_t>(i) < model.size() && model[static_cast<size_t>(i)]) << i;
}

// a was made for only 8 bits, so taking b's 101 bits makes it grow. Assigning a list to itself
// keeps its bits.
TEST(TBitList, Assign) {
    TBitList a(8), b;
    b.SetBit(3, true);
    b.SetBit(100, true);
    a.Assign(b);
    EXPECT_EQ(a.Count, 101);
    EXPECT_TRUE(a.GetBit(3));
    EXPECT_TRUE(a.GetBit(100));
    EXPECT_FALSE(a.GetBit(99));
    a.Assign(a);
    EXPECT_TRUE(a.GetBit(100));
}

// Sorting moves each Value with its Key; order 1 is ascending and 0 is descending.
TEST(TExtList, SortOrdersKeepValues) {
    struct Case {
        int32_t Order;
        std::vector<long double> Keys;
        std::vector<int32_t> Values;
    };
    const std::vector<Case> cases = {
        {0, {3.0L, 2.0L, 1.5L}, {2, 3, 1}},
        {1, {1.5L, 2.0L, 3.0L}, {1, 3, 2}},
    };
    for (const auto& c : cases) {
        TExtList list;
        list.Add({1.5L, 1});
        list.Add({3.0L, 2});
        list.Add({2.0L, 3});
        list.Sort(c.Order);
        for (int32_t i = 0; i < 3; ++i) {
            TExtItem item{};
            list.Get(i, item);
            EXPECT_EQ(item.Key, c.Keys[static_cast<size_t>(i)]);
            EXPECT_EQ(item.Value, c.Values[static_cast<size_t>(i)]);
        }
    }
}

// Items with equal keys end up where the middle-pivot quicksort puts them.
TEST(TExtList, SortPlacesEqualKeysAsTheMiddlePivotQuicksortDoes) {
    // Values number the items in insertion order. Ascending puts the three 1-keys as 4, 7, 2
    // rather than 2, 4, 7, so any change to the partitioning shows here.
    const std::vector<std::pair<int32_t, std::vector<int32_t>>> cases = {
        {1, {4, 7, 2, 1, 5, 3, 6}},
        {0, {6, 5, 3, 1, 7, 2, 4}},
    };
    for (const auto& [order, expected] : cases) {
        TExtList list;
        int32_t value = 1;
        for (long double key : {2.0L, 1.0L, 2.0L, 1.0L, 2.0L, 3.0L, 1.0L}) list.Add({key, value++});
        list.Sort(order);
        std::vector<int32_t> values;
        for (int32_t i = 0; i < list.Count; ++i) values.push_back(list.Items[i].Value);
        EXPECT_EQ(values, expected) << "order " << order;
    }
}

TEST(TExtList, ExtendedPrecisionKeys) {
    // Keys that differ below double precision still sort apart.
    TExtList list;
    const long double base = 1.0L;
    // 1 + 2^-60 rounds to 1 in a double's 53-bit significand, so the order comes out right only if
    // keys keep long double precision.
    const long double tiny = base + 1.0L / (1ULL << 60);
    list.Add({tiny, 2});
    list.Add({base, 1});
    list.Sort(1);
    TExtItem first{};
    list.Get(0, first);
    EXPECT_EQ(first.Value, 1);
}

TEST(TExtList, GrowthGetPutClear) {
    TExtList engine;
    EXPECT_EQ(engine.Capacity, 1000);
    for (int32_t i = 0; i < 1001; ++i) ASSERT_EQ(engine.Add({static_cast<long double>(i), i}), 0);
    EXPECT_EQ(engine.Capacity, 2000);
    // kGatewayDelta sets both the first capacity and the growth step to 10000.
    TExtList gateway(TExtList::kGatewayDelta);
    EXPECT_EQ(gateway.Capacity, 10000);
    EXPECT_EQ(gateway.Delta, 10000);

    TExtItem item{42.0L, 42};
    // Unlike TIfpPostingList::Get, an out-of-range Get leaves the item as it was.
    engine.Get(engine.Count, item);  // outside: untouched
    EXPECT_EQ(item.Value, 42);
    engine.Put(engine.Count, {0.0L, 0});  // ignored
    engine.Put(5, {9.5L, -9});
    engine.Get(5, item);
    EXPECT_EQ(item.Key, 9.5L);
    EXPECT_EQ(item.Value, -9);
    engine.Clear();
    EXPECT_EQ(engine.Count, 0);
    EXPECT_EQ(engine.Capacity, 2000);

    std::mt19937 random(11);
    // 3000 keys drawn from 0..99 repeat heavily, so the check asks only for keys that never
    // increase.
    for (int i = 0; i < 3000; ++i) engine.Add({static_cast<long double>(random() % 100), i});
    engine.Sort(0);
    for (int32_t i = 1; i < engine.Count; ++i) ASSERT_GE(engine.Items[i - 1].Key, engine.Items[i].Key);
}

// Cells start at 0. Either index outside its range throws EMatrixError, and its message is
// "IntMatrixError".
TEST(TIntMatrix, CellsAndRangeErrors) {
    TIntMatrix m(2, 3);
    EXPECT_EQ(m.Get(1, 2), 0);
    m.Put(1, 2, -77);
    EXPECT_EQ(m.Get(1, 2), -77);
    EXPECT_EQ(m.Get(0, 2), 0);
    for (auto [r, c] : std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {0, 3}, {-1, 0}, {0, -1}}) {
        EXPECT_THROW(m.Get(r, c), EMatrixError) << r << "," << c;
        EXPECT_THROW(m.Put(r, c, 1), EMatrixError) << r << "," << c;
    }
    try {
        m.Get(5, 5);
        FAIL() << "no error";
    } catch (const EMatrixError& e) {
        EXPECT_STREQ(e.what(), "IntMatrixError");
    }
}

// PutRef and GetRef store and return a pointer unchanged in a cell of the same grid. A cell never
// set gives nullptr, and the range check is the same as for integers.
TEST(TIntMatrix, ReferencesKeepNativeWidth) {
    TIntMatrix m(1, 2);
    TBitList set;
    m.PutRef(0, 1, &set);
    EXPECT_EQ(m.GetRef(0, 1), &set);
    EXPECT_EQ(m.GetRef(0, 0), nullptr);
    EXPECT_THROW(m.GetRef(1, 0), EMatrixError);
}

}  // namespace
}  // namespace tolma
