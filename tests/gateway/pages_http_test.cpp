// Whole requests for the pages with frames through lighttpd: template
// directives, frame lists per command, the request filter format, the search
// expression built from form fields, result portions, sorting with group
// headers, term highlighting, the dictionary, message pages, word forms; and
// the demonstration site's pages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "gateway/core/child_process.h"
#include "gateway/http_fixture.h"
#include "gateway/loopback_server.h"

namespace fs = std::filesystem;
using namespace gateway_test;

namespace {

// The parameters that the pages show: tag 5 the database, 6 the expression,
// 7 the hit terms, 8 the free parameter Q; the dictionary's term and count.
const char* kParameters =
    "[PARAMETRS]\nPARCOUNT=4\nPARNAME1=I21DBN\nPARTAG1=5\nPARNAME2=S21All\nPARTAG2=6\n"
    "PARNAME3=S21AllTrm\nPARTAG3=7\nPARNAME4=Q\nPARTAG4=8\nDictTermTag=30\nDictNDocsTag=31\n";

void MakePagesSite(const TSite& site) {
    MakeDatabase(site.Db + "/BOOKS",
                 {{{700, "^aTolstoy"}, {200, "^aWar and Peace"}},
                  {{700, "^aТолстой"}, {200, "^aВойна и мир"}},
                  {{700, "^aAusten"}, {200, "^aPride and Prejudice"}},
                  {{700, "^aДостоевский"}, {200, "^aИдиот"}},
                  {{700, "^aAusten"}, {200, "^aEmma <!FILE=inc.txt> <--DATABASE-->"}}},
                 {{"A=AUSTEN", {3, 5}}, {"A=TOLSTOY", {1}}, {"A=ДОСТОЕВСКИЙ", {4}}, {"A=ТОЛСТОЙ", {2}},
                  {"K=AND", {1, 3}}, {"K=EMMA", {5}}, {"K=PEACE", {1}}, {"K=PRIDE", {3}}, {"K=WA", {1}},
                  {"K=WAR", {1}}, {"K=ВОЙНА", {2}}, {"K=ИДИОТ", {4}}, {"K=МИР", {2}}});
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    WriteFile(site.Data + "/BOOKS.par", par);
    // R1's record grants no client address, R2's the tests' own.
    MakeDatabase(site.Db + "/RDR", {{{10, "Ivanov"}}, {{10, "Petrov"}, {112, "127.0.0.1"}}},
                 {{"RI=R1", {1}}, {"RI=R2", {2}}});
    WriteFile(site.Data + "/RDR.par", par);
    WriteFile(site.Data + "/LOGDB.par", par);
    MakeDatabase(site.Db + "/LOGDB", {}, {});
    // Formats and the sort description lie in the database folder.
    WriteFile(site.Db + "/fullwebr.pft", "'<p>#<--MFNCOUNT--> mfn<--MFN--> ',v700^a,': ',v200^a,'</p>'");
    WriteFile(site.Db + "/linked.pft",
              "'<a href=\"x?t=',v200^a,'\">',v200^a,'</a> ',v200^a,' <.>',v200^a,'<.> <!>',v700^a,'<!>'");
    WriteFile(site.Db + "/web_dict.pft", "'<li>',v30,' (',v31,')</li>'");
    WriteFile(site.Db + "/author.srw",
              "[HeaderNumber]\n1\n[KeyOptions]\n12\n0\nv700^a\n[HeaderFormat]\n'<h3>',v1,'</h3>'\n");
    // Frames in the gateway folder.
    WriteFile(site.Cgi + "/header.frm", "HEADER <--DATABASE-->\n");
    WriteFile(site.Cgi + "/SMain.frm", "<!RESULT>\nTOTAL <--TOTALRECS--> FROM <--BEGINRECS--> TO <--ENDRECS-->\n");
    WriteFile(site.Cgi + "/AMain.frm", "SEARCH FORM\n");
    WriteFile(site.Cgi + "/dict.frm", "DICT\n<!RESULT>\n<? 'NEXT=',v30 ?>\n");
    WriteFile(site.Cgi + "/footer.frm", "FOOTER\n");
    WriteFile(site.Cgi + "/sempty.frm", "NOTHING FOUND\nПустой ответ\n");
    std::string messages;
    for (int n = 0; n < 25; ++n) messages += "message " + std::to_string(n) + "\n";
    WriteFile(site.Cgi + "/WebMsg.txt", messages);
}

class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        MakePagesSite(*site_);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static const TSite& Site() { return *site_; }
    static void Ini(const std::string& extra) { site_->WriteIni(extra + "\n" + kParameters); }
    static TSite* site_;
};

TSite* Pages::site_ = nullptr;

// True when the texts occur in body in this order.
::testing::AssertionResult InOrder(const std::string& body, const std::vector<std::string>& texts) {
    size_t from = 0;
    for (const std::string& text : texts) {
        const size_t at = body.find(text, from);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "'" << text << "' missing in order in:\n" << body;
        from = at + text.size();
    }
    return ::testing::AssertionSuccess();
}

size_t Count(const std::string& body, const std::string& text) {
    size_t n = 0;
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(Pages, TemplateDirectives) {
    Ini("[BOOKS]\nShowFrames=t.frm\n[MAIN]\nlng=en\n");
    TLoopbackServer fetched([](int fd) {
        ReadAvailable(fd, 50);
        WriteAll(fd, "HTTP/1.0 200 OK\r\nX-Any: 1\r\n\r\nFETCHED <!FILE=inc.txt> <?'NOT RUN'?>\r\n");
    });
    WriteFile(Site().Cgi + "/t.frm",
              "a <?'X',\n'Y',\n'Z'?> b\n"
              "one <? if p(v99) then 'x' fi ?> two\n"
              "<?'L1'/'L2'/'L3'?>!\n"
              "<!FORMAT=@shown>\n<!FORMAT=@missing>\n<!FORMAT=@../db/fullwebr>\n"
              "<!FORMAT=INSERT_ALL_PARAMETERS>\n<!FORMAT=insert_all_parameters_in_query>\n"
              "<!FILE=inc.txt>\n<!FILE=x.txt>\n<!FILE=../cgi/inc.txt>\n<!FILE=self.txt>\n"
              "<--TIME--> <--TIME--> <--CGI_PATH--> <--CGI_PATH--> <--DATABASE--> <--DATABASE-->\n"
              "~~Search~~ ~~Keep~~ <--RUNTIMEPID-->|\n"
              "<? 'Q=',v8 ?>\n"
              "<!PHP=IP=127.0.0.1:" + fetched.PortText() + ",/page.php>\n"
              "<!PHP=IP=127.0.0.1:1,/fetched.txt>\n");
    WriteFile(Site().Cgi + "/shown.pft", "'SHOWN ',v5");
    WriteFile(Site().Cgi + "/inc.txt", "INCLUDED <--DATABASE--> <?'RUN'?>\n");
    WriteFile(Site().Cgi + "/self.txt", "SELF\n<!FILE=self.txt>\n");
    WriteFile(Site().Cgi + "/en.lng", "Search\nFind\nKeep\n\n");
    const std::string body = Site().Get("C21COM=F&I21DBN=BOOKS&Q=%22%3E%3Cscript%3E%27x%26y").Body;
    EXPECT_TRUE(InOrder(body, {"a XYZ b\r\n", "one  two\r\n", "L1\r\nL2\r\nL3!\r\n", "SHOWN BOOKS\r\n",
                               "FORMAT missing NOT FIND", "FORMAT ../db/fullwebr NOT FIND",
                               "<input type=\"hidden\" name=\"I21DBN\" value=\"BOOKS\">",
                               // decoded once: the encoded "&" stays in the value
                               "<input type=\"hidden\" name=\"Q\" value=\"&quot;&gt; script &#39;x&amp;y\">",
                               "I21DBN=BOOKS&Q=%22%3E%20script%20%27x%26y&\r\n", "INCLUDED BOOKS RUN",
                               "'FILE x.txt NOT FIND'", "'FILE ../cgi/inc.txt NOT FIND'", "SELF"}));
    EXPECT_EQ(body.find("<script"), std::string::npos);
    EXPECT_LE(Count(body, "SELF"), 9u);  // a file that includes itself stops
    // Counters and placeholders: the first TIME only, every CGI_PATH.
    EXPECT_EQ(Count(body, "<--TIME-->"), 1u);
    EXPECT_EQ(Count(body, "/cgi-bin/tolma64r/cgitolma64.exe"), 2u);
    EXPECT_TRUE(InOrder(body, {"BOOKS <--DATABASE-->", "Find Keep |", "Q=\"> script 'x&y"}));
    // A fetched page is inserted as it came, after one empty line; a failed fetch leaves nothing.
    EXPECT_TRUE(InOrder(body, {"Q=\"> script 'x&y\r\n\r\n\r\nFETCHED <!FILE=inc.txt> <?'NOT RUN'?>\r\n\r\n"})) << body;
    EXPECT_EQ(Count(body, "FETCHED"), 1u);
}

TEST_F(Pages, FrameListsPerCommand) {
    struct Case {
        const char* ini;
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"", "C21COM=T&I21DBN=BOOKS&T21CNR=1", {"HEADER BOOKS", "DICT", "FOOTER"}},
        {"", "C21COM=F&I21DBN=BOOKS", {"HEADER BOOKS", "SEARCH FORM", "FOOTER"}},
        {"", "C21COM=S&I21DBN=BOOKS", {"HEADER BOOKS", "NOTHING FOUND", "TOTAL 0 FROM 1 TO 0", "FOOTER"}},
        {"[WEB]\nShowFrames=footer.frm,header.frm\n", "C21COM=S&I21DBN=BOOKS", {"FOOTER", "HEADER"}},
        {"[BOOKS]\nSearchFrames=footer.frm, ,header.frm,\n", "C21COM=S&I21DBN=BOOKS",
         {"FOOTER", "<br>FILE NOT EXISTS", "HEADER"}},
        {"[WEB]\nSearchMain=gone.frm\n", "C21COM=S&I21DBN=BOOKS", {"HEADER", "<br>FILE NOT EXISTS", "gone.frm", "FOOTER"}},
        {"[MAIN]\nDirectAccess=1\n", "C21COM=S&I21DBN=BOOKS&S21FRAME=direct.frm&Z21MFN=3",
         {"TOP BOOKS", "#1 mfn3 Austen: Pride and Prejudice", "BOTTOM 1"}},
    };
    WriteFile(Site().Cgi + "/direct.frm", "TOP <--DATABASE-->\n<!RESULT>\nBOTTOM <--TOTALRECS-->\n");
    for (const Case& c : cases) {
        Ini(c.ini);
        const std::string body = Site().Get(c.query).Body;
        EXPECT_TRUE(InOrder(body, c.expected)) << c.query;
    }
    Ini("[MAIN]\nDirectAccess=1\n");
    const std::string direct = Site().Get("C21COM=S&I21DBN=BOOKS&S21FRAME=direct.frm").Body;
    EXPECT_EQ(direct.find("HEADER"), std::string::npos);
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=NOPAR").Body.find("NOTHING FOUND\r\nmessage 11\r\n"), std::string::npos);
}

