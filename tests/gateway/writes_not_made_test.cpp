// A write that was not made says so on every route that writes: the record
// update R, the import I, the orders Z and the deletion before a search. Each
// answers the status of what happened (503 while another writer held the
// database past the request's deadline, 500 when the commit failed, 403 for
// a client that may not write) and the demonstration site's page says so,
// where a write that was made answers as ever. The requests run through the
// whole request procedure in this process, on the demonstration site with
// its shipped templates and messages; the writer lock is held by another
// process, and the commit fails through the file-access seam. An order of
// several issues counts only those stored.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "engine/journal/journal_place.h"
#include "engine/storage/writer_lock.h"
#include "gateway/core/cgi_response.h"
#include "gateway/core/child_process.h"
#include "gateway/http_fixture.h"
#include "gateway/in_process_request.h"
#include "gateway/records/iso2709_exchange.h"
#include "settings_snapshot.h"
#include "storage/failing_files.h"
#include "test_support.h"

using namespace gateway_test;
using tolma::gateway::TResponse;

namespace {

constexpr const char* kNotSaved = "The change could not be saved";
constexpr const char* kRefused = "The request was refused.";

TSite* gSite = nullptr;

std::vector<std::multimap<int32_t, std::string>> Records(const char* name) {
    return ReadDatabase(gSite->Db + "/" + name);
}

bool AnyRecordHolds(const char* name, int32_t tag, const std::string& text) {
    for (const auto& record : Records(name))
        for (auto [at, end] = record.equal_range(tag); at != end; ++at)
            if (at->second == text) return true;
    return false;
}

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    return out;
}

// A route that writes: its n-th request (each writes something of its own)
// and whether that request's write is in the database; what the answer holds
// when the write was made and never when it was not (Made), the other way
// round (NotMade), and in both (Both); whether the whole answer is the
// write's status (StatusIsAnswer), and whether a write not made adds the
// site's message of a change not saved (SiteMessage).
struct TRoute {
    const char* Name;
    std::string (*Query)(int n);
    bool (*Written)(int n);
    const char* Made;
    const char* NotMade;
    const char* Both;
    bool StatusIsAnswer;
    bool SiteMessage;
};

std::string Value(int n) { return "Value" + std::to_string(n); }

const TRoute kRoutes[] = {
    {"record update",
     [](int n) { return "C21COM=R&R21MFN=1&R21UPD=3&R21IFP=1&R21NUM1=610&R21VOL1_1=" + Value(n); },
     [](int n) { return AnyRecordHolds("CAT", 610, Value(n)); }, "<li class=\"saved\">", "<li class=\"failed\">",
     "<div id=\"answer\">", false, true},
    {"import",
     [](int n) {
         std::string iso;
         tolma::gateway::EncodeIsoRecord({{200, "^a" + Value(n)}}, '\x1e', '\x1d', iso);
         return "C21COM=I&I21ISO=" + Hex(iso);
     },
     [](int n) { return AnyRecordHolds("CAT", 200, "^a" + Value(n)); }, "", "", "", true, false},
    {"order", [](int n) { return "C21COM=Z&Z21MFN=1&Z21CMT=" + Value(n); },
     [](int n) { return AnyRecordHolds("RQST", 101, Value(n)); }, "The order was taken.", "No order was made.",
     "<div id=\"answer\">", false, false},
    {"deletion before a search", [](int n) { return "C21COM=S&S21SCAN_FULL=1&RQST21MFN=" + std::to_string(n + 1); },
     [](int n) { return Records("CAT").at(static_cast<size_t>(n)).empty(); }, "", kNotSaved, "<p id=\"count\">",
     false, true},
};

// The database's writer lock, held by a process of its own from the
// constructor to the destructor, as another writer holds it.
class TLockHolder {
public:
    explicit TLockHolder(const std::string& base)
        : Child_([&] {
              // Held until the process ends.
              const auto* lock =
                  new tolma::TWriterLock(tolma::DatabaseMutexName(base), 0, tolma::JournalPathOfDatabase(base));
              return std::string(lock->Locked() ? "held" : "");
          }) {}
    bool Held() const { return Child_.Said() == "held"; }

private:
    test_support::THoldingChild Child_;
};

