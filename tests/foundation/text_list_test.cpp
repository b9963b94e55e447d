// The text list: items, values, sorting, searching, lines in and out.
#include "engine/foundation/text_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::ListTexts;

// A failed ASSERT in this void helper only returns from the helper, and the calling test goes on
// running. Add returns 0 on success.
void Fill(TPList& list, std::initializer_list<const char*> texts) {
    for (const char* t : texts) ASSERT_EQ(list.Add(t), 0);
}

TEST(TPList, AddVariants) {
    // A new list has capacity 1000. A null text and an empty text both read back as "". AddString
    // copies all three bytes, including the inner NUL, and adds a terminating NUL, hence the
    // four-byte compare.
    TPList list;
    EXPECT_EQ(list.Capacity, 1000);
    EXPECT_EQ(list.Add(nullptr), 0);
    EXPECT_EQ(list.Add(""), 0);
    EXPECT_EQ(list.AddWithValue("X", 0), 0);
    EXPECT_EQ(list.AddWithValue("Y", -4), 0);
    EXPECT_EQ(list.AddString(std::string_view("a\0b", 3)), 0);
    EXPECT_EQ(list.Count, 5);
    EXPECT_STREQ(list.Get(0), "");
    EXPECT_STREQ(list.Get(1), "");
    EXPECT_EQ(list.GetValue(0), 0);
    EXPECT_EQ(list.GetValue(2), 0);
    EXPECT_EQ(list.GetValue(3), -4);
    EXPECT_EQ(std::memcmp(list.Get(4), "a\0b", 4), 0);  // every byte copied, then a NUL
    // Reading outside 0..Count-1 gives nullptr for the text and 0 for the value.
    EXPECT_EQ(list.Get(5), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.GetValue(5), 0);
}

TEST(TPList, GrowsByDelta) {
    TPList list;
    // The 1001st item takes capacity from 1000 to 2000, so the list grows by 1000 and keeps both
    // texts and values.
    for (int i = 0; i < 1001; ++i) ASSERT_EQ(list.AddWithValue(std::to_string(i).c_str(), i), 0);
    EXPECT_EQ(list.Capacity, 2000);
    EXPECT_STREQ(list.Get(1000), "1000");
    EXPECT_EQ(list.GetValue(999), 999);
}

// A value of 0 never overwrites an existing one, and an index past Count neither writes nor grows
// the list.
TEST(TPList, SetValueIgnoresZero) {
    TPList list;
    list.AddWithValue("A", 5);
    list.SetValue(0, 0);
    EXPECT_EQ(list.GetValue(0), 5);
    list.SetValue(0, 9);
    EXPECT_EQ(list.GetValue(0), 9);
    list.SetValue(1, 9);  // outside: nothing
    EXPECT_EQ(list.Count, 1);
}

TEST(TPList, PutAndIndexOf) {
    TPList list;
    list.AddWithValue("A", 1);
    list.AddWithValue("B", 2);
    list.AddWithValue("A", 3);
    // Put replaces only the text. A null text makes the item textless with value 0, while Get
    // still returns "" for it.
    list.Put(1, "C");
    EXPECT_STREQ(list.Get(1), "C");
    EXPECT_EQ(list.GetValue(1), 2);  // the value stays
    list.Put(0, nullptr);           // (0, no text)
    EXPECT_STREQ(list.Get(0), "");
    EXPECT_EQ(list.Items[0].Text, nullptr);
    EXPECT_EQ(list.GetValue(0), 0);
    // IndexOf returns the first match in order and skips textless items, so "A" is found at 2.
    // Neither "" nor nullptr is ever found.
    EXPECT_EQ(list.IndexOf("A"), 2);  // item 0 has no text and is skipped
    EXPECT_EQ(list.IndexOf(""), -1);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    EXPECT_EQ(list.IndexOf("Z"), -1);
    list.Put(7, "Q");  // outside: nothing
    EXPECT_EQ(list.Count, 3);
}

