// Work per request bounded by the work done, through lighttpd against a
// catalogue made by make_catalogue: context operators over truncations stop
// at the search's work bound with a partial count, long values are refused
// by the value bound, and under raised value bounds the passes over them
// (quote markers, language phrases of reflected values, full-text words)
// answer in one pass each. Every answer must come well inside the gateway's
// time limit, with sanitizers on two cores too; the ordinary search of the
// same run is printed beside each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/http_fixture.h"

using namespace gateway_test;

namespace {

// Records of the catalogue: enough that a truncation reads thousands of
// keys and a context check thousands of records.
constexpr int kRecords = 600;
// Seconds any of the requests may take: far below the 30 s time limit,
// far above what a bounded request needs under sanitizers.
constexpr double kBoundSeconds = 10.0;

class RequestWork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        const std::string maker = std::string(TOLMA_BUILD_DIR) + "/tools/make_catalogue " + site_->Db + "/HEAVY " +
                                  TOLMA_SOURCE_DIR + "/tools/sample/sample " + std::to_string(kRecords) + " >/dev/null";
        ASSERT_EQ(std::system(maker.c_str()), 0);
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site_->Db + "/\r\n";
        WriteFile(site_->Data + "/HEAVY.par", par);
        WriteFile(site_->Db + "/fullwebr.pft", "'<p>',v200^a,'</p>'");
        for (const char* frame : {"header.frm", "footer.frm"}) WriteFile(site_->Cgi + "/" + frame, "");
        // The search page reflects every request value (S21CNR too) and the search limit.
        WriteFile(site_->Cgi + "/SMain.frm",
                  "<!FORMAT=INSERT_ALL_PARAMETERS>\n<!RESULT>\nTOTAL <--TOTALRECS-->\n<--SEARCHLIMIT-->\n");
        std::string messages;
        for (int i = 0; i < 25; ++i) messages += "msg" + std::to_string(i) + "\r\n";
        WriteFile(site_->Cgi + "/WebMsg.txt", messages);
        site_->WriteIni("");
        ordinary_ = site_->Get("C21COM=G&I21DBN=HEAVY&S21All=K=GARDEN").Seconds;
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    // A URL-encoded request posted, its time printed beside the ordinary search's.
    static THttpReply Post(const std::string& what, const std::string& body) {
        const THttpReply reply = site_->Post(body);
        std::printf("%-44s %7.3f s  (ordinary search %.3f s, ratio %.1f)\n", what.c_str(), reply.Seconds, ordinary_,
                    ordinary_ > 0 ? reply.Seconds / ordinary_ : 0.0);
        return reply;
    }
    static std::string Repeated(const std::string& piece, size_t times) {
        std::string text;
        text.reserve(piece.size() * times);
        for (size_t i = 0; i < times; ++i) text += piece;
        return text;
    }
    // n different words, each once.
    static std::string Words(size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += "w" + std::to_string(i) + "+";
        return text;
    }
    static TSite* site_;
    static double ordinary_;
};

TSite* RequestWork::site_ = nullptr;
double RequestWork::ordinary_ = 0;

const char* const kContextRequests[] = {"$%20.%20$", "$%20.%20$%20.%20$", "$(G)$", "%22$%22%20.%20%22$%22", "$(F)$"};

// A count whose number is "RESULT=" n, with the partial line when cut.
int Count(const std::string& body, bool& partial) {
    partial = body.find("\r\nPARTIAL=1") != std::string::npos;
    return body.rfind("RESULT=", 0) == 0 ? std::atoi(body.c_str() + 7) : -1;
}

}  // namespace