TEST_F(Pages, RequestFilterRefusesOrRewrites) {
    WriteFile(Site().Cgi + "/filter.pft",
              "if v8 = 'no' then '0' else '1'/'S21FMT=linked'/'Q=rewritten'/'no equals sign' fi");
    Ini("[MAIN]\nCGIflc=" + Site().Cgi + "/filter\n[BOOKS]\nSearchFrames=SMain.frm,q.frm\n");
    WriteFile(Site().Cgi + "/q.frm", "<? 'Q=',v8 ?>\n");
    const std::string refused = Site().Get("C21COM=S&I21DBN=BOOKS&Q=no&Z21MFN=1").Body;
    EXPECT_NE(refused.find("message 19"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("War"), std::string::npos);
    const std::string rewritten = Site().Get("C21COM=S&I21DBN=BOOKS&Q=yes&Z21MFN=1").Body;
    EXPECT_TRUE(InOrder(rewritten, {"<a href=\"x?t=War and Peace\">", "Q=rewritten"})) << rewritten;
    Ini("[MAIN]\nCGIflc=" + Site().Cgi + "/absent\n[BOOKS]\nSearchFrames=SMain.frm,q.frm\n");
    EXPECT_TRUE(InOrder(Site().Get("C21COM=S&I21DBN=BOOKS&Q=no&Z21MFN=1").Body, {"Tolstoy: War and Peace", "Q=no"}));
}

TEST_F(Pages, SearchExpressionFromFormFields) {
    Ini("[BOOKS]\nShowFrames=expr.frm\n");
    WriteFile(Site().Cgi + "/expr.frm", "<? 'E=',v6,'|T=',v7 ?>\n");
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        {"S21All=K=WAR", "E=K=WAR|T=K=WAR|"},
        {"S21All=%22K=WAR$%22/(200)%20.%20%22G=1800%22[...]%22G=1900%22",
         "E=<.>K=WAR$<.>/(200) . <.>G=1800<.>[...]<.>G=1900<.>|T=K=WAR|G=1800|"},
        {"S21All=%22K=WAR$%22*%22A=TOLSTOY%22&S21AllTrm=K=PEACE", "E=<.>K=WAR$<.>*<.>A=TOLSTOY<.>|T=K=PEACE|"},
        {"S21P03=K=&S21P01=1&S21LOG=1&S21STR=war+peace", "E=(<.>K=WAR<.>*<.>K=PEACE<.>)|T=K=WAR|K=PEACE|"},
        // A quoted phrase: one term, upper-cased, or its words in a row; its words are hit terms.
        {"S21P03=K=&S21P01=1&S21LOG=1&S21STR=%22sea%20stories%22",
         "E=((<.>K=SEA STORIES<.>+<.>K=SEA<.> . <.>K=STORIES<.>))|T=K=SEA|K=STORIES|"},
        {"S21P03=K=&S21P01=1&S21LOG=0&S21STR=war+War+peace+WAR", "E=(<.>K=WAR<.>+<.>K=PEACE<.>)|T=K=WAR|K=PEACE|"},
        // A single quoted word is searched as written; a word with its
        // endings as the forms of its stem that the dictionary holds.
        {"S21P03=K=&S21P01=3&S21LOG=1&S21STR=%22%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0%D0%BC%D0%B8%22+"
         "%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0%D0%BC%D0%B8",
         "E=(<.>K=ВОЙНАМИ<.>*<.>K=ВОЙНА<.>)|T=K=ВОЙНАМИ|K=ВОЙНА|"},
        // With truncation asked for, or under another prefix, the stem truncated.
        {"S21P03=K=&S21P01=3&S21P02=1&S21LOG=1&S21STR=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0%D0%BC%D0%B8",
         "E=(<.>K=ВОЙН$<.>)|T=K=ВОЙН|"},
        {"S21P03=A=&S21P01=3&S21LOG=1&S21STR=%D0%B4%D0%BE%D1%81%D1%82%D0%BE%D0%B5%D0%B2%D1%81%D0%BA%D0%BE%D0%B3%D0%BE",
         "E=(<.>A=ДОСТОЕВСК$<.>)|T=A=ДОСТОЕВСК|"},
        {"S21P03=K=&S21P01=1&S21LOG=0&S21P02=1&S21P04=200&S21STR=war",
         "E=(<.>K=WAR$<.>/(200))|T=K=WAR|"},
        {"AS21P03=A=&AS21STR=Tolstoy,%20L.&BS21P03=K=&BS21P01=1&BS21STR=peace&S21LOG=0",
         "E=(<.>A=Tolstoy, L.<.>)+(<.>K=PEACE<.>)|T=A=TOLSTOY|K=PEACE|"},
        {"S21P03=A=&S21STR=Leo+Tolstoy", "E=(<.>K=LEO<.>/(700)*<.>K=TOLSTOY<.>/(700))|T=K=LEO|K=TOLSTOY|"},
        {"S21P03=K=&S21P01=2&S21STR=war%20and%20peace", "E=(<.>K=war<.>)|T=K=WAR|"},
        {"S21P03=G=&S21LOG=5&S21P06=1800&S21P07=1900", "E=<.>G=1800<.>[...]<.>G=1900<.>|T=\r\n"},
        {"S21P03=K=&S21P05=x", "E=|T=\r\n"},
        {"S21All=K=WAR&S21P03=K=&S21P01=1&S21STR=peace", "E=(K=WAR)*((<.>K=PEACE<.>))|T=K=WAR|K=PEACE|"},
        {"S21P03=K=&S21P01=1&S21STR=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0", "E=(<.>K=ВОЙНА<.>)|T=K=ВОЙНА|"},
        {"S21P03=K=&S21P01=3&S21STR=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0%D0%BC%D0%B8", "E=(<.>K=ВОЙНА<.>)|T=K=ВОЙНА|"},
        {"S21P03=K=&S21P01=3&S21STR=peace+%D0%BC%D0%B8%D1%80%D1%83", "E=(<.>K=PEACE<.>+<.>K=МИР<.>)|T=K=PEACE|K=МИР|"},
        // An ISBN typed with hyphens is searched whole, as the index holds it; a span of years by its years.
        {"S21P03=K=&S21P01=1&S21LOG=1&S21STR=978-0-8147-2735-5", "E=(<.>K=9780814727355<.>)|T="},
        {"S21P03=K=&S21P01=1&S21LOG=1&S21STR=1950-1955", "E=(<.>K=1950<.>*<.>K=1955<.>)|T="},
    };
    for (const Case& c : cases) {
        const std::string body = Site().Get(std::string("C21COM=F&I21DBN=BOOKS&") + c.query).Body;
        EXPECT_NE(body.find(c.expected), std::string::npos) << c.query << "\n" << body;
    }
    // A full-text group sets the full-text request instead of an expression part.
    WriteFile(Site().Cgi + "/expr.frm", "<? 'E=',v6 ?>\n<!FORMAT=INSERT_ALL_PARAMETERS>\n");
    Ini("[BOOKS]\nShowFrames=expr.frm\n[PARAMETRS]\nPARCOUNT=2\nPARNAME1=FT_REQUEST\nPARTAG1=9\nPARNAME2=FT_PREFIX\nPARTAG2=10\n");
    const std::string body = Site().Get("C21COM=F&I21DBN=BOOKS&S21LOG=4&S21P03=K=&S21STR=war%20peace").Body;
    EXPECT_TRUE(InOrder(body, {"E=\r\n", "name=\"FT_REQUEST\" value=\"war peace\"", "name=\"FT_PREFIX\" value=\"K=\""}))
        << body;
}

