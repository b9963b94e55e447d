// Hostile requests through lighttpd, each with the answer it must get, and
// the same requests served for a client that the server ini permits: private
// databases (readers, orders, log), write and export rights by the client's
// real address, request text escaped in pages and kept to its field in the
// log, numbers read with range checks, and bounded work per request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"

using namespace gateway_test;

namespace {

// Parameters the pages show: 8 Q, 9 P, 5 the database; the dictionary's term
// in 30; the status of R in 77.
const char* kParameters =
    "[PARAMETRS]\nPARCOUNT=3\nPARNAME1=Q\nPARTAG1=8\nPARNAME2=P\nPARTAG2=9\nPARNAME3=I21DBN\nPARTAG3=5\n"
    "DictTermTag=30\nRecUpdateResultTag=77\n";

// BOOKS: five records and 200 words W000..W199 (word n in record n % 5 + 1).
void MakeHostileSite(const TSite& site) {
    std::vector<std::pair<std::string, std::vector<int32_t>>> terms = {{"K=WAR", {1}}};
    for (int n = 0; n < 200; ++n) {
        char word[16];
        std::snprintf(word, sizeof word, "K=W%03d", n);
        terms.push_back({word, {n % 5 + 1}});
    }
    MakeDatabase(site.Db + "/BOOKS",
                 {{{200, "^aWar"}}, {{200, "^aTwo"}}, {{200, "^aThree"}}, {{200, "^aFour"}}, {{200, "^aFive"}}},
                 terms);
    MakeDatabase(site.Db + "/RDR", {{{10, "Ivanov"}, {112, "*.*.*.*"}, {953, "^BPHOTO"}}, {{10, "Petrov"}}},
                 {{"RI=READER1", {1}}, {"RI=READER2", {2}}});
    MakeDatabase(site.Db + "/RQST", {{{30, "R2"}, {201, "Secret order"}}}, {{"K=SECRET", {1}}});
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    for (const char* name : {"BOOKS", "RDR", "RQST", "LOGDB"}) WriteFile(site.Data + "/" + name + ".par", par);
    MakeDatabase(site.Db + "/LOGDB", {}, {});
    WriteFile(site.Db + "/fullwebr.pft", "'<p>',v200^a,v10,'</p>'");
    WriteFile(site.Db + "/web_dict.pft", "'<li>',v30,'</li>'");
    WriteFile(site.Cgi + "/header.frm", "");
    WriteFile(site.Cgi + "/footer.frm", "");
    WriteFile(site.Cgi + "/AMain.frm", "FORM\n");
    WriteFile(site.Cgi + "/SMain.frm",
              "<!FORMAT=INSERT_ALL_PARAMETERS>\n<!RESULT>\nTOTAL <--TOTALRECS--> FROM <--BEGINRECS-->\n"
              "<--SEARCHLIMIT-->\n<? 'P=',v9,'|' ?>\n");
    WriteFile(site.Cgi + "/dict.frm", "DICT\n<!RESULT>\n");
    WriteFile(site.Cgi + "/zakaz.frm", "<!RESULT>\n<? 'STATUS=',v77,'.' ?>\n");
    std::string messages;
    for (int i = 0; i < 25; ++i) messages += "msg" + std::to_string(i) + "\r\n";
    WriteFile(site.Cgi + "/WebMsg.txt", messages);
}

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        MakeHostileSite(*site_);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static const TSite& Site() { return *site_; }
    static void Ini(const std::string& extra) { site_->WriteIni(extra + "\n" + kParameters); }
    static std::multimap<int32_t, std::string> Record(const char* db, size_t mfn) {
        return ReadDatabase(site_->Db + "/" + db).at(mfn - 1);
    }
    static TSite* site_;
};

TSite* Hostile::site_ = nullptr;

// A request, the text its answer must hold when refused, and when permitted
// (the ini that permits it added to the site's).
struct TAccessCase {
    const char* what;
    const char* query;
    const char* refusedHolds;
    const char* permit;
    const char* permittedHolds;
};

}  // namespace