TEST(TPList, InsertAndDelete) {
    TPList list;
    list.AddWithValue("A", 1);
    list.AddWithValue("C", 3);
    // Insert accepts positions from 0 to Count inclusive and returns -1 otherwise. An inserted
    // item gets value 0, and items from the position onward shift up one place, values with them.
    EXPECT_EQ(list.Insert(1, "B"), 0);
    EXPECT_EQ(list.Insert(list.Count, "D"), 0);
    EXPECT_EQ(list.Insert(list.Count + 1, "E"), -1);
    EXPECT_EQ(list.Insert(-1, "E"), -1);
    EXPECT_EQ(list.Insert(0, nullptr), 0);
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"", "A", "B", "C", "D"}));
    EXPECT_EQ(list.GetValue(2), 0);
    EXPECT_EQ(list.GetValue(3), 3);
    // Delete returns -1 for Count. After "B" is deleted, "C" moves from 3 to 2 and keeps its value
    // 3.
    EXPECT_EQ(list.Delete(2), 0);
    EXPECT_EQ(list.Delete(list.Count), -1);
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"", "A", "C", "D"}));
    EXPECT_EQ(list.GetValue(2), 3);
}

TEST(TPList, InsertGrowsWhenFull) {
    TPList list;
    // The list is full at 1000 items, so inserting at the front must grow the list to 2000 and
    // shift all 1000 items up one place.
    for (int i = 0; i < 1000; ++i) list.Add("x");
    ASSERT_EQ(list.Insert(0, "first"), 0);
    EXPECT_EQ(list.Capacity, 2000);
    EXPECT_STREQ(list.Get(0), "first");
    EXPECT_STREQ(list.Get(1000), "x");
}

// Find searches a sorted list by binary search in byte order. The index gets either the match or
// the place where the text would be inserted: "ABC" goes after "AB", at 1. A null text gives -1.
// The index starts at 99 to prove it is always written.
TEST(TPList, FindByteOrder) {
    struct Case {
        std::vector<const char*> Items;
        const char* Text;
        bool Found;
        int32_t Index;
    };
    const std::vector<Case> cases = {
        {{"AB", "AC"}, nullptr, false, -1},
        {{}, "A", false, 0},
        {{"AB", "AC"}, "AB", true, 0},
        {{"AB", "AC"}, "ABC", false, 1},
        {{"AB", "AC"}, "AD", false, 2},
        {{"AB", "AC"}, "", false, 0},
        {{"A", "\xC3\xA9"}, "\xC3\xA9", true, 1},
        {{"A", "B", "B", "B", "B"}, "B", true, 2},  // the equal item met first, not the first equal
    };
    for (const auto& c : cases) {
        TPList list;
        for (const char* t : c.Items) list.Add(t);
        int32_t index = 99;
        EXPECT_EQ(list.Find(c.Text, index), c.Found) << (c.Text ? c.Text : "(none)");
        EXPECT_EQ(index, c.Index) << (c.Text ? c.Text : "(none)");
    }
}

TEST(TPList, FindUtf8UsesKeyOrder) {
    // In key order a character above U+FFFF precedes U+FFFD; in byte order it follows.
    TPList list;
    // The list is filled in key order. Its not-found index for "B" is 1, after "A", and a null
    // text gives -1 as in Find.
    Fill(list, {"A", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"});
    int32_t index = -1;
    EXPECT_TRUE(list.FindUtf8("\xEF\xBF\xBD", index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(list.FindUtf8("\xF0\x9F\x98\x80", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.FindUtf8("B", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.FindUtf8(nullptr, index));
    EXPECT_EQ(index, -1);
}

TEST(TPList, SortByteOrderValuesTravel) {
    TPList list;
    list.AddWithValue("B", 1);
    list.AddWithValue("\xC3\xA9", 2);
    list.AddWithValue("AB", 3);
    list.AddWithValue("A", 4);
    list.AddWithValue("z", 5);
    // Each value moves with its text. Bytes compare as unsigned, so "z" (0x7A) sorts before the
    // byte 0xC3 that starts "é".
    list.Sort();
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"A", "AB", "B", "z", "\xC3\xA9"}));
    std::vector<int32_t> values;
    for (int32_t i = 0; i < list.Count; ++i) values.push_back(list.GetValue(i));
    EXPECT_EQ(values, (std::vector<int32_t>{4, 3, 1, 5, 2}));
}

// Equal texts keep no order of their own: where they end up is fixed by the
// quicksort with the middle item as pivot, and callers see it through the values.
TEST(TPList, SortPlacesEqualTextsAsTheMiddlePivotQuicksortDoes) {
    // Values 1 to 7 record where each item started. The expected order pins down exactly where the
    // sort's partitioning puts equal texts.
    TPList list;
    int32_t value = 1;
    for (const char* text : {"B", "A", "B", "A", "B", "A", "B"}) list.AddWithValue(text, value++);
    list.Sort();
    std::vector<int32_t> values;
    for (int32_t i = 0; i < list.Count; ++i) values.push_back(list.GetValue(i));
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"A", "A", "A", "B", "B", "B", "B"}));
    EXPECT_EQ(values, (std::vector<int32_t>{4, 6, 2, 1, 7, 3, 5}));
}