TEST_F(Pages, PortionsAndSortingWithGroupHeaders) {
    Ini("");
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"S21CNR=2", {"#1 mfn1 ", "#2 mfn2 ", "TOTAL 5 FROM 1 TO 2"}},
        {"S21CNR=2&S21STN=3", {"#3 mfn3 ", "#4 mfn4 ", "TOTAL 5 FROM 3 TO 4"}},
        {"S21CNR=2&S21STN=99", {"#5 mfn5 ", "TOTAL 5 FROM 5 TO 5"}},  // beyond the list: the last portion
        {"S21CNR=2&S21STN=-4", {"#1 mfn1 ", "TOTAL 5 FROM 1 TO 2"}},
        {"S21SRW=author",
         {"mfn3 Austen", "mfn5 Austen", "mfn1 Tolstoy", "mfn4 Достоевский", "mfn2 Толстой", "TOTAL 5"}},
        {"S21SRW=author&S21SRD=down", {"mfn2 Толстой", "mfn4 Достоевский", "mfn1 Tolstoy", "mfn3 Austen"}},
        {"S21SRW=../db/author", {"mfn1 Tolstoy", "mfn2 Толстой", "mfn3 Austen"}},  // not a plain name: no sorting
    };
    for (const Case& c : cases) {
        const std::string body = Site().Get(std::string("C21COM=S&I21DBN=BOOKS&S21SCAN_FULL=1&") + c.query).Body;
        EXPECT_TRUE(InOrder(body, c.expected)) << c.query;
    }
    Ini("[MAIN]\nMAX_FORMAT_IN_PACKET=3\n");
    EXPECT_TRUE(InOrder(Site().Get("C21COM=S&I21DBN=BOOKS&S21SCAN_FULL=1&S21CNR=50").Body, {"mfn3", "TOTAL 5 FROM 1 TO 3"}));
    Ini("[WEB]\nSORT_HEADERS_PRINT=1\n");
    const std::string grouped = Site().Get("C21COM=S&I21DBN=BOOKS&S21SCAN_FULL=1&S21SRW=author").Body;
    EXPECT_TRUE(InOrder(grouped, {"<h3>Austen</h3>", "mfn3 Austen", "mfn5 Austen", "<h3>Tolstoy</h3>", "mfn1 Tolstoy",
                                  "<h3>Достоевский</h3>", "<h3>Толстой</h3>", "mfn2"}))
        << grouped;
    EXPECT_EQ(Count(grouped, "<h3>"), 4u);
    Ini("[WEB]\nMAX_SORT_COUNT=5\n");
    EXPECT_TRUE(InOrder(Site().Get("C21COM=S&I21DBN=BOOKS&S21SCAN_FULL=1&S21SRW=author").Body, {"mfn1", "mfn2", "mfn3"}));
}

TEST_F(Pages, HighlightingLatinAndCyrillic) {
    Ini("");
    const std::string cyrillic = Site().Get("C21COM=S&I21DBN=BOOKS&Z21MFN=2&S21All=%22K=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0%22"
                                            "*%22A=%D1%82%D0%BE%D0%BB%D1%81%D1%82%D0%BE%D0%B9%22").Body;
    EXPECT_NE(cyrillic.find("<b><font color=red>Толстой</font></b>: <b><font color=red>Война</font></b> и мир"),
              std::string::npos)
        << cyrillic;
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        // Inside the tag nothing; the visible text; not in the "<.>" span nor in the "<!>" span.
        {"Z21MFN=1&S21FMT=linked&S21All=K=WAR*A=TOLSTOY",
         "<a href=\"x?t=War and Peace\"><b><font color=red>War</font></b> and Peace</a> "
         "<b><font color=red>War</font></b> and Peace <.>War and Peace<.> <!>Tolstoy<!>"},
        {"Z21MFN=1&S21All=K=WAR&S21COLORTERMS=0", "#1 mfn1 Tolstoy: War and Peace"},
        {"Z21MFN=1&S21All=K=WA", "#1 mfn1 Tolstoy: War and Peace"},  // not longer than MIN_COLOR_COUNT
        {"Z21MFN=3&S21All=K=PRID", "<b><font color=red>Prid</font></b>e and Prejudice"},
        // The first term to complete wins; its bytes are not matched again.
        {"Z21MFN=3&S21All=K=PREJ&S21AllTrm=K=EJU|K=UDI", "Pride and Pr<b><font color=red>eju</font></b>dice"},
        {"Z21MFN=4&S21All=K=%D0%B8%D0%B4%D0%B8%D0%BE%D1%82", "<b><font color=red>Идиот</font></b>"},
    };
    for (const Case& c : cases) {
        const std::string body = Site().Get(std::string("C21COM=S&I21DBN=BOOKS&") + c.query).Body;
        EXPECT_NE(body.find(c.expected), std::string::npos) << c.query << "\n" << body;
    }
    Ini("[BOOKS]\nEXTPREF=<mark>\nEXTPOST=</mark>\n");
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=BOOKS&Z21MFN=3&S21All=K=AUSTEN").Body.find("<mark>Austen</mark>"),
              std::string::npos);
}

TEST_F(Pages, RecordTextIsNeverRunAsATemplate) {
    Ini("");
    const std::string body = Site().Get("C21COM=S&I21DBN=BOOKS&Z21MFN=5").Body;
    EXPECT_NE(body.find("Emma <!FILE=inc.txt> BOOKS"), std::string::npos) << body;
    EXPECT_EQ(body.find("INCLUDED"), std::string::npos);
}

TEST_F(Pages, DictionaryForwardAndBackward) {
    struct Case {
        const char* ini;
        const char* query;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        // The next page's first term is handed on.
        {"", "T21CNR=3", {"<li>AND (2)</li>", "<li>EMMA (1)</li>", "<li>PEACE (1)</li>", "NEXT=PRIDE"}, {"PRIDE (", "K=WA "}},
        {"", "T21CNR=2&T21TRM=peace", {"<li>PEACE (1)</li>", "<li>PRIDE (1)</li>", "NEXT=WAR"}, {"WAR ("}},
        {"", "T21CNR=3&T21TRM=WAR", {"<li>WAR (1)</li>", "<li>ВОЙНА (1)</li>", "<li>ИДИОТ (1)</li>"}, {"(WA)"}},
        {"", "T21PRF=A=&T21CNR=9", {"AUSTEN (2)", "TOLSTOY (1)", "ДОСТОЕВСКИЙ (1)", "ТОЛСТОЙ (1)"}, {"<li>AND"}},
        {"", "T21PRF=k=&T21CNR=9", {"DICT", "NEXT=\r\n"}, {"<li>"}},
        {"", "T21TRM=%D1%8F&T21CNR=9", {"DICT", "NEXT=\r\n"}, {"<li>"}},  // behind the last term
        {"[MAIN]\nSHOW_PREVTERM=1\n", "T21CNR=2&T21TRM=PRIDE", {"<li>PEACE (1)</li>", "<li>PRIDE (1)</li>"}, {}},
        {"[MAIN]\nSHOW_PREVTERM=1\n", "T21CNR=1&T21TRM=AND", {"<li>AND (2)</li>", "NEXT=EMMA"}, {"AUSTEN", "EMMA ("}},
        {"", "T21CNR=5&S21SCAN_FULL=1&S21SCAN=odd", {"<li>AND (2)</li>", "<li>EMMA (1)</li>", "<li>PRIDE (1)</li>"},
         {"PEACE", "<li>WAR"}},
    };
    WriteFile(Site().Db + "/odd.pft", "if val(f(mfn,1,0)) = 3 or val(f(mfn,1,0)) = 5 then '1' else '0' fi");
    for (const Case& c : cases) {
        Ini(c.ini);
        const std::string body = Site().Get(std::string("C21COM=T&I21DBN=BOOKS&") + c.query).Body;
        EXPECT_TRUE(InOrder(body, c.expected)) << c.query;
        for (const std::string& text : c.absent) EXPECT_EQ(body.find(text), std::string::npos) << c.query << ": " << text;
    }
}

TEST_F(Pages, RequestNamesStayInsideTheirFolders) {
    Ini("");
    WriteFile(Site().Root + "/evil.pft", "'EVIL'");
    WriteFile(Site().Root + "/evil.lng", "Search\nEVIL\n");
    const std::string body = Site().Get("C21COM=S&I21DBN=BOOKS&Z21MFN=1&S21FMT=../evil&LNG=../evil&S21SCAN=../evil").Body;
    EXPECT_EQ(body.find("EVIL"), std::string::npos);
    EXPECT_NE(body.find("#1 mfn1 Tolstoy: War and Peace"), std::string::npos) << body;
}

