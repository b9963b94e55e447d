#include "gateway/records/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/journal/database_lock.h"
#include "engine/journal/database_mutex_name.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/named_mutex.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"

namespace tolma::gateway {

namespace {

// Longest wait in seconds for the database mutex of the log database.
constexpr int32_t kWriteWaitSeconds = 5;
// Bytes of one logged value as written, and of all logged parameters of a
// line together: a request of megabytes leaves a line of a few kilobytes.
constexpr size_t kLogValueCap = 2048;
constexpr size_t kLogParametersCap = 4096;
// Ends a value or the parameters where they were cut.
constexpr std::string_view kCutMark = "[cut]";
// Numbered copies of one day beside the dated copy: past them the full log
// is appended to, so that no line is lost.
constexpr int kMaxCopiesPerDay = 999;

// Renames from to to unless to exists; true when renamed.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails when the copy exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

int OpenLogFile(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

// The log file opened for its lock: for reading and writing, so that a
// waiter can say it waits (a shared lock of another byte); for writing alone
// where this user may only write it. Made when missing, as the log is.
int OpenLogFileForLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// The lock of one append to a log file: a write lock of its first byte,
// taken by the file's own open description (named_mutex.h, LockMutexOnFile),
// so that whoever may write the log may take it, whoever made the file and
// whatever lock folder it uses; and the file moved aside or replaced while a
// process waited is noticed, the lock then taken on the file at the path.
constexpr std::string_view kLogLockName = "request log file";

class TLogFileLock {
public:
    TLogFileLock(const std::string& file, int32_t waitMs) : File_(file) { Take(waitMs); }
    ~TLogFileLock() {
        if (Taken_) UnlockNamedMutex(kLogLockName);
    }
    TLogFileLock(const TLogFileLock&) = delete;
    TLogFileLock& operator=(const TLogFileLock&) = delete;

    // After the file was moved to its dated copy: the lock goes to the file
    // now at the path (made since by this process or another, which may hold
    // it), waited for at most waitMs. The lock of the moved file is let go
    // first: its waiters then move on to the new file too.
    void MoveToNewFile(int32_t waitMs) {
        if (Taken_) UnlockNamedMutex(kLogLockName);
        Take(waitMs);
    }

    bool Taken() const noexcept { return Taken_; }
    // Why it was not taken.
    std::string Why(int32_t waitSeconds) const {
        if (Refused_) return std::string("cannot open it: ") + std::strerror(Error_);
        return "its lock (held by another writer of the log) was not taken within " +
               std::to_string(waitSeconds) + " s";
    }

private:
    void Take(int32_t waitMs) {
        Taken_ = LockMutexOnFile(kLogLockName, File_, waitMs, &OpenLogFileForLock, &Refused_) == kOk;
        Error_ = errno;
    }

    const std::string& File_;
    bool Taken_ = false;
    bool Refused_ = false;
    int Error_ = 0;
};

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Tries the library's writer lock of the context's database once (held on
// the database's lock file NAME.lck, as the library holds it): holding it keeps the
// library's writers of that database waiting. name: what to unlock.
bool TryLogDatabaseLock(const TDbSpace& space, std::string& name) {
    const std::string_view path = space.MstPath == nullptr ? std::string_view() : std::string_view(space.MstPath);
    name = DatabaseMutexName(path);
    if (path.empty()) return TryLockNamedMutex(name);
    return TakeDatabaseLock(name, JournalPathOfDatabase(path), 0) == kOk;
}

// Day of the month that field 907 of the record in slot starts with; -1 when
// it has none.
int32_t RecordDay(TDbSpace* space, int32_t slot) {
    const int32_t index = Tolmafieldn(space, slot, 907, 1);
    const char* text = index > 0 ? Tolmafield(space, slot, index, nullptr) : nullptr;
    if (text == nullptr) return -1;
    const std::string day = std::string(text).substr(0, 2);
    int32_t value = -1;
    return ParseIniInteger(day, value) ? value : -1;
}

// True when the first and the last record of the log database carry
// different days in field 907 (re-read from the files).
bool DayChanged(TDbSpace* space) {
    const int32_t last = Tolmamaxmfn(space) - 1;
    if (last <= 1 || TolmaRecord(space, 0, last) != 0 || TolmaRecord(space, 1, 1) != 0) return false;
    const int32_t lastDay = RecordDay(space, 0);
    const int32_t firstDay = RecordDay(space, 1);
    return lastDay >= 0 && firstDay >= 0 && lastDay != firstDay;
}

// The report over the first record, then the emptying (the try-only mutex
// keeps this to one process).
void EmptyWithReport(TRequestState& state, const std::string& format) {
    TDbSpace* space = state.Main;
    std::string mutexName;
    if (!TryLogDatabaseLock(*space, mutexName)) return;
    if (!DayChanged(space)) {  // another request has emptied it meanwhile
        ReleaseDatabaseLock(mutexName);
        return;
    }
    std::string report = state.Server.ReadString("MAIN", "EveryDayEmtyLogDB_Report", "");
    if (!report.empty() && PathDirectory(report).empty()) report = JoinPath(state.LogFolder, report);
    if (!report.empty()) {
        Tolma_InitPFT(space, ("@" + state.Folders.DatabaseDir + "\\" + format).c_str());
        space->OutputText[0] = '\0';
        Tolma_Format(space, 1, 2, 0, space->OutputCapacity, "TOLMA64");
        AppendTextToLogFile(5, report, state.LogFileSize, std::string(space->OutputText) + "\r\n");
    }
    ReleaseDatabaseLock(mutexName);
    TolmaDBEmptyTime(space, kWriteWaitSeconds);  // takes the same mutex itself
}

// The daily emptying: the library empties the database under its own mutex,
// so the context stays open on the emptied files.
void DailyEmptying(TRequestState& state) {
    if (state.Server.ReadInteger("MAIN", "EveryDayEmtyLogDB", 0) <= 0 || !DayChanged(state.Main)) return;
    const std::string format = state.Server.ReadString("MAIN", "EveryDayEmtyLogDB_Format", "");
    if (format.empty()) TolmaDBEmptyTime(state.Main, kWriteWaitSeconds);
    else EmptyWithReport(state, format);
}

// A value as the log line carries it: "&" (which separates the fields) and
// "%" (so that the line decodes back to the value) as "%26" and "%25"; at
// most kLogValueCap bytes of it, cut before a whole character or escape and
// then marked "[cut]".
std::string LogValue(std::string_view value) {
    std::string out;
    out.reserve(std::min(value.size(), kLogValueCap) + kCutMark.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const std::string_view piece = c == '&' ? "%26" : c == '%' ? "%25" : std::string_view(&value[i], 1);
        if (out.size() + piece.size() > kLogValueCap) {
            // A UTF-8 sequence is never split: its lead byte goes too.
            while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
            if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
            return out.append(kCutMark);
        }
        out.append(piece);
    }
    return out;
}

// Tells the web server's error log (standard error) that a line did not reach
// the log file, and why: a log that cannot be written is otherwise silent.
void SayLineLost(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "cgitolma_64: a log line was not written to %s: %s\n", path.c_str(), reason.c_str());
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Moves the full log to the day's copy, or when that exists to the first
// free numbered copy of the day ("tolmalog_copy_<date>_2.log", ...); false
// when every copy of the day exists.
bool MoveToDatedCopy(const std::string& file) {
    const std::string stem = std::string(FolderOf(file)) + "tolmalog_copy_" + LogDate();
    if (RenameNoReplace(file, stem + ".log")) return true;
    for (int n = 2; n <= kMaxCopiesPerDay; ++n)
        if (RenameNoReplace(file, stem + "_" + std::to_string(n) + ".log")) return true;
    return false;
}

}  // namespace

std::string LogDate() { return LocalTimeText("%d.%m.%Y"); }

std::string LogDateTime() { return LocalTimeText("%d.%m.%Y %H:%M:%S"); }

std::string BuildLogLine(const TRequestState& state) {
    const std::vector<std::string>& lines = state.Web.SectionLinesView(kFormSection);
    const int32_t count = state.Server.ReadInteger("PARAMETRS", "PARCOUNT", 0);
    std::string line = "DateTime=" + LogDateTime();
    const size_t parametersEnd = line.size() + kLogParametersCap;
    bool cut = false;
    for (int32_t n = 1; n <= count && !cut; ++n) {
        const std::string name = state.Server.ReadString("PARAMETRS", "PARNAME" + std::to_string(n), "");
        const std::string label = state.Server.ReadString("PARAMETRS", "PARLOG" + std::to_string(n), "");
        if (name.empty()) continue;
        for (const std::string& item : lines) {
            const size_t eq = item.find('=');
            if (eq == std::string::npos || !EqualNoCase(std::string_view(item).substr(0, eq), name)) continue;
            std::string value = item.substr(eq + 1);
            if (EqualNoCase(name, "Z21ID")) value = state.ReaderId;
            if (value.empty()) continue;
            const std::string field = label.empty() ? "&" + name + "=" + LogValue(value) : label + LogValue(value);
            if (line.size() + field.size() > parametersEnd) {
                line += kCutMark;
                cut = true;
                break;
            }
            line += field;
        }
    }
    const std::string address = state.GetParam("URLTag", "");
    if (!address.empty()) line += "&RemoteHost=" + LogValue(address);
    if (!state.DownloadedFile.empty()) line += "&DownloadFile=" + LogValue(state.DownloadedFile);
    // One request, one line: a value (a file name taken from a record, say)
    // never starts a line of its own.
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line + "\r\n";
}

bool AppendTextToLogFile(int32_t waitSeconds, const std::string& path, int64_t sizeLimit, std::string_view text) {
    if (path.empty()) return false;
    const int32_t wait = waitSeconds > 50 ? 50 : (waitSeconds < 1 ? 1 : waitSeconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    const std::string file = ResolvePath(path);
    TLogFileLock lock(file, wait * 1000);
    if (!lock.Taken()) {
        SayLineLost(file, lock.Why(wait));
        return false;
    }
    int fd = OpenLogFile(file);
    if (fd < 0) {
        SayLineLost(file, SystemError("cannot open it"));
        return false;
    }
    struct stat st;
    // A full log that cannot be moved aside (every copy of the day exists)
    // takes the line all the same: a line is never lost to the limit.
    if (::fstat(fd, &st) == 0 && (sizeLimit < 0 || st.st_size >= sizeLimit) && MoveToDatedCopy(file)) {
        ::close(fd);
        // The file now at the path may be another process's already, made
        // and locked since the move: the line waits for its lock too.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        lock.MoveToNewFile(static_cast<int32_t>(std::max<int64_t>(left.count(), 0)));
        if (!lock.Taken()) {
            SayLineLost(file, lock.Why(wait));
            return false;
        }
        fd = OpenLogFile(file);
        if (fd < 0) {
            SayLineLost(file, SystemError("cannot open it after moving it to the day's copy"));
            return false;
        }
    }
    bool ok = WriteAll(fd, text);
    if (!ok) SayLineLost(file, SystemError("cannot write"));
    if (::close(fd) != 0 && ok) {
        SayLineLost(file, SystemError("cannot close"));
        ok = false;
    }
    return ok;
}

bool AppendLog(const TRequestState& state, int32_t waitSeconds, const std::string& path, int64_t sizeLimit,
               bool error) {
    const std::string line = BuildLogLine(state);
    return AppendTextToLogFile(waitSeconds, path, sizeLimit, error ? "ERROR_CGI=1&" + line : line);
}

int32_t WriteLogDatabase(TRequestState& state, const std::string& name) {
    if (name.empty() || state.Main == nullptr || state.ReadParFile(name) != 0) return 1;
    if (state.OpenDatabase(state.Main, name, 3) != 0) return 1;
    DailyEmptying(state);
    TDbSpace* space = state.Main;
    Tolmanewrec(space, 0);
    for (const auto& [text, tag] : state.ParameterFields) Tolmafldadd(space, 0, tag, 0, text.c_str());
    // A database lock left set would keep every later request from logging.
    if (TolmaIsDBLocked(space) == kLocked) TolmaUnLockDBTime(space, kWriteWaitSeconds);
    int32_t written = 0, actualized = 0;
    return TolmaRecUpdateTime(space, 0, 0, 1, kWriteWaitSeconds, &written, &actualized);
}

}  // namespace tolma::gateway
