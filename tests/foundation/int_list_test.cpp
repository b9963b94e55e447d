// Integer lists, posting lists and the owning list of integer lists.
#include "engine/foundation/int_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using tolma::TPosting;

// Only the first Count slots are items; the rest of Capacity is spare.
std::vector<int32_t> Items(const TIntList& list) {
    return std::vector<int32_t>(list.Items, list.Items + list.Count);
}

void Fill(TIntList& list, std::initializer_list<int32_t> values) {
    // A failed ASSERT in a void helper returns only from the helper, and the calling test goes on.
    for (int32_t v : values) ASSERT_EQ(list.Add(v), 0);
}

// A new list starts with room for 1000 items and grows by Delta whenever it is full.
TEST(TIntList, CreateAddGetGrowth) {
    TIntList list;
    EXPECT_EQ(list.Capacity, 1000);
    EXPECT_EQ(list.Delta, 1000);
    EXPECT_EQ(list.Count, 0);
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(list.Add(i * 3), 0);
    EXPECT_EQ(list.Capacity, 1000);
    ASSERT_EQ(list.Add(-5), 0);  // the 1001st add grows by one step
    EXPECT_EQ(list.Capacity, 2000);
    EXPECT_EQ(list.Get(0), 0);
    EXPECT_EQ(list.Get(999), 2997);
    EXPECT_EQ(list.Get(1000), -5);
    // Get returns -1 for any index outside 0..Count-1.
    EXPECT_EQ(list.Get(1001), -1);  // index Count
    EXPECT_EQ(list.Get(-1), -1);
}

TEST(TIntList, InsertDeletePut) {
    TIntList list;
    Fill(list, {1, 2, 3});
    // Trace: {1,2,3} becomes {10,1,2,3}, then {10,1,20,2,3}, then gains 30 at the end.
    EXPECT_EQ(list.Insert(0, 10), 0);
    EXPECT_EQ(list.Insert(2, 20), 0);
    EXPECT_EQ(list.Insert(list.Count, 30), 0);  // Count appends
    EXPECT_EQ(list.Insert(list.Count + 1, 40), -1);
    EXPECT_EQ(list.Insert(-1, 40), -1);
    EXPECT_EQ(Items(list), (std::vector<int32_t>{10, 1, 20, 2, 3, 30}));
    // Deleting index 1 removes the 1. Put(0) then changes 10 to 11, and index 5 is now Count, so
    // that Put is ignored.
    EXPECT_EQ(list.Delete(1), 0);
    EXPECT_EQ(list.Delete(list.Count), -1);
    EXPECT_EQ(list.Delete(-1), -1);
    list.Put(0, 11);
    list.Put(5, 99);   // outside: ignored
    list.Put(-1, 99);
    EXPECT_EQ(Items(list), (std::vector<int32_t>{11, 20, 2, 3, 30}));
    EXPECT_EQ(list.IndexOf(3), 3);
    EXPECT_EQ(list.IndexOf(77), -1);
}

// A full list grows before shifting items 500..999 up one place, so the old last item 999 ends at
// index 1000.
TEST(TIntList, InsertGrowsWhenFull) {
    TIntList list;
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(list.Add(i), 0);
    ASSERT_EQ(list.Insert(500, -7), 0);
    EXPECT_EQ(list.Capacity, 2000);
    EXPECT_EQ(list.Get(500), -7);
    EXPECT_EQ(list.Get(1000), 999);
}