class WritesNotMade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gSite = new TSite(30);
        // A reader who may write from every address, and the orders database.
        MakeDatabase(gSite->Db + "/RDR", {{{10, "Reader"}, {112, "*.*.*.*"}}}, {{"RI=R1", {1}}});
        MakeDatabase(gSite->Db + "/RQST", {}, {});
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + gSite->Db + "/\r\n";
        for (const char* name : {"RDR", "RQST"}) WriteFile(gSite->Data + "/" + name + ".par", par);
        shipped_ = ReadFile(gSite->Cgi + "/tolma_server.ini");
    }
    static void TearDownTestSuite() {
        delete gSite;
        gSite = nullptr;
    }
    void SetUp() override { Ini("", true); }
    void TearDown() override { WriteFile(gSite->Cgi + "/tolma_server.ini", shipped_); }

    // The shipped server ini with keys of [MAIN] first, the catalogue open
    // to writes when writable, and the readers' key secret.
    static void Ini(const std::string& main, bool writable) {
        std::string ini = shipped_;
        ini.insert(ini.find("[MAIN]\n") + 7, main);
        if (writable) ini.insert(ini.find("[CAT]\n") + 6, "IMPORT_ISO_*.*.*.*=1\n");
        ini += "\n[Reader]\nKeySecret=" + TSite::Secret() + "\n";
        WriteFile(gSite->Cgi + "/tolma_server.ini", ini);
    }

    static TResponse Serve(const std::string& query) {
        return ServeInProcess(gSite->Cgi, "I21DBN=CAT&Z21ID=R1&" + query, "writes_not_made.log");
    }

    // Each route once with its write made, then once with it not made (by
    // what notMade does around the request): the status, the page and the
    // database agree.
    template <typename TNotMade>
    void ExpectEveryRouteSaysSo(const char* status, const std::string& importAnswer, TNotMade notMade) {
        for (const TRoute& route : kRoutes) {
            SCOPED_TRACE(route.Name);
            const int made = ++serial_;
            const TResponse done = Serve(route.Query(made));
            EXPECT_EQ(done.Status, "200 OK");
            EXPECT_TRUE(route.Written(made));
            if (route.StatusIsAnswer) {
                EXPECT_EQ(done.Content, "0");
            }
            for (const char* holds : {route.Made, route.Both}) EXPECT_NE(done.Content.find(holds), std::string::npos);
            for (const char* never : {route.NotMade, kNotSaved})
                if (*never != '\0') {
                    EXPECT_EQ(done.Content.find(never), std::string::npos) << done.Content;
                }

            const int lost = ++serial_;
            const TResponse answer = notMade([&] { return Serve(route.Query(lost)); });
            EXPECT_EQ(answer.Status, status);
            EXPECT_FALSE(route.Written(lost));
            if (route.StatusIsAnswer) {
                EXPECT_EQ(answer.Content, importAnswer);
            }
            for (const char* holds : {route.NotMade, route.Both, route.SiteMessage ? kNotSaved : ""})
                EXPECT_NE(answer.Content.find(holds), std::string::npos) << answer.Content;
            if (*route.Made != '\0') {
                EXPECT_EQ(answer.Content.find(route.Made), std::string::npos) << answer.Content;
            }
        }
    }

    test_support::TSettingsSnapshot settings_;
    static std::string shipped_;
    static int serial_;
};

std::string WritesNotMade::shipped_;
int WritesNotMade::serial_ = 0;

}  // namespace

// Another writer holds the database past what the request's time limit
// leaves for the wait: the write gives up (after at most 2.25 s of the
// 3 s; the request's own work, slow under sanitizers on a busy machine,
// comes on top: Exchange.WriteWaitsForAnotherWriterWithinTheRequestsTimeLimit
// times the wait through the web server).
TEST_F(WritesNotMade, EveryRouteSaysSoWhileAnotherWriterHoldsTheDatabase) {
    Ini("CGITimeOut=3\n", true);
    ExpectEveryRouteSaysSo("503 Service Unavailable", "-300", [&](auto request) {
        const TLockHolder holder(gSite->Db + "/CAT");
        const TLockHolder orders(gSite->Db + "/RQST");
        EXPECT_TRUE(holder.Held() && orders.Held());
        const int64_t start = tolma::gateway::MonotonicMs();
        const TResponse response = request();
        EXPECT_LT(tolma::gateway::MonotonicMs() - start, 6000) << "the wait kept inside the time limit";
        return response;
    });
}