// Context operators over truncations: whole within the default bounds; with
// a work bound below what they need, a partial count, no larger than the
// whole one, in about the same time or less.
TEST_F(RequestWork, ContextOperatorsOverTruncationsStopAtTheWorkBound) {
    for (const char* request : kContextRequests) {
        site_->WriteIni("");
        const std::string body = std::string("C21COM=G&I21DBN=HEAVY&S21All=") + request;
        const THttpReply whole = Post(std::string("defaults: ") + request, body);
        bool cut = true;
        const int all = Count(whole.Body, cut);
        EXPECT_GT(all, 0) << request << ": " << whole.Body;
        EXPECT_LT(whole.Seconds, kBoundSeconds) << request;
        site_->WriteIni("[MAIN]\nMaxSearchWork=5000\n");
        const THttpReply part = Post(std::string("work bound 5000: ") + request, body);
        const int some = Count(part.Body, cut);
        EXPECT_TRUE(cut) << request << ": " << part.Body;
        EXPECT_GE(some, 0) << request << ": " << part.Body;
        EXPECT_LT(some, all) << request;
        EXPECT_LT(part.Seconds, kBoundSeconds) << request;
    }
    // The posting bound still works on its own.
    site_->WriteIni("[MAIN]\nMaxSearchPostings=100\n");
    bool cut = false;
    EXPECT_GE(Count(Post("posting bound 100: $ . $", "C21COM=G&I21DBN=HEAVY&S21All=$%20.%20$").Body, cut), 0);
    EXPECT_TRUE(cut);
    site_->WriteIni("");
}

// One value up to [MAIN] MaxRequestValueBytes (decoded: "%22" is one byte) is
// taken, one byte more is refused before anything is parsed, in the query
// string as in the body.
TEST_F(RequestWork, LongValuesAreRefused) {
    site_->WriteIni("[MAIN]\nMaxRequestValueBytes=3000\n");
    const std::string head = "C21COM=G&I21DBN=HEAVY&S21All=";
    EXPECT_EQ(site_->Post(head + Repeated("%22", 3000)).Status, 200);
    EXPECT_EQ(site_->Post(head + Repeated("%22", 3001)).Status, 413);
    EXPECT_EQ(site_->Get(head + Repeated("x", 3000)).Status, 200);
    EXPECT_EQ(site_->Get(head + Repeated("x", 3001)).Status, 413);
    EXPECT_EQ(site_->Get("C21COM=G&I21DBN=HEAVY&S21All=K=GARDEN&Q=" + Repeated("x", 3001)).Status, 413);
    // An item without "=" is a value too (the query string keeps it under an
    // empty name), and a name is bound as a value is. (The server takes no
    // URL much longer than 8 KB: the encoded form goes in the body only.)
    struct Item {
        const char* what;
        std::string item;
        bool inQuery;
    } items[] = {
        {"item without =", Repeated("~", 3001), true},
        {"encoded item without =", Repeated("%7E", 3001), false},
        {"long name", Repeated("n", 3001) + "=1", true},
    };
    for (const Item& c : items) {
        const std::string request = "C21COM=G&I21DBN=HEAVY&S21All=K=GARDEN&" + c.item;
        if (c.inQuery) {
            EXPECT_EQ(site_->Get(request).Status, 413) << c.what;
        }
        EXPECT_EQ(site_->Post(request).Status, 413) << c.what;
    }
    EXPECT_EQ(site_->Get("C21COM=G&I21DBN=HEAVY&S21All=K=GARDEN&" + Repeated("~", 3000)).Status, 200);
    EXPECT_EQ(site_->Post("C21COM=G&I21DBN=HEAVY&S21All=K=GARDEN&" + Repeated("n", 3000) + "=1").Status, 200);
    // Defaults: 128 KiB.
    site_->WriteIni("");
    EXPECT_EQ(site_->Post(head + Repeated("%22", 128 * 1024)).Status, 200);
    EXPECT_EQ(Post("defaults: 800,000 double quotes", head + Repeated("%22", 800000)).Status, 413);
    EXPECT_EQ(Post("defaults: S21CNR of 400,000 x ~~",
                   "C21COM=S&I21DBN=HEAVY&S21All=K=GARDEN&S21CNR=" + Repeated("~~", 400000))
                  .Status,
              413);
    EXPECT_EQ(Post("defaults: FT_REQUEST of 40,000 words", "C21COM=G&I21DBN=HEAVY&FT_REQUEST=" + Words(40000)).Status,
              413);
}

