#include "gateway/road/cgi_entry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/text_file_lookup.h"
#include "gateway/core/cgi_response.h"
#include "gateway/core/child_process.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/files/request_folder.h"
#include "gateway/road/request_forwarding.h"
#include "gateway/road/request_procedure.h"

namespace tolma::gateway {

namespace {

constexpr const char* kInternalErrorPage = "<HTML><BODY>TOLMA64 INTERNAL ERROR</BODY></HTML>";
constexpr const char* kTooLargePage = "<HTML><BODY>REQUEST TOO LARGE</BODY></HTML>";
// Time the worker keeps for itself when an outside program runs to the
// request's deadline.
constexpr int64_t kProgramReserveMs = 1000;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Set by whichever of the request and its watchdog answers first; the other
// then sends nothing.
std::atomic<bool> gAnswered{false};

// The watchdog of local mode: when the request has not finished within its
// time, sends the time-out page and ends the process with the request where
// it stands (it is never stopped). The request runs on the main thread, so
// that no hand-over to another thread waits for a processor on a busy
// machine.
void RunWatchdog(std::future<void> finished, int32_t seconds) {
    if (finished.wait_for(std::chrono::seconds(seconds > 0 ? seconds : 0)) == std::future_status::ready) return;
    if (gAnswered.exchange(true)) return;  // the request is sending its answer
    TResponse timeout;
    timeout.SetHtmlPage("<HTML><BODY>Server error: timeout ellapsed (" + std::to_string(seconds) +
                        " c)</BODY></HTML>");
    timeout.Send();
    KillLivePrograms();
    RemoveLiveRequestFolders();
    std::_Exit(0);
}

// The watchdog is ending the process: nothing more is sent from here.
[[noreturn]] void WaitForWatchdog() {
    for (;;) ::pause();
}

}  // namespace

TRequestInput ReadCgiInput() {
    TRequestInput input;
    input.Method = Env("REQUEST_METHOD");
    input.Query = Env("QUERY_STRING");
    input.RemoteAddr = Env("REMOTE_ADDR");
    input.Host = Env("HTTP_HOST");
    input.UserAgent = Env("HTTP_USER_AGENT");
    const std::string length = Env("CONTENT_LENGTH");
    size_t wanted = 0;
    for (char c : length) {
        if (c < '0' || c > '9' || wanted > kMaxRequestBody) break;
        wanted = wanted * 10 + static_cast<size_t>(c - '0');
    }
    input.BodyOnInput = wanted;
    return input;
}

void ReadCgiBody(TRequestInput& input) {
    const size_t wanted = std::min(input.BodyOnInput, kMaxRequestBody);
    input.BodyOnInput = 0;
    input.Body.resize(wanted);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(STDIN_FILENO, input.Body.data() + got, wanted - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    input.Body.resize(got);
}

std::string MakeTraceFileName() {
    std::random_device seed;
    std::mt19937 generator(seed());
    const unsigned number = std::uniform_int_distribution<unsigned>(0, 999999)(generator);
    return "Error_terminate_" + std::to_string(number) + "_" + LocalTimeText("%d_%H_%M_%S") + ".log";
}

int RunCgiRequest(TRequestInput input) {
    TResponse response;
    try {
        const std::string traceFileName = MakeTraceFileName();
        // The server ini is found, read and parsed here once; the request
        // procedure takes this copy over.
        TServerIni server;
        server.StartMs = MonotonicMs();
        server.ProgramFolder = HostProgramFolder();
        server.OwnProcess = true;
        std::string lastTried;
        server.Path = FindServerIni(server.ProgramFolder, SystemFolder(), lastTried);
        if (server.Path.empty()) {
            // The page names the files looked for (either name serves), never
            // the server's folders.
            response.SetHtmlPage(std::string("<HTML><BODY>FILE NOT FOUND SERVER.INI = ") + kServerIniNames[0] + " or " +
                                 kServerIniNames[1] + ": the gateway's settings, beside the program</BODY></HTML>");
            response.Send();
            return 0;
        }
        std::vector<std::string> lines;
        ReadTextLines(server.Path, lines);
        LoadGatewayIni(server.Ini, std::move(lines));
        // A request past the site's bounds is refused: by its announced
        // length before the body is read, by its field count after.
        const TRequestLimits limits = ReadRequestLimits(server.Ini);
        bool within = RequestWithinLimits(input, limits);
        if (within && input.BodyOnInput > 0) {
            ReadCgiBody(input);
            within = RequestWithinLimits(input, limits);
        }
        if (!within) {
            response.Status = "413 Payload Too Large";
            response.SetHtmlPage(kTooLargePage);
            response.Send();
            return 0;
        }

        TMemIni web;
        BuildRequestIni(std::move(input), web);
        const TForwardSettings forward = ReadForwardSettings(server.Ini);
        if (forward.Redirect) {
            std::string payload;
            for (const std::string& line : web.GetLines()) payload += line + "\r\n";
            if (!RunForwardedRequest(forward, payload, response)) {
                // The exchange thread is left where it stands, as a timed-out worker.
                response.Send();
                std::_Exit(0);
            }
            response.Send();
            return 0;
        }
        std::vector<std::string> trace;
        const int32_t seconds = server.Ini.ReadInteger("MAIN", "CGITimeOut", 30);
        // Outside programs get the request's remaining time, less a reserve
        // (a quarter of it, at most a second) in which the request answers
        // without the page they were to make.
        const int64_t limitMs = static_cast<int64_t>(seconds > 0 ? seconds : 0) * 1000;
        SetProgramDeadline(MonotonicMs() + limitMs - std::min<int64_t>(limitMs / 4, kProgramReserveMs));
        std::promise<void> done;
        std::thread(RunWatchdog, done.get_future(), seconds).detach();
        try {
            ProcessRequest(server, web, response, trace, traceFileName);
        } catch (...) {
            response.SetHtmlPage(kInternalErrorPage);
        }
        done.set_value();
    } catch (...) {
        // Failures of the road's own steps: whatever the answer holds is sent.
    }
    // Past the time limit the watchdog answers and ends the process.
    if (gAnswered.exchange(true)) WaitForWatchdog();
    response.Send();
    return 0;
}

}  // namespace tolma::gateway
