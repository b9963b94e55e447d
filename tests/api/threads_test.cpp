// The thread contract of include/tolma64.h: two contexts used from two
// threads at once, each reading records and formatting them (with call-outs
// to the function library), one also calling the function library from
// outside, while the formatting unit's shared state (format cache,
// global-variable record of the private context, work buffers and run flags)
// is taken in turn; and two contexts searching at once, while the search
// units' shared state is taken in turn. Built also
// under ThreadSanitizer (-DTOLMA_TSAN=ON), where any unguarded sharing shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/library_lifecycle.h"
#include "engine/format/format_state.h"
#include "engine/search/term_state.h"
#include "flipping_editor.h"
#include "include/tolma64.h"

namespace {

constexpr int kRecords = 12;
constexpr int kRounds = 25;

std::string Expected(int mfn, bool fromFile) {
    const std::string n = std::to_string(mfn);
    return fromFile ? "Title " + n + " / Author " + n + " / shared" : "Title " + n;
}

class TwoThreads : public ::testing::Test {
protected:
    void SetUp() override {
        tolma::LibraryStartup();
        folder_ = std::filesystem::path(TOLMA_TEST_BINARY_DIR) / ("threads_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        base_ = (folder_ / "db").string();
        std::ofstream(folder_ / "brief.pft") << "v200,' / ',v700,' / ',g1";

        // Configuration first, before any other use.
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        tolma_set_options(1, 0, 0);  // file formats go through the format cache

        ASSERT_EQ(TolmainitNewDB(base_.c_str()), 0);
        TDbSpace* writer = Open();
        for (int mfn = 1; mfn <= kRecords; ++mfn) {
            const std::string n = std::to_string(mfn);
            ASSERT_EQ(Tolmanewrec(writer, 0), 0);
            ASSERT_EQ(Tolmafldadd(writer, 0, 200, 0, ("Title " + n).c_str()), 0);
            ASSERT_EQ(Tolmafldadd(writer, 0, 700, 0, ("Author " + n).c_str()), 0);
            ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        }
        Tolmaclose(writer);

        std::lock_guard lock(tolma::FormatUnitMutex());
        TDbSpace* global = tolma::FormatUnit().PrivateContext;
        ASSERT_NE(global, nullptr);
        ASSERT_EQ(Tolmafldempty(global, 0), 0);
        ASSERT_EQ(Tolmafldadd(global, 0, 1, 0, "shared"), 0);
    }
    void TearDown() override {
        {
            std::lock_guard lock(tolma::FormatUnitMutex());
            Tolmafldempty(tolma::FormatUnit().PrivateContext, 0);
        }
        tolma_set_options(0, 0, 0);
        std::filesystem::remove_all(folder_);
    }

    TDbSpace* Open() {
        TDbSpace* space = Tolmainit();
        EXPECT_NE(space, nullptr);
        EXPECT_EQ(Tolmainitmst(space, base_.c_str(), 1), 0);
        TolmaInitUACTAB(space);
        return space;
    }

    // Reads every record in turn, from a different start on each thread, and
    // formats it with an inline program and with the file format; with
    // outsideCalls, calls the function library from outside as well. Answers
    // the first difference from the expected text (empty when there is none).
    std::string ReadAndFormat(TDbSpace* space, int start, bool outsideCalls) {
        const std::string fileFormat = "@" + (folder_ / "brief").string();
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kRecords; ++i) {
                const int mfn = (start + i) % kRecords + 1;
                const bool fromFile = (round + i) % 2 == 0;
                if (TolmaRecord(space, 0, mfn) != 0) return "record " + std::to_string(mfn) + " not read";
                if (Tolma_InitPFT(space, fromFile ? fileFormat.c_str() : "!v200,&uf('5x')") != 0) {
                    return "format not loaded";
                }
                const int32_t code = Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64");
                const std::string text = space->OutputText;
                if (code != 0 || text != Expected(mfn, fromFile)) {
                    return "mfn " + std::to_string(mfn) + ": code " + std::to_string(code) + ", \"" + text + "\"";
                }
                char* result = nullptr;
                if (outsideCalls && (UNIFOR(space, 0, 0, 0, 0, "5x", &result) != 0 || result == nullptr ||
                                     *result != '\0')) {
                    return "outside call of mfn " + std::to_string(mfn) + " gave a result";
                }
            }
        }
        return "";
    }

    std::filesystem::path folder_;
    std::string base_;
};

TEST_F(TwoThreads, ReadAndFormatOnTwoContextsAtOnce) {
    // Each thread opens, uses and closes a context of its own.
    auto work = [this](int start, bool outsideCalls, std::string& fault) {
        TDbSpace* space = Open();
        fault = space != nullptr ? ReadAndFormat(space, start, outsideCalls) : "no context";
        Tolmaclose(space);
    };
    std::string firstFault = "not run", secondFault = "not run";
    std::thread one(work, 0, true, std::ref(firstFault));
    std::thread two(work, kRecords / 2, false, std::ref(secondFault));
    one.join();
    two.join();
    EXPECT_EQ(firstFault, "");
    EXPECT_EQ(secondFault, "");
}

// Each of two threads searches a database of 300 indexed records 300 times
// through a context of its own; every count is right, and once the contexts
// are closed the search units keep nothing of them.
TEST_F(TwoThreads, SearchOnTwoContextsAtOnce) {
    const std::string base = (folder_ / "ZED").string();
    ASSERT_TRUE(flipping_editor::MakeDatabase(base));
    const size_t keptBefore = tolma::SearchState().CommittedStateEntries();
    auto work = [&base](const char* expression, int32_t expected, std::string& fault) {
        TDbSpace* space = flipping_editor::OpenWithIndex(base, 1);
        fault = space != nullptr ? "" : "no context";
        for (int round = 0; round < 300 && fault.empty(); ++round) {
            TIntList* found = TolmaIntListCreate();
            const int32_t rc = TolmaFreeTolmaSearch(space, expression, found);
            if (rc != 0 || TolmaIntListCount(found) != expected) {
                fault = std::string(expression) + ", round " + std::to_string(round) + ": " + std::to_string(rc) +
                        ", " + std::to_string(TolmaIntListCount(found)) + " found";
            }
            TolmaIntListFree(found);
        }
        Tolmaclose(space);
    };
    std::string firstFault = "not run", secondFault = "not run";
    std::thread one(work, "K=ZEDA", flipping_editor::kRecords / 2, std::ref(firstFault));
    std::thread two(work, "K=ZEDA + K=ZEDB", flipping_editor::kRecords, std::ref(secondFault));
    one.join();
    two.join();
    EXPECT_EQ(firstFault, "");
    EXPECT_EQ(secondFault, "");
    EXPECT_EQ(tolma::SearchState().CommittedStateEntries(), keptBefore);
}

}  // namespace
