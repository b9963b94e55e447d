// The gateway's counts answer one committed state of the database: while an
// editor process flips the subject of records 1-300 between ZEDA and ZEDB
// (every committed version holds exactly one of them), the count command
// never finds a record holding both, always finds every record holding one,
// and a full-text count filtered by the other term finds none, however
// often the editor's journal reaches its bound for readers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "flipping_editor.h"
#include "gateway/http_fixture.h"
#include "engine/journal/write_journal.h"
#include "include/tolma64.h"

using namespace gateway_test;

namespace {

// The editor's commits the counts run through (about 15 s of them on a
// developer's machine, 8 s under the sanitizers), however long they take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kEditorCommits = 30000;
#else
constexpr int64_t kEditorCommits = 60000;
#endif

TEST(GatewaySearchState, CountsOfBothTermsHoldOneState) {
    TSite site;
    // The editor starts a new generation of its journal every 16 KiB, so
    // that it reaches the journal's bound for readers again and again while
    // counts run (it then waits for them rather than lose their state).
    tolma::SetJournalLimits(0, 16 << 10);
    struct TRestore {
        ~TRestore() { tolma::SetJournalLimits(0, 0); }
    } restore;
    // The editor takes the database's locks in the site's lock folder, as
    // the gateway does.
    tolma_set_host_folders(site.Locks.c_str(), nullptr);
    // The default letter-case tables, as the gateway loads them, so that
    // the records written here are indexed.
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string base = site.Db + "/ZED";
    ASSERT_TRUE(flipping_editor::MakeDatabase(base));
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    WriteFile(site.Data + "/ZED.par", par);
    const auto count = [&](const std::string& query) {
        return [&site, query] { return site.Get("C21COM=G&I21DBN=ZED&" + query).Body; };
    };
    const std::string all = "RESULT=" + std::to_string(flipping_editor::kRecords);
    // The full-text route finds the records at rest: its zero below is no
    // search that finds nothing at all.
    EXPECT_EQ(count("FT_REQUEST=ZEDA&FT_PREFIX=K%3D&S21All=K%3DZEDA")(), "RESULT=150");
    flipping_editor::ExpectCountsDuringCommits(
        base,
        {{"AND", "RESULT=0", count("S21All=K%3DZEDA%20*%20K%3DZEDB")},
         {"OR", all, count("S21All=K%3DZEDA%20%2B%20K%3DZEDB")},
         {"full text filtered", "RESULT=0", count("FT_REQUEST=ZEDA&FT_PREFIX=K%3D&S21All=K%3DZEDB")}},
        kEditorCommits, 10);
}

}  // namespace
