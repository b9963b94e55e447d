// The end of every request: the commands that need no frames (the hit count
// 'G' and the error page for an unknown command), the log, the release of the
// engine contexts, the page in its character set with its content type and
// headers, the trace file, and the answer when an exception ends the request.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Command 'G': "RESULT=" and the number of records that the request's search
// finds (search expression, full-text request or FT_NEAR_MFN); "RESULT=0"
// when the database cannot be opened or S21SCAN is not a plain name; the
// answer of AnswerSearchNotFinished when the search could not be finished.
void RunCountCommand(TRequestState& state);

// Any command that is not built: "Error.html" of the CGI folder followed by the
// command as the request names it (the first character of C21COM, before the
// server ini's remapping: a request naming a setting shows nothing of its
// value), or the built-in error page.
void RunUnknownCommand(TRequestState& state);

// After a command: end trace, log line, log database (not for 'G'), contexts closed.
void CompleteCommand(TRequestState& state);

// The page into the response: character set, content type, length, the
// database's headers; then the trace file when DEBUG is on.
void WriteResponse(TRequestState& state);

// A request refused by a size bound ([MAIN] MaxParameterFieldBytes,
// MaxAnswerBytes): status 413 and the message page with message, nothing of
// a page begun before; the contexts are closed.
void AnswerTooLarge(TRequestState& state, std::string_view message);

// The request's search could not be finished at one committed state of its
// database: status 503 and, in place of the page, the message page of
// message line 22 (line 18 where the site's list has no line 22), or for the
// count command the line kCountNotFinished; one line on standard error.
inline constexpr const char* kCountNotFinished = "ERROR=SEARCH NOT FINISHED";
void AnswerSearchNotFinished(TRequestState& state);

// An exception ended the request: the text log's error line, the message
// page, one line on standard error (the web server's error log) with reason
// (bounded), and with DEBUG on the trace file.
void AnswerException(TRequestState& state, std::string_view reason);

// Writes the trace list to the log folder under the trace file name.
void WriteTraceFile(const TRequestState& state);

}  // namespace tolma::gateway