// The readers, orders and log databases answer no public command, under any
// letter case of their names, unless the server ini opens them.
TEST_F(Hostile, PrivateDatabasesAnswerNoPublicCommand) {
    const TAccessCase cases[] = {
        {"dictionary of readers", "C21COM=T&I21DBN=RDR&T21PRF=RI=&T21TRM=R", "msg11",
         "[Private]\nOpenForReading=RDR\n", "<li>READER1</li>"},
        {"search of readers", "C21COM=S&I21DBN=RDR&S21All=RI=$", "msg11", "[Private]\nOpenForReading=RDR\n",
         "Ivanov"},
        {"count of readers", "C21COM=G&I21DBN=RDR&S21All=RI=$", "RESULT=0", "[Private]\nOpenForReading=RDR\n",
         "RESULT=2"},
        {"other letter case", "C21COM=S&I21DBN=rdr&S21All=RI=$", "msg11", "[Private]\nOpenForReading=RDR\n",
         "Ivanov"},
        {"search of orders", "C21COM=S&I21DBN=RQST&S21All=K=SECRET", "msg11", "[Private]\nOpenForReading=RQST\n",
         "TOTAL 1"},
        {"log database", "C21COM=G&I21DBN=LOGDB&S21SCAN_FULL=1", "RESULT=0",
         "[Private]\nOpenForReading=RDR, LOGDB\n", "RESULT="},
        {"export of readers", "C21COM=E&I21DBN=RDR&Z21ID=READER1&EXP21MFN=1&EXP21FMT=TEXT", "msg11",
         "[Private]\nOpenForReading=RDR\n[RDR]\n*.*.*.*=1\n", "#10: Ivanov"},
        {"binary resource of a reader", "C21COM=3&I21DBN=RDR&BINARY_RESOURCE_MFN=1", "msg11",
         "[Private]\nOpenForReading=RDR\n", "PHOTO"},
    };
    for (const TAccessCase& c : cases) {
        Ini("[MAIN]\nLogDateBase=LOGDB\n");
        const THttpReply refused = Site().Get(c.query);
        EXPECT_EQ(refused.Status, 200) << c.what;
        EXPECT_NE(refused.Body.find(c.refusedHolds), std::string::npos) << c.what << ":\n" << refused.Body;
        for (const char* secret : {"Ivanov", "READER1</li>", "Secret", "PHOTO"})
            EXPECT_EQ(refused.Body.find(secret), std::string::npos) << c.what << ":\n" << refused.Body;
        Ini(std::string(c.permit) + "[MAIN]\nLogDateBase=LOGDB\n");
        const THttpReply permitted = Site().Get(c.query);
        EXPECT_NE(permitted.Body.find(c.permittedHolds), std::string::npos) << c.what << ":\n" << permitted.Body;
    }
    // Identification (a read of the readers database by the gateway itself) goes on.
    Ini("");
    EXPECT_NE(Site().Get("C21COM=R&I21DBN=BOOKS&Z21ID=READER1").Body.find("STATUS=-1."), std::string::npos);
}