TEST(TPList, SortAgainstModelAndSearchAfter) {
    // The fixed seed makes the 2500 texts the same on every run. Texts of length 0 to 3 over four
    // letters, two of them bytes above 0x7F, give many duplicates and empty texts.
    std::mt19937 random(7);
    TPList list;
    std::vector<std::string> model;
    for (int i = 0; i < 2500; ++i) {
        std::string s;
        const int len = static_cast<int>(random() % 4);
        for (int k = 0; k < len; ++k) s.push_back(static_cast<char>("AB\xC3\xE0"[random() % 4]));
        list.Add(s.c_str());
        model.push_back(s);
    }
    list.Put(3, nullptr);  // an item without text sorts as an empty text
    model[3] = "";
    list.Sort();
    // strcmp compares bytes as unsigned char, which is the same order as Sort.
    std::sort(model.begin(), model.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    ASSERT_EQ(ListTexts(list), model);
    for (const auto& s : model) {
        int32_t index = -1;
        // With duplicates, Find may return any equal item, so the test only checks that the item
        // found has the same text.
        ASSERT_TRUE(list.Find(s.c_str(), index));
        ASSERT_EQ(list.Get(index), s);
    }
}

TEST(TPList, SortWithPostingsOrdersEqualTexts) {
    TIfpPostingList postings;
    // The values of equal texts index these postings, and equal texts are ordered by posting
    // compared field by field. For the Ts this gives 77 (the zero posting), then 2 {2,9,9,3}, 1
    // {2,9,9,9} and 0 {5,1,1,1}.
    postings.AddWithValue({5, 1, 1, 1}, 0);
    postings.AddWithValue({2, 9, 9, 9}, 0);
    postings.AddWithValue({2, 9, 9, 3}, 0);
    TPList list;
    list.AddWithValue("T", 0);
    list.AddWithValue("S", 0);
    list.AddWithValue("T", 1);
    list.AddWithValue("T", 2);
    list.AddWithValue("T", 77);  // outside the posting list: the zero posting
    list.SortWithPostings(&postings);
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"S", "T", "T", "T", "T"}));
    std::vector<int32_t> values;
    for (int32_t i = 0; i < list.Count; ++i) values.push_back(list.GetValue(i));
    EXPECT_EQ(values, (std::vector<int32_t>{0, 77, 2, 1, 0}));
}

TEST(TPList, SetTextSplitsLines) {
    struct Case {
        const char* Name;
        std::string Text;
        std::vector<std::string> Lines;
    };
    // CR LF, LF and a lone CR each end a line, and LF followed by CR counts as two line ends. A
    // final line end adds no empty line, and a NUL ends the text, so both overloads give the same
    // lines.
    const std::vector<Case> cases = {
        {"mixed endings", "A\r\nB\n\nC", {"A", "B", "", "C"}},
        {"trailing CR LF", "A\r\nB\n\nC\r\n", {"A", "B", "", "C"}},
        {"lone CR", "A\rB\r", {"A", "B"}},
        {"LF then CR", "A\n\rB", {"A", "", "B"}},
        {"empty", "", {}},
        {"only a line end", "\r\n", {""}},
        {"NUL ends", std::string("A\nB\0C\n", 6), {"A", "B"}},
    };
    for (const auto& c : cases) {
        TPList list;
        list.Add("old");
        list.SetText(std::string_view(c.Text));
        EXPECT_EQ(ListTexts(list), c.Lines) << c.Name;
        list.SetText(c.Text.c_str());
        EXPECT_EQ(ListTexts(list), c.Lines) << c.Name;
    }
    TPList list;
    list.Add("old");
    // A null pointer empties the list.
    list.SetText(static_cast<const char*>(nullptr));
    EXPECT_EQ(list.Count, 0);
}

