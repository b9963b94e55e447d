// A GET request run by the request procedure in the test's own process, as
// the web server's CGI start would run it, against the gateway folder of a
// site (its server ini read as the entry reads it): the tests put their
// seams (failing files, failed commit runs) under the whole request road.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "gateway/core/cgi_response.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/road/request_procedure.h"

namespace gateway_test {

// ownProcess: the request has the process to itself, as the CGI program's.
inline tolma::gateway::TResponse ServeInProcess(const std::string& cgiFolder, const std::string& query,
                                                const std::string& traceFileName, bool ownProcess = false) {
    tolma::gateway::TRequestInput input;
    input.Method = "GET";
    input.Query = query;
    input.RemoteAddr = "127.0.0.1";
    input.Host = "127.0.0.1";
    tolma::TMemIni web;
    std::string diagnostic;
    tolma::gateway::BuildRequestIni(input, web, diagnostic);
    tolma::gateway::TServerIni server;
    server.ProgramFolder = cgiFolder;
    server.Path = cgiFolder + "/tolma_server.ini";
    server.OwnProcess = ownProcess;
    std::vector<std::string> lines;
    tolma::gateway::ReadTextLines(server.Path, lines);
    tolma::gateway::LoadGatewayIni(server.Ini, std::move(lines));
    tolma::gateway::TResponse response;
    std::vector<std::string> trace;
    tolma::gateway::ProcessRequest(server, web, response, trace, traceFileName);
    return response;
}

}  // namespace gateway_test
