// The text log's appends from many processes: each is one write to the end
// of the log, and the moves to the dated copies take a lock of a file that
// only the writers of the log's folder may open; so a user who may write the
// log logs whatever the lock folder holds, a user who may only read it can
// neither delay a line nor keep it out, and appends that meet a move to the
// dated copy lose no line and cut none.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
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
#include "gateway/records/log_lock_file.h"
#include "gateway/records/request_log.h"
#include "test_support.h"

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

constexpr gid_t kLogGroup = 41100;  // the log's group, which may read it
constexpr uid_t kWriter = 41101;    // the gateway's user, owner of the log folder
constexpr uid_t kReader = 41102;    // of the log's group: may read the log, write nothing there

// Runs body in a child process as uid, of the log's group; its exit status.
int AsUser(uid_t uid, const std::function<bool()>& body) {
    return InChild([&] {
        const gid_t groups[] = {kLogGroup};
        return ::setgroups(1, groups) == 0 && ::setgid(kLogGroup) == 0 && ::setuid(uid) == 0 && body();
    });
}

// Shared locks of every byte of each file it can open (an open file
// description lock and a process lock of the whole file, its first byte
// among them, and a flock), held by a reader of the log in a process of its
// own until the destructor; the names of the files locked, one a line.
bool LockWhole(const std::string& path) {
    // The descriptors stay open, their locks held, until the process ends.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int second = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || second < 0) return false;
    struct flock whole = {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0 && ::fcntl(second, F_SETLK, &whole) == 0 &&
           ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

class TReaderLocks {
public:
    explicit TReaderLocks(const std::string& folder)
        : Child_([&] {
              const gid_t groups[] = {kLogGroup};
              if (::setgroups(1, groups) != 0 || ::setgid(kLogGroup) != 0 || ::setuid(kReader) != 0) ::_exit(1);
              std::string locked;
              for (const auto& entry : fs::directory_iterator(folder))
                  if (LockWhole(entry.path().string())) locked += entry.path().filename().string() + "\n";
              return locked;
          }) {}
    bool Locked(const std::string& name) const {
        return ("\n" + Child_.Said()).find("\n" + name + "\n") != std::string::npos;
    }

private:
    test_support::THoldingChild Child_;
};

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

// A user of the log's group, who may read the log and write nothing in its
// folder, holds shared locks of every byte of every file there it can open
// while the gateway's user logs, each line moving the log to a dated copy:
// no line waits for them or is lost, and every move is made. The moves' lock
// file is the folder owner's alone (0600), whether the gateway's user or root
// made it first.
TEST(RequestLogFile, AReaderOfTheLogNeitherDelaysNorLosesALine) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    if (!test_support::CanSwitchUser(kWriter, kLogGroup))
        GTEST_SKIP() << "this root cannot become another user (a user namespace that maps no other user)";
    for (const bool rootFirst : {false, true}) {
        SCOPED_TRACE(rootFirst ? "lock file made by root" : "lock file made by the gateway's user");
        TLogFolder root;
        ASSERT_FALSE(root.Path().empty());
        ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
        const std::string folder = root.Path() + "/logs";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), kWriter, kLogGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02750), 0);
        const std::string log = folder + "/cgitolma_64.log";
        const std::string lockFile = tolma::gateway::LogLockFileOf(log);
        constexpr int64_t kEveryLineMoves = 1;
        // A log of one line, then a line that moves it aside: the log, a
        // dated copy and the moves' lock file are there.
        ASSERT_EQ(AsUser(kWriter, [&] { return AppendTextToLogFile(1, log, kEveryLineMoves, "line=0\r\n"); }), 0);
        if (rootFirst) {
            const int fd = tolma::gateway::OpenLogLockFile(lockFile);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        ASSERT_EQ(AsUser(kWriter, [&] { return AppendTextToLogFile(1, log, kEveryLineMoves, "line=1\r\n"); }), 0);
        const TReaderLocks reader(folder);
        EXPECT_TRUE(reader.Locked("cgitolma_64.log")) << "the reader locked no log";
        EXPECT_FALSE(reader.Locked("cgitolma_64.log.lck")) << "the reader locked the moves' lock";
        // The shortest wait: a line that waited for the reader through it
        // would be lost, a move that did would not be made.
        EXPECT_EQ(AsUser(kWriter,
                         [&] {
                             bool ok = true;
                             for (int n = 2; n <= 4; ++n)
                                 ok = AppendTextToLogFile(1, log, kEveryLineMoves,
                                                          "line=" + std::to_string(n) + "\r\n") &&
                                      ok;
                             return ok;
                         }),
                  0);
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "line=4\r\n") << "a move was not made";
        std::map<std::string, int> seen;
        for (const std::string& line : LoggedLines(folder)) ++seen[line];
        EXPECT_EQ(seen, (std::map<std::string, int>{
                            {"line=0", 1}, {"line=1", 1}, {"line=2", 1}, {"line=3", 1}, {"line=4", 1}}));
        struct stat st;
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kWriter);
        EXPECT_EQ(st.st_gid, kLogGroup);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A user who may write the log but not its folder (a log named in a folder
// such as /var/log) cannot move it, nor make the moves' lock file: each of its
// lines goes to the full log.
TEST(RequestLogFile, AWriterWhoMayNotWriteTheFolderAppendsToTheFullLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    if (!test_support::CanSwitchUser(kWriter, kLogGroup))
        GTEST_SKIP() << "this root cannot become another user (a user namespace that maps no other user)";
    TLogFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string log = folder.Path() + "/cgitolma_64.log";
    std::ofstream(log) << "line=0\r\n";
    ASSERT_EQ(::chown(log.c_str(), 0, kLogGroup), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0660), 0);
    EXPECT_EQ(AsUser(kWriter,
                     [&] {
                         return AppendTextToLogFile(1, log, 1, "line=1\r\n") &&
                                AppendTextToLogFile(1, log, 1, "line=2\r\n");
                     }),
              0);
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "line=0\r\nline=1\r\nline=2\r\n");
    EXPECT_FALSE(fs::exists(tolma::gateway::LogLockFileOf(log)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}