TEST_F(Pages, BooleanSearchPages) {
    Ini("");
    struct Case {
        const char* query;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"S21All=K=WAR", {"#1 mfn1 Tolstoy: <b><font color=red>War</font></b> and Peace", "TOTAL 1 FROM 1 TO 1"}, {"mfn2"}},
        {"S21P03=K=&S21P01=1&S21STR=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0",
         {"mfn2 Толстой: <b><font color=red>Война</font></b> и мир", "TOTAL 1"}, {"mfn1"}},
        {"S21P03=A=&S21P01=1&S21STR=austen&S21CNR=1&S21STN=2", {"#2 mfn5 ", "TOTAL 2 FROM 2 TO 2"}, {"mfn3"}},
        {"S21All=K=PEACE%2BK=PRIDE", {"mfn1", "mfn3", "TOTAL 2"}, {"mfn2"}},
        {"S21P03=K=&S21P01=1&S21P02=1&S21STR=pri", {"mfn3 Austen: <b><font color=red>Pri</font></b>de", "TOTAL 1"}, {}},
        {"S21All=K=NOTHING", {"NOTHING FOUND", "TOTAL 0 FROM 1 TO 0"}, {"mfn"}},
        // A quoted phrase: no record holds both words.
        {"S21P03=K=&S21P01=1&S21LOG=1&S21STR=%22war%20pride%22", {"TOTAL 0"}, {"mfn1", "mfn3"}},
        {"S21All=K=WAR%2BK=EMMA&S21SCAN=odd", {"mfn5", "TOTAL 1"}, {"mfn1"}},  // the filter keeps odd MFNs 3 and 5
    };
    WriteFile(Site().Db + "/odd.pft", "if val(f(mfn,1,0)) = 3 or val(f(mfn,1,0)) = 5 then '1' else '0' fi");
    for (const Case& c : cases) {
        const std::string body = Site().Get(std::string("C21COM=S&I21DBN=BOOKS&") + c.query).Body;
        EXPECT_TRUE(InOrder(body, c.expected)) << c.query;
        for (const std::string& text : c.absent) EXPECT_EQ(body.find(text), std::string::npos) << c.query << ": " << text;
    }
    Ini("[MAIN]\nUpDownSearchResult=1\n");
    EXPECT_TRUE(InOrder(Site().Get("C21COM=S&I21DBN=BOOKS&S21All=A=AUSTEN").Body, {"#1 mfn5", "#2 mfn3"}));
    // The dictionary of a search result lists only the terms of its records,
    // with the results in ascending or in descending order.
    for (const char* ini : {"", "[MAIN]\nUpDownSearchResult=1\n"}) {
        Ini(ini);
        const std::string dictionary = Site().Get("C21COM=T&I21DBN=BOOKS&S21All=A=AUSTEN&T21CNR=9").Body;
        EXPECT_TRUE(InOrder(dictionary, {"<li>AND (2)</li>", "<li>EMMA (1)</li>", "<li>PRIDE (1)</li>"}))
            << ini << dictionary;
        EXPECT_EQ(dictionary.find("PEACE"), std::string::npos) << ini;
        EXPECT_EQ(dictionary.find("ВОЙНА"), std::string::npos) << ini;
    }
}

TEST_F(Pages, FullTextSearchPages) {
    Ini("[BOOKS]\nSearchFrames=SMain.frm,params.frm\n");
    WriteFile(Site().Cgi + "/params.frm", "<!FORMAT=INSERT_ALL_PARAMETERS>\n");
    WriteFile(Site().Db + "/odd.pft", "if val(f(mfn,1,0)) = 3 or val(f(mfn,1,0)) = 5 then '1' else '0' fi");
    struct Case {
        const char* query;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        // Ranked: words and stems become hit terms and S21AllTrm.
        {"FT_REQUEST=pride%20and",
         {"#1 mfn3 Austen: <b><font color=red>Pride</font></b> <b><font color=red>and</font></b>", "TOTAL 1 FROM 1 TO 1",
          "name=\"S21AllTrm\" value=\"PRIDE|PRIDE|AND|AND|\""},
         {"mfn1", "mfn5"}},
        {"FT_REQUEST=and", {"mfn1", "mfn3", "TOTAL 2"}, {"mfn5"}},
        {"FT_REQUEST=and&FT_PORTION=1", {"#1 mfn", "TOTAL 1"}, {"#2 mfn"}},
        {"FT_REQUEST=and&S21All=K=PEACE", {"#1 mfn1", "TOTAL 1"}, {"mfn3"}},
        {"FT_REQUEST=and&S21SCAN=odd", {"#1 mfn3", "TOTAL 1"}, {"mfn1"}},
        {"FT_REQUEST=and&S21SCAN=../odd", {"TOTAL 0"}, {"mfn"}},
        {"FT_REQUEST=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0",
         {"#1 mfn2 Толстой: <b><font color=red>Войн</font></b>а", "TOTAL 1", "value=\"ВОЙНА|ВОЙН|\""}, {"mfn1"}},
        {"FT_REQUEST=nothing", {"NOTHING FOUND", "TOTAL 0"}, {"mfn"}},
    };
    for (const Case& c : cases) {
        const std::string body = Site().Get(std::string("C21COM=S&I21DBN=BOOKS&") + c.query).Body;
        EXPECT_TRUE(InOrder(body, c.expected)) << c.query;
        for (const std::string& text : c.absent) EXPECT_EQ(body.find(text), std::string::npos) << c.query << ": " << text;
    }
    // Without FT_REQUEST the request's own format makes the query.
    WriteFile(Site().Db + "/snip.pft", "'pride ',v8");
    EXPECT_TRUE(InOrder(Site().Get("C21COM=S&I21DBN=BOOKS&CHECKINDEX_FT_SEARCH_FORMAT=snip&Q=and").Body,
                        {"#1 mfn3", "TOTAL 1", "name=\"S21AllTrm\" value=\"PRIDE|PRIDE|AND|AND|\""}));
    // The found words reach the records; a request of eight words or more leaves none.
    Ini("[PARAMETRS]\nFT_WORDS_TAG=40\n");
    WriteFile(Site().Db + "/words.pft", "'<p>mfn',mfn(1),' words=[',v40,']</p>'");
    const std::string one = Site().Get("C21COM=S&I21DBN=BOOKS&S21FMT=words&FT_REQUEST=pride").Body;
    EXPECT_TRUE(InOrder(one, {"mfn3 words=[", "PRIDE", "$]"}));
    const std::string eight = Site().Get("C21COM=S&I21DBN=BOOKS&S21FMT=words&FT_REQUEST=pride+a+b+c+d+e+f+g").Body;
    EXPECT_NE(eight.find("mfn3 words=[]"), std::string::npos) << eight;
    // The site's full-text limit holds whatever portion the request asks for.
    Ini("[BOOKS]\nSearchFrames=SMain.frm,params.frm\n[WEB]\nMAX_FULLTEXTSEARCH_COUNT=1\n");
    const std::string limited = Site().Get("C21COM=S&I21DBN=BOOKS&FT_REQUEST=and&FT_PORTION=5").Body;
    EXPECT_TRUE(InOrder(limited, {"#1 mfn", "TOTAL 1"})) << limited;
    EXPECT_EQ(limited.find("#2 mfn"), std::string::npos) << limited;
}

TEST_F(Pages, RecordsLikeARecord) {
    Ini("");
    WriteFile(Site().Db + "/BOOKS0.dct", "AND\nPEACE\nPRIDE\nWAR\n");
    const std::string body = Site().Get("C21COM=S&I21DBN=BOOKS&FT_NEAR_MFN=3&FT_NEARLEVEL=1").Body;
    fs::remove(Site().Db + "/BOOKS0.dct");
    EXPECT_TRUE(InOrder(body, {"#1 mfn1", "TOTAL 1"})) << body;
    EXPECT_EQ(body.find("mfn3"), std::string::npos);
}

// A phrase between double quotes or bars is searched as one dictionary term
// (an index of whole headings) or as its words in a row (a word index, in
// either order); the words outside marks are searched each on its own.
TEST_F(Pages, QuotedPhraseFindsTheTermOrItsWordsInARow) {
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    WriteFile(Site().Data + "/SEAS.par", par);
    const std::string db = Site().Db + "/SEAS";
    WriteFile(db + ".fst", "1 8 '/K=/',v200^a\n2 0 |K=|v606^a\n");
    WriteFile(db + ".txt",
              "#1: sea1\n#5: 20190314120000.0\n#200: ^aRed Sea\n*****\n"
              "#1: sea2\n#5: 20190314120000.0\n#200: ^aSea, red\n*****\n"
              "#1: sea3\n#5: 20190314120000.0\n#200: ^aDead Sea\n*****\n"
              "#1: sea4\n#5: 20190314120000.0\n#200: ^aThe red and the dead sea\n*****\n"
              "#1: sea5\n#5: 20190314120000.0\n#200: ^aAtlas\n#606: ^aRed sea\n*****\n");
    ASSERT_EQ(tolma::gateway::RunProgram({{TOLMA_LOAD_PATH, "--locks", Site().Locks, db, db, db + ".txt"}, "", "", 60000}),
              0);
    Ini("[SEAS]\nSearchFrames=expr.frm,SMain.frm\n");
    WriteFile(Site().Cgi + "/expr.frm", "<? 'E=',v6,'|T=',v7 ?>\n");
    struct Case {
        const char* text;
        const char* expression;
        const char* found;  // the MFNs of the hits, in order
    } cases[] = {
        {"%22red%20sea%22", "E=((<.>K=RED SEA<.>+<.>K=RED<.> . <.>K=SEA<.>))|T=K=RED|K=SEA|", "1 2 5"},
        {"%7Cred%20%20sea%7C", "E=((<.>K=RED SEA<.>+<.>K=RED<.> . <.>K=SEA<.>))|", "1 2 5"},  // bars; blanks made one
        {"%22red%20and%20the%20dead%22", "E=((<.>K=RED AND THE DEAD<.>+", "4"},
        {"%22sea%20dead%22", "E=((<.>K=SEA DEAD<.>+<.>K=SEA<.> . <.>K=DEAD<.>))|", "3 4"},
        {"red%20sea", "E=(<.>K=RED<.>+<.>K=SEA<.>)|", "1 2 3 4"},
        {"atlas+%22dead%20sea%22", "E=(<.>K=ATLAS<.>+(<.>K=DEAD SEA<.>+<.>K=DEAD<.> . <.>K=SEA<.>))|", "3 4 5"},
        {"%22red%20sea", "E=(<.>K=RED<.>+<.>K=SEA<.>)|", "1 2 3 4"},  // an unclosed mark quotes nothing
        {"%22%22+dead", "E=(<.>K=DEAD<.>)|", "3 4"},                   // an empty phrase adds nothing
    };
    for (const Case& c : cases) {
        const std::string body =
            Site().Get(std::string("C21COM=S&I21DBN=SEAS&S21P01=1&S21P03=K=&S21STR=") + c.text).Body;
        std::string found;
        const std::regex hit("mfn(\\d+) ");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), hit); it != std::sregex_iterator(); ++it)
            found += (found.empty() ? "" : " ") + (*it)[1].str();
        EXPECT_TRUE(InOrder(body, {c.expression})) << c.text;
        EXPECT_EQ(found, c.found) << c.text << "\n" << body;
    }
}

