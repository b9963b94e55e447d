// A request that only reads (the count) lowers the priority of a process it
// has to itself (nice 19, the batch policy), so that the gateways that write get the processors first;
// every other command, and any request that shares its process (these tests'
// in-process requests), keeps the priority it started with. Each request runs
// in a child process, which answers the priority it ended at.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gateway/http_fixture.h"
#include "gateway/in_process_request.h"

using namespace gateway_test;

namespace {

struct TPriority {
    int Nice = -100;     // -100: the child did not end normally
    bool Batch = false;  // under the batch policy
};

// The priority of a child that served query in-process.
TPriority PriorityAfterRequest(const TSite& site, const std::string& query, bool ownProcess) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ServeInProcess(site.Cgi, query, "priority_trace.log", ownProcess);
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        const bool batch = ::sched_getscheduler(0) == SCHED_BATCH;
        ::_exit(errno != 0 ? 255 : nice + 20 + (batch ? 64 : 0));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return {};
    const int code = WEXITSTATUS(status);
    return {(code & 63) - 20, (code & 64) != 0};
}

TEST(ReadPriority, OnlyACountInItsOwnProcessYields) {
    errno = 0;
    const int start = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    if (start >= 19) GTEST_SKIP() << "the tests already run at the lowest priority";
    TSite site(20);
    struct TCase {
        const char* Query;
        bool OwnProcess;
        int Nice;
    };
    const TCase cases[] = {
        {"C21COM=G&I21DBN=CAT&S21All=K=GARDEN$", true, 19},  // and the batch policy
        {"C21COM=G&I21DBN=CAT&S21All=K=GARDEN$", false, start},
        {"C21COM=S&I21DBN=CAT&S21All=K=GARDEN$&S21CNR=10&S21STN=1", true, start},
        {"C21COM=F&I21DBN=CAT", true, start},
        {"C21COM=R&I21DBN=CAT", true, start},
    };
    for (const TCase& c : cases) {
        const TPriority priority = PriorityAfterRequest(site, c.Query, c.OwnProcess);
        EXPECT_EQ(priority.Nice, c.Nice) << c.Query << " own " << c.OwnProcess;
        EXPECT_EQ(priority.Batch, c.Nice != start) << c.Query << " own " << c.OwnProcess;
    }
}

TEST(ReadPriority, CommandsThatOnlyRead) {
    EXPECT_TRUE(tolma::gateway::CommandOnlyReads('G'));
    for (const char command : {'F', 'S', 'T', '2', '3', '4', 'E', 'I', 'R', 'Z', 'X'})
        EXPECT_FALSE(tolma::gateway::CommandOnlyReads(command)) << command;
}

}  // namespace
