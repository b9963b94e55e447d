// The request procedure: reads the server ini, answers the maintenance page,
// configures the engine library, opens the engine contexts, identifies the
// reader and dispatches the command through the command table; completion
// and the exception answer follow.
#pragma once
#include <string>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "gateway/core/cgi_response.h"

namespace tolma::gateway {

struct TRequestState;

// One row of the command table: the command character and its handler.
struct TCommandRow {
    char Command;
    void (*Run)(TRequestState& state);
};

// The handler of command, or null for a command that is not built here.
const TCommandRow* FindCommand(char command) noexcept;

// The server ini as the entry found and read it, once per request.
struct TServerIni {
    std::string ProgramFolder;  // the running program's folder (HostProgramFolder)
    std::string Path;           // where the ini was found
    TMemIni Ini;                // its lines by the gateway's rules (LoadGatewayIni)
    int64_t StartMs = 0;        // when the request started (MonotonicMs); 0: when ProcessRequest starts
    // The request has the process to itself (the CGI program): a command that
    // only reads lowers the process's priority (CommandOnlyReads).
    bool OwnProcess = false;
};

// Whether command only reads: it writes no record, no log database and takes
// no writer lock (the count, G). Such a request run in a process of its own
// runs at the lowest priority (nice 19, the batch policy), so that the
// gateways that write, each a short process, do not wait for processors
// behind many heavy counts.
bool CommandOnlyReads(char command) noexcept;

// Runs the request described by web and writes the answer into response.
// server's lines are taken over by the request. Trace lines go to trace;
// traceFileName names the trace file. Exceptions of the set-up before the
// guarded part reach the caller.
void ProcessRequest(TServerIni& server, TMemIni& web, TResponse& response, std::vector<std::string>& trace,
                    const std::string& traceFileName);

}  // namespace tolma::gateway