// RQST21MFN deletes a record before the search, only for an identified
// reader whom the server lets write into the database.
TEST_F(Pages, DeletionBeforeTheSearchNeedsAWriter) {
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    WriteFile(Site().Data + "/DELS.par", par);
    MakeDatabase(Site().Db + "/DELS", {{{200, "^aOne"}}, {{200, "^aTwo"}}}, {{"K=ONE", {1}}, {"K=TWO", {2}}});
    WriteFile(Site().Db + "/DELS.fst", "1 0 'K=',v200^a\n");
    const auto deleted = [&] { return ReadDatabase(Site().Db + "/DELS").at(0).empty(); };
    struct Case {
        const char* ini;
        const char* query;
        bool deletes;
    } cases[] = {
        {"[DELS]\nIMPORT_ISO_*.*.*.*=1\n", "RQST21MFN=1", false},         // no reader
        {"", "RQST21MFN=1&Z21ID=R2", false},                                 // reader without write permission
        {"[DELS]\nIMPORT_ISO_*.*.*.*=1\n", "RQST21MFN=1&Z21ID=NOBODY", false},  // unknown reader
        {"[DELS]\nIMPORT_ISO_*.*.*.*=1\n", "RQST21MFN=1&Z21ID=R1", false},  // record grants no address
        {"[DELS]\nIMPORT_ISO_*.*.*.*=1\n", "RQST21MFN=1&Z21ID=R2", true},
    };
    for (const Case& c : cases) {
        Ini(c.ini);
        const std::string body = Site().Get(std::string("C21COM=S&I21DBN=DELS&S21SCAN_FULL=1&") + c.query).Body;
        EXPECT_NE(body.find("TOTAL 2"), std::string::npos) << body;  // the search runs either way
        EXPECT_EQ(deleted(), c.deletes) << c.ini << c.query;
    }
    EXPECT_EQ(ReadDatabase(Site().Db + "/DELS").at(1), (std::multimap<int32_t, std::string>{{200, "^aTwo"}}));
    // The deleted record's index entries went with it; the other record's stay.
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=DELS&S21All=K=ONE").Body.find("TOTAL 0"), std::string::npos);
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=DELS&S21All=K=TWO").Body.find("TOTAL 1"), std::string::npos);
}

// Every message page is the site's message template with the message in
// place of its marker line; without the template, the inline page.
TEST_F(Pages, MessagePagesThroughTheSiteTemplate) {
    WriteFile(Site().Cgi + "/zakaz.frm", "<!RESULT>\n");
    struct Case {
        const char* ini;
        const char* query;
        const char* message;
    } cases[] = {
        {"", "C21COM=S&I21DBN=NOPAR", "message 11"},                              // database cannot be opened
        {"", "C21COM=4&I21DBN=BOOKS&EXP21MFN=1", "message 11"},                  // export refused
        {"", "C21COM=2&I21DBN=BOOKS", "FILE NOT EXISTS"},                         // no file named
        {"", "C21COM=2&I21DBN=BOOKS&IMAGE_FILE_NAME=none.jpg", "FILE NOT EXISTS"},
        {"", "C21COM=3&I21DBN=BOOKS&BINARY_RESOURCE_MFN=99", "Error read binary resourse"},
        {"", "C21COM=Z&I21DBN=BOOKS&Z21MFN=1", "message 7"},                     // order without a reader
        {"", "C21COM=R&I21DBN=BOOKS&R21MFN=0&R21NUM1=200&R21VOL1_1=x", "message 7"},
        {"[MAIN]\nCGIflc=@CGI@/refuse\n", "C21COM=S&I21DBN=BOOKS", "message 19"},  // refused by the request filter
    };
    WriteFile(Site().Cgi + "/refuse.pft", "'0'");
    for (const Case& c : cases) {
        std::string ini = c.ini;
        if (const size_t at = ini.find("@CGI@"); at != std::string::npos) ini.replace(at, 5, Site().Cgi);
        Ini(ini);
        const std::string body = Site().Get(c.query).Body;
        EXPECT_NE(body.find(std::string("NOTHING FOUND\r\n") + c.message + "\r\n"), std::string::npos)
            << c.query << "\n" << body;
        EXPECT_EQ(body.find("Пустой ответ"), std::string::npos) << c.query;
    }
    Ini("[WEB]\nSearchEmpty=gone.frm\n");
    EXPECT_EQ(Site().Get("C21COM=2&I21DBN=BOOKS").Body,
              "<HTML><BODY>  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">FILE NOT EXISTS"
              "</BODY></HTML>");
    // A template whose marker line has a trailing blank holds no marker line.
    WriteFile(Site().Cgi + "/blank.frm", "NOTHING\nПустой ответ \n");
    Ini("[WEB]\nSearchEmpty=blank.frm\n");
    EXPECT_EQ(Site().Get("C21COM=S&I21DBN=NOPAR").Body.rfind("<HTML><BODY>", 0), 0u);
}

// A search that cannot be read answers message line 20, and a search of the
// database's stop words alone line 21; a site's message list that ends
// before that line (or leaves it blank) answers the nothing-found page instead.
TEST_F(Pages, UnreadableSearchWithAShortMessageList) {
    MakeDatabase(Site().Db + "/STOPS", {{{200, "^aThe garden"}}}, {{"K=GARDEN", {1}}});
    WriteFile(Site().Db + "/STOPS.stw", "THE\nAND\n");
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    WriteFile(Site().Data + "/STOPS.par", par);
    Ini("");
    const struct {
        const char* query;
        int line;
    } cases[] = {
        {"C21COM=S&I21DBN=BOOKS&S21All=K%3DWAR+%28", 20},
        {"C21COM=S&I21DBN=STOPS&S21P03=K%3D&S21P01=1&S21LOG=1&S21STR=the+and", 21},
    };
    const std::string messages = ReadFile(Site().Cgi + "/WebMsg.txt");
    for (const auto& c : cases) {
        const std::string full = Site().Get(c.query).Body;
        EXPECT_NE(full.find("message " + std::to_string(c.line) + "\r\n"), std::string::npos) << full;
        EXPECT_EQ(full.find("NOTHING FOUND"), std::string::npos) << full;
        std::string older;
        for (int n = 0; n < c.line; ++n) older += "message " + std::to_string(n) + "\n";
        for (const std::string& list : {older, older.substr(0, older.size() - 1), older + " \r\n"}) {
            WriteFile(Site().Cgi + "/WebMsg.txt", list);
            const std::string body = Site().Get(c.query).Body;
            EXPECT_NE(body.find("NOTHING FOUND"), std::string::npos) << c.query << "\n" << body;
            EXPECT_EQ(body.find("ERROR LOADING WEBMSG LIST"), std::string::npos) << c.query << "\n" << body;
        }
        WriteFile(Site().Cgi + "/WebMsg.txt", messages);
    }
}

// A request that the request filter refuses runs no command and writes no
// log line; one that it lets through is logged.
TEST_F(Pages, RefusedRequestLeavesNoLogLine) {
    WriteFile(Site().Cgi + "/gate.pft", "if v8 = 'no' then '0' else '1' fi");
    Ini("[MAIN]\nCGIflc=" + Site().Cgi + "/gate\n");
    Site().ClearLogs();
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=BOOKS&Q=no").Body.find("message 19"), std::string::npos);
    EXPECT_EQ(Site().TextLog(), "");
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=BOOKS&Q=yes&Z21MFN=1").Body.find("mfn1"), std::string::npos);
    EXPECT_NE(Site().TextLog().find("Q=yes"), std::string::npos) << Site().TextLog();
}