// The commit cannot be written (a full disk).
TEST_F(WritesNotMade, EveryRouteSaysSoWhenTheCommitFails) {
    ExpectEveryRouteSaysSo("500 Internal Server Error", "-402", [](auto request) {
        const fault_test::TFailingFiles full({".jnl"}, ENOSPC);
        const TResponse response = request();
        EXPECT_GT(full.Failed(), 0);
        return response;
    });
}

// A client without the right to write is refused on every route that has
// such a right, with nothing written.
TEST_F(WritesNotMade, ARefusedWriteSaysSo) {
    Ini("", false);
    for (const TRoute& route : kRoutes) {
        if (route.Name == std::string("order")) continue;  // every identified reader may order
        SCOPED_TRACE(route.Name);
        const int n = ++serial_;
        const TResponse answer = Serve(route.Query(n));
        EXPECT_EQ(answer.Status, "403 Forbidden");
        EXPECT_FALSE(route.Written(n));
        if (route.StatusIsAnswer) {
            EXPECT_EQ(answer.Content, "-1");
        } else {
            EXPECT_NE(answer.Content.find(kRefused), std::string::npos) << answer.Content;
        }
    }
}

// An update of a record from the database's next MFN on (none is stored
// there) changes nothing and is the client's error: status 404 (no such
// record), the record's status -140 and the message of a change not saved on
// the page.
TEST_F(WritesNotMade, AnUpdatePastTheLastRecordFindsNoRecord) {
    const size_t records = Records("CAT").size();
    const std::string next = std::to_string(records + 1), past = std::to_string(records + 2);
    for (const std::string& mfn : {next, past, std::string("2147483647")}) {
        SCOPED_TRACE(mfn);
        const int n = ++serial_;
        const TResponse answer =
            Serve("C21COM=R&R21MFN=" + mfn + "&R21UPD=3&R21IFP=1&R21NUM1=610&R21VOL1_1=" + Value(n));
        EXPECT_EQ(answer.Status, "404 Not Found");
        EXPECT_NE(answer.Content.find("<li class=\"failed\">Record not saved (-140)"), std::string::npos)
            << answer.Content;
        EXPECT_NE(answer.Content.find(kNotSaved), std::string::npos) << answer.Content;
        EXPECT_EQ(Records("CAT").size(), records);
        EXPECT_FALSE(AnyRecordHolds("CAT", 610, Value(n)));
    }
}

// An order of two issues whose first write fails and whose second is made:
// the page counts the one order stored and adds the message of a change not
// saved, with the failed write's status.
TEST_F(WritesNotMade, AnOrderCountsOnlyTheOrdersStored) {
    // A serial and two of its issues, each issue a record of its own call number.
    const std::string serial = "C21COM=R&R21MFN=0&R21IFP=1&R21NUM1=920&R21VOL1_1=J&R21NUM2=903&R21VOL2_1=SER";
    ASSERT_EQ(Serve(serial).Status, "200 OK");
    const size_t serialMfn = Records("CAT").size();
    for (const char* issue : {"SER%2F2005%2F1", "SER%2F2005%2F2"})
        ASSERT_EQ(Serve(std::string("C21COM=R&R21MFN=0&R21IFP=1&R21NUM1=903&R21VOL1_1=") + issue).Status, "200 OK");
    const size_t before = Records("RQST").size();
    TResponse answer;
    {
        const fault_test::TFailingFiles failsOnce({"/RQST.jnl"}, EIO, false, 1);
        answer = Serve("C21COM=Z&Z21MFN=" + std::to_string(serialMfn) + "&Z21YEAR=2005&Z21NUM=1,2");
        EXPECT_EQ(failsOnce.Failed(), 1);
    }
    const auto orders = Records("RQST");
    ASSERT_EQ(orders.size(), before + 1);
    EXPECT_EQ(orders.back().find(903)->second, "SER/2005/2");
    EXPECT_EQ(answer.Status, "500 Internal Server Error");
    EXPECT_NE(answer.Content.find("The order was taken."), std::string::npos) << answer.Content;
    EXPECT_NE(answer.Content.find(kNotSaved), std::string::npos) << answer.Content;
    EXPECT_EQ(answer.Content.find("No order was made."), std::string::npos) << answer.Content;
}
