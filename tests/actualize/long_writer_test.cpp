// A long-running writer: one process writes, updates and deletes thousands of
// records through guarded writes with actualization, on a catalogue indexed
// by the shipped MARC 21 definition and loaded as a load does (one list
// actualization), and every record stays indexed exactly: every write
// answers 0 for its actualization, and the index holds every record's terms
// and nothing else, by the checker and by a walk of the whole dictionary.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/actualize/record_postings_check.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::Fields;
using actualize_test::FillSlot;
using actualize_test::ReadAll;

// Frequent words and subjects give long posting chains (K=HISTORY, K=MUSIC).
const char* const kSubjects[] = {"History.", "Music.", "Operas.", "Gardens^vFiction.", "Libraries^zUnited States.",
                                 "England^xSocial life and customs.", "Poetry.", "Travel."};
const char* const kWords[] = {"silent", "garden", "history", "music", "river",   "house",   "letters", "journey",
                              "winter", "empire", "voyage",  "island", "library", "songs", "opera",   "night"};
const char* const kAuthors[] = {"Dickens, Charles,", "Verdi, Giuseppe,", "Austen, Jane,", "Woolf, Virginia,",
                                "Cox, Jerome R.", "Larson, Kenneth B."};

// A MARC 21 record as a load keeps it (indicators before the first
// subfield), drawn by the generator.
Fields MarcRecord(std::mt19937& gen) {
    auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
    const std::string year = std::to_string(1900 + pick(120));
    std::string title = "^a";
    for (size_t w = 0, n = 2 + pick(4); w < n; ++w) title += std::string(w ? " " : "") + kWords[pick(std::size(kWords))];
    Fields f = {{8, "990101s" + year + "    enk           000 1 eng d"},
                {20, "  ^a" + std::to_string(1000000000 + pick(900000000))},
                {100, "1 ^a" + std::string(kAuthors[pick(std::size(kAuthors))]) + "^d1812-1870."},
                {245, "10" + title + " :^ba novel /^cSomeone."},
                {260, "  ^aLondon :^bPenguin,^c" + year + "."}};
    for (size_t s = 0, n = 1 + pick(3); s < n; ++s) f.push_back({650, std::string(" 0^a") + kSubjects[pick(std::size(kSubjects))]});
    if (pick(3) == 0) f.push_back({700, "1 ^a" + std::string(kAuthors[pick(std::size(kAuthors))])});
    return f;
}

class LongWriter : public ActualizeDb {
protected:
    void SetUp() override {
        Create(ReadAll(std::string(TOLMA_SOURCE_DIR) + "/tools/site/marc21/catalogue.fst"),
               ReadAll(std::string(TOLMA_SOURCE_DIR) + "/tools/sample/sample.stw"));
    }
};

TEST_F(LongWriter, EveryWriteIsActualizedAndEveryRecordIndexedExactly) {
    constexpr int kLoaded = 1500;
    constexpr int kWrites = 3000;
    std::mt19937 gen(61);
    std::vector<int32_t> live;
    {
        TIntList list;
        for (int i = 0; i < kLoaded; ++i) {
            FillSlot(Space, 0, 0, MarcRecord(gen));
            ASSERT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
            live.push_back(Tolmamfn(Space, 0));
            list.Add(live.back());
        }
        ASSERT_EQ(TolmaRecIfUpdateListTime(Space, 0, &list, 5), 0);
    }
    // New records, updates and deletions, of loaded records and of records
    // this process wrote itself.
    int failed = 0;
    std::string failures;
    for (int op = 0; op < kWrites; ++op) {
        const uint32_t kind = gen() % 10;
        const size_t at = gen() % live.size();
        const int32_t mfn = kind < 4 ? 0 : live[at];
        if (kind < 8) {
            FillSlot(Space, 0, mfn, MarcRecord(gen));
        } else {
            ASSERT_EQ(TolmaRecord(Space, 0, mfn), 0);
            ASSERT_EQ(Tolmarecdel(Space, 0), 0);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
        }
        int32_t written = -1, actualized = -1;
        ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), 0);
        if (mfn == 0) live.push_back(Tolmamfn(Space, 0));
        if (actualized != 0 && failed++ < 5) {
            failures += " write " + std::to_string(op) + " (record " + std::to_string(Tolmamfn(Space, 0)) +
                        "): " + std::to_string(actualized) + ";";
        }
    }
    EXPECT_EQ(failed, 0) << failures;

    tolma::TInvertedCheckReport index;
    const tolma::TRecordPostingsReport records =
        tolma::CheckRecordPostings(*Space, Space->ShelfCount - 1, index);
    EXPECT_TRUE(index.Ok()) << index.Text();
    EXPECT_TRUE(records.Compared);
    EXPECT_EQ(records.Records, Tolmamaxmfn(Space) - 1);
    EXPECT_TRUE(records.Ok()) << records.Differing << " records differ\n" << records.Text();
    ExpectIndexExact();
}

}  // namespace