// With the value bound raised, the passes over long values are single passes:
// quote markers of the expression, the language phrases of the reflected
// values, the full-text word list (its word bound cuts the search: partial).
TEST_F(RequestWork, LongValuesTakeOnePassEach) {
    site_->WriteIni("[MAIN]\nMaxRequestValueBytes=4000000\n");
    const THttpReply quotes = Post("800,000 double quotes", "C21COM=G&I21DBN=HEAVY&S21All=" + Repeated("%22", 800000));
    EXPECT_EQ(quotes.Status, 200);
    EXPECT_EQ(quotes.Body.rfind("RESULT=", 0), 0u) << quotes.Body.substr(0, 200);
    EXPECT_LT(quotes.Seconds, kBoundSeconds);

    const THttpReply phrases =
        Post("S21CNR of 400,000 x ~~", "C21COM=S&I21DBN=HEAVY&S21All=K=GARDEN&S21CNR=" + Repeated("~~", 400000));
    EXPECT_EQ(phrases.Status, 200);
    EXPECT_NE(phrases.Body.find("TOTAL "), std::string::npos) << phrases.Body.substr(0, 200);
    EXPECT_EQ(phrases.Body.find("~~"), std::string::npos);
    EXPECT_LT(phrases.Seconds, kBoundSeconds);

    for (const size_t n : {10000u, 80000u}) {
        const THttpReply words =
            Post("FT_REQUEST of " + std::to_string(n) + " words", "C21COM=G&I21DBN=HEAVY&FT_REQUEST=" + Words(n));
        EXPECT_EQ(words.Status, 200);
        bool cut = false;
        EXPECT_GE(Count(words.Body, cut), 0) << words.Body;
        EXPECT_TRUE(cut) << n;  // over the default 1000 words
        EXPECT_LT(words.Seconds, kBoundSeconds) << n;
    }
    site_->WriteIni("[MAIN]\nMaxRequestValueBytes=4000000\nMaxFullTextWords=100000\n");
    const THttpReply all = Post("FT_REQUEST of 20,000 words, no word bound",
                                "C21COM=G&I21DBN=HEAVY&FT_REQUEST=" + Words(20000));
    bool cut = true;
    EXPECT_GE(Count(all.Body, cut), 0) << all.Body;
    EXPECT_LT(all.Seconds, 2 * kBoundSeconds);
    site_->WriteIni("");
}

namespace {

// The request values that pages and rows repeat: seven mapped parameters
// (fields 41 to 47 of the parameter record), all of which the row format
// "echo" puts, encoded for a link, into every row, as a site's result format
// does with the values of the search form.
const char* const kEchoIni =
    "[PARAMETRS]\nPARCOUNT=7\nPARNAME1=X1\nPARTAG1=41\nPARNAME2=X2\nPARTAG2=42\nPARNAME3=X3\nPARTAG3=43\n"
    "PARNAME4=X4\nPARTAG4=44\nPARNAME5=X5\nPARTAG5=45\nPARNAME6=X6\nPARTAG6=46\nPARNAME7=X7\nPARTAG7=47\n";

// The seven mapped values, each the piece repeated times.
std::string EchoValues(const std::string& piece, size_t times) {
    std::string value;
    for (size_t i = 0; i < times; ++i) value += piece;
    std::string body;
    for (int n = 1; n <= 7; ++n) body += "&X" + std::to_string(n) + "=" + value;
    return body;
}

// Rows of a result page ("<p>" opens each).
size_t Rows(const std::string& page) {
    size_t rows = 0;
    for (size_t at = page.find("<p>"); at != std::string::npos; at = page.find("<p>", at + 3)) ++rows;
    return rows;
}

}  // namespace

