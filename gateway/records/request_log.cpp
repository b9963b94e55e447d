#include "gateway/records/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "engine/journal/named_mutex.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/records/log_lock_file.h"

namespace tolma::gateway {

namespace {

// Longest wait in seconds for the log database's writer lock.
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

// True when the log open as fd has reached sizeLimit (any log when the limit
// is negative).
bool LogIsFull(int fd, int64_t sizeLimit) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (sizeLimit < 0 || st.st_size >= sizeLimit);
}

// The lock of the moves of one log to its dated copies: a write lock of the
// first byte of the log's lock file (log_lock_file.h), taken by the file's
// own open description (named_mutex.h, LockMutexOnFile), which only those
// who may write the log's folder may open. The appends take no lock.
constexpr std::string_view kLogMoveLockName = "request log moves";

class TLogMoveLock {
public:
    TLogMoveLock(const std::string& file, int32_t waitMs)
        : Taken_(LockMutexOnFile(kLogMoveLockName, LogLockFileOf(file), waitMs, &OpenLogLockFile) == kOk) {}
    ~TLogMoveLock() {
        if (Taken_) UnlockNamedMutex(kLogMoveLockName);
    }
    TLogMoveLock(const TLogMoveLock&) = delete;
    TLogMoveLock& operator=(const TLogMoveLock&) = delete;

    bool Taken() const noexcept { return Taken_; }

private:
    bool Taken_;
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

#ifdef TOLMA_TEST_SEAMS
// Runs when a request has seen the day change (test support).
void (*gNewDaySeen)() = nullptr;
#endif

// The daily report: the report format over the first record of the log
// database, appended to the report file; nothing without a format or a file.
void WriteDailyReport(TRequestState& state) {
    const std::string format = state.Server.ReadString("MAIN", "EveryDayEmtyLogDB_Format", "");
    std::string report = state.Server.ReadString("MAIN", "EveryDayEmtyLogDB_Report", "");
    if (format.empty() || report.empty()) return;
    if (PathDirectory(report).empty()) report = JoinPath(state.LogFolder, report);
    TDbSpace* space = state.Main;
    Tolma_InitPFT(space, ("@" + state.Folders.DatabaseDir + "\\" + format).c_str());
    space->OutputText[0] = '\0';
    Tolma_Format(space, 1, 2, 0, space->OutputCapacity, "TOLMA64");
    AppendTextToLogFile(5, report, state.LogFileSize, std::string(space->OutputText) + "\r\n");
}

// Run under the log database's writer lock: when the day still changes
// between its first and last records (no other request emptied it since this
// one looked), the report, then the emptying; the check and the emptying are
// one step, so that no request's record written meanwhile is emptied away.
int32_t EmptyWhenTheDayChanged(void* request) {
    try {
        TRequestState& state = *static_cast<TRequestState*>(request);
        if (!DayChanged(state.Main)) return kOk;
        WriteDailyReport(state);
        return TolmaDBEmptyTime(state.Main, kWriteWaitSeconds);  // takes the lock again at once
    } catch (...) {
        return kFail;
    }
}

// The daily emptying, under the writer lock of the library, which empties the
// database (the context stays open on the emptied files); a report format
// that writes the database takes the same lock again. A request that sees no
// change of the day takes no lock for it.
void DailyEmptying(TRequestState& state) {
    if (state.Server.ReadInteger("MAIN", "EveryDayEmtyLogDB", 0) <= 0 || !DayChanged(state.Main)) return;
#ifdef TOLMA_TEST_SEAMS
    if (gNewDaySeen != nullptr) gNewDaySeen();
#endif
    TolmaUnderWriterLockTime(state.Main, kWriteWaitSeconds, &EmptyWhenTheDayChanged, &state);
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

// Each control character of the line (LineControlLength) as one blank.
void BlankLineControls(std::string& line) {
    size_t kept = 0;
    for (size_t at = 0; at < line.size();) {
        const size_t control = LineControlLength(line, at);
        line[kept++] = control == 0 ? line[at] : ' ';
        at += control == 0 ? 1 : control;
    }
    line.resize(kept);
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

// The log file now at the path in place of fd (closed then); fd itself when
// that cannot be opened, so that the text still has a file to go to.
int ReopenedLog(const std::string& file, int fd) {
    const int now = OpenLogFile(file);
    if (now < 0) return fd;
    ::close(fd);
    return now;
}

// The log open as fd is full: under the lock of its moves, the file now at
// the path (another writer may have moved the full one and begun a new one
// meanwhile) is moved to the day's copy when it is full, and the file then
// at the path opened (made when missing); the descriptor to append to.
// Without the lock (this user may not write the log's folder, so could not
// move the log either, or another writer held the lock through the wait) the
// full log takes the text: no line is lost to a move.
int MoveAsideWhenFull(const std::string& file, int fd, int64_t sizeLimit, int32_t waitMs) {
    const TLogMoveLock lock(file, waitMs);
    if (!lock.Taken()) return fd;
    fd = ReopenedLog(file, fd);
    if (!LogIsFull(fd, sizeLimit) || !MoveToDatedCopy(file)) return fd;
    return ReopenedLog(file, fd);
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
    // never starts a line of its own, nor hides a part of one.
    BlankLineControls(line);
    return line + "\r\n";
}

size_t LineControlLength(std::string_view text, size_t at) noexcept {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    if ((lead < 0x20 && lead != '\t') || lead == 0x7F) return 1;
    if (lead == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;  // U+0080..U+009F
    if (lead == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
    return 0;
}

bool AppendTextToLogFile(int32_t waitSeconds, const std::string& path, int64_t sizeLimit, std::string_view text) {
    if (path.empty()) return false;
    const int32_t wait = waitSeconds > 50 ? 50 : (waitSeconds < 1 ? 1 : waitSeconds);
    const std::string file = ResolvePath(path);
    int fd = OpenLogFile(file);
    if (fd < 0) {
        SayLineLost(file, SystemError("cannot open it"));
        return false;
    }
    if (LogIsFull(fd, sizeLimit)) fd = MoveAsideWhenFull(file, fd, sizeLimit, wait * 1000);
    // One write of an O_APPEND descriptor: the whole text lands at the end of
    // the file, after or before another process's text, never inside it.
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

#ifdef TOLMA_TEST_SEAMS
void SetNewDaySeenForTest(void (*seen)()) noexcept { gNewDaySeen = seen; }
#endif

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
