// The road of one CGI request from the program's start to the sent answer:
// the server ini looked for, the request's fields turned into the request
// parameter set, the request procedure run on a worker thread within the
// configured time limit, and the not-found, internal-error and timeout pages.
#pragma once
#include <string>

#include "gateway/core/request_fields.h"

namespace tolma::gateway {

// Largest request body ever read (bytes), whatever the server ini allows.
inline constexpr size_t kMaxRequestBody = 32u << 20;

// The request as the CGI environment gives it; the body's length is noted
// (BodyOnInput) and the body is left on standard input.
TRequestInput ReadCgiInput();

// Reads the noted body from standard input (at most kMaxRequestBody bytes).
void ReadCgiBody(TRequestInput& input);

// The trace file name of a request: "Error_terminate_" + random 0..999999 +
// "_" + local "dd_hh_nn_ss" + ".log".
std::string MakeTraceFileName();

// Serves the request and answers on standard output. Returns the process's
// exit code. A request past the server ini's limits (TRequestLimits) is
// answered "413" without its body being read. On time-out the timeout page
// is sent and the process ends at once, leaving the worker where it stands.
int RunCgiRequest(TRequestInput input);

}  // namespace tolma::gateway