// Find bisects. On a miss, index is where the value would go to keep the order: 5 in {2,4,6} goes
// to 2, and 0 in the descending {9,5,1} goes to 3.
TEST(TIntList, FindByBisection) {
    struct Case {
        std::vector<int32_t> Items;
        int32_t Order, Value;
        bool Found;
        int32_t Index;
    };
    const std::vector<Case> cases = {
        {{}, 1, 5, false, 0},
        {{2, 4, 6}, 1, 5, false, 2},
        {{2, 4, 6}, 1, 6, true, 2},
        {{2, 4, 6}, 1, 1, false, 0},
        {{2, 4, 6}, 1, 7, false, 3},
        {{2, 4, 6}, 1, 2, true, 0},
        {{9, 5, 1}, 0, 5, true, 1},
        {{9, 5, 1}, 0, 7, false, 1},
        {{9, 5, 1}, 0, 0, false, 3},
        {{9, 5, 1}, 2, 10, false, 0},  // any order other than 1 is descending
        {{-3, -1, 0x7FFFFFFF}, 1, -2, false, 1},
    };
    for (const auto& c : cases) {
        TIntList list;
        for (int32_t v : c.Items) list.Add(v);
        // Starting at -99 makes every case show that index is set, the empty list included, which
        // gives 0.
        int32_t index = -99;
        EXPECT_EQ(list.Find(c.Value, index, c.Order), c.Found) << c.Value;
        EXPECT_EQ(index, c.Index) << c.Value;
    }
}

TEST(TIntList, FindWithDuplicatesMeetsAnEqualItem) {
    TIntList list;
    Fill(list, {1, 3, 3, 3, 3, 3, 9});
    int32_t index = -1;
    // With seven items the first probe is the middle, index 3, which already equals 3.
    ASSERT_TRUE(list.Find(3, index, 1));
    EXPECT_EQ(index, 3);  // the first probe meets an equal item, not the first of them
    list.Clear();
    Fill(list, {9, 5, 5, 5, 1});
    ASSERT_TRUE(list.Find(5, index, 0));
    EXPECT_EQ(index, 2);
}

TEST(TIntList, SortBothOrdersAgainstModel) {
    // A fixed seed makes failures repeat. Values in -100..99 give many duplicates, and sizes up to
    // 2999 cross the growth steps.
    std::mt19937 random(42);
    for (int round = 0; round < 20; ++round) {
        TIntList list;
        std::vector<int32_t> model;
        const int n = static_cast<int>(random() % 3000);
        for (int i = 0; i < n; ++i) {
            const int32_t v = static_cast<int32_t>(random() % 200) - 100;
            list.Add(v);
            model.push_back(v);
        }
        list.Sort(1);
        std::sort(model.begin(), model.end());
        ASSERT_EQ(Items(list), model);
        list.Sort(0);
        std::sort(model.begin(), model.end(), std::greater<>());
        ASSERT_EQ(Items(list), model);
    }
    TIntList empty;
    empty.Sort(1);
    EXPECT_EQ(empty.Count, 0);
}

// 1500 adds pass the first step, so capacity is 2000. Clear keeps it but zeroes every slot, which
// the i+1 values make visible.
TEST(TIntList, ClearKeepsCapacity) {
    TIntList list;
    for (int32_t i = 0; i < 1500; ++i) list.Add(i + 1);
    list.Clear();
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Capacity, 2000);
    EXPECT_EQ(list.Get(0), -1);
    EXPECT_TRUE(std::all_of(list.Items, list.Items + list.Capacity, [](int32_t v) { return v == 0; }));
}

TEST(TIntList, SetCapacity) {
    TIntList list;
    Fill(list, {1, 2, 3});
    // SetCapacity refuses anything below Count but allows Count itself, shrinking 1000 to 3.
    list.SetCapacity(2);  // below Count: nothing
    EXPECT_EQ(list.Capacity, 1000);
    list.SetCapacity(3);
    EXPECT_EQ(list.Capacity, 3);
    EXPECT_EQ(Items(list), (std::vector<int32_t>{1, 2, 3}));
    // Full at 3, so one Delta is added: 3 + 1000 = 1003.
    ASSERT_EQ(list.Add(4), 0);  // full: grows by Delta
    EXPECT_EQ(list.Capacity, 1003);
}