// An export that finds nothing, and one refused, say so on a page of the
// site (the message template with its marker line replaced), never as the
// export's file: no attachment, and no marker line left in the page.
TEST_F(Pages, ExportThatFindsNothingAnswersAMessagePage) {
    struct Case {
        const char* ini;
        const char* query;
        const char* page;
    } cases[] = {
        {"[BOOKS]\n127.0.0.1=1\n", "C21COM=E&Z21ID=R1&S21All=K=NOTHING", "NOTHING FOUND\r\nmessage 12\r\n"},
        {"[BOOKS]\n127.0.0.1=1\n", "C21COM=E&Z21ID=R1&EXP21MFN=0", "NOTHING FOUND\r\nmessage 12\r\n"},
        {"[BOOKS]\n127.0.0.1=1\n", "C21COM=4&Z21ID=R2&S21All=K=NOTHING", "NOTHING FOUND\r\nmessage 12\r\n"},
        {"[BOOKS]\n127.0.0.1=1\n", "C21COM=E&S21All=K=WAR", "NOTHING FOUND\r\nmessage 11\r\n"},  // no reader
        {"[BOOKS]\n127.0.0.1=1\n[WEB]\nSearchEmpty=gone.frm\n", "C21COM=E&Z21ID=R1&S21All=K=NOTHING",
         "<HTML><BODY>  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">message 12</BODY></HTML>"},
    };
    for (const Case& c : cases) {
        Ini(c.ini);
        const THttpReply reply = Site().Get(std::string("I21DBN=BOOKS&") + c.query);
        EXPECT_EQ(reply.Body, c.page) << c.query;
        EXPECT_EQ(reply.Header("Content-Disposition"), "") << c.query;
        EXPECT_EQ(reply.Header("Content-Type").rfind("text/html", 0), 0u) << c.query;
    }
    // Something found: the export, as the attachment.
    Ini("[BOOKS]\n127.0.0.1=1\n");
    const THttpReply found = Site().Get("I21DBN=BOOKS&C21COM=E&Z21ID=R1&S21All=K=WAR");
    EXPECT_EQ(found.Body.find("NOTHING FOUND"), std::string::npos);
    EXPECT_NE(found.Body.find("War and Peace"), std::string::npos);
    EXPECT_EQ(found.Header("Content-Disposition"), "attachment; filename=\"export.txt\"");
}

// A program that already begins with "!" is marked UTF-8: the mark goes,
// nothing is added in front of the text.
TEST_F(Pages, ProgramsMarkedUtf8StayAsWritten) {
    Ini("[BOOKS]\nShowFrames=marked.frm\n");
    WriteFile(Site().Cgi + "/marked.frm", "<!FORMAT=!'Z'>\n<?!'X'?>\n<? '!Ж' ?>\n");
    const std::string body = Site().Get("C21COM=F&I21DBN=BOOKS").Body;
    EXPECT_TRUE(InOrder(body, {"Z\r\n", "X\r\n", "!Ж\r\n"})) << body;
    EXPECT_EQ(body.find('\033'), std::string::npos);
    EXPECT_EQ(body.find("!'"), std::string::npos);
}

// Programs in a template are UTF-8: a Cyrillic literal shows as written.
TEST_F(Pages, CyrillicLiteralsInTemplates) {
    Ini("[BOOKS]\nShowFrames=ru.frm\n");
    WriteFile(Site().Cgi + "/ru.frm", "<? 'Да, ', v5 ?>\n<!FORMAT='Нет'>\n<? '!Ё' ?>\n");
    const std::string body = Site().Get("C21COM=F&I21DBN=BOOKS").Body;
    EXPECT_TRUE(InOrder(body, {"Да, BOOKS\r\n", "Нет\r\n", "!Ё\r\n"})) << body;
}

// With DirectAccess the S21FRAME file is the whole frame: its own blocks,
// directives and placeholders run, the records between stay text.
TEST_F(Pages, DirectAccessFrameRunsItsOwnDirectives) {
    WriteFile(Site().Cgi + "/direct2.frm",
              "TOP <? 'DB=',v5 ?> <--DATABASE-->\n<!FILE=inc.txt>\n<!RESULT>\n<? 'END=',v5 ?>\nBOTTOM <--TOTALRECS-->\n");
    WriteFile(Site().Cgi + "/inc.txt", "INCLUDED <--DATABASE-->\n");
    Ini("[MAIN]\nDirectAccess=1\n");
    const std::string body = Site().Get("C21COM=S&I21DBN=BOOKS&S21FRAME=direct2.frm&Z21MFN=5").Body;
    EXPECT_TRUE(InOrder(body, {"TOP DB=BOOKS BOOKS", "INCLUDED BOOKS", "Emma <!FILE=inc.txt> BOOKS", "END=BOOKS",
                               "BOTTOM 1"}))
        << body;
    EXPECT_EQ(Count(body, "INCLUDED"), 1u);  // the record's directive stays text
    EXPECT_EQ(body.find("<?"), std::string::npos);
    // Nothing found: the empty-result template of the frames folder runs too.
    WriteFile(Site().Cgi + "/sempty.frm", "NOTHING FOUND <? 'IN ',v5 ?>\nПустой ответ\n");
    const std::string empty = Site().Get("C21COM=S&I21DBN=BOOKS&S21FRAME=direct2.frm&S21All=K=NOTHING").Body;
    WriteFile(Site().Cgi + "/sempty.frm", "NOTHING FOUND\nПустой ответ\n");
    EXPECT_TRUE(InOrder(empty, {"TOP DB=BOOKS", "NOTHING FOUND IN BOOKS", "END=BOOKS", "BOTTOM 0"})) << empty;
    // A frame whose own lines call for the result again ends all the same.
    WriteFile(Site().Cgi + "/again.frm", "AGAIN\n<!RESULT> more\n<!RESULT>\n");
    const THttpReply again = Site().Get("C21COM=S&I21DBN=BOOKS&S21FRAME=again.frm&Z21MFN=1");
    EXPECT_EQ(again.Status, 200);
    EXPECT_LE(Count(again.Body, "AGAIN"), 10u);
}

// The relations of a full-text file: the names that share its stem, the
// divider whole, and the place of its own name among them.
TEST_F(Pages, FullTextRelationsShareTheWholeStem) {
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    WriteFile(Site().Data + "/TEXTS.par", par);
    MakeDatabase(Site().Db + "/TEXTS", {{{952, "^Adocs/book__2.pdf"}}, {{952, "^Bold__texts/plain.pdf"}}},
                 {{"TXT=DOCS/BOOK__1.PDF", {9}}, {"TXT=DOCS/BOOK__2.PDF", {1}}, {"TXT=DOCS/BOOK__3.PDF", {9}},
                  {"TXT=DOCS/BOOK_X__9.PDF", {9}}, {"TXT=DOCS/BOOKS.PDF", {9}}});
    WriteFile(Site().Db + "/rel.pft", "'<p>',mfn(1),' [',(v50+|;|),'] own=',v3414,'</p>'");
    Ini("[PARAMETRS]\nFT_REL_TEXTS=50\n");
    const std::string body = Site().Get("C21COM=S&I21DBN=TEXTS&S21FMT=rel&S21SCAN_FULL=1").Body;
    EXPECT_NE(body.find("<p>1 [DOCS/BOOK__1.PDF;DOCS/BOOK__2.PDF;DOCS/BOOK__3.PDF] own=2</p>"), std::string::npos)
        << body;
    EXPECT_NE(body.find("<p>2 [] own=</p>"), std::string::npos) << body;  // a divider outside the file name: none
}

// FT_MORPHOLOGY installs the morphology database: "@" terms of a form field,
// of an expression and of a ranked request find the word's forms (mice for
// mouse), not the literal key and not the stem's neighbours (mousetrap).
TEST_F(Pages, WordFormsFromTheMorphologyDatabase) {
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    for (const char* name : {"ANIMALS", "MORPH"}) WriteFile(Site().Data + "/" + name + ".par", par);
    MakeDatabase(Site().Db + "/MORPH", {{{10, "mouse"}, {20, "mice"}}, {{10, "goose"}, {20, "geese"}}},
                 {{"K=MOUSE", {1}}, {"K=GOOSE", {2}}});
    MakeDatabase(Site().Db + "/ANIMALS",
                 {{{200, "^aThe mouse"}}, {{200, "^aThree mice"}}, {{200, "^aMousetrap"}}, {{200, "^aGeese"}}},
                 {{"K=GEESE", {4}}, {"K=MICE", {2}}, {"K=MOUSE", {1}}, {"K=MOUSETRAP", {3}}, {"K=THE", {1}},
                  {"K=THREE", {2}}});
    Ini("");
    struct Case {
        const char* query;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"S21P03=K=&S21P01=3&S21STR=mouse&FT_MORPHOLOGY=1", {"mfn1 ", "mfn2 ", "TOTAL 2"}, {"mfn3", "mfn4"}},
        // Without it the forms of the word's stem that the dictionary holds: mousetrap is another word.
        {"S21P03=K=&S21P01=3&S21STR=mouse", {"mfn1 ", "TOTAL 1"}, {"mfn2", "mfn3", "mfn4"}},
        {"S21P03=K=&S21P01=3&S21STR=mouse%24", {"mfn1 ", "mfn3 ", "TOTAL 2"}, {"mfn2", "mfn4"}},
        {"S21All=%22K=GOOSE@%22&FT_MORPHOLOGY=1", {"mfn4 ", "TOTAL 1"}, {"mfn1"}},
        {"S21All=%22K=GOOSE@%22", {"TOTAL 0"}, {"mfn"}},
        {"FT_REQUEST=mouse&FT_MORPHOLOGY=1", {"mfn1 ", "mfn2 ", "TOTAL 2"}, {"mfn3", "mfn4"}},
        {"FT_REQUEST=mouse", {"mfn1 ", "mfn3 ", "TOTAL 2"}, {"mfn2", "mfn4"}},
    };
    for (const Case& c : cases) {
        const std::string body = Site().Get(std::string("C21COM=S&I21DBN=ANIMALS&") + c.query).Body;
        EXPECT_TRUE(InOrder(body, c.expected)) << c.query;
        for (const std::string& text : c.absent) EXPECT_EQ(body.find(text), std::string::npos) << c.query << ": " << text;
    }
    // The server's setting turns it on for every request; a database that does not open leaves it off.
    Ini("[FullText]\nMorphology=1\n");
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=ANIMALS&FT_REQUEST=goose").Body.find("TOTAL 1"), std::string::npos);
    Ini("[FullText]\nMorphology=1\nMORPH=NOMORPH\n");
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=ANIMALS&S21All=%22K=GOOSE@%22").Body.find("TOTAL 0"), std::string::npos);
}

namespace {

// The demonstration site as tools/demo.sh lays it out.
class DemoSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site_ = new TSite(300); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static std::string Get(const std::string& query) { return site_->Get(query).Body; }
    static TSite* site_;
};

TSite* DemoSite::site_ = nullptr;

}  // namespace

