// The request log: one text line per request appended under the lock of the
// log file itself, the file moved to a dated copy (never over an existing
// one: the day's later copies are numbered) when it reaches its size limit;
// and the log database, one record per request, summarized by a report
// format and emptied when the day changes.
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
// in a value "&" and "%" are written "%26" and "%25", CR and LF as blanks.
// Each value keeps at most 2048 bytes as written, the logged parameters
// together 4096; where one was cut, "[cut]" follows.
std::string BuildLogLine(const TRequestState& state);

// Appends text to the file at path under its lock (a write lock of the log
// file's first byte, which every user who may write the log can take; the
// lock folder plays no part), waited for waitSeconds (clamped to 1..50), so
// that the appends of many processes stay whole lines. Before that, a file
// of at least sizeLimit bytes (or any file when sizeLimit < 0) is renamed to
// its folder + "tolmalog_copy_" + date + ".log", or when that copy exists to
// the first free "tolmalog_copy_" + date + "_N.log" (N from 2 to 999), and
// the new file's lock is taken too; when none is free the text is appended
// to the full file. False when nothing was written; the reason then goes to
// standard error (the web server's error log).
bool AppendTextToLogFile(int32_t waitSeconds, const std::string& path, int64_t sizeLimit, std::string_view text);

// The request's log line, prefixed "ERROR_CGI=1&" when error is set.
bool AppendLog(const TRequestState& state, int32_t waitSeconds, const std::string& path, int64_t sizeLimit,
               bool error);

// Writes the request's record into the log database name (emptying it first
// when the day changed and [MAIN] EveryDayEmtyLogDB is on) through the
// guarded, actualizing write, lifting a database lock left set first. Answers
// the write's status, or 1 when nothing was written.
int32_t WriteLogDatabase(TRequestState& state, const std::string& name);

}  // namespace tolma::gateway