// A private database is judged by the files its name reaches, whatever the
// spelling: a name the file lookup finds with letter case folded (the Kelvin
// sign stands for K), a section's file name, a parameter file whose database
// files are links to the private one's.
TEST_F(Hostile, PrivateDatabaseUnderAnotherSpelling) {
    namespace fs = std::filesystem;
    MakeDatabase(Site().Db + "/KRDR", {{{10, "Sidorov"}, {112, "*.*.*.*"}}}, {{"RI=KREADER", {1}}});
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    for (const char* name : {"KRDR", "LINKED"}) WriteFile(Site().Data + "/" + name + ".par", par);
    for (const char* extension : {".mst", ".xrf", ".ifp", ".l01", ".n01"})
        fs::create_symlink(Site().Db + "/KRDR" + extension, Site().Db + "/LINKED" + extension);
    const std::string kelvin = "\xE2\x84\xAA" "RDR";
    const std::string readers = "[Reader]\nRdrName=KRDR\n[ALIAS]\nDBNAME=" + kelvin + "\n";
    const TAccessCase cases[] = {
        {"count, Kelvin sign", "C21COM=G&I21DBN=%E2%84%AARDR&S21All=RI=$", "RESULT=0", "", "RESULT=1"},
        {"dictionary, Kelvin sign", "C21COM=T&I21DBN=%E2%84%AARDR&T21PRF=RI=&T21TRM=K", "msg11", "",
         "<li>KREADER</li>"},
        {"search, Kelvin sign", "C21COM=S&I21DBN=%E2%84%AARDR&S21All=RI=$", "msg11", "", "Sidorov"},
        {"search, lower case", "C21COM=S&I21DBN=krdr&S21All=RI=$", "msg11", "", "Sidorov"},
        {"search, section's file name", "C21COM=S&I21DBN=ALIAS&S21All=RI=$", "msg11", "", "Sidorov"},
        {"search, linked files", "C21COM=S&I21DBN=LINKED&S21All=RI=$", "msg11", "", "Sidorov"},
        {"export, Kelvin sign", "C21COM=E&I21DBN=%E2%84%AARDR&Z21ID=KREADER&EXP21MFN=1&EXP21FMT=TEXT", "msg11",
         "[" "\xE2\x84\xAA" "RDR]\n*.*.*.*=1\n", "#10: Sidorov"},
    };
    for (const TAccessCase& c : cases) {
        Ini(readers);
        const THttpReply refused = Site().Get(c.query);
        EXPECT_NE(refused.Body.find(c.refusedHolds), std::string::npos) << c.what << ":\n" << refused.Body;
        for (const char* secret : {"Sidorov", "KREADER"})
            EXPECT_EQ(refused.Body.find(secret), std::string::npos) << c.what << ":\n" << refused.Body;
        // Opened under the name the site knows it by, it answers under each.
        Ini(readers + c.permit + "[Private]\nOpenForReading=KRDR\n");
        const THttpReply permitted = Site().Get(c.query);
        EXPECT_NE(permitted.Body.find(c.permittedHolds), std::string::npos) << c.what << ":\n" << permitted.Body;
    }
    // Nor is it written under another spelling, with the import right of that spelling.
    Ini(readers + "[" + kelvin + "]\nIMPORT_ISO_*.*.*.*=1\n");
    Site().Get("C21COM=R&I21DBN=%E2%84%AARDR&Z21ID=KREADER&R21MFN=1&R21UPD=0&R21NUM1=10&R21VOL1_1=Forged");
    const auto record = ReadDatabase(Site().Db + "/KRDR").at(0);
    ASSERT_EQ(record.count(10), 1u);
    EXPECT_EQ(record.find(10)->second, "Sidorov");
    for (const char* extension : {".mst", ".xrf", ".ifp", ".l01", ".n01"}) fs::remove(Site().Db + "/LINKED" + extension);
    // A catalogue whose parameter file is a link to the readers' one (one
    // folder, one file for all) is still a catalogue of its own.
    MakeDatabase(Site().Db + "/SHARED", {{{200, "^aShared catalogue"}}}, {{"K=SHARED", {1}}});
    fs::create_symlink(Site().Data + "/KRDR.par", Site().Data + "/SHARED.par");
    Ini(readers);
    const THttpReply shared = Site().Get("C21COM=S&I21DBN=SHARED&S21All=K=SHARED");
    EXPECT_NE(shared.Body.find("</font></b> catalogue</p>"), std::string::npos) << shared.Body;
    EXPECT_NE(shared.Body.find("TOTAL 1 FROM 1"), std::string::npos) << shared.Body;
    fs::remove(Site().Data + "/SHARED.par");
}

