// The demonstration site's pages over records shaped as loaded UNIMARC
// records (control and coded fields 001-102, a time stamp in 005, an ISSN in
// 011): every link of a result page and of a record page leads where it
// should, repeated fields are written with separators, the page's controls
// follow the page, and messages say what to do.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"

using namespace gateway_test;

namespace {

class DemoLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site_ = new TSite(300); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static THttpReply Get(const std::string& query) { return site_->Get(query); }
    static TSite* site_;
};

TSite* DemoLinks::site_ = nullptr;

// A link's query as the browser sends it: "&amp;" read as "&".
std::string Unescaped(std::string query) {
    for (size_t at = query.find("&amp;"); at != std::string::npos; at = query.find("&amp;", at + 1)) query.erase(at + 1, 4);
    return query;
}

// The query of every link of a page to the gateway.
std::vector<std::string> GatewayLinks(const std::string& body) {
    static const std::regex kLink("href=\"/?cgitolma_64\\?([^\"]*)\"");
    std::vector<std::string> links;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kLink); it != std::sregex_iterator(); ++it)
        links.push_back(Unescaped((*it)[1].str()));
    return links;
}

// The parameters of a query, each name with all its values as written.
std::multimap<std::string, std::string> Parameters(const std::string& query) {
    std::multimap<std::string, std::string> out;
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (!pair.empty()) out.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The first capture of pattern in body, "" when it does not match.
std::string Capture(const std::string& body, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(body, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// A record's subfield a, as the field text holds it after its indicators.
std::string SubfieldA(const std::string& field) {
    const size_t at = field.find("^a");
    if (at == std::string::npos) return {};
    return field.substr(at + 2, field.find('^', at + 2) - at - 2);
}

// The first record a result page shows by its count line, "" without one.
std::string FirstShown(const std::string& body) { return Capture(body, "id=\"count\">[^;]*;\\D*(\\d+)"); }

// Follows one link of a page and checks where it leads: a catalogue page of
// CAT, never a message that there is no such catalogue or record; a record
// link to that record's page, whose link back leads to the portion the list
// showed; a paging link to the portion it names.
void FollowLink(const TSite& site, const std::string& link) {
    SCOPED_TRACE("link " + link);
    const std::multimap<std::string, std::string> params = Parameters(link);
    for (const auto& [name, value] : params) EXPECT_EQ(params.count(name), 1u) << name;
    ASSERT_EQ(params.count("I21DBN"), 1u);
    EXPECT_EQ(params.find("I21DBN")->second, "CAT");
    for (const char* number : {"S21STN", "S21CNR", "Z21MFN"}) {
        if (params.count(number) != 0) {
            EXPECT_TRUE(AllDigits(params.find(number)->second)) << number;
        }
    }
    const THttpReply reply = site.Get(link);
    ASSERT_EQ(reply.Status, 200);
    const std::string& body = reply.Body;
    EXPECT_NE(body.find("<h1>"), std::string::npos) << body;
    for (const char* wrong : {"There is no such catalogue", "Нет такого каталога", "There is no record with the number",
                              "Нет записи с номером", "Пустой ответ", "FILE NOT EXISTS"})
        EXPECT_EQ(body.find(wrong), std::string::npos) << wrong;
    const auto value = [&](const char* name) { return params.count(name) != 0 ? params.find(name)->second : ""; };
    if (params.count("Z21MFN") != 0) {
        EXPECT_NE(body.find("id=\"record\""), std::string::npos);
        EXPECT_EQ(Capture(body, "<th>(?:Record number|Номер записи)</th><td>(\\d+)</td>"), value("Z21MFN"));
        const std::string back = Capture(body, "id=\"back\" href=\"cgitolma_64\\?([^\"]*)\"");
        ASSERT_FALSE(back.empty()) << body;
        const std::string start = value("S21STN").empty() ? "1" : value("S21STN");
        EXPECT_EQ(FirstShown(site.Get(Unescaped(back)).Body), start);
    } else if (!value("S21STN").empty() && value("C21COM") == "S") {
        EXPECT_EQ(FirstShown(body), value("S21STN")) << body;
    }
}

}  // namespace

// The records hold what loaded UNIMARC records hold; a result page's and a
// record page's links carry each parameter once, with the request's values,
// whatever the record's own fields 005 and 011 say.
TEST_F(DemoLinks, RecordsOwnFieldsNeverBreakTheLinks) {
    const std::vector<std::multimap<int32_t, std::string>> records = ReadDatabase(site_->Db + "/CAT");
    ASSERT_EQ(records.size(), 300u);
    size_t issns = 0;
    for (const auto& record : records) {
        for (int32_t tag : {1, 5, 10, 100, 101, 102}) EXPECT_EQ(record.count(tag), 1u) << tag;
        issns += record.count(11);
    }
    EXPECT_GT(issns, 0u);

    struct Page {
        const char* query;
        size_t records;  // links to record pages
    } pages[] = {
        {"S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=garden&S21CNR=5&S21STN=6", 5},
        {"S21SCAN_FULL=1&S21STN=11&S21CNR=10&S21SRW=year", 10},
        {"S21All=A%3DDICKENS&S21CNR=3&S21STN=4&LNG=ru", 3},
        {"S21SCAN_FULL=1&S21CNR=10&Z21MFN=15&S21FMT=fullrec&S21STN=11", 0},  // a record with an ISSN
        {"S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=garden&Z21MFN=15&S21FMT=fullrec&LNG=ru", 0},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.query);
        const std::string body = Get(std::string("C21COM=S&I21DBN=CAT&") + page.query).Body;
        const std::vector<std::string> links = GatewayLinks(body);
        size_t recordLinks = 0;
        for (const std::string& link : links) {
            recordLinks += link.find("Z21MFN=") != std::string::npos;
            FollowLink(*site_, link);
        }
        EXPECT_EQ(recordLinks, page.records) << body;
        EXPECT_GE(links.size(), recordLinks + 3);  // and the search, dictionary and language links
    }
}

// Repeated subject fields are written each once, with a separator in the list
// and a row each on the record's page.
TEST_F(DemoLinks, RepeatedFieldsAreSeparated) {
    const std::vector<std::multimap<int32_t, std::string>> records = ReadDatabase(site_->Db + "/CAT");
    size_t mfn = 0;
    while (mfn < records.size() && records[mfn].count(606) < 2) ++mfn;
    ASSERT_LT(mfn, records.size());
    const auto range = records[mfn].equal_range(606);
    const std::string first = SubfieldA(range.first->second);
    const std::string second = SubfieldA(std::next(range.first)->second);
    ASSERT_NE(first, second);
    const std::string number = std::to_string(mfn + 1);
    const std::string list = Get("C21COM=S&I21DBN=CAT&S21SCAN_FULL=1&S21CNR=1&S21STN=" + number).Body;
    EXPECT_NE(list.find("<i>" + first + "; " + second + "</i>"), std::string::npos) << list;
    const std::string page = Get("C21COM=S&I21DBN=CAT&S21FMT=fullrec&Z21MFN=" + number).Body;
    EXPECT_NE(page.find("<th>Subject</th><td>" + first + "</td></tr><tr><th>Subject</th><td>" + second + "</td>"),
              std::string::npos)
        << page;
}

// The portion size and the sort menus show the page's own choice, and a
// record page offers a way back only to results there were.
TEST_F(DemoLinks, PageControlsFollowThePage) {
    struct Case {
        const char* query;
        const char* portion;  // the selected option of the portion menu
        const char* sort;     // the selected option of the menu below the results
        bool back;            // a link back to the results
    } cases[] = {
        {"S21All=K%3DGARDEN", "<option selected>20</option>", "<option value=\"\" selected>unsorted</option>", false},
        {"S21All=K%3DGARDEN&S21CNR=10", "<option selected>10</option>", "<option value=\"\" selected>", false},
        {"S21All=K%3DGARDEN&S21CNR=5&S21SRW=year", "<option selected>5</option><option>10</option>",
         "<option value=\"year\" selected>by year</option>", false},
        {"S21SCAN_FULL=1&S21CNR=50&S21SRW=author", "<option selected>50</option>",
         "<option value=\"author\" selected>", false},
        {"Z21MFN=3&S21FMT=fullrec", "", "", false},
        {"Z21MFN=99999&S21FMT=fullrec", "", "", false},
        {"Z21MFN=3&S21FMT=fullrec&S21All=K%3DGARDEN", "", "", true},
        {"Z21MFN=99999&S21FMT=fullrec&S21SCAN_FULL=1", "", "", true},
    };
    for (const Case& c : cases) {
        const std::string body = Get(std::string("C21COM=S&I21DBN=CAT&") + c.query).Body;
        EXPECT_EQ(body.find("id=\"back\"") != std::string::npos, c.back) << c.query;
        if (c.portion[0] == '\0') continue;
        const size_t form = body.find("<form id=\"search\"");
        ASSERT_NE(form, std::string::npos) << c.query;
        const std::string search = body.substr(form, body.find("</form>", form) - form);
        EXPECT_NE(search.find("<select name=\"S21CNR\" id=\"portion\">"), std::string::npos) << c.query;
        EXPECT_NE(search.find(c.portion), std::string::npos) << c.query << "\n" << search;
        EXPECT_EQ(search.find("name=\"S21CNR\" value="), std::string::npos) << c.query;
        const size_t at = body.find("<select name=\"S21SRW\" id=\"sortkey\">");
        ASSERT_NE(at, std::string::npos) << c.query;
        const std::string menu = body.substr(at, body.find("</select>", at) - at);
        EXPECT_NE(menu.find(c.sort), std::string::npos) << c.query << "\n" << menu;
        EXPECT_EQ(menu.find(" selected"), menu.rfind(" selected")) << menu;  // one choice
    }
}

// A search with no words asks for words; one too long for the page to repeat
// says to shorten it.
TEST_F(DemoLinks, MessagesSayWhatToDo) {
    struct Case {
        const char* query;
        const char* message;
    } cases[] = {
        {"S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=", "<p id=\"nowords\">Type the words to look for"},
        {"S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=+++", "<p id=\"nowords\">Type the words to look for"},
        {"S21P03=A%3D&S21P01=3&S21LOG=1&S21STR=%20%20&LNG=ru", "<p id=\"nowords\">Введите слова для поиска"},
        {"", "<p id=\"nowords\">"},
        {"S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=zzqqx", "<p id=\"empty\">Nothing found.</p>"},
    };
    for (const Case& c : cases) {
        const std::string body = Get(std::string("C21COM=S&I21DBN=CAT&") + c.query).Body;
        EXPECT_NE(body.find(c.message), std::string::npos) << c.query << "\n" << body;
    }
    std::string words;
    for (int i = 0; i < 300; ++i) words += (i > 0 ? "+" : "") + std::string("garden") + std::to_string(i);
    const THttpReply tooLong = Get("C21COM=S&I21DBN=CAT&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=" + words);
    EXPECT_EQ(tooLong.Status, 413);
    EXPECT_NE(tooLong.Body.find("Shorten the search"), std::string::npos) << tooLong.Body;
}

// An identified reader's fields (10 the family name, 30 the identifier, 112
// the addresses) join every record a result format runs over, after the
// page's parameters (1005 on); a record's page shows the record's own ISBN
// alone and none of them among the fields it shows under their tags, and its
// links stay the catalogue's.
TEST_F(DemoLinks, AReadersFieldsAreNotTheRecords) {
    MakeDatabase(site_->Db + "/RDR", {{{30, "LIB1"}, {10, "Librarian"}, {112, "*.*.*.*"}}}, {{"RI=LIB1", {1}}});
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site_->Db + "/\r\n";
    WriteFile(site_->Data + "/RDR.par", par);
    const std::vector<std::multimap<int32_t, std::string>> records = ReadDatabase(site_->Db + "/CAT");
    const std::string isbn = SubfieldA(records[1].find(10)->second);
    const std::string page = Get("C21COM=S&I21DBN=CAT&S21FMT=fullrec&Z21MFN=2&Z21ID=LIB1").Body;
    EXPECT_NE(page.find("<th>ISBN</th><td>" + isbn + "</td>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<th>ISBN</th>"), page.rfind("<th>ISBN</th>")) << page;
    // The rows of the fields the page names no row for end where the record's own fields end.
    for (const char* reader : {"<th>Field 030</th>", "<th>Field 112</th>", "Librarian", "*.*.*.*"})
        EXPECT_EQ(page.find(reader), std::string::npos) << reader << "\n" << page;
    const std::string plain = Get("C21COM=S&I21DBN=CAT&S21FMT=fullrec&Z21MFN=2").Body;
    for (const char* parameter : {"<th>Field 1005</th>", "<th>Field 1022</th>", "Field 1"})
        EXPECT_EQ(plain.find(parameter), std::string::npos) << parameter << "\n" << plain;
    for (const std::string& link : GatewayLinks(Get("C21COM=S&I21DBN=CAT&S21All=K%3DGARDEN&S21CNR=3&Z21ID=LIB1").Body))
        FollowLink(*site_, link);
}