TEST(TIntList, AddListAndAssign) {
    TIntList a, b;
    Fill(a, {1, 2});
    Fill(b, {7, 8, 9});
    a.AddList(&b);
    EXPECT_EQ(Items(a), (std::vector<int32_t>{1, 2, 7, 8, 9}));
    a.AddList(nullptr);
    EXPECT_EQ(a.Count, 5);
    // A null list is ignored by both AddList and Assign.
    a.Assign(nullptr);  // absent: not cleared
    EXPECT_EQ(a.Count, 5);
    a.Assign(&b);
    EXPECT_EQ(Items(a), (std::vector<int32_t>{7, 8, 9}));
}

TEST(TIntList, AddListToItselfDoublesAndAssignToItselfKeeps) {
    TIntList list;
    for (int32_t i = 0; i < 700; ++i) list.Add(i);
    // 700 + 700 passes capacity 1000 partway through. The result shows the copy reads the 700
    // source items as they were before growth.
    list.AddList(&list);  // crosses the growth step while reading itself
    ASSERT_EQ(list.Count, 1400);
    EXPECT_EQ(list.Capacity, 2000);
    for (int32_t i = 0; i < 1400; ++i) ASSERT_EQ(list.Get(i), i % 700);
    list.Assign(&list);
    EXPECT_EQ(list.Count, 1400);
    EXPECT_EQ(list.Get(1399), 699);
}

// Each entry pairs a posting with an integer value. Out-of-range Get writes an all-zero posting,
// and GetValue gives 0.
TEST(TIfpPostingList, AddGetValue) {
    TIfpPostingList list;
    EXPECT_EQ(list.Capacity, 1000);
    ASSERT_EQ(list.AddWithValue({1, 200, 1, 3}, 17), 0);
    ASSERT_EQ(list.Add({2, 10, 1, 1}), 0);
    TPosting p{9, 9, 9, 9};
    list.Get(0, p);
    EXPECT_EQ(p, (TPosting{1, 200, 1, 3}));
    EXPECT_EQ(list.GetValue(0), 17);
    list.Get(list.Count, p);
    EXPECT_EQ(p, (TPosting{0, 0, 0, 0}));
    list.Get(-1, p);
    EXPECT_EQ(p, (TPosting{0, 0, 0, 0}));
    EXPECT_EQ(list.GetValue(-1), 0);
    EXPECT_EQ(list.GetValue(2), 0);
}

TEST(TIfpPostingList, GrowsByStepsAndClearKeepsItems) {
    TIfpPostingList list;
    // 2500 entries need three steps of 1000.
    for (uint32_t i = 0; i < 2500; ++i) ASSERT_EQ(list.AddWithValue({i, 1, 1, 1}, static_cast<int32_t>(i)), 0);
    EXPECT_EQ(list.Capacity, 3000);
    EXPECT_EQ(list.GetValue(2499), 2499);
    // Unlike TIntList::Clear, only Count is reset here; the stored items stay.
    list.Clear();
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Capacity, 3000);
    EXPECT_EQ(list.Items[5].Posting.Mfn, 5u);  // items stay as they were
}

// Add takes ownership of the pointer and returns its index. Get gives nullptr out of range, and
// Clear and the destructor delete the lists.
TEST(TOwnedIntLists, OwnsItsLists) {
    TOwnedIntLists lists;
    EXPECT_EQ(lists.Count(), 0);
    auto* first = new TIntList;
    first->Add(5);
    EXPECT_EQ(lists.Add(first), 0);
    EXPECT_EQ(lists.Add(new TIntList), 1);
    EXPECT_EQ(lists.Count(), 2);
    EXPECT_EQ(lists.Get(0), first);
    EXPECT_EQ(lists.Get(0)->Get(0), 5);
    EXPECT_EQ(lists.Get(2), nullptr);
    EXPECT_EQ(lists.Get(-1), nullptr);
    lists.Clear();  // frees both (ASan build checks for leaks)
    EXPECT_EQ(lists.Count(), 0);
    lists.Add(new TIntList);  // freed by the destructor
}

}  // namespace