// R and I write only with the import right of the database, judged by the
// client's real address, and never into a private database unless the server
// ini opens it for writing.
TEST_F(Hostile, WritesNeedTheImportRightAndAnOpenedDatabase) {
    struct TWriteCase {
        const char* what;
        const char* ini;
        const char* db;
        bool writes;
    } cases[] = {
        {"catalogue, no right", "", "BOOKS", false},
        {"catalogue, right for another address", "[BOOKS]\nIMPORT_ISO_10.1.1.1=1\n", "BOOKS", false},
        {"catalogue, right for the client's address", "[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n", "BOOKS", true},
        {"readers, right but not opened", "[RDR]\nIMPORT_ISO_*.*.*.*=1\n", "RDR", false},
        {"readers, opened for reading only", "[RDR]\nIMPORT_ISO_*.*.*.*=1\n[Private]\nOpenForReading=RDR\n", "RDR",
         false},
        {"readers, opened but no right", "[Private]\nOpenForWriting=RDR\n", "RDR", false},
        {"readers, opened and right", "[RDR]\nIMPORT_ISO_*.*.*.*=1\n[Private]\nOpenForWriting=RDR\n", "RDR", true},
    };
    int round = 0;
    for (const TWriteCase& c : cases) {
        Ini(c.ini);
        const std::string value = "Rewritten" + std::to_string(++round);
        const std::string query = std::string("C21COM=R&I21DBN=") + c.db +
                                  "&Z21ID=READER1&R21MFN=2&R21UPD=0&R21NUM1=10&R21VOL1_1=" + value;
        const THttpReply reply = Site().Get(query);
        const auto record = Record(c.db, 2);
        const bool written = record.count(10) == 1 && record.find(10)->second == value;
        EXPECT_EQ(written, c.writes) << c.what << ":\n" << reply.Body;
        if (!c.writes) {
            EXPECT_EQ(reply.Body.find("Petrov"), std::string::npos) << c.what;
        }
    }
    // Import into the orders database: refused whatever the right says.
    Ini("[RQST]\nIMPORT_ISO_*.*.*.*=1\n");
    const std::string iso = "000460000022000370004500" "200000800000\x1e" "^aForged\x1e\x1d";
    Site().Post("C21COM=I&I21DBN=RQST&Z21ID=READER1&I21ISO=" + iso);
    EXPECT_EQ(ReadDatabase(Site().Db + "/RQST").size(), 1u);
}

// Deletion before a search compares the permission with the client's address.
TEST_F(Hostile, DeletionBeforeASearchUsesTheClientAddress) {
    MakeDatabase(Site().Db + "/DELS", {{{200, "^aOne"}}, {{200, "^aTwo"}}}, {{"K=ONE", {1}}, {"K=TWO", {2}}});
    WriteFile(Site().Db + "/DELS.fst", "1 0 'K=',v200^a\n");
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + Site().Db + "/\r\n";
    WriteFile(Site().Data + "/DELS.par", par);
    const char* query = "C21COM=S&I21DBN=DELS&S21SCAN_FULL=1&RQST21MFN=1&Z21ID=READER1";
    Ini("[DELS]\nIMPORT_ISO_0.0.0.0=1\n");
    Site().Get(query);
    EXPECT_FALSE(ReadDatabase(Site().Db + "/DELS").at(0).empty());
    Ini("[DELS]\nIMPORT_ISO_127.0.0.1=1\n");
    Site().Get(query);
    EXPECT_TRUE(ReadDatabase(Site().Db + "/DELS").at(0).empty());
}

// Export E needs the same right as 4.
TEST_F(Hostile, ExportAsAttachmentNeedsTheExportRight) {
    const char* query = "C21COM=E&I21DBN=BOOKS&Z21ID=READER1&EXP21MFN=1&EXP21FMT=TEXT";
    for (const char* ini : {"", "[BOOKS]\n10.1.1.1=1\n"}) {
        Ini(ini);
        const THttpReply reply = Site().Get(query);
        EXPECT_EQ(reply.Body.find("^aWar"), std::string::npos) << ini;
        EXPECT_NE(reply.Body.find("msg11"), std::string::npos) << ini;
    }
    Ini("[BOOKS]\n127.0.0.1=1\n");
    EXPECT_NE(Site().Get(query).Body.find("#200: ^aWar"), std::string::npos);
}

