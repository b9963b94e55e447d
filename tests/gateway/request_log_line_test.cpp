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

// Characters that common tools take for a line end, or that hide a part of
// a line, stand as one blank each; the characters around them, and those
// whose bytes merely resemble them, are kept.
TEST(RequestLogLine, LineEndsAndControlsStandAsBlanks) {
    const struct {
        const char* Name;
        const char* Value;
        const char* Logged;
    } cases[] = {
        {"CR and LF", "a\r\nb", "a  b"},
        {"line separator U+2028", "a\u2028b", "a b"},
        {"paragraph separator U+2029", "a\u2029b", "a b"},
        {"next line U+0085", "a\u0085b", "a b"},
        {"C1 control U+009B", "a\u009Bb", "a b"},
        {"DEL", "a\x7F" "b", "a b"},
        {"vertical tab and form feed", "a\v\fb", "a  b"},
        {"escape", "a\x1B[2Kb", "a [2Kb"},
        {"tab kept", "a\tb", "a\tb"},
        {"x with the byte 0x85 in its UTF-8", "\u0445", "\u0445"},
        {"U+2027 beside the separators", "\u2027", "\u2027"},
        {"U+00A0 after the C1 block", "a\u00A0b", "a\u00A0b"},
        {"a lone lead byte at the end", "a\xC2", "a\xC2"},
    };
    for (const auto& c : cases) {
        tolma::TMemIni web;
        web.WriteString("Form Literal", "I21DBN", c.Value);
        TResponse response;
        std::vector<std::string> trace;
        TRequestState state(web, response, trace);
        state.Server.WriteString("PARAMETRS", "PARCOUNT", "1");
        state.Server.WriteString("PARAMETRS", "PARNAME1", "I21DBN");
        const std::string line = BuildLogLine(state);
        EXPECT_NE(line.find(std::string("&I21DBN=") + c.Logged + "\r\n"), std::string::npos) << c.Name << ": " << line;
    }
}

}  // namespace