TEST(TPList, GetText) {
    TPList list;
    // GetText puts CR LF after every item, the last one too. A textless item gives an empty line,
    // an empty list gives "", and each block is released through TPList::FreeText.
    char* empty = list.GetText();
    EXPECT_STREQ(empty, "");
    TPList::FreeText(empty);
    Fill(list, {"A", "B"});
    list.Add("C");
    list.Put(2, nullptr);
    char* block = list.GetText();
    EXPECT_STREQ(block, "A\r\nB\r\n\r\n");
    TPList::FreeText(block);
}

TEST(TPList, ClearAddListAssign) {
    TPList a, b;
    a.AddWithValue("x", 1);
    b.AddWithValue("y", 2);
    b.AddWithValue("z", 3);
    b.Put(1, nullptr);
    // AddList appends copies with their values and keeps textless items without text.
    // Assign(nullptr) changes nothing, Assign replaces the contents, and Clear sets capacity back
    // to 1000.
    a.AddList(&b);
    EXPECT_EQ(ListTexts(a), (std::vector<std::string>{"x", "y", ""}));
    EXPECT_EQ(a.GetValue(1), 2);
    EXPECT_EQ(a.Items[2].Text, nullptr);  // kept without text
    a.Assign(nullptr);
    EXPECT_EQ(a.Count, 3);
    a.Assign(&b);
    EXPECT_EQ(ListTexts(a), (std::vector<std::string>{"y", ""}));
    a.Clear();
    EXPECT_EQ(a.Count, 0);
    EXPECT_EQ(a.Capacity, 1000);
    EXPECT_EQ(a.Get(0), nullptr);
}

TEST(TPList, AddListToItselfAndAssignToItself) {
    TPList list;
    for (int i = 0; i < 600; ++i) list.AddWithValue(std::to_string(i).c_str(), i);
    // 600 + 600 items pass the capacity of 1000 during the copy, yet only the original 600 are
    // read, which gives exactly 1200.
    list.AddList(&list);  // grows while reading itself
    ASSERT_EQ(list.Count, 1200);
    EXPECT_STREQ(list.Get(1199), "599");
    EXPECT_EQ(list.GetValue(600), 0);
    list.Assign(&list);
    EXPECT_EQ(list.Count, 1200);
    EXPECT_STREQ(list.Get(0), "0");
}

TEST(TPList, LoadFromFile) {
    const auto dir = std::filesystem::path(TOLMA_TEST_BINARY_DIR) / "text_list_test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "Lines.TXT";
    {
        std::ofstream out(file, std::ios::binary);
        out << "one\r\ntwo\nthree";
        out.put('\0');
        out << "after nul\r\n";
    }
    TPList list;
    list.Add("old");
    list.LoadFromFile(file.c_str());
    EXPECT_EQ(ListTexts(list), (std::vector<std::string>{"one", "two", "three"}));
    // Found case-insensitively, as every file of the library.
    list.LoadFromFile((dir / "lines.txt").c_str());
    EXPECT_EQ(list.Count, 3);
    // A missing file or a null name empties the list.
    list.LoadFromFile((dir / "missing.txt").c_str());
    EXPECT_EQ(list.Count, 0);
    list.Add("x");
    list.LoadFromFile(nullptr);
    EXPECT_EQ(list.Count, 0);
}

TEST(SortStringsByObject, StableByNumber) {
    struct Item {
        std::string Text;
        intptr_t Object;
    };
    // Items are sorted by the number taken from each item, ascending. The sort is stable: a1 and
    // a2 share 1 and keep their order, and -1 comes first.
    std::vector<Item> items = {{"c", 3}, {"a1", 1}, {"b", 2}, {"a2", 1}, {"neg", -1}};
    tolma::SortStringsByObject(items, [](const Item& i) { return i.Object; });
    std::vector<std::string> texts;
    for (const auto& i : items) texts.push_back(i.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"neg", "a1", "a2", "b", "c"}));
}

}  // namespace