// Request text reaches a page escaped for its place, never as markup, and
// pages name no server folder.
TEST_F(Hostile, RequestTextIsEscapedAndNoPathIsShown) {
    Ini("");
    struct TPageCase {
        const char* what;
        const char* query;
        const char* holds;
        const char* neverHolds;
    } cases[] = {
        {"attribute of a hidden input", "C21COM=S&I21DBN=BOOKS&S21All=K=WAR&Q=x%22%20autofocus%20onfocus%3D%27a()%27",
         "value=\"x&quot; autofocus onfocus=&#39;a()&#39;\"", "x\" autofocus"},
        {"markup in a hidden input", "C21COM=S&I21DBN=BOOKS&S21All=K=WAR&Q=3%3Cb%3EX%3C/b%3E", "value=\"3&lt;b&gt;X",
         "<b>X"},
        {"missing sort description", "C21COM=S&I21DBN=BOOKS&S21All=K=WAR&S21SRW=no%22sort",
         "FILE EXISTS no&quot;sort.srw", nullptr},
        {"lowest start number", "C21COM=S&I21DBN=BOOKS&S21All=K=W$&S21STN=-2147483648", "TOTAL 5 FROM 1", nullptr},
        {"highest start number", "C21COM=S&I21DBN=BOOKS&S21All=K=W$&S21STN=2147483647&S21CNR=2147483647",
         "TOTAL 5 FROM 1", nullptr},
    };
    for (const TPageCase& c : cases) {
        const THttpReply reply = Site().Get(c.query);
        EXPECT_EQ(reply.Status, 200) << c.what;
        EXPECT_NE(reply.Body.find(c.holds), std::string::npos) << c.what << ":\n" << reply.Body;
        if (c.neverHolds != nullptr) {
            EXPECT_EQ(reply.Body.find(c.neverHolds), std::string::npos) << c.what;
        }
        EXPECT_EQ(reply.Body.find(Site().Root), std::string::npos) << c.what << ":\n" << reply.Body;
    }
}

// A CR or LF inside a value stays inside it, with or without ANSIENCODING=1,
// and "&" inside a value does not forge a field of the log line.
TEST_F(Hostile, ValuesStayInTheirFieldInTheRequestAndTheLog) {
    Ini("[PARAMETRS]\nPARLOG1=\n");
    for (const char* ansi : {"", "ANSIENCODING=1&"}) {
        Site().ClearLogs();
        const std::string body = std::string(ansi) +
                                 "C21COM=S&I21DBN=BOOKS&S21All=K=WAR&Q=a%0D%0AP%3Dsmuggled%0D%0A%5BCGI%5D%0D%0Ab%3D1"
                                 "%26RemoteHost%3D10.6.6.6";
        const THttpReply reply = Site().Post(body);
        EXPECT_NE(reply.Body.find("P=|"), std::string::npos) << ansi << reply.Body;
        EXPECT_EQ(reply.Body.find("P=smuggled|"), std::string::npos) << ansi << reply.Body;
        const std::string log = Site().TextLog();
        EXPECT_NE(log.find("&Q=a  P=smuggled  [CGI]  b=1%26RemoteHost=10.6.6.6"), std::string::npos) << ansi << log;
        EXPECT_EQ(log.find("&RemoteHost=10.6.6.6"), std::string::npos) << ansi << log;
        EXPECT_NE(log.find("&RemoteHost=127.0.0.1"), std::string::npos) << ansi << log;
        // A field written as a section header moves no later field out of the request.
        const THttpReply moved = Site().Post(std::string(ansi) + "%5BX=%5D&C21COM=S&I21DBN=BOOKS&S21All=K=WAR");
        EXPECT_NE(moved.Body.find("TOTAL 1 FROM 1"), std::string::npos) << ansi << moved.Body;
    }
}