TEST_F(DemoSite, NothingFoundSaysSoWithoutMarkerOrCounts) {
    const std::string body = Get("C21COM=S&I21DBN=CAT&S21All=K=ZZZNOTHING");
    EXPECT_TRUE(InOrder(body, {"<h1>Library catalogue</h1>", "<p id=\"empty\">Nothing found.</p>",
                               "<nav class=\"portions\" hidden>", "</body></html>"}))
        << body;
    for (const char* absent : {"Пустой ответ", "Found 0", "id=\"count\""})
        EXPECT_EQ(body.find(absent), std::string::npos) << absent;
}

// The number of records a result page of the demonstration site shows and
// its count line's total (0 without a count line).
int32_t FoundTotal(const std::string& body) {
    const std::vector<std::string> total = Matches(body, "id=\"count\">(?:Found|Найдено) (\\d+)");
    return total.empty() ? 0 : std::stoi(total[0]);
}

// The catalogue holds words as written; a word typed with any ending finds
// the forms of its stem that the dictionary holds, exactly (not the longer
// words that begin with the stem: Лесков for лес), in the one form of its
// letters; a "$" typed at a word's end truncates it there.
TEST_F(DemoSite, TypedWordsFindTheirFormsInTheLettersOfTheIndex) {
    const std::string form = "C21COM=S&I21DBN=CAT&S21P03=K%3D&S21LOG=1&S21CNR=10&S21P01=";
    const auto total = [](const std::string& expression) {
        return FoundTotal(Get("C21COM=S&I21DBN=CAT&S21All=" + FormValue(expression)));
    };
    struct Case {
        const char* words;  // as the reader types them
        const char* method;
        const char* expression;  // finds as many
    } cases[] = {
        {"литература", "3", "K=ЛИТЕРАТУРА"},
        {"литературы", "3", "K=ЛИТЕРАТУРА"},
        {"лес", "3", "K=ЛЕС"},
        {"лесу", "3", "K=ЛЕС"},
        {"лёс", "3", "K=ЛЕС"},           // Ё folded
        {"ле\u0308с", "3", "K=ЛЕС"},      // Ё decomposed
        {"путь", "3", "K=ПУТЬ"},         // not ПУТЕШЕСТВИЯ
        {"gard$", "1", "K=GARD$"},
        {"gard$", "3", "K=GARD$"},
        {"лес$", "3", "K=ЛЕС$"},
    };
    for (const Case& c : cases) {
        const int32_t expected = total(c.expression);
        EXPECT_GT(expected, 0) << c.expression;
        EXPECT_EQ(FoundTotal(Get(form + c.method + "&S21STR=" + FormValue(c.words))), expected) << c.words;
    }
    EXPECT_EQ(FoundTotal(Get(form + "1&S21STR=gard")), 0);
    EXPECT_GT(total("K=ЛЕС$"), total("K=ЛЕС"));  // the truncation the words box no longer makes
    EXPECT_EQ(total("K=ЛИТЕРАТУР"), 0);          // no stem in the dictionary
}

TEST_F(DemoSite, PagingRecordPagesAndDictionaryLinksCarryTheirParametersOnce) {
    const std::string whole = Get("C21COM=S&I21DBN=CAT&S21SCAN_FULL=1&S21STN=11&S21CNR=10");
    EXPECT_EQ(FoundTotal(whole), 300);
    const std::vector<std::string> next = Matches(whole, "id=\"next\" href=\"([^\"]*)\"");
    ASSERT_EQ(next.size(), 1u) << whole;
    EXPECT_EQ(next[0], "cgitolma_64?C21COM=S&amp;I21DBN=CAT&amp;S21SCAN_FULL=1&amp;S21CNR=10&amp;S21STN=21");
    const std::vector<std::string> records = Matches(whole, "class=\"full\" href=\"([^\"]*)\"");
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0], "cgitolma_64?C21COM=S&amp;I21DBN=CAT&amp;S21SCAN_FULL=1&amp;S21CNR=10&amp;Z21MFN=11&amp;"
                          "S21FMT=fullrec&amp;S21STN=11");
    const std::string record = Get("C21COM=S&I21DBN=CAT&S21SCAN_FULL=1&S21CNR=10&Z21MFN=11&S21FMT=fullrec&S21STN=11");
    EXPECT_TRUE(InOrder(record, {"id=\"back\" href=\"cgitolma_64?C21COM=S&amp;I21DBN=CAT&amp;S21SCAN_FULL=1&amp;"
                                 "S21CNR=10&amp;S21STN=11\"",
                                 "<div class=\"rec\" id=\"record\">", "<th>Author</th>", "<th>Extent</th>",
                                 "<th>Record number</th><td>11</td>"}))
        << record;
    EXPECT_EQ(Count(record, "class=\"rec\""), 1u);
    EXPECT_EQ(record.find("id=\"count\""), std::string::npos);
    const std::string authors = Get("C21COM=T&I21DBN=CAT&T21PRF=A%3D&T21TRM=DICKENS&T21CNR=2&LNG=ru");
    EXPECT_TRUE(InOrder(authors, {"<html lang=\"ru\">", "S21All=%22A%3DDICKENS%22&amp;LNG=ru\">DICKENS</a>",
                                  "name=\"T21PRF\" value=\"A=\""}))
        << authors;
}

TEST_F(DemoSite, OnePageOneLanguage) {
    const std::string english = Get("C21COM=S&I21DBN=CAT&S21All=K%3D%D0%A1%D0%90%D0%94&S21CNR=5");
    const std::string russian = Get("C21COM=S&I21DBN=CAT&S21All=K%3D%D0%A1%D0%90%D0%94&S21CNR=5&LNG=ru");
    EXPECT_GT(FoundTotal(english), 0);
    EXPECT_TRUE(InOrder(english, {"<p id=\"count\">Found ", "; shown 1 to 5.</p>"})) << english;
    EXPECT_TRUE(InOrder(russian, {"<h1>Библиотечный каталог</h1>", "<p id=\"count\">Найдено ", "; показаны с 1 по 5.</p>",
                                  "Следующие 5"}))
        << russian;
    for (const char* absent : {"Найдено", "Поиск", " p.</div>"}) EXPECT_EQ(english.find(absent), std::string::npos) << absent;
    for (const char* absent : {"Found", "Search<", "Next "}) EXPECT_EQ(russian.find(absent), std::string::npos) << absent;
    EXPECT_NE(english.find(" с. - <i>"), std::string::npos);  // a Russian record's extent, then its subjects
}

TEST_F(DemoSite, SearchThatCannotBeReadSaysSo) {
    for (const char* expression : {"K%3DGARDEN+%28", "K%3DGARDEN+*", "%22K%3DGARDEN"}) {
        const std::string body = Get(std::string("C21COM=S&I21DBN=CAT&S21All=") + expression);
        EXPECT_NE(body.find("<p id=\"unreadable\">The search cannot be read: check its brackets and quotes.</p>"),
                  std::string::npos)
            << expression << "\n" << body;
        EXPECT_EQ(body.find("id=\"empty\""), std::string::npos) << expression;
    }
}

TEST_F(DemoSite, MessagesThroughTheSiteTemplateInRussianAndEnglish) {
    // One message for both, which names no export to a search.
    const std::string cannotOpen =
        "Нет такого каталога, или он закрыт для этого запроса. There is no such catalogue, or it is not open to this "
        "request.";
    struct Case {
        const char* query;
        std::string message;
    } cases[] = {
        {"C21COM=S&I21DBN=NOPE", cannotOpen},                          // an unknown database
        {"C21COM=4&I21DBN=CAT&EXP21MFN=1", cannotOpen},                // a refused export
        {"C21COM=2&I21DBN=CAT&IMAGE_FILE_NAME=none.jpg", "FILE NOT EXISTS"},  // no such file
    };
    for (const Case& c : cases) {
        const std::string body = Get(c.query);
        EXPECT_TRUE(InOrder(body, {"<nav><a id=\"home\"", "<h1>Библиотечный каталог · Library catalogue</h1>",
                                   "<p id=\"message\">\r\n" + c.message + "\r\n</p>", "</body></html>"}))
            << c.query << "\n" << body;
        EXPECT_EQ(body.find("Пустой ответ"), std::string::npos);
    }
}

TEST_F(DemoSite, RequestWithoutCommandShowsTheErrorPage) {
    const std::string bare = site_->GetPath("/cgitolma_64").Body;
    EXPECT_TRUE(InOrder(bare, {"<h1>Библиотечный каталог · Library catalogue</h1>", "<p id=\"error\">"})) << bare;
    const std::string end = "<code id=\"command\">\r\n";
    EXPECT_EQ(bare.substr(bare.size() - end.size()), end);  // no command, no character
    EXPECT_EQ(bare.find("ERROR FILE NOT FOUND"), std::string::npos);
    const std::string unknown = Get("C21COM=X&I21DBN=CAT");
    EXPECT_EQ(unknown.substr(unknown.size() - end.size() - 1), end + "X");
}

