// The text log's line of a request: logged parameters and the downloaded
// file on one line, whatever the values hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/cgi_response.h"
#include "gateway/core/request_state.h"
#include "gateway/records/request_log.h"

namespace {

using tolma::gateway::BuildLogLine;
using tolma::gateway::TRequestState;
using tolma::gateway::TResponse;

TEST(RequestLogLine, ValuesNeverStartALineOfTheirOwn) {
    tolma::TMemIni web;
    web.WriteString("Form Literal", "I21DBN", "BOOKS\r\nDateTime=forged");
    TResponse response;
    std::vector<std::string> trace;
    TRequestState state(web, response, trace);
    state.Server.WriteString("PARAMETRS", "PARCOUNT", "1");
    state.Server.WriteString("PARAMETRS", "PARNAME1", "I21DBN");
    state.DownloadedFile = "/data/pages/a.pdf\nDateTime=01.01.2000";
    const std::string line = BuildLogLine(state);
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    const std::string body = line.substr(0, line.size() - 2);
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_NE(body.find("&I21DBN=BOOKS  DateTime=forged"), std::string::npos) << line;
    EXPECT_NE(body.find("&DownloadFile=/data/pages/a.pdf DateTime=01.01.2000"), std::string::npos) << line;
}

}  // namespace
