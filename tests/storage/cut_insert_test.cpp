// An insertion cut inside one of its writes: the write keeps all but its last
// posting's bytes (a kill stops the copy at a page boundary) and the writer
// stops. The posting goes after the last one of the chain's last block, whose
// free slots a deletion left behind: the slot the new posting was to fill must
// never show a stale copy of the posting that was deleted from it. After the
// update open's repair the term holds its postings exactly, with or without
// the posting whose insertion never answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"
#include "power_loss_disk.h"

namespace {

using namespace inv_test;
using tolma::TDurability;

// The n-th write from now keeps all but its last posting's bytes and fails
// (a write of at most a header and a posting fails whole: it never spans a
// page); every later write fails too: the writer has stopped.
class TCutWrite {
public:
    explicit TCutWrite(int64_t n) : Previous_(tolma::gFileOps), Ops_(*tolma::gFileOps) {
        gCut = this;
        N_ = n;
        Ops_.PWrite = [](int fd, const void* b, size_t count, off_t offset) { return gCut->Write(fd, b, count, offset); };
        Ops_.FTruncate = [](int fd, off_t length) { return gCut->Stopped() ? (errno = EIO, -1) : gCut->Previous_->FTruncate(fd, length); };
        tolma::SetFileOps(&Ops_);
    }
    ~TCutWrite() {
        tolma::SetFileOps(Previous_);
        gCut = nullptr;
    }
    bool Stopped() const { return Seen_ >= N_; }
    bool Cut() const { return Cut_; }

private:
    ssize_t Write(int fd, const void* b, size_t count, off_t offset) {
        if (Stopped()) {
            errno = EIO;
            return -1;
        }
        if (++Seen_ == N_) {
            const size_t k = tolma::kPostingBytes;
            if (count > tolma::kBlockHeaderBytes + k) {
                Cut_ = true;
                Previous_->PWrite(fd, b, count - k, offset);
            }
            errno = EIO;
            return -1;
        }
        return Previous_->PWrite(fd, b, count, offset);
    }
    static inline TCutWrite* gCut = nullptr;
    const tolma::TFileOps* Previous_;
    tolma::TFileOps Ops_;
    int64_t N_ = 0;
    int64_t Seen_ = 0;
    bool Cut_ = false;
};

using power_test::TLevel;

// MANY: postings 10, 20, ... 360 in full blocks of four, the last block with
// room for four more.
std::vector<tolma::TPosting> ManyPostings() {
    std::vector<tolma::TPosting> postings;
    for (uint32_t m = 10; m <= 360; m += 10) postings.push_back(P(m));
    return postings;
}

std::vector<tolma::TPosting> TermPostings(TDbSpace* space, const std::string& term) {
    for (const TTermPostings& t : ReadAllForward(space)) {
        if (t.Term == term) {
            EXPECT_EQ(t.Total, static_cast<int32_t>(t.Postings.size())) << term;
            return t.Postings;
        }
    }
    return {};
}

TEST(CutInsert, AppendCutAfterItsHeaderShowsNoDeletedPosting) {
    const std::vector<std::vector<uint32_t>> deletions = {{360}, {330}, {340, 350}};
    int cuts = 0;
    for (const TDurability level : {TDurability::kNone, TDurability::kOrdered}) {
        TLevel use(level);
        for (const std::vector<uint32_t>& deleted : deletions) {
            TTempDir tmpl;
            const std::string base = tmpl.Path() + "/inv";
            std::vector<tolma::TPosting> held = ManyPostings();
            {
                TFixtureTerm many{"MANY", {}};
                for (size_t i = 0; i < held.size(); i += 4) {
                    const int32_t capacity = i + 4 < held.size() ? 4 : 8;
                    many.Blocks.push_back({capacity, std::vector<tolma::TPosting>(held.begin() + i, held.begin() + i + 4)});
                }
                TInvertedFixture fixture;
                fixture.Add(many);
                fixture.AddSimple("OTHER", {P(1)});
                fixture.Write(base);
                // Room beyond the logical end, as the engine's files have: the
                // insertions write no preallocation.
                std::filesystem::resize_file(base + ".ifp", 1 << 20);
                TSpace space;
                ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, base.c_str()), 0);
                for (uint32_t m : deleted) ASSERT_EQ(tolma::DeletePosting(*space, "MANY", P(m)), 0);
            }
            std::erase_if(held, [&](const tolma::TPosting& p) {
                return std::find(deleted.begin(), deleted.end(), p.Mfn) != deleted.end();
            });
            for (const uint32_t x : {365u, 375u}) {
                for (int64_t n = 1; n <= 8 && !::testing::Test::HasFailure(); ++n) {
                    const std::string where = std::string(level == TDurability::kNone ? "none" : "ordered") +
                                              ", deleted " + std::to_string(deleted.front()) + ": posting " +
                                              std::to_string(x) + " write " + std::to_string(n);
                    TTempDir copy;
                    std::filesystem::copy(tmpl.Path(), copy.Path(), std::filesystem::copy_options::recursive |
                                                                        std::filesystem::copy_options::overwrite_existing);
                    const std::string path = copy.Path() + "/inv";
                    bool answered = false;
                    {
                        TSpace space;
                        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, path.c_str()), 0) << where;
                        TCutWrite cut(n);
                        answered = tolma::InsertTermPosting(*space, "MANY", P(x)) == 0;
                        cuts += cut.Cut() ? 1 : 0;
                        tolma::CloseInvertedFile(*space);
                    }
                    TSpace space;
                    ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, path.c_str()), 0) << where;  // repairs
                    const tolma::TInvertedCheckReport report = tolma::CheckInvertedFile(*space);
                    EXPECT_TRUE(report.Ok()) << where << "\n" << report.Text();
                    std::vector<tolma::TPosting> with = held;
                    with.push_back(P(x));
                    const std::vector<tolma::TPosting> found = TermPostings(space.get(), "MANY");
                    std::string shown;
                    for (const tolma::TPosting& p : found) shown += " " + std::to_string(p.Mfn);
                    if (answered) {
                        EXPECT_EQ(found, with) << where << ":" << shown;
                        break;  // the insertion had fewer writes
                    }
                    EXPECT_TRUE(found == held || found == with) << where << ":" << shown;
                }
            }
        }
    }
    EXPECT_GE(cuts, 6) << "the sweep cut too few writes";
}

}  // namespace
