// A search that could not be finished at one committed state of its database
// says so on every route of the gateway: the count answers an error line, the
// pages that show, filter or export what a search found answer the site's
// message "the search could not be finished", each with status 503, never
// "RESULT=0" or "Nothing found". The requests run through the whole request
// procedure in this process, on the demonstration site, with the evaluation
// at one committed state failed through its test seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commit_run_seam.h"
#include "engine/search/term_state.h"
#include "gateway/core/cgi_response.h"
#include "gateway/http_fixture.h"
#include "gateway/in_process_request.h"
#include "gateway/pages/request_completion.h"
#include "settings_snapshot.h"

using namespace gateway_test;
using tolma::gateway::TResponse;

namespace {

constexpr const char* kNotFinished = "The search could not be finished";
constexpr const char* kNothingFound = "Nothing found";

class SearchNotFinished : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite(300);
        // A reader who may export from every address, and the near-record
        // search's dictionary, whose every record counts as near.
        MakeDatabase(site_->Db + "/RDR", {{{10, "Reader"}, {112, "*.*.*.*"}}}, {{"RI=R1", {1}}});
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site_->Db + "/\r\n";
        WriteFile(site_->Data + "/RDR.par", par);
        WriteFile(site_->Db + "/CAT0.dct", "garden\r\nsilent\r\n");
        std::string ini = ReadFile(site_->Cgi + "/tolma_server.ini");
        const size_t section = ini.find("[CAT]\n");
        ASSERT_NE(section, std::string::npos);
        ini.insert(section + 6, "*.*.*.*=1\n");
        ini += "\n[Reader]\nKeySecret=" + TSite::Secret() + "\n[FullText]\nRelavtionContext=0\nRelavtionText=0\n";
        WriteFile(site_->Cgi + "/tolma_server.ini", ini);
        messages_ = ReadFile(site_->Cgi + "/WebMsg.txt");
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void TearDown() override {
        WriteFile(site_->Cgi + "/WebMsg.txt", messages_);
        tolma::SearchState().Reset();
    }

    static TResponse Serve(const std::string& query) {
        return ServeInProcess(site_->Cgi, "I21DBN=CAT&" + query, "search_not_finished.log");
    }
    static std::string Header(const TResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.Headers())
            if (key == name) return value;
        return {};
    }

    test_support::TSettingsSnapshot settings_;
    static TSite* site_;
    static std::string messages_;
};

TSite* SearchNotFinished::site_ = nullptr;
std::string SearchNotFinished::messages_;

// Every route that runs a search, with what it shows of a finished search.
struct TRoute {
    const char* Name;
    std::string Query;
    std::string Found;  // in the answer of the search at rest
};

const std::vector<TRoute>& Routes() {
    static const std::vector<TRoute> routes = {
        {"count", "C21COM=G&S21All=K%3DGARDEN", "RESULT="},
        {"count, full text", "C21COM=G&FT_REQUEST=garden&FT_PREFIX=K%3D", "RESULT="},
        {"count, near record", "C21COM=G&FT_NEAR_MFN=1", "RESULT="},
        {"result page", "C21COM=S&S21All=K%3DGARDEN", "class=\"full\""},
        {"result page, words", "C21COM=S&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=garden", "class=\"full\""},
        {"result page, full text", "C21COM=S&FT_REQUEST=garden&FT_PREFIX=K%3D", "class=\"full\""},
        {"result page, near record", "C21COM=S&FT_NEAR_MFN=1", "class=\"full\""},
        {"record page of a search", "C21COM=S&S21All=K%3DGARDEN&Z21MFN=3&S21FMT=fullrec", "id=\"record\""},
        {"search form with a search", "C21COM=F&S21All=K%3DGARDEN", "<form"},
        {"dictionary filtered by a search", "C21COM=T&T21PRF=K%3D&T21TRM=G&S21All=K%3DGARDEN", "class=\"term\""},
        {"export page", "C21COM=4&Z21ID=R1&EXP21FMT=TEXT&S21All=K%3DGARDEN", "#200:"},
        {"export page, full text", "C21COM=4&Z21ID=R1&EXP21FMT=TEXT&FT_REQUEST=garden&FT_PREFIX=K%3D", "#200:"},
        {"export download", "C21COM=E&Z21ID=R1&EXP21FMT=TEXT&S21All=K%3DGARDEN", "#200:"},
    };
    return routes;
}

}  // namespace