// A value that becomes a field of the parameter record may be as long as
// [MAIN] MaxParameterFieldBytes; one byte more refuses the page (413) before
// anything is searched or formatted. Values that no page repeats, and the
// count, which repeats none, keep the request's own bound.
TEST_F(RequestWork, RepeatedValuesAreBounded) {
    WriteFile(site_->Db + "/echo.pft", "'<p>',v200^a,' <a href=\"?q=',(&uf('+3E',v41),&uf('+3E',v42),&uf('+3E',v43),"
                                       "&uf('+3E',v44),&uf('+3E',v45),&uf('+3E',v46),&uf('+3E',v47)),'\">more</a>'");
    site_->WriteIni(std::string("[MAIN]\nMaxParameterFieldBytes=3000\n") + kEchoIni);
    const std::string page = "C21COM=S&I21DBN=HEAVY&S21SCAN_FULL=1&S21FMT=echo&S21CNR=5";
    struct TCase {
        const char* What;
        std::string Body;
        long Status;
    } cases[] = {
        {"mapped value at the bound", page + "&X3=" + Repeated("x", 3000), 200},
        {"mapped value one byte over", page + "&X3=" + Repeated("x", 3001), 413},
        {"mapped value over, encoded", page + "&X7=" + Repeated("%D1%8F", 1501), 413},
        {"value that no page repeats", page + "&Q=" + Repeated("x", 3001), 200},
        {"count with a long mapped value", "C21COM=G&I21DBN=HEAVY&S21All=K=GARDEN&X1=" + Repeated("x", 3001), 200},
    };
    for (const TCase& c : cases) {
        const THttpReply reply = site_->Post(c.Body);
        EXPECT_EQ(reply.Status, c.Status) << c.What;
        if (c.Status == 413) {
            EXPECT_NE(reply.Body.find("a value that the page repeats is longer than the site allows"), std::string::npos)
                << c.What << ": " << reply.Body.substr(0, 300);
            EXPECT_EQ(Rows(reply.Body), 0u) << c.What;
        } else if (c.Body.rfind("C21COM=S", 0) == 0) {
            EXPECT_EQ(Rows(reply.Body), 5u) << c.What;
        }
    }
    // The gateway's own fields of the parameter record (the request's time,
    // 14 bytes) are not the request's values: a bound below them holds for
    // the values alone.
    site_->WriteIni(std::string("[MAIN]\nMaxParameterFieldBytes=4\n") + kEchoIni);
    EXPECT_EQ(site_->Post(page + "&X1=abcd").Status, 200);
    EXPECT_EQ(site_->Post(page + "&X1=abcde").Status, 413);
    // The hostile request of 2.7 MB under the default bounds: seven values of
    // 65,000 x "я" repeated in each of 50 rows would make a page of about
    // 140 MB; it is refused at once instead.
    site_->WriteIni(kEchoIni);
    const THttpReply hostile = Post("defaults: 7 repeated values of 130,000 bytes",
                                    page + "&S21CNR=50" + EchoValues("%D1%8F", 65000));
    EXPECT_EQ(hostile.Status, 413);
    EXPECT_LT(hostile.Body.size(), 4096u);
    EXPECT_LT(hostile.Seconds, kBoundSeconds);
    site_->WriteIni("");
}