// Request sizes and field counts stay within the server ini's bounds.
TEST_F(Hostile, RequestBodiesAndFieldCountsAreBounded) {
    Ini("[MAIN]\nMaxRequestBytes=4096\nMaxRequestFields=50\n");
    std::string many = "C21COM=G&I21DBN=BOOKS&S21All=K=WAR";
    for (int n = 0; n < 60; ++n) many += "&1R21NUM" + std::to_string(n) + "=1";
    const struct {
        const char* what;
        std::string body;
        long status;
    } cases[] = {
        {"body too large", "C21COM=G&I21DBN=BOOKS&S21All=K=WAR&Q=" + std::string(5000, 'x'), 413},
        {"too many fields", many, 413},
        {"within bounds", "C21COM=G&I21DBN=BOOKS&S21All=K=WAR&Q=" + std::string(3000, 'x'), 200},
    };
    for (const auto& c : cases) {
        const THttpReply reply = Site().Post(c.body);
        EXPECT_EQ(reply.Status, c.status) << c.what;
        if (c.status == 200) {
            EXPECT_EQ(reply.Body, "RESULT=1") << c.what;
        }
    }
    const THttpReply parts = Site().PostMultipart(std::vector<TPart>(60, TPart{"Q", "x"}));
    EXPECT_EQ(parts.Status, 413);
    EXPECT_EQ(Site().Get("C21COM=G&I21DBN=BOOKS&S21All=K=WAR&Q=" + std::string(5000, 'x')).Status, 413);
}

// Truncation and context operators stop at the bounds of terms per
// truncation and postings per request with a partial count.
TEST_F(Hostile, SearchWorkIsBounded) {
    const struct {
        const char* what;
        const char* ini;
        const char* query;
        const char* answer;
        bool whole;  // the answer is the whole body, else its end
    } cases[] = {
        {"truncation over the bound", "[MAIN]\nMaxTruncationTerms=3\n", "S21All=K=W$", "RESULT=3\r\nPARTIAL=1", true},
        {"truncation within the bound", "[MAIN]\nMaxTruncationTerms=300\n", "S21All=K=W$", "RESULT=5", true},
        {"postings over the bound", "[MAIN]\nMaxSearchPostings=2\n", "S21All=K=W$", "RESULT=2\r\nPARTIAL=1", true},
        {"context operator over the bound", "[MAIN]\nMaxSearchPostings=150\n", "S21All=$%20.%20$%20.%20$",
         "\r\nPARTIAL=1", false},
        {"defaults", "", "S21All=K=W$", "RESULT=5", true},
    };
    for (const auto& c : cases) {
        Ini(c.ini);
        const THttpReply reply = Site().Get(std::string("C21COM=G&I21DBN=BOOKS&") + c.query);
        const std::string& body = reply.Body;
        const std::string tail = body.substr(body.size() - std::min(body.size(), std::string(c.answer).size()));
        EXPECT_EQ(c.whole ? body : tail, c.answer) << c.what;
        EXPECT_LT(reply.Seconds, 10.0) << c.what;
    }
    Ini("[MAIN]\nMaxTruncationTerms=3\n");
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=BOOKS&S21All=K=W$").Body.find("the count is partial"), std::string::npos);
    Ini("");
    EXPECT_EQ(Site().Get("C21COM=S&I21DBN=BOOKS&S21All=K=W$").Body.find("the count is partial"), std::string::npos);
}

namespace {

// The "<li>" items of a dictionary page, in order.
std::vector<std::string> ListedTerms(const std::string& page) {
    std::vector<std::string> terms;
    for (size_t at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 4))
        terms.push_back(page.substr(at + 4, page.find("</li>", at) - at - 4));
    return terms;
}

}  // namespace

