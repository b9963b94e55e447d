// The text log's appends from many processes: each takes the lock of the log
// file itself, so that a user who may write the log logs whatever the lock
// folder holds, and appends that meet a move to the dated copy lose no line
// and cut none.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/journal/named_mutex.h"
#include "gateway/records/request_log.h"

namespace fs = std::filesystem;

namespace {

using tolma::gateway::AppendTextToLogFile;

// A folder of its own for a test, removed at its end.
class TLogFolder {
public:
    TLogFolder() {
        char pattern[] = "/tmp/tolma-log-test.XXXXXX";
        if (::mkdtemp(pattern) != nullptr) Path_ = pattern;
    }
    ~TLogFolder() {
        std::error_code ignored;
        if (!Path_.empty()) fs::remove_all(Path_, ignored);
    }
    const std::string& Path() const { return Path_; }

private:
    std::string Path_;
};

// Every line of the log and of its dated copies in folder.
std::vector<std::string> LoggedLines(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "cgitolma_64.log" && name.rfind("tolmalog_copy_", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        size_t start = 0;
        for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(all.substr(start, end - start));
        EXPECT_EQ(start, all.size()) << name << " ends inside a line";
    }
    return lines;
}

// A line of writer w: its number, its writer and a body long enough that a
// cut or a mix shows.
std::string WriterLine(int writer, int number) {
    return "writer=" + std::to_string(writer) + "&line=" + std::to_string(number) + "&" +
           std::string(300 + number % 7, static_cast<char>('a' + writer));
}

// Runs body in a child process; its exit status (0 when body answered true).
int InChild(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

// Two writers append at once while the log is moved to its dated copies
// again and again: every line is kept once, whole, in the log or a copy.
TEST(RequestLogFile, TwoWritersLoseNoLineAndCutNone) {
    TLogFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string log = folder.Path() + "/cgitolma_64.log";
    constexpr int kLines = 300;
    constexpr int64_t kSizeLimit = 16000;  // about 50 lines a file: a move every few appends of each writer
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t child = ::fork();
        if (child == 0) {
            bool ok = true;
            for (int number = 0; number < kLines; ++number)
                ok = AppendTextToLogFile(50, log, kSizeLimit, WriterLine(writer, number) + "\r\n") && ok;
            ::_exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        writers.push_back(child);
    }
    for (pid_t child : writers) {
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost a line";
    }
    std::map<std::string, int> seen;
    for (const std::string& line : LoggedLines(folder.Path())) ++seen[line];
    for (int writer = 0; writer < 2; ++writer)
        for (int number = 0; number < kLines; ++number) {
            const std::string line = WriterLine(writer, number);
            EXPECT_EQ(seen[line], 1) << line.substr(0, 30);
            seen.erase(line);
        }
    EXPECT_TRUE(seen.empty()) << "a line of no writer: " << seen.begin()->first.substr(0, 60);
    // The moves happened: the test met them.
    EXPECT_TRUE(fs::exists(folder.Path() + "/tolmalog_copy_" + tolma::gateway::LogDate() + "_2.log"));
}

// The lock folder's file of the log mutex, made by root first (0600 and 0660,
// group root), shuts no other user out of the log: whoever may write the log
// may log.
TEST(RequestLogFile, RootsLockFileInTheLockFolderStopsNoLine) {
    const struct passwd* other = ::getpwnam("nobody");
    if (::geteuid() != 0 || other == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    for (const mode_t mode : {0600, 0660}) {
        TLogFolder locks, logs;
        ASSERT_FALSE(locks.Path().empty());
        ASSERT_FALSE(logs.Path().empty());
        // A lock folder every user may use, and a log folder the other user writes.
        ASSERT_EQ(::chmod(locks.Path().c_str(), 01777), 0);
        ASSERT_EQ(::chown(logs.Path().c_str(), other->pw_uid, other->pw_gid), 0);
        const std::string made = locks.Path() + "/TOLMA_MUTEX_LOG";
        std::ofstream(made).put('\0');
        ASSERT_EQ(::chmod(made.c_str(), mode), 0);
        const std::string log = logs.Path() + "/cgitolma_64.log";
        const int status = InChild([&] {
            tolma::SetLockFolder(locks.Path());
            if (::setgid(other->pw_gid) != 0 || ::setuid(other->pw_uid) != 0) return false;
            return AppendTextToLogFile(5, log, 10000000, "DateTime=first\r\n") &&
                   AppendTextToLogFile(5, log, 10000000, "DateTime=second\r\n");
        });
        EXPECT_EQ(status, 0) << "mode " << std::oct << mode;
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "DateTime=first\r\nDateTime=second\r\n") << "mode " << std::oct << mode;
    }
}