TEST_F(DemoSite, NextDictionaryPageStartsAtTheFirstTermItShows) {
    const std::string first = Get("C21COM=T&I21DBN=CAT&T21PRF=K=&T21CNR=5");
    const std::vector<std::string> terms = Matches(first, "class=\"term\"[^>]*>([^<]*)</a>");
    const std::vector<std::string> next = Matches(first, "name=\"T21TRM\" value=\"([^\"]*)\"");
    ASSERT_EQ(terms.size(), 5u) << first;
    ASSERT_EQ(next.size(), 1u) << first;
    // As the form sends it: the prefix escaped, the blank as "+".
    const std::string second = Get("C21COM=T&I21DBN=CAT&T21PRF=K%3D&T21CNR=5&T21TRM=" + FormValue(next[0]));
    const std::vector<std::string> following = Matches(second, "class=\"term\"[^>]*>([^<]*)</a>");
    const std::vector<std::string> ten = Matches(Get("C21COM=T&I21DBN=CAT&T21PRF=K=&T21CNR=10"),
                                                 "class=\"term\"[^>]*>([^<]*)</a>");
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(next[0], ten[5]);
    EXPECT_EQ(following, std::vector<std::string>(ten.begin() + 5, ten.end()));
}

TEST_F(DemoSite, YearSearchHighlightsTheYear) {
    const std::vector<std::string> years =
        Matches(Get("C21COM=S&I21DBN=CAT&S21SCAN_FULL=1&S21CNR=1"), ", (\\d{4})\\. - ");
    ASSERT_EQ(years.size(), 1u);
    const std::string body =
        Get("C21COM=S&I21DBN=CAT&S21P03=G%3D&S21P01=1&S21LOG=1&S21CNR=50&S21STR=" + years[0]);
    const size_t records = Count(body, "<div class=\"rec\"");
    EXPECT_GT(records, 0u);
    EXPECT_EQ(Count(body, "<mark class=\"hit\">" + years[0] + "</mark>"), records) << body;
}

// The form's words as a reader types them: stop words, which the index never
// holds, are left out of the query (not out of an expression someone wrote),
// and a search of stop words alone says so; the words box finds authors,
// publishers and years; an author is found as the list shows the name.
TEST_F(DemoSite, FormWordsFindWhatTheFormPromises) {
    const auto count = [](const std::string& query) {
        const std::vector<std::string> found = Matches(Get("C21COM=G&I21DBN=CAT&" + query), "RESULT=(\\d+)");
        return found.empty() ? -1 : std::stoi(found[0]);
    };
    const auto typed = [&](const std::string& prefix, const std::string& words) {
        return count("S21P03=" + FormValue(prefix) + "&S21P01=3&S21LOG=1&S21STR=" + FormValue(words));
    };
    const int32_t garden = count("S21All=K%3DGARDEN%24");
    ASSERT_GT(garden, 0);
    struct Case {
        const char* prefix;
        const char* words;
        std::string expression;  // finds as many as the words
    } cases[] = {
        {"K=", "Hidden Garden and journey", "K%3DHIDDEN*K%3DGARDEN*K%3DJOURNEY"},
        {"K=", "K=GARDEN (", "K%3DGARDEN%24"},  // a typed index prefix is no word
        {"K=", "the garden", "K%3DGARDEN%24"},
        {"K=", "a novel", "K%3DNOVEL%24"},
        {"K=", "Забытый лес и колокол", FormValue("K=ЗАБЫТЫЙ*K=ЛЕС*K=КОЛОКОЛ")},
        {"K=", "\"silent garden\"", FormValue("K=SILENT . K=GARDEN")},
        {"K=", "Children\u2019s literature", FormValue("K=CHILDREN*K=S*K=LITERATURE")},
        {"K=", "Dickens", "A%3DDICKENS"},
        {"K=", "Penguin", "P%3DPENGUIN"},
        {"K=", "1917", "G%3D1917"},
        {"K=", "Dickens C.", "A%3DDICKENS"},
        {"K=", "Wilde O.", "A%3DWILDE"},
        {"K=", "Twain M.", "A%3DTWAIN"},
        {"A=", "Dickens C.", "A%3DDICKENS"},
        {"A=", "Stevenson R. L.", "A%3DSTEVENSON"},
        {"A=", "Толстой Л. Н.", FormValue("A=ТОЛСТОЙ")},
        // A word typed with a truncation mark is no stop word, alone or beside others.
        {"K=", "for$", "K%3DFOR%24"},
        {"K=", "for$ garden", "K%3DFOR%24*K%3DGARDEN%24"},
        {"K=", "garden for$", "K%3DGARDEN%24*K%3DFOR%24"},
        {"K=", "a$ garden", "K%3DA%24*K%3DGARDEN%24"},
        {"K=", "и$", FormValue("K=И$")},
    };
    for (const Case& c : cases) {
        const int32_t expected = count("S21All=" + c.expression);
        EXPECT_GT(expected, 0) << c.expression;
        EXPECT_EQ(typed(c.prefix, c.words), expected) << c.words;
    }
    EXPECT_EQ(typed("K=", "gardens"), 0);  // English words are indexed as they stand
    // An expression keeps its stop words: nothing holds K=AND.
    EXPECT_EQ(count("S21All=K%3DAND*K%3DGARDEN"), 0);

    const std::string stopWordsOnly = Get("C21COM=S&I21DBN=CAT&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=the+and+of");
    EXPECT_NE(stopWordsOnly.find("<p id=\"common\">Only words such as"), std::string::npos) << stopWordsOnly;
    EXPECT_EQ(stopWordsOnly.find("id=\"empty\""), std::string::npos);
    const std::string russian =
        Get("C21COM=S&I21DBN=CAT&LNG=ru&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=" + FormValue("и в на"));
    EXPECT_NE(russian.find("<p id=\"common\">Введены только слова"), std::string::npos) << russian;
    const std::string expression = Get("C21COM=S&I21DBN=CAT&S21All=K%3DTHE");
    EXPECT_NE(expression.find("<p id=\"empty\">Nothing found.</p>"), std::string::npos);
    EXPECT_EQ(expression.find("id=\"common\""), std::string::npos);
}

// After a dictionary link the search box holds the term's words, not the
// query language, and the word menu is on words; an expression with
// operators leaves the box empty.
TEST_F(DemoSite, SearchBoxShowsTheReadersWords) {
    struct Case {
        const char* query;
        const char* box;
    } cases[] = {
        {"S21All=A%3DDICKENS", "DICKENS"},
        {"S21All=S%3DCHILDREN%27S+LITERATURE", "CHILDREN'S LITERATURE"},
        {"S21All=A%3DDICKENS+*+K%3DGARDEN", ""},
        {"S21All=%22A%3DDICKENS%22", "DICKENS"},  // a dictionary link: the term between quotes
        {"S21All=%22S%3DCHILDREN%27S%20LITERATURE%22", "CHILDREN'S LITERATURE"},
        {"S21All=%22A%3DDICKENS%22%2B%22K%3DGARDEN%22", ""},
        {"S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=Hidden+garden", "Hidden garden"},
        {"S21SCAN_FULL=1", ""},
    };
    for (const Case& c : cases) {
        const std::string body = Get(std::string("C21COM=S&I21DBN=CAT&S21CNR=5&") + c.query);
        const std::vector<std::string> box = Matches(body, "<input type=\"text\" name=\"S21STR\" id=\"words\" size=\"40\" value=\"([^\"]*)\">");
        ASSERT_EQ(box.size(), 1u) << c.query << "\n" << body;
        EXPECT_EQ(box[0], c.box) << c.query;
        EXPECT_EQ(body.find("name=\"S21All\" id=\"words\""), std::string::npos) << c.query;
    }
    const std::string picked = Get("C21COM=S&I21DBN=CAT&S21All=A%3DDICKENS");
    EXPECT_EQ(picked.find(" selected>Author"), std::string::npos);  // words, the first choice, come next
}

// A record page of a number the catalogue never gave says so; paging links
// follow the portion the gateway shows, 20 records when the request names no
// size and at most the site's 50.
TEST_F(DemoSite, SmallPagesGiveRightAnswers) {
    const std::string missing = Get("C21COM=S&I21DBN=CAT&Z21MFN=99999&S21FMT=fullrec");
    EXPECT_NE(missing.find("<p id=\"empty\">There is no record with the number 99999.</p>"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("id=\"record\""), std::string::npos);
    EXPECT_NE(Get("C21COM=S&I21DBN=CAT&Z21MFN=300&S21FMT=fullrec").find("<th>Record number</th><td>300</td>"),
              std::string::npos);
    struct Case {
        const char* query;
        const char* next;  // S21STN of the Next link, "" for none
    } cases[] = {
        {"S21All=A%3DDICKENS", ""},                        // 10 records, all shown
        {"S21All=K%3DGARDEN", ""},                         // all shown in the default 20
        {"S21SCAN_FULL=1", "21"},
        {"S21SCAN_FULL=1&S21STN=281", ""},
        {"S21SCAN_FULL=1&S21CNR=100", "51"},               // the gateway shows 50
        {"S21SCAN_FULL=1&S21CNR=10&S21STN=291", ""},
        {"S21SCAN_FULL=1&S21CNR=10&S21STN=281", "291"},
    };
    for (const Case& c : cases) {
        const std::string body = Get(std::string("C21COM=S&I21DBN=CAT&") + c.query);
        const std::vector<std::string> next = Matches(body, "id=\"next\" href=\"[^\"]*S21STN=(\\d+)\"");
        EXPECT_EQ(next.empty() ? "" : next[0], c.next) << c.query;
    }
    // A term found through the catalogue's folding is highlighted where the
    // records write it otherwise: ЛЁС marks «лес».
    const std::string folded = Get("C21COM=S&I21DBN=CAT&S21CNR=50&S21All=" + FormValue("K=ЛЁС"));
    const size_t records = Count(folded, "<div class=\"rec\"");
    EXPECT_GT(records, 0u);
    EXPECT_GE(Count(folded, "<mark class=\"hit\">"), records) << folded;
    EXPECT_NE(folded.find("<mark class=\"hit\">лес</mark>"), std::string::npos);
}
