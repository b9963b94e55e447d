// The request log: one text line per request appended by one write to the
// end of the log file, the file moved to a dated copy (never over an existing
// one: the day's later copies are numbered) when it reaches its size limit,
// under a lock that only the writers of its folder may take; and the log
// database, one record per request, summarized by a report format and
// emptied when the day changes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Local date "dd.mm.yyyy" and date-time "dd.mm.yyyy hh:mm:ss".
std::string LogDate();
std::string LogDateTime();

// The log line of the request (ends with CR LF): "&" separates its fields;
// in a value "&" and "%" are written "%26" and "%25", and every control
// character (LineControlLength) as a blank. Each value keeps at most 2048
// bytes as written, the logged parameters together 4096; where one was cut,
// "[cut]" follows.
std::string BuildLogLine(const TRequestState& state);

// Bytes of the character at text[at] when it is one that a log line never
// holds, as common tools end a line there or hide it: a C0 control but TAB
// (CR and LF among them), DEL, a C1 control (U+0080..U+009F: U+0085 is a
// line end), the line and paragraph separators U+2028 and U+2029; else 0.
size_t LineControlLength(std::string_view text, size_t at) noexcept;

// Appends text to the file at path with one write of a descriptor opened for
// appending, so that the appends of many processes stay whole lines without
// a lock. A file of at least sizeLimit bytes (or any file when sizeLimit < 0)
// is first renamed to its folder + "tolmalog_copy_" + date + ".log", or when
// that copy exists to the first free "tolmalog_copy_" + date + "_N.log" (N
// from 2 to 999), under the lock of the log's moves (a write lock of the
// first byte of its lock file path + ".lck", log_lock_file.h, which only
// users who may write the log's folder may open; the lock folder plays no
// part), waited for waitSeconds (clamped to 1..50); the file at the path is
// tested again under that lock, so that a log that another writer moved
// meanwhile is not moved twice. When every copy of the day exists, or the
// lock cannot be had (this user may not write the folder), the text is
// appended to the full file. A user who may only read the log can take no
// lock that delays an append or keeps its line out. False when nothing was
// written; the reason then goes to standard error (the web server's error
// log).
bool AppendTextToLogFile(int32_t waitSeconds, const std::string& path, int64_t sizeLimit, std::string_view text);

// The request's log line, prefixed "ERROR_CGI=1&" when error is set.
bool AppendLog(const TRequestState& state, int32_t waitSeconds, const std::string& path, int64_t sizeLimit,
               bool error);

// Writes the request's record into the log database name through the
// guarded, actualizing write, lifting a database lock left set first. With
// [MAIN] EveryDayEmtyLogDB on, a request that finds the day changed between
// the first and the last record first takes the database's writer lock
// through the library (TolmaUnderWriterLockTime) and, holding it, checks the
// day again, runs the report format over the first record into the report
// file and empties the database: one step, so that two requests that both
// saw the new day empty it once and the record written between stays.
// Answers the write's status, or 1 when nothing was written.
int32_t WriteLogDatabase(TRequestState& state, const std::string& name);

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: seen() runs whenever a
// request has found the log database's day changed, before it takes the
// writer lock to empty it (nullptr: none).
void SetNewDaySeenForTest(void (*seen)()) noexcept;
#endif

}  // namespace tolma::gateway