// A dictionary page charges each term it passes, and each posting that its
// filter by a search reads, to the search's budget, and at a bound ends as a
// partial page. K=WAR finds record 1, which holds W000, W005, W010, ...
TEST_F(Hostile, DictionaryPagesStayWithinTheSearchBudget) {
    WriteFile(Site().Cgi + "/dict.frm", "DICT\n<!RESULT>\n<--SEARCHLIMIT-->\n");
    const std::string plain = "C21COM=T&I21DBN=BOOKS&T21PRF=K%3D&T21TRM=W&T21CNR=5";
    const std::string filtered = plain + "&S21All=K%3DWAR";
    // The work of the search K=WAR itself: the least bound that counts it whole.
    int32_t search = 1;
    while (search < 100) {
        Ini("[MAIN]\nMaxSearchWork=" + std::to_string(search) + "\n");
        if (Site().Get("C21COM=G&I21DBN=BOOKS&S21All=K%3DWAR").Body == "RESULT=1") break;
        ++search;
    }
    ASSERT_LT(search, 100);
    // And twelve units more: six terms and a posting of each, W000 to W005.
    const std::string work = "[MAIN]\nMaxSearchWork=" + std::to_string(search + 12) + "\n";
    const struct {
        const char* what;
        const char* ini;
        std::string query;
        std::vector<std::string> terms;
        bool partial;
    } cases[] = {
        {"filtered", "", filtered, {"W000", "W005", "W010", "W015", "W020"}, false},
        {"filtered, 8 terms a walk", "[MAIN]\nMaxTruncationTerms=8\n", filtered, {"W000", "W005"}, true},
        {"filtered, 3 postings", "[MAIN]\nMaxSearchPostings=3\n", filtered, {"W000"}, true},
        {"filtered, six terms' work", work.c_str(), filtered, {"W000", "W005"}, true},
        {"plain", "", plain, {"W000", "W001", "W002", "W003", "W004"}, false},
        {"plain, 3 terms a walk", "[MAIN]\nMaxTruncationTerms=3\n", plain, {"W000", "W001", "W002"}, true},
    };
    for (const auto& c : cases) {
        Ini(c.ini);
        const std::string body = Site().Get(c.query).Body;
        EXPECT_EQ(ListedTerms(body), c.terms) << c.what << ":\n" << body;
        EXPECT_EQ(body.find("the count is partial") != std::string::npos, c.partial) << c.what << ":\n" << body;
    }
    WriteFile(Site().Cgi + "/dict.frm", "DICT\n<!RESULT>\n");
    Ini("");
}

// An order and a record update of many groups (9 groups of 1,024 numbered
// descriptions and 500 other fields, 131 KB) read their groups in one pass:
// each answers in a small multiple of an ordinary search's time through the
// same server, where reading every part number of every description through
// every field took hundreds of times as long.
TEST_F(Hostile, ManyGroupsTakeAboutAsLongAsASearch) {
    namespace fs = std::filesystem;
    const std::string kept = Site().Root + "/kept";
    fs::create_directories(kept);
    for (const char* db : {"BOOKS", "RQST"})
        for (const char* extension : {".mst", ".xrf", ".ifp", ".l01", ".n01"})
            fs::copy_file(Site().Db + "/" + db + extension, kept + "/" + db + extension, fs::copy_options::overwrite_existing);
    std::string groups;
    for (int g = 1; g <= 9; ++g) {
        groups += "&G" + std::to_string(g) + "R21MFN=2";
        for (int n = 1; n <= 1024; ++n) groups += "&G" + std::to_string(g) + "R21NUM" + std::to_string(n) + "=1";
    }
    for (int i = 0; i < 500; ++i) groups += "&Q" + std::to_string(i) + "=value";
    Ini("[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n");
    const auto best = [&](const std::string& body, const char* holds) {
        double seconds = 1e9;
        for (int n = 0; n < 3; ++n) {
            const THttpReply reply = Site().Post(body);
            EXPECT_EQ(reply.Status, 200);
            EXPECT_NE(reply.Body.find(holds), std::string::npos) << holds << ": " << reply.Body.substr(0, 300);
            seconds = std::min(seconds, reply.Seconds);
        }
        return seconds;
    };
    const double search = best("C21COM=G&I21DBN=BOOKS&S21All=K%3DWAR", "RESULT=1");
    const double order = best("C21COM=Z&I21DBN=BOOKS&Z21ID=READER1&Z21MFN=1&Z21CMT=soon" + groups, "msg4");
    const double update = best("C21COM=R&I21DBN=BOOKS&Z21ID=READER1" + groups, "STATUS=000000000.");  // 9 writes
    std::printf("ordinary search %.3f s, order of 9 x 1,024 groups %.3f s (%.1fx), update %.3f s (%.1fx)\n", search,
                order, order / search, update, update / search);
    EXPECT_LT(order, 30 * search);
    EXPECT_LT(update, 30 * search);
    for (const auto& entry : fs::directory_iterator(kept))
        fs::copy_file(entry.path(), Site().Db + "/" + entry.path().filename().string(), fs::copy_options::overwrite_existing);
    fs::remove_all(kept);
    Ini("");
}
