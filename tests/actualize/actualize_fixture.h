// Shared helpers of the actualization tests: a scratch database with an index
// definition, records written through the exports, and the two views of the
// inverted file that every test compares: what it holds (a dictionary walk)
// and what it must hold (the terms of every record's current version).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/actualize/term_generation.h"
#include "engine/storage/inverted_check.h"
#include "include/tolma64.h"
#include "tests/storage/record_test_util.h"

namespace actualize_test {

using Fields = std::vector<std::pair<int32_t, std::string>>;
using PostingTuple = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
// term -> its postings in file order (duplicates kept)
using IndexContents = std::map<std::string, std::vector<PostingTuple>>;

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The flags word of record mfn's cross-reference entry in base's ".xrf"
// (single-part), read and written as a test damages it: a stopped writer or a
// cut may leave an entry's flags apart from its newest version, and a session
// that repairs sets them back.
inline int32_t EntryFlags(const std::string& base, int32_t mfn) {
    std::ifstream in(base + ".xrf", std::ios::binary);
    in.seekg((mfn - 1) * 12 + 8);
    uint8_t b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}

inline void SetEntryFlags(const std::string& base, int32_t mfn, int32_t flags) {
    std::fstream io(base + ".xrf", std::ios::binary | std::ios::in | std::ios::out);
    io.seekp((mfn - 1) * 12 + 8);
    const uint8_t b[4] = {static_cast<uint8_t>(flags >> 24), static_cast<uint8_t>(flags >> 16),
                          static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
    io.write(reinterpret_cast<const char*>(b), 4);
}

// The default index definition: authors, title words, year.
inline const char* kDefaultFst =
    "1 0 (|A=|v700^a|%|)\n"
    "2 4 v200^a\n"
    "3 0 |Y=|v210^d\n";

// Opens base's master and inverted files with slots and the index definition.
inline TDbSpace* OpenDatabase(const std::string& base, int32_t slots) {
    TDbSpace* space = Tolmainit();
    if (space == nullptr) return nullptr;
    if (Tolmainitmst(space, base.c_str(), slots) != 0 || Tolmainitterm(space, base.c_str()) != 0) {
        Tolmaclose(space);
        return nullptr;
    }
    TolmaInitInvContext(space, base.c_str(), base.c_str(), 0, 0, 0);
    return space;
}

// Fills slot with a new record (mfn 0) or the current version of mfn, fields
// replaced by the given ones.
inline void FillSlot(TDbSpace* space, int32_t slot, int32_t mfn, const Fields& fields) {
    if (mfn == 0) {
        ASSERT_EQ(Tolmanewrec(space, slot), 0);
    } else {
        const int32_t rc = TolmaRecord(space, slot, mfn);
        ASSERT_TRUE(rc == 0 || rc == -603) << rc;
        ASSERT_EQ(Tolmafldempty(space, slot), 0);
    }
    for (const auto& [tag, text] : fields) ASSERT_EQ(Tolmafldadd(space, slot, tag, 0, text.c_str()), 0);
}

// Walks the whole dictionary of base's inverted file with a reading context:
// from the first term and, for a ten-part file, from each boundary term on,
// every term visited once.
inline IndexContents ReadIndex(const std::string& base) {
    IndexContents out;
    TDbSpace* r = Tolmainit();
    EXPECT_EQ(Tolmainitterm(r, base.c_str()), 0);
    std::vector<std::string> starts = {""};
    for (int32_t i = 0; r->BoundaryTerms != nullptr && i < r->BoundaryTerms->Count; ++i) {
        starts.push_back(r->BoundaryTerms->Get(i));
        starts.push_back(std::string(r->BoundaryTerms->Get(i)) + "!");  // the next part's first terms
    }
    for (const std::string& start : starts) {
        char key[512];
        std::snprintf(key, sizeof key, "%s", start.c_str());
        int32_t rc = Tolmafind(r, key);
        while (rc != -203 && rc != -401 && key[0] != '\0' && out.count(key) == 0) {
            if (rc == 0 || rc == -202 || rc == -204) {
                std::vector<PostingTuple>& list = out[key];
                while (Tolmanxtpost(r) == 0) {
                    list.emplace_back(static_cast<uint32_t>(Tolmaposting(r, 1)), static_cast<uint32_t>(Tolmaposting(r, 2)),
                                      static_cast<uint32_t>(Tolmaposting(r, 3)), static_cast<uint32_t>(Tolmaposting(r, 4)));
                }
            }
            rc = Tolmanxtterm(r, key);
        }
        EXPECT_NE(rc, -401);
    }
    Tolmaclose(r);
    for (auto it = out.begin(); it != out.end();) it = it->second.empty() ? out.erase(it) : std::next(it);
    return out;
}

// Turns base's inverted file into an empty ten-part one with the nine
// boundary terms.
inline void MakePartitioned(const std::string& base, const std::vector<std::string>& boundaries) {
    std::string inv;
    for (const std::string& b : boundaries) inv += b + "\r\n";
    WriteText(base + ".inv", inv);
    for (int n = 1; n <= 10; ++n) {
        for (const char* ext : {".n01_", ".l01_", ".ifp_"}) WriteText(base + ext + std::to_string(n), "");
    }
}

// What the inverted file must hold: the terms of the current version of
// every record that is not deleted (slot: a free slot of space).
inline IndexContents ExpectedIndex(TDbSpace* space, int32_t slot) {
    IndexContents out;
    const int32_t next = Tolmamaxmfn(space);
    for (int32_t mfn = 1; mfn < next; ++mfn) {
        if (TolmaRecord(space, slot, mfn) != 0) continue;
        TPList terms;
        TIfpPostingList postings;
        tolma::TTermWorkLists work;
        tolma::GenerateRecordTerms(*space, slot, terms, postings, 0, work);
        for (int32_t i = 0; i < terms.Count; ++i) {
            tolma::TPosting p;
            postings.Get(terms.GetValue(i), p);
            out[terms.Get(i)].emplace_back(p.Mfn, p.Tag, p.Occurrence, p.Position);
        }
    }
    for (auto& [term, list] : out) std::sort(list.begin(), list.end());
    return out;
}

// The inverted file of base passes the checker of its invariants.
inline void ExpectInvertedFileSound(const std::string& base) {
    TDbSpace* check = Tolmainit();
    ASSERT_EQ(Tolmainitterm(check, base.c_str()), 0);
    const tolma::TInvertedCheckReport report = tolma::CheckInvertedFile(*check);
    EXPECT_TRUE(report.Ok()) << report.Text();
    Tolmaclose(check);
}

// MFNs that TolmaNotActList lists.
inline std::vector<int32_t> NotActualized(TDbSpace* space) {
    TIntList list;
    TolmaNotActList(space, &list);
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.Count; ++i) out.push_back(list.Get(i));
    return out;
}

class ActualizeDb : public ::testing::Test {
protected:
    void SetUp() override { Create(kDefaultFst, "AND\nTHE\n"); }
    void TearDown() override {
        Tolmaclose(Space);
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(Folder, ec);
    }