// The page as a whole is bound by [MAIN] MaxAnswerBytes (default 8 MiB):
// values within their own bound, repeated in 20 rows, make a page of about
// 840 KB; in 600 rows they would make 25 MB, and the page is refused (413)
// where it passes the bound, not built whole.
TEST_F(RequestWork, PagesAreBoundAsAWhole) {
    WriteFile(site_->Db + "/echo.pft", "'<p>',v200^a,' <a href=\"?q=',(&uf('+3E',v41),&uf('+3E',v42),&uf('+3E',v43),"
                                       "&uf('+3E',v44),&uf('+3E',v45),&uf('+3E',v46),&uf('+3E',v47)),'\">more</a>'");
    site_->WriteIni(kEchoIni);
    const std::string values = EchoValues("%D1%8F", 1000);  // 2,000 bytes each, below the default 2,048
    const THttpReply some = Post("defaults: 20 rows of 7 repeated values", "C21COM=S&I21DBN=HEAVY&S21SCAN_FULL=1&S21FMT=echo&S21CNR=20" + values);
    EXPECT_EQ(some.Status, 200);
    EXPECT_EQ(Rows(some.Body), 20u);
    EXPECT_GT(some.Body.size(), 20u * 7 * 6000);
    const THttpReply all = Post("defaults: 600 rows of 7 repeated values", "C21COM=S&I21DBN=HEAVY&S21SCAN_FULL=1&S21FMT=echo&S21CNR=600" + values);
    EXPECT_EQ(all.Status, 413);
    EXPECT_NE(all.Body.find("its answer would be larger than the site allows"), std::string::npos) << all.Body.substr(0, 300);
    EXPECT_EQ(Rows(all.Body), 0u);
    EXPECT_LT(all.Seconds, kBoundSeconds);
    // A lower bound refuses the smaller page too.
    site_->WriteIni(std::string("[MAIN]\nMaxAnswerBytes=100000\n") + kEchoIni);
    EXPECT_EQ(site_->Post("C21COM=S&I21DBN=HEAVY&S21SCAN_FULL=1&S21FMT=echo&S21CNR=20" + values).Status, 413);
    EXPECT_EQ(site_->Post("C21COM=S&I21DBN=HEAVY&S21SCAN_FULL=1&S21FMT=echo&S21CNR=1" + values).Status, 200);
    site_->WriteIni("");
}

// The S21SCAN filter format runs over records as work of the search: over
// the whole catalogue (S21SCAN_FULL, no search at all) it stops at the work
// bound, and the page says that its count is partial.
TEST_F(RequestWork, FilterFormatRunsWithinTheWorkBound) {
    WriteFile(site_->Db + "/all.pft", "'1'");
    const std::string body = "C21COM=S&I21DBN=HEAVY&S21SCAN_FULL=1&S21SCAN=all&S21CNR=1";
    site_->WriteIni("");
    const THttpReply whole = Post("defaults: filter over every record", body);
    EXPECT_NE(whole.Body.find("TOTAL " + std::to_string(kRecords)), std::string::npos) << whole.Body.substr(0, 300);
    EXPECT_EQ(whole.Body.find("searchlimit"), std::string::npos);
    site_->WriteIni("[MAIN]\nMaxSearchWork=5000\n");
    const THttpReply part = Post("work bound 5000: filter over every record", body);
    const size_t total = part.Body.find("TOTAL ");
    ASSERT_NE(total, std::string::npos) << part.Body.substr(0, 300);
    const int kept = std::atoi(part.Body.c_str() + total + 6);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kRecords);
    EXPECT_NE(part.Body.find("searchlimit"), std::string::npos);
    // The count of a ranked search filtered by the format: partial too.
    site_->WriteIni("");
    bool cut = true;
    const int all = Count(site_->Post("C21COM=G&I21DBN=HEAVY&FT_REQUEST=garden&S21SCAN=all").Body, cut);
    EXPECT_GT(all, 0);
    EXPECT_FALSE(cut);
    site_->WriteIni("[MAIN]\nMaxSearchWork=5000\n");
    const int some = Count(site_->Post("C21COM=G&I21DBN=HEAVY&FT_REQUEST=garden&S21SCAN=all").Body, cut);
    EXPECT_TRUE(cut);
    EXPECT_LT(some, all);
    site_->WriteIni("");
}
