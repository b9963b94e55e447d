// The log database's daily emptying when two requests both find the day
// changed: the second request's look at the day comes before the first one
// empties the database and writes its own record, as two gateways started at
// once meet. The database is emptied once, and the first request's record
// stays beside the second's. The requests run through the whole request
// procedure, the second in this process and the first in a child process
// started where the second has seen the new day.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"
#include "gateway/in_process_request.h"
#include "gateway/records/request_log.h"

using namespace gateway_test;

namespace {

TSite* gSite = nullptr;
bool gFirstRequestRan = false;

tolma::gateway::TResponse Request(const char* mark) {
    return ServeInProcess(gSite->Cgi, std::string("C21COM=X&MARK=") + mark, "log_database_emptying.log");
}

// Where the second request has seen the new day: the first request runs
// whole, in a process of its own, as another gateway would.
void FirstRequestRunsNow() {
    if (gFirstRequestRan) return;
    gFirstRequestRan = true;
    const pid_t child = ::fork();
    if (child == 0) {
        Request("first");
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class LogDatabaseEmptying : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gSite = new TSite;
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + gSite->Db + "/\r\n";
        WriteFile(gSite->Data + "/LOGDB.par", par);
        WriteFile(gSite->Db + "/report.pft", "'first=',v907");
    }
    static void TearDownTestSuite() {
        delete gSite;
        gSite = nullptr;
    }
    void TearDown() override { tolma::gateway::SetNewDaySeenForTest(nullptr); }
};

}  // namespace

TEST_F(LogDatabaseEmptying, TwoRequestsThatSawTheNewDayEmptyItOnce) {
    for (const char* format : {"", "report"}) {
        SCOPED_TRACE(std::string("report format: ") + format);
        gSite->ClearLogs();
        MakeDatabase(gSite->Db + "/LOGDB", {{{907, "14122026 10:00"}}, {{907, "15122026 11:00"}}}, {});
        gSite->WriteIni(std::string("[MAIN]\nLogDateBase=LOGDB\nEveryDayEmtyLogDB=1\n"
                                    "EveryDayEmtyLogDB_Report=report.txt\nEveryDayEmtyLogDB_Format=") +
                        format + "\n[PARAMETRS]\nPARCOUNT=1\nPARNAME1=MARK\nPARTAG1=5\n");
        gFirstRequestRan = false;
        tolma::gateway::SetNewDaySeenForTest(&FirstRequestRunsNow);
        Request("second");
        tolma::gateway::SetNewDaySeenForTest(nullptr);
        EXPECT_TRUE(gFirstRequestRan) << "the second request saw no new day";

        std::vector<std::string> marks;
        for (const auto& record : ReadDatabase(gSite->Db + "/LOGDB")) {
            const auto mark = record.find(5);
            marks.push_back(mark == record.end() ? "(none)" : mark->second);
        }
        EXPECT_EQ(marks, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(ReadFile(gSite->Logs + "/report.txt"), *format == '\0' ? "" : "first=14122026 10:00\r\n");
    }
}