    void Create(const std::string& fst, const std::string& stw, const char* fstExtension = ".fst",
                int32_t slots = 4) {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Folder = record_test::MakeScratchFolder("actualize");
        ASSERT_FALSE(Folder.empty());
        Base = Folder + "/db";
        ASSERT_EQ(TolmainitNewDB(Base.c_str()), 0);
        WriteText(Base + fstExtension, fst);
        WriteText(Base + ".stw", stw);
        Space = OpenDatabase(Base, slots);
        ASSERT_NE(Space, nullptr);
    }

    // Writes the fields as a new version of mfn (0: a new record) from slot 0
    // and answers the record's MFN.
    int32_t Write(int32_t mfn, const Fields& fields) {
        FillSlot(Space, 0, mfn, fields);
        EXPECT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
        return Tolmamfn(Space, 0);
    }

    // The inverted file holds exactly the postings of every record's current
    // version; the first differing terms are named.
    void ExpectIndexExact() {
        IndexContents actual = ReadIndex(Base);
        for (auto& [term, list] : actual) std::sort(list.begin(), list.end());
        const IndexContents expected = ExpectedIndex(Space, Space->ShelfCount - 1);
        std::string report;
        int shown = 0;
        auto describe = [](const std::vector<PostingTuple>& list) {
            std::string out;
            for (const auto& [m, t, o, p] : list) {
                out += " " + std::to_string(m) + "/" + std::to_string(t) + "/" + std::to_string(o) + "/" +
                       std::to_string(p);
            }
            return out;
        };
        for (const auto& [term, list] : expected) {
            const auto it = actual.find(term);
            if (it != actual.end() && it->second == list) continue;
            if (shown++ < 5) {
                report += term + ": expected" + describe(list) + "\n  found" +
                          (it == actual.end() ? std::string(" nothing") : describe(it->second)) + "\n";
            }
        }
        for (const auto& [term, list] : actual) {
            if (expected.count(term) == 0 && shown++ < 5) report += term + ": not expected, found" + describe(list) + "\n";
        }
        EXPECT_EQ(shown, 0) << report;
    }

    std::string InvertedBytes() const {
        return ReadAll(Base + ".n01") + "|" + ReadAll(Base + ".l01") + "|" + ReadAll(Base + ".ifp");
    }

    std::string Folder;
    std::string Base;
    TDbSpace* Space = nullptr;
};

}  // namespace actualize_test
