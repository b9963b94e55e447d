// The "++" selectors: the record as plain text, the first capitalised word,
// and the global counter, also drawn by eight processes at once.
#include "engine/format/unifor/unifor_double_plus.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/actualize/actualization.h"
#include "engine/foundation/int_list.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/global_record.h"
#include "engine/format/unifor/unifor_global_counter.h"
#include "engine/storage/term_insertion.h"
#include "format/format_fixture.h"
#include "settings_snapshot.h"

namespace {

namespace fs = std::filesystem;
using tolma_test::FormatFixture;

// Runs one universal-function call on slot 0 of the given context and returns its result text; a
// SelectorFailure thrown by the selector reaches the test.
std::string Call(TDbSpace* space, const std::string& argument) {
    std::string text, result;
    tolma::UniforCall call(text, result);
    call.Context = space;
    call.Slot = 0;
    tolma::RunUnifor(call, argument);
    return result;
}

class DoublePlus : public FormatFixture {
protected:
    // Starts a new record in slot 0 and adds the fields in the given order.
    void SetRecord(const std::vector<std::pair<int32_t, std::string>>& fields) {
        ASSERT_EQ(Tolmanewrec(Space, 0), 0);
        for (const auto& [tag, text] : fields) ASSERT_EQ(Tolmafldadd(Space, 0, tag, 0, text.c_str()), 0);
    }
};

TEST_F(DoublePlus, RecordAsPlainText) {
    // "++0" writes each field as plain text followed by CR: subfield marks turn into blanks (" X
    // Y", "end "), and field 953 is not written. Tags after "0" are left out: "++0200" drops the
    // title, and "++0200,,10,300" leaves nothing; " 200" is no tag list, so nothing is left out.
    SetRecord({{10, "^aX^bY"}, {953, "resource"}, {200, "Title"}, {300, "end^"}});
    const struct {
        const char* Argument;
        std::string Result;
    } cases[] = {
        {"++0", " X Y\rTitle\rend \r"},
        {"++0200", " X Y\rend \r"},
        {"++0200,,10,300", ""},
        {"++0 200", " X Y\rTitle\rend \r"},  // " 200" is no tag text
    };
    for (const auto& c : cases) EXPECT_EQ(Call(Space, c.Argument), c.Result) << c.Argument;
}

TEST_F(DoublePlus, FirstCapitalisedWord) {
    const struct {
        const char* Text;
        const char* Result;
    } cases[] = {
        {"12 ab Hello world", "Hello world"},
        {"Ab Cd", "Ab Cd"},
        {"A1BCD", ""},
        {"ИВАНОВ И.", "ИВАНОВ И."},
        {"Zяблик", ""},
        {"Ab  Cd", ""},  // two blanks end the run
        {"ab  Cd ef", "Cd ef"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(Space, std::string("++a") + c.Text), c.Result) << c.Text;
    // An unknown letter after "++" gives empty text.
    EXPECT_EQ(Call(Space, "++Xabc"), "");
}

class TimedRepeats : public FormatFixture {
protected:
    // Clearing the global list alone is not enough: the private record built from it is rebuilt
    // too, so the next test starts from an empty list.
    void TearDown() override {
        tolma::FormatUnit().GlobalVariableList.clear();
        tolma::RebuildGlobalRecord();
        FormatFixture::TearDown();
    }
};

TEST_F(TimedRepeats, DropsLaterEntriesOfAKeyWithinTheWindow) {
    const std::string day = "20240315";
    // Item 3 lines read "day time key". With "#30", u1 at 100000 is kept, u1 at 101000 is ten
    // minutes later and dropped, u1 at 104500 is 45 minutes later and kept; lines come out in time
    // order, without the time, so u2 at 100500 lands between them.
    const std::string entries = day + " 100000u1\r\n" + day + " 101000u1\r\n" + day + " 104500u1\r\n" + day +
                                " 100500u2\r\n";
    const struct {
        const char* Argument;
        std::string Item;
    } cases[] = {
        {"++B3#30", day + "u1\r\n" + day + "u2\r\n" + day + "u1\r\n"},
        {"++B3", day + "u1\r\n" + day + "u2\r\n" + day + "u1\r\n"},
        {"++B3#0", day + "u1\r\n" + day + "u2\r\n" + day + "u1\r\n" + day + "u1\r\n"},
        {"++B3#60", day + "u1\r\n" + day + "u2\r\n"},
        {"++B3#1440", entries},  // 24 hours: nothing is done
        {"++B-1#30", entries},
    };
    auto& globals = tolma::FormatUnit().GlobalVariableList;
    for (const auto& c : cases) {
        globals = {"", "", "", entries};
        EXPECT_EQ(Call(Space, c.Argument), "") << c.Argument;
        EXPECT_EQ(globals[3], c.Item) << c.Argument;
    }
    // The private record mirrors the item; an unreadable time stamp keeps its line.
    globals = {"", "", "", day + " 1000xxu1\r\n" + day + " 100000u1\r\n" + day + " 100001u1"};
    Call(Space, "++B3");
    EXPECT_EQ(globals[3], day + "u1\r\n" + day + "u1\r\n");
    TDbSpace* priv = tolma::FormatUnit().PrivateContext;
    ASSERT_EQ(Tolmanfields(priv, 0), 2);
    EXPECT_STREQ(Tolmafield(priv, 0, 1, nullptr), (day + "u1").c_str());
    // An item beyond the list or negative minutes end the run, changing nothing.
    globals = {"x"};
    // Item 5 is beyond the one-item list and -5 minutes is negative: both throw, and the list must
    // be unchanged.
    EXPECT_THROW(Call(Space, "++B5#30"), tolma::SelectorFailure);
    EXPECT_THROW(Call(Space, "++B0#-5"), tolma::SelectorFailure);
    EXPECT_EQ(globals, (std::vector<std::string>{"x"}));
}

// A counter database "Count" in a scratch data folder, one record per counter
// (field 2 value, field 3 template) with its "I=" term.
class GlobalCounter : public FormatFixture {
protected:
    // The updater installed here actualizes each counter record after a write; the data path is
    // pointed at the scratch root, where the "Count" database is made, and the process id in its
    // name keeps concurrent test runs apart.
    void SetUp() override {
        FormatFixture::SetUp();
        tolma::SetCounterIndexUpdater(
            [](TDbSpace& space, int32_t mfn) { return tolma::ActualizeRecord(space, 0, mfn); });
        root_ = fs::path(TOLMA_TEST_BINARY_DIR) / ("counter_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "Count");
        tolma::LibrarySettings().SetDataPath(root_.string() + "/");
        base_ = (root_ / "Count" / "Count").string();
        ASSERT_EQ(TolmainitNewDB(base_.c_str()), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        FormatFixture::TearDown();
    }
    // Adds one counter record and posts "I=name" to it; the new MFN is Tolmamaxmfn minus one,
    // since that function returns the next free MFN.
    void AddCounter(const std::string& name, const std::vector<std::pair<int32_t, std::string>>& fields) {
        TDbSpace* db = Tolmainit();
        ASSERT_EQ(Tolmainitmst(db, base_.c_str(), 1), 0);
        ASSERT_EQ(Tolmanewrec(db, 0), 0);
        for (const auto& [tag, text] : fields) ASSERT_EQ(Tolmafldadd(db, 0, tag, 0, text.c_str()), 0);
        ASSERT_EQ(TolmaRecUpdate0(db, 0, 0), 0);
        const int32_t mfn = Tolmamaxmfn(db) - 1;
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*db, base_.c_str()), 0);
        ASSERT_EQ(tolma::InsertTermPosting(*db, ("I=" + name).c_str(),
                                           tolma::TPosting{static_cast<uint32_t>(mfn), 2, 1, 1}),
                  tolma::kOk);
        Tolmaclose(db);
    }
    test_support::TSettingsSnapshot settings_;
    fs::path root_;
    std::string base_;
};

TEST_F(GlobalCounter, ReadsAdvancesAndSets) {
    AddCounter("INVENTORY", {{2, "INV-00041"}, {3, "INV-*****"}});
    AddCounter("N", {{2, "N9"}, {3, "N*"}});
    AddCounter("A", {{2, "A999"}, {3, "A***"}});
    AddCounter("FRESH", {{3, "F-**/x"}});
    AddCounter("PLAIN", {{2, "P1"}, {3, "P"}});
    const struct {
        const char* Argument;
        const char* Result;
    } steps[] = {
        {"++CINVENTORY#1", "INV-00042"},
        {"++CINVENTORY", "INV-00042"},
        {"++Cinventory#0", "INV-00042"},
        {"++CINVENTORY#abc", "INV-00042"},
        {"++CINVENTORY#+3", "INV-00045"},
        {"++CINVENTORY#-100", "INV-00000"},
        {"++CINVENTORY#!", ""},
        {"++CINVENTORY", "INV-00000"},
        {"++CINVENTORY#!X-1", ""},
        {"++CINVENTORY", "X-1"},
        {"++CN#1", "N10"},
        {"++CA#1", "A000"},
        {"++CFRESH#1", "F-01/x"},
        {"++CPLAIN#1", ""},  // no "*" in the template: unchanged
        {"++CPLAIN", "P1"},
        {"++CMISSING#1", ""},
        {"++CMISSING", ""},
    };
    for (const auto& s : steps) EXPECT_EQ(Call(Space, s.Argument), s.Result) << s.Argument;
    // Every changed counter record was actualized after its write.
    {
        TDbSpace* check = Tolmainit();
        ASSERT_EQ(Tolmainitmst(check, base_.c_str(), 1), 0);
        TIntList pending;
        // Records still waiting for actualization: the counters that were written are not listed,
        // while PLAIN was never written again and still is.
        TolmaNotActList(check, &pending);
        EXPECT_EQ(pending.IndexOf(1), -1);  // INVENTORY
        EXPECT_EQ(pending.IndexOf(2), -1);  // N
        EXPECT_NE(pending.IndexOf(5), -1);  // PLAIN: never written again
        Tolmaclose(check);
    }
    // The record is unlocked after every change: a lock from outside succeeds.
    TDbSpace* db = Tolmainit();
    ASSERT_EQ(Tolmainitmst(db, base_.c_str(), 1), 0);
    // A lock taken from another context succeeds on every counter, so each change released its
    // lock.
    for (int32_t mfn = 1; mfn <= 5; ++mfn) {
        EXPECT_EQ(TolmaRecLock0(db, 0, mfn), 0) << mfn;
        EXPECT_EQ(TolmaRecUnLock0(db, mfn), 0);
    }
    // A record locked by another context: no change, empty answer.
    ASSERT_EQ(TolmaRecLock0(db, 0, 2), 0);
    EXPECT_EQ(Call(Space, "++CN#1"), "");
    EXPECT_EQ(Call(Space, "++CN"), "N10");
    Tolmaclose(db);
}

TEST_F(GlobalCounter, MissingDatabaseGivesNothing) {
    tolma::LibrarySettings().SetDataPath((root_ / "nowhere").string() + "/");
    // No Count database under the data path: empty text.
    EXPECT_EQ(tolma::UniforGlobalCounter("INVENTORY", "1"), "");
}

TEST_F(GlobalCounter, EightProcessesNeverDrawTheSameNumber) {
    AddCounter("TICKET", {{2, "T000000"}, {3, "T******"}});
    constexpr int kProcesses = 8, kDraws = 25;
    const std::string out = (root_ / "draws").string();
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child retries empty answers, which a record locked by a sibling gives, until it has
        // 25 values or 100000 attempts; _exit ends it without running the exit handlers inherited
        // from the test process.
        if (pid == 0) {
            std::ofstream file(out + std::to_string(p));
            int drawn = 0;
            for (int attempt = 0; drawn < kDraws && attempt < 100000; ++attempt) {
                const std::string value = tolma::UniforGlobalCounter("TICKET", "1");
                if (!value.empty()) file << value << '\n', ++drawn;
            }
            file.close();
            ::_exit(drawn == kDraws ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> all;
    size_t lines = 0;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream file(out + std::to_string(p));
        for (std::string line; std::getline(file, line); ++lines) all.insert(line);
    }
    EXPECT_EQ(lines, static_cast<size_t>(kProcesses * kDraws));
    // 200 lines and 200 distinct values, and the counter ends 200 steps after T000000.
    EXPECT_EQ(all.size(), lines);
    EXPECT_EQ(tolma::UniforGlobalCounter("TICKET", ""), "T000200");
}

}  // namespace