TEST_F(SearchNotFinished, EveryRouteSaysSoWithItsStatus) {
    for (const TRoute& route : Routes()) {
        const TResponse response = Serve(route.Query);
        EXPECT_EQ(response.Status, "200 OK") << route.Name << ", at rest";
        EXPECT_NE(response.Content.find(route.Found), std::string::npos) << route.Name << ", at rest";
        EXPECT_EQ(response.Content.find("RESULT=0"), std::string::npos) << route.Name << ", at rest";
    }
    for (const test_support::TCommitFailure& failure : test_support::kCommitFailures) {
        const test_support::TReplacedCommitRuns replaced(failure.Run);
        for (const TRoute& route : Routes()) {
            SCOPED_TRACE(std::string(route.Name) + ", " + failure.Name);
            const TResponse response = Serve(route.Query);
            EXPECT_EQ(response.Status, "503 Service Unavailable");
            if (route.Query.rfind("C21COM=G", 0) == 0) {
                EXPECT_EQ(response.Content, tolma::gateway::kCountNotFinished);
            } else {
                EXPECT_NE(response.Content.find(kNotFinished), std::string::npos) << response.Content;
                EXPECT_EQ(response.Content.find(kNothingFound), std::string::npos);
                EXPECT_EQ(Header(response, "Content-Disposition"), "");
                EXPECT_EQ(response.ContentType.rfind("text/html", 0), 0u) << response.ContentType;
            }
            EXPECT_EQ(response.Content.find("RESULT="), std::string::npos);
            EXPECT_EQ(response.Content.find(route.Found), std::string::npos);
        }
    }
}

// Pages that run no search answer as ever while every search fails.
TEST_F(SearchNotFinished, PagesWithoutASearchAnswerAsEver) {
    const test_support::TReplacedCommitRuns replaced(test_support::MovedUnderEveryRun);
    for (const TRoute& route : std::vector<TRoute>{{"whole catalogue", "C21COM=S&S21SCAN_FULL=1", "class=\"full\""},
                                                   {"record page", "C21COM=S&Z21MFN=3&S21FMT=fullrec", "id=\"record\""},
                                                   {"dictionary", "C21COM=T&T21PRF=K%3D&T21TRM=G", "class=\"term\""},
                                                   {"search form", "C21COM=F", "<form"}}) {
        const TResponse response = Serve(route.Query);
        EXPECT_EQ(response.Status, "200 OK") << route.Name;
        EXPECT_NE(response.Content.find(route.Found), std::string::npos) << route.Name;
    }
}

// A site whose message list ends before the line of a search that could not
// be finished answers the line of a request that could not be answered.
TEST_F(SearchNotFinished, AShorterMessageListAnswersTheFailedRequestsLine) {
    std::string first;
    size_t at = 0;
    for (int line = 0; line < 20 && at != std::string::npos; ++line) {
        const size_t end = messages_.find('\n', at);
        first += messages_.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at = end == std::string::npos ? end : end + 1;
    }
    WriteFile(site_->Cgi + "/WebMsg.txt", first);
    const test_support::TReplacedCommitRuns replaced(test_support::MovedUnderEveryRun);
    const TResponse response = Serve("C21COM=S&S21All=K%3DGARDEN");
    EXPECT_EQ(response.Status, "503 Service Unavailable");
    EXPECT_NE(response.Content.find("The request could not be answered"), std::string::npos) << response.Content;
    EXPECT_EQ(response.Content.find(kNothingFound), std::string::npos);
}

// A search whose first run was dropped, and that spent its whole budget in
// it, has nothing left for a run at one state: it could not be finished. The
// same search run once answers in part.
TEST_F(SearchNotFinished, ADroppedRunThatSpentTheBudgetLeavesNoAnswer) {
    std::string ini = ReadFile(site_->Cgi + "/tolma_server.ini");
    const std::string kept = ini;
    ini.insert(ini.find("[MAIN]\n") + 7, "MaxSearchPostings=1\n");
    WriteFile(site_->Cgi + "/tolma_server.ini", ini);
    const std::string query = "C21COM=G&S21All=K%3DGARDEN";
    const TResponse once = Serve(query);
    EXPECT_EQ(once.Status, "200 OK");
    EXPECT_NE(once.Content.find("\r\nPARTIAL=1"), std::string::npos) << once.Content;
    {
        const test_support::TReplacedCommitRuns replaced(test_support::FirstRunDropped);
        const TResponse dropped = Serve(query);
        EXPECT_EQ(dropped.Status, "503 Service Unavailable");
        EXPECT_EQ(dropped.Content, tolma::gateway::kCountNotFinished);
    }
    WriteFile(site_->Cgi + "/tolma_server.ini", kept);
}
