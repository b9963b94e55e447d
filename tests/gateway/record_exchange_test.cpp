// Records in and out through lighttpd: export as text, ISO 2709 and MARC (page
// and attachment), import with and without permission, records from R21
// parameter groups, orders with the fields the system sets, and ISO 2709
// exchanged both ways with yaz-marcdump.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/named_mutex.h"
#include "engine/journal/journal_place.h"
#include "engine/storage/writer_lock.h"
#include "gateway/core/child_process.h"
#include "gateway/http_fixture.h"
#include "gateway/records/iso2709_exchange.h"

using namespace gateway_test;
using tolma::gateway::DecodeIsoRecord;
using tolma::gateway::TIsoField;

namespace {

// Export (4 and E) and writes (I and R) into BOOKS for every client.
const char* kExportAll = "[BOOKS]\n*.*.*.*=1\n";
const char* kWriteAll = "[BOOKS]\nIMPORT_ISO_*.*.*.*=1\n";

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    return out;
}

std::string Program(const std::vector<std::string>& arguments, const std::string& input, const std::string& output) {
    tolma::gateway::RunProgram({arguments, input, output, 20000});
    return ReadFile(output);
}

// The catalogue BOOKS (three records: a book, a record with a leader in 999
// and a serial), the readers RDR and the orders RQST, with their settings,
// formats and pages.
void FillSite(const TSite& site) {
    MakeDatabase(site.Db + "/BOOKS",
                 {{{700, "^aTolstoy"}, {200, "^aВойна и мир"}, {903, "84/T54"}, {920, "PAZK"}},
                  {{200, "^aRecord two"}, {999, "01234nam"}},
                  {{920, "J"}, {903, "J1"}, {200, "^aJournal"}}},
                 {{"I=J1/2005/1", {3}}, {"I=J1/2005/3", {3}}, {"K=ALL", {1, 2, 3}}, {"K=BOOK", {1, 2}}});
    MakeDatabase(site.Db + "/RDR", {{{10, "Ivanov"}, {112, "*.*.*.*"}}}, {{"RI=R1", {1}}});
    MakeDatabase(site.Db + "/RQST", {}, {});
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    for (const char* name : {"BOOKS", "RDR", "RQST"}) WriteFile(site.Data + "/" + name + ".par", par);
    std::string messages;
    for (int i = 0; i < 20; ++i) messages += "msg" + std::to_string(i) + "\r\n";
    WriteFile(site.Cgi + "/WebMsg.txt", messages);
    WriteFile(site.Db + "/brief.pft", "v200^a");
    WriteFile(site.Db + "/MARC21.fst", "200 0 v200^a/\n0 0 '*'\n");
    // The page of R and Z: the runner's text, then what the parameter record holds.
    WriteFile(site.Cgi + "/zakaz.frm", "<!RESULT>\n<? 'STATUS=',v77,'.' ?>\n");
    WriteFile(site.Cgi + "/header.frm", "");
    WriteFile(site.Cgi + "/footer.frm", "");
    WriteFile(site.Db + "/notj.pft", "if v920 = 'J' then '0' else '1' fi");
    WriteFile(site.Db + "/title.srw", "[HeaderNumber]\n0\n[KeyOptions]\n20\n0\nv200^a\n[HeaderFormat]\n");
    WriteFile(site.Db + "/nokeys.srw", "[HeaderNumber]\n0\n[KeyOptions]\n");
    WriteFile(site.Db + "/lastkey.srw", "[HeaderNumber]\n0\n[KeyOptions]\n20\n0\nv200^a\n");
}

// The requests of both suites below, to the test's site.
class ExchangeRequests : public ::testing::Test {
protected:
    void Ini(const std::string& extra) const { site_->WriteIni(extra); }
    THttpReply Ask(const std::string& query) const { return site_->Get("I21DBN=BOOKS&Z21ID=R1&" + query); }
    // Control bytes travel in a form body (the server refuses them in a URL).
    THttpReply Send(const std::string& query) const { return site_->Post("I21DBN=BOOKS&Z21ID=R1&" + query); }
    std::vector<std::multimap<int32_t, std::string>> Books() const { return ReadDatabase(site_->Db + "/BOOKS"); }
    const TSite* site_ = nullptr;
};

// Tests that only read the records share one served site; each writes the
// settings it needs first.
class ExchangeReads : public ExchangeRequests {
protected:
    static void SetUpTestSuite() {
        shared_ = new TSite();
        FillSite(*shared_);
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override { site_ = shared_; }
    static TSite* shared_;
};

TSite* ExchangeReads::shared_ = nullptr;

// Tests that write (records, orders, another database, the order page) each
// start from a site of their own.
class Exchange : public ExchangeRequests {
protected:
    void SetUp() override {
        own_ = std::make_unique<TSite>();
        FillSite(*own_);
        site_ = own_.get();
    }
    std::unique_ptr<TSite> own_;
};

}  // namespace

TEST_F(ExchangeReads, ExportAsTextPageNeedsTheClientsPermission) {
    Ini("[BOOKS]\n*.*.*.*=1\n");
    THttpReply reply = Ask("C21COM=4&EXP21MFN=1&EXP21FMT=TEXT");
    EXPECT_EQ(reply.Body, "#700: ^aTolstoy\r\n#200: ^aВойна и мир\r\n#903: 84/T54\r\n#920: PAZK\r\n*****\r\n");
    EXPECT_EQ(reply.Header("Content-Disposition"), "");
    Ini("[BOOKS]\n10.1.1.1=1\n");
    EXPECT_NE(Ask("C21COM=4&EXP21MFN=1&EXP21FMT=TEXT").Body.find("msg11"), std::string::npos);
    Ini("[BOOKS]\n127.0.0.1=1\n");
    EXPECT_EQ(Ask("C21COM=4&EXP21MFN=2&EXP21FMT=TEXT&EXP21CODE=WIN").Body.substr(0, 22), "#200: ^aRecord two\r\n#9");
    // No reader, no export.
    EXPECT_NE(site_->Get("I21DBN=BOOKS&C21COM=4&EXP21MFN=1").Body.find("msg11"), std::string::npos);
}

TEST_F(Exchange, ExportPageIsPlainTextNeverMarkup) {
    // A record loaded from outside with markup in its title: the export page
    // shows the record as it is stored, so it must never be read as HTML, not
    // even where the database's pages are declared so.
    Ini("[BOOKS]\n*.*.*.*=1\nContentType=text/html; charset=UTF-8\n");
    MakeDatabase(site_->Db + "/BOOKS", {{{200, "^a<script>document.title='XSS'</script>"}}}, {{"K=ALL", {1}}});
    struct TCase {
        const char* Query;
        const char* Type;
    };
    const TCase cases[] = {
        {"EXP21FMT=TEXT", "text/plain; charset=UTF-8"},
        {"EXP21FMT=TEXT&EXP21CODE=WIN", "text/plain; charset=windows-1251"},
        {"EXP21FMT=TEXT&EXP21CODE=DOS", "text/plain; charset=IBM866"},
        {"EXP21FMT=ISO", "text/plain; charset=UTF-8"},
        {"EXP21FMT=iso&S21All=K=ALL", "text/plain; charset=UTF-8"},
    };
    for (const TCase& c : cases) {
        const THttpReply reply = Ask(std::string("C21COM=4&EXP21MFN=1&") + c.Query);
        EXPECT_NE(reply.Body.find("<script>"), std::string::npos) << c.Query;
        EXPECT_EQ(reply.Header("Content-Type"), c.Type) << c.Query;
        EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << c.Query;
    }
    // Every other answer is marked too: an export that finds nothing (a
    // message page), a count, a missing download.
    for (const char* query :
         {"C21COM=4&EXP21FMT=TEXT&S21All=K=NONE", "C21COM=G&S21All=K=ALL", "C21COM=2&IMAGE_FILE_NAME=none.pdf"}) {
        const THttpReply reply = Ask(query);
        EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << query;
        EXPECT_EQ(reply.Header("Content-Type").rfind("text/html", 0), 0u) << query;
    }
}

// The titles (200^a) of a text dump, in order; "none" for the empty-result message.
std::vector<std::string> DumpTitles(const std::string& body) {
    if (body.find("msg12") != std::string::npos) return {"none"};
    std::vector<std::string> titles;
    for (size_t at = body.find("#200: ^a"); at != std::string::npos; at = body.find("#200: ^a", at + 1))
        titles.push_back(body.substr(at + 8, body.find("\r\n", at) - at - 8));
    return titles;
}

TEST_F(ExchangeReads, ExportSelectsBySearchFilterAndSortsThePortion) {
    const std::string war = "Война и мир";
    struct TCase {
        std::string ini, query;
        std::vector<std::string> titles;
    };
    const TCase cases[] = {
        {"", "S21All=K=ALL", {war, "Record two", "Journal"}},
        {"", "S21All=k=book", {war, "Record two"}},                      // the expression is upper-cased
        {"", "S21All=K=ALL&EXP21MFN=3", {war, "Record two", "Journal"}},  // a search outranks EXP21MFN
        {"", "S21All=K=NONE&EXP21MFN=3", {"none"}},
        {"[MAIN]\nUpDownSearchResult=1\n", "S21All=K=ALL", {"Journal", "Record two", war}},
        {"", "S21All=K=ALL&S21SCAN=notj", {war, "Record two"}},
        {"", "EXP21MFN=3&S21SCAN=notj", {"none"}},
        {"", "S21All=K=ALL&S21SCAN=..%2Fdb%2Fnotj", {war, "Record two", "Journal"}},  // not a plain name: no filter
        {"", "S21All=K=ALL&S21SRW=title", {"Journal", "Record two", war}},
        {"", "S21All=K=ALL&S21SRW=title&S21SRD=down", {war, "Record two", "Journal"}},
        {"", "S21All=K=ALL&S21SRW=title&S21STN=2&S21CNR=1", {"Record two"}},  // the portion of the sorted list
        {"", "S21All=K=ALL&S21SCAN=notj&S21SRW=title", {"Record two", war}},
        {"[WEB]\nMAX_SORT_COUNT=3\n", "S21All=K=ALL&S21SRW=title", {war, "Record two", "Journal"}},  // too many
        {"", "S21All=K=ALL&S21SRW=..%2Fdb%2Ftitle", {war, "Record two", "Journal"}},
        {"", "S21All=K=ALL&S21SRW=nokeys", {}},  // a description without keys keeps no record
        {"", "S21All=K=ALL&S21SRW=lastkey", {"Journal", "Record two", war}},  // a key that ends the file
        // The ranked full-text search selects first; the expression narrows it, S21SCAN filters after it.
        {"", "FT_REQUEST=book", {war, "Record two"}},
        {"", "FT_REQUEST=book&EXP21MFN=3", {war, "Record two"}},
        {"", "FT_REQUEST=all&S21All=K=BOOK", {war, "Record two"}},
        {"", "FT_REQUEST=all&S21SCAN=notj", {war, "Record two"}},
        {"", "FT_REQUEST=all&FT_PORTION=1", {war}},
        {"", "FT_REQUEST=nothing&S21All=K=ALL&EXP21MFN=3", {"none"}},
        // The whole catalogue: every record, in portions, filtered and sorted as a search's.
        {"", "S21SCAN_FULL=1", {war, "Record two", "Journal"}},
        {"", "S21SCAN_FULL=1&EXP21MFN=3", {war, "Record two", "Journal"}},
        {"", "S21SCAN_FULL=1&S21STN=2&S21CNR=1", {"Record two"}},
        {"", "S21SCAN_FULL=1&S21STN=3&S21CNR=20", {"Journal"}},
        {"", "S21SCAN_FULL=1&S21SCAN=notj", {war, "Record two"}},
        {"", "S21SCAN_FULL=1&S21SRW=title", {"Journal", "Record two", war}},
        {"", "S21SCAN_FULL=1&S21All=K=BOOK", {war, "Record two"}},  // a search outranks it
        {"", "S21SCAN_FULL=0&EXP21MFN=3", {"Journal"}},
    };
    for (const TCase& c : cases) {
        Ini("[BOOKS]\n*.*.*.*=1\n" + c.ini);
        EXPECT_EQ(DumpTitles(Ask("C21COM=4&EXP21FMT=TEXT&" + c.query).Body), c.titles) << c.ini << c.query;
    }
    // Found records go out as ISO 2709 records one after another.
    Ini(kExportAll);
    const std::string iso = Ask("C21COM=E&EXP21FMT=ISO&S21All=K=BOOK&S21SRW=title").Body;
    ASSERT_GT(iso.size(), 24u);
    const size_t split = std::stoul(iso.substr(0, 5));
    EXPECT_EQ(DecodeIsoRecord(iso.substr(0, split)), (std::vector<TIsoField>{{200, "^aRecord two"}, {999, "01234nam"}}));
    EXPECT_EQ(DecodeIsoRecord(iso.substr(split))[1], (TIsoField{200, "^aВойна и мир"}));
}

TEST_F(ExchangeReads, ExportAsAttachmentInIsoAndMarcForms) {
    Ini(kExportAll);
    THttpReply reply = Ask("C21COM=E&EXP21MFN=1&EXP21FMT=iso");
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"export.iso\"");
    EXPECT_EQ(DecodeIsoRecord(reply.Body),
              (std::vector<TIsoField>{{700, "^aTolstoy"}, {200, "^aВойна и мир"}, {903, "84/T54"}, {920, "PAZK"}}));
    reply = Ask("C21COM=E&EXP21MFN=1&EXP21FMT=TEXT");
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"export.txt\"");
    EXPECT_EQ(reply.Body.substr(0, 17), "#700: ^aTolstoy\r\n");

    // MARC table: field 200 rebuilt, the rest copied; 999 goes to the leader.
    reply = Ask("C21COM=E&EXP21MFN=2&EXP21FMT=ISO&EXP21FST=marc21");
    ASSERT_GT(reply.Body.size(), 24u);
    EXPECT_EQ(reply.Body.substr(5, 5), "01234");
    EXPECT_EQ(reply.Body.substr(17, 3), "nam");
    EXPECT_EQ(DecodeIsoRecord(reply.Body), (std::vector<TIsoField>{{200, "Record two"}}));
    // The whole catalogue as one file, in the portion asked for.
    reply = Ask("C21COM=E&EXP21FMT=ISO&S21SCAN_FULL=1&S21CNR=2");
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"export.iso\"");
    ASSERT_GT(reply.Body.size(), 24u);
    const size_t split = std::stoul(reply.Body.substr(0, 5));
    EXPECT_EQ(DecodeIsoRecord(reply.Body.substr(0, split))[1], (TIsoField{200, "^aВойна и мир"}));
    EXPECT_EQ(DecodeIsoRecord(reply.Body.substr(split)), (std::vector<TIsoField>{{200, "^aRecord two"}, {999, "01234nam"}}));
    // Nothing selected, or no reader: the message as a page, never as export.iso.
    for (const std::string& query : {std::string("I21DBN=BOOKS&Z21ID=R1&C21COM=E&EXP21MFN=0"),
                                     std::string("I21DBN=BOOKS&Z21ID=R1&C21COM=E&S21All=K=NONE"),
                                     std::string("I21DBN=BOOKS&C21COM=E&S21SCAN_FULL=1")}) {
        reply = site_->Get(query);
        EXPECT_NE(reply.Body.find(query.find("Z21ID") == std::string::npos ? "msg11" : "msg12"), std::string::npos)
            << query;
        EXPECT_EQ(reply.Header("Content-Disposition"), "") << query;
        EXPECT_EQ(reply.Header("Content-Type").rfind("text/html", 0), 0u) << query;
    }
}

// A MARC 21 record loaded by tools/tolma_load comes back from the export's
// MARC mode byte for byte: its leader's record status, type, level, control
// and coding (positions 5-9) and encoding level, form and multipart level
// (17-19) travel in field 999.
TEST_F(Exchange, LoadedRecordsKeepTheirLeaderThroughTheMarcExport) {
    const TSite& site = *site_;
    const auto iso = [](const std::string& status, const std::string& levels, const std::vector<TIsoField>& fields) {
        std::string directory, data;
        char entry[16];
        for (const TIsoField& f : fields) {
            std::snprintf(entry, sizeof entry, "%03d%04zu%05zu", f.Tag, f.Text.size() + 1, data.size());
            directory += entry;
            data += f.Text + '\x1e';
        }
        directory += '\x1e';
        char leader[32];
        std::snprintf(leader, sizeof leader, "%05zu%s22%05zu%s4500", 24 + directory.size() + data.size() + 1,
                      status.c_str(), 24 + directory.size(), levels.c_str());
        return std::string(leader, 24) + directory + data + '\x1d';
    };
    const std::string first = iso("cam a", "1  ", {{1, "ocm01234567"}, {245, "10\x1f" "aAnna Karenina /\x1f" "cTolstoy."}});
    const std::string second = iso("nas a", "7i ", {{245, "00\x1f" "aJournal."}, {999, "local data"}});
    WriteFile(site.Db + "/loaded.iso", first + second + std::string("\x1d\0", 2));
    WriteFile(site.Db + "/LOADED.fst", "1 0 v245\n");
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    WriteFile(site.Data + "/LOADED.par", par);
    ASSERT_EQ(tolma::gateway::RunProgram({{TOLMA_LOAD_PATH, "--locks", site.Locks, site.Db + "/LOADED",
                                           site.Db + "/LOADED.fst", site.Db + "/loaded.iso"},
                                          "", "", 60000}),
              0);
    Ini("[LOADED]\n*.*.*.*=1\n");
    EXPECT_EQ(site.Get("I21DBN=LOADED&Z21ID=R1&C21COM=E&EXP21MFN=1&EXP21FMT=ISO&EXP21FST=marc").Body, first);
    EXPECT_EQ(site.Get("I21DBN=LOADED&Z21ID=R1&C21COM=E&EXP21MFN=2&EXP21FMT=ISO&EXP21FST=marc").Body, second);
}

TEST_F(ExchangeReads, ExportBytesKeepTheirCodePage) {
    // A site whose pages go out in Windows-1251 still sends ISO records whose
    // lengths match their bytes, and DOS texts in the OEM code page.
    Ini(std::string(kExportAll) + "[WEB]\nFRAMES_CHAR_SET=WINDOWS-1251\n");
    const THttpReply iso = Ask("C21COM=E&EXP21MFN=1&EXP21FMT=ISO");
    EXPECT_EQ(DecodeIsoRecord(iso.Body)[1], (TIsoField{200, "^aВойна и мир"}));
    const THttpReply dos = Ask("C21COM=E&EXP21MFN=1&EXP21FMT=TEXT&EXP21CODE=DOS");
    EXPECT_NE(dos.Body.find("#200: ^a\x82\xae\xa9\xad\xa0 \xa8 \xac\xa8\xe0\r\n"), std::string::npos);
    EXPECT_NE(Ask("C21COM=E&EXP21MFN=1&EXP21FMT=TEXT&EXP21CODE=WIN").Body.find("^a\xc2\xee\xe9\xed\xe0"),
              std::string::npos);
}

TEST_F(ExchangeReads, ExportedRecordsReadByYaz) {
    Ini(kExportAll);
    const std::string iso = Ask("C21COM=E&EXP21MFN=1&EXP21FMT=ISO").Body + Ask("C21COM=E&EXP21MFN=2&EXP21FMT=ISO").Body;
    WriteFile(site_->Root + "/out.iso", iso);
    const std::string lines = Program({"yaz-marcdump", "-i", "marc", "-o", "line", site_->Root + "/out.iso"}, "",
                                      site_->Root + "/out.txt");
    // Leaders and directories are read as written. The fields carry no
    // indicators here: yaz takes the first two bytes of a data field as its
    // indicators and the next as a subfield code.
    EXPECT_EQ(lines.substr(0, 25), "001190000022000730004500\n") << lines;
    EXPECT_NE(lines.find("\n700 ^a $o lstoy\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n903 84 $T 54\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n000720000022000490004500\n200 ^a $e cord two\n999 01 $3 4nam"), std::string::npos)
        << lines;
}

TEST_F(Exchange, ImportNeedsPermissionAndReadsYazRecords) {
    WriteFile(site_->Root + "/in.txt", "00000nam  2200000   4500\n200 10 $a Title $b Sub\n700 1  $a Smith\n");
    const std::string iso = Program({"yaz-marcdump", "-i", "line", "-o", "marc", site_->Root + "/in.txt"}, "",
                                    site_->Root + "/in.iso");
    ASSERT_FALSE(iso.empty());
    Ini("");
    EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(iso)).Body, "-1");
    EXPECT_EQ(Books().size(), 3u);
    Ini("[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n");
    EXPECT_EQ(Ask("C21COM=I").Body, "-402");
    EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(iso)).Body, "0");
    ASSERT_EQ(Books().size(), 4u);
    // The request road turns control bytes of parameters into blanks, so the
    // subfield delimiter byte of the outside record arrives as a blank.
    EXPECT_EQ(Books()[3], (std::multimap<int32_t, std::string>{{200, "10 aTitle bSub"}, {700, "1  aSmith"}}));
    // A check format that marks the record with "1" refuses it.
    WriteFile(site_->Db + "/check.pft", "if p(v700) then '1' fi");
    Ini("[BOOKS]\nIMPORT_ISO_*.*.*.*=1\nIMPORT_ISO_DBNFLC=check\n");
    EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(iso)).Body, "-402");
    EXPECT_EQ(Books().size(), 4u);
    // Without a reader nothing is written and the answer is empty.
    EXPECT_EQ(site_->Post("I21DBN=BOOKS&C21COM=I&I21ISO=" + Hex(iso)).Body, "");
    EXPECT_EQ(Books().size(), 4u);
}

TEST_F(Exchange, ImportRefusesAMalformedRecordWholly) {
    Ini("[BOOKS]\nIMPORT_ISO_*.*.*.*=1\n");
    const std::string iso = "000460000022000370004500" "200000800000\x1e" "^aTitle\x1e\x1d";
    std::string entryOutside = iso;
    entryOutside.replace(27, 4, "0099");
    std::string badEntry = iso;
    badEntry[28] = ' ';
    std::string badBase = iso;
    badBase.replace(12, 5, "0x037");
    const std::pair<const char*, std::string> cases[] = {
        {"field beyond the record", entryOutside},
        {"entry not digits", badEntry},
        {"base address not a number", badBase},
        {"length not a number", "0004x" + iso.substr(5)},
    };
    for (const auto& [name, record] : cases) {
        EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(record)).Body, "-402") << name;
        EXPECT_EQ(Books().size(), 3u) << name;
    }
    // The sound record goes in whole.
    EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(iso)).Body, "0");
    EXPECT_EQ(Books().back(), (std::multimap<int32_t, std::string>{{200, "^aTitle"}}));
}

// A byte that is not UTF-8 becomes "?" where it stands: the fields after it
// keep their offsets and are stored whole, and the gateway's error log (the
// server's log of what programs write to standard error) names the record.
TEST_F(Exchange, ImportKeepsFieldsAfterBytesThatAreNotUtf8) {
    Ini("[BOOKS]\nIMPORT_ISO_*.*.*.*=1\n");
    std::string iso;
    ASSERT_TRUE(tolma::gateway::EncodeIsoRecord({{200, "^aBad \xFF\xFE title"}, {700, "^aАвтор"}}, '\x1e', '\x1d', iso));
    const std::string errorLog = site_->ErrorLog;
    EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(iso)).Body, "0");
    ASSERT_EQ(Books().size(), 4u);
    EXPECT_EQ(Books().back(), (std::multimap<int32_t, std::string>{{200, "^aBad ?? title"}, {700, "^aАвтор"}}));
    EXPECT_NE(ReadFile(errorLog).find("import into BOOKS: record 4 held bytes that are not UTF-8"), std::string::npos)
        << ReadFile(errorLog);
    // A record of well-formed text is reported nowhere.
    std::string sound;
    ASSERT_TRUE(tolma::gateway::EncodeIsoRecord({{200, "^aSound"}}, '\x1e', '\x1d', sound));
    EXPECT_EQ(Send("C21COM=I&I21ISO=" + Hex(sound)).Body, "0");
    ASSERT_EQ(Books().size(), 5u);
    EXPECT_EQ(ReadFile(errorLog).find("record 5"), std::string::npos);
}

TEST_F(Exchange, RecordsFromParameterGroups) {
    Ini(std::string(kWriteAll) + "[PARAMETRS]\nRecUpdateResultTag=77\n");
    // Group 2 replaces the 700 fields of record 1, group 1 makes a new record.
    Send("C21COM=R&1R21MFN=0&1R21NUM1=200&1R21SUB1_1=a&1R21VOL1_1=New%01title&1R21VOL1_2=Lead"
        "&2R21MFN=1&2R21UPD=3&2R21NUM1=700&2R21SUB1_1=a&2R21VOL1_1=Smith&2R21NUM2=700&2R21VOL2_1=Second"
        "&3R21MFN=-1&3R21NUM1=10&3R21VOL1_1=skipped");
    const auto books = Books();
    ASSERT_EQ(books.size(), 4u);
    EXPECT_EQ(books[3], (std::multimap<int32_t, std::string>{{200, "Lead^aNew title"}}));
    EXPECT_EQ(books[0].count(700), 2u);
    EXPECT_EQ(books[0].find(700)->second, "^aSmith");
    EXPECT_EQ(books[0].count(200), 1u);
    // Mode 4 deletes the named occurrence; mode 0 replaces the whole record.
    Ask("C21COM=R&R21MFN=1&R21UPD=4&R21NUM1=700&R21OCC1=2");
    EXPECT_EQ(Books()[0].count(700), 1u);
    // The write's status reaches the page through the parameter record.
    EXPECT_NE(Ask("C21COM=R&R21MFN=2&R21UPD=0&R21NUM1=10&R21VOL1_1=only").Body.find("STATUS=0."), std::string::npos);
    EXPECT_EQ(Books()[1], (std::multimap<int32_t, std::string>{{10, "only"}}));
    // Without the setting the page carries no status.
    Ini(kWriteAll);
    EXPECT_NE(Ask("C21COM=R&R21MFN=2&R21NUM1=10&R21VOL1_1=again").Body.find("STATUS=."), std::string::npos);
    EXPECT_EQ(Books()[1].count(10), 2u);
    // Without a reader: message 7, nothing written.
    EXPECT_NE(site_->Get("I21DBN=BOOKS&C21COM=R&R21MFN=0&R21NUM1=5&R21VOL1_1=x").Body.find("msg7"), std::string::npos);
    EXPECT_EQ(Books().size(), 4u);
}

TEST_F(Exchange, OrdersCarryTheFieldsTheSystemSets) {
    Ini("");
    // The request tries to forge the reader (30) and the database (1).
    const THttpReply reply = Ask("C21COM=Z&Z21MFN=1&Z21CMT=soon&R21NUM1=30&R21VOL1_1=FORGED&R21NUM2=1&R21VOL2_1=X"
                                 "&R21NUM3=50&R21VOL3_1=extra");
    EXPECT_NE(reply.Body.find("msg4"), std::string::npos);
    auto orders = ReadDatabase(site_->Db + "/RQST");
    ASSERT_EQ(orders.size(), 1u);
    const auto& order = orders[0];
    EXPECT_EQ(order.find(201)->second, "Война и мир");
    EXPECT_EQ(order.find(903)->second, "84/T54");
    EXPECT_EQ(order.find(101)->second, "soon");
    EXPECT_EQ(order.find(50)->second, "extra");
    EXPECT_EQ(order.count(30), 1u);
    EXPECT_EQ(order.find(30)->second, "R1");
    EXPECT_EQ(order.find(1)->second, "BOOKS");
    EXPECT_EQ(order.find(40)->second.size(), 20u);

    // A serial: issues 1 and 3 are in the catalogue, 2 is not.
    EXPECT_NE(Ask("C21COM=Z&Z21MFN=3&Z21YEAR=2005&Z21NUM=1,2,3").Body.find("msg5 - 2"), std::string::npos);
    orders = ReadDatabase(site_->Db + "/RQST");
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[1].find(903)->second, "J1/2005/1");
    EXPECT_EQ(orders[2].find(100)->second, "ГОД: 2005 НОМЕР: 3");
    EXPECT_NE(Ask("C21COM=Z&Z21MFN=3").Body.find("msg3"), std::string::npos);
    EXPECT_NE(Ask("C21COM=Z&Z21MFN=0").Body.find("msg3"), std::string::npos);
    EXPECT_EQ(ReadDatabase(site_->Db + "/RQST").size(), 3u);
    // A page with two result markers orders once.
    WriteFile(site_->Cgi + "/zakaz.frm", "<!RESULT>\n<!RESULT>\n");
    EXPECT_NE(Ask("C21COM=Z&Z21MFN=1").Body.find("msg4"), std::string::npos);
    EXPECT_EQ(ReadDatabase(site_->Db + "/RQST").size(), 4u);
}

// Any identified reader may order: one request orders each issue once, at
// most [MAIN] MaxOrderIssues different issues, and stores no request value
// longer than MaxOrderValueBytes; past a bound it is refused whole.
TEST_F(Exchange, OrdersAreBoundedAndEachIssueOrderedOnce) {
    const std::string pieces2000 = [] {
        std::string text = "1";
        for (int i = 1; i < 2000; ++i) text += ",1";
        return text;
    }();
    struct TCase {
        const char* Ini;
        std::string Query;
        const char* Message;
        size_t Added;
    };
    const TCase cases[] = {
        {"", "Z21MFN=3&Z21YEAR=2005&Z21NUM=1,3,1,3,1", "msg5 - 2", 2},
        // 2,000 pieces of one issue: 4,000 bytes, past the default 2,048 of a value.
        {"", "Z21MFN=3&Z21YEAR=2005&Z21NUM=" + pieces2000, "msg19", 0},
        {"[MAIN]\nMaxOrderValueBytes=5000\n", "Z21MFN=3&Z21YEAR=2005&Z21NUM=" + pieces2000, "msg4", 1},
        {"[MAIN]\nMaxOrderIssues=3\n", "Z21MFN=3&Z21YEAR=2005&Z21NUM=1,2,3,4", "msg19", 0},
        {"[MAIN]\nMaxOrderIssues=3\n", "Z21MFN=3&Z21YEAR=2005&Z21NUM=3,2,1,1,2,3", "msg5 - 2", 2},
        {"[MAIN]\nMaxOrderValueBytes=10\n", "Z21MFN=1&Z21CMT=0123456789", "msg4", 1},
        {"[MAIN]\nMaxOrderValueBytes=10\n", "Z21MFN=1&Z21CMT=0123456789a", "msg19", 0},
        {"[MAIN]\nMaxOrderValueBytes=10\n", "Z21MFN=1&Z21MRG=0123456789a", "msg19", 0},
        {"[MAIN]\nMaxOrderValueBytes=10\n", "Z21MFN=3&Z21YEAR=2005&Z21TOM=0123456789a&Z21NUM=1", "msg19", 0},
        {"[MAIN]\nMaxOrderValueBytes=10\n", "Z21MFN=1&R21NUM1=50&R21VOL1_1=01234&R21VOL1_2=56789a", "msg19", 0},
    };
    for (const TCase& c : cases) {
        Ini(c.Ini);
        const size_t before = ReadDatabase(site_->Db + "/RQST").size();
        const std::string body = Send("C21COM=Z&" + c.Query).Body;
        EXPECT_NE(body.find(c.Message), std::string::npos) << c.Ini << c.Query.substr(0, 80) << ": " << body;
        EXPECT_EQ(ReadDatabase(site_->Db + "/RQST").size(), before + c.Added) << c.Ini << c.Query.substr(0, 80);
    }
    // Each issue once, in the order first asked.
    const auto orders = ReadDatabase(site_->Db + "/RQST");
    EXPECT_EQ(orders[0].find(903)->second, "J1/2005/1");
    EXPECT_EQ(orders[1].find(903)->second, "J1/2005/3");
}

// A write waits for another writer within the request's time limit
// ([MAIN] CGITimeOut, its last quarter kept for the write and the page):
// held past that, the write is answered as not made (status 503, its
// status on the page, the message of a request that could not be answered
// where the site's list ends before that of a change not saved); let go
// within it, even after more than five seconds, the write is made.
TEST_F(Exchange, WriteWaitsForAnotherWriterWithinTheRequestsTimeLimit) {
    // Six seconds: the writes wait in whole seconds until 4.5 s have passed,
    // so each answers after 3.5 s at least.
    Ini("[MAIN]\nCGITimeOut=6\n[BOOKS]\nIMPORT_ISO_*.*.*.*=1\n[PARAMETRS]\nRecUpdateResultTag=77\n");
    const std::string iso = "000460000022000370004500" "200000800000\x1e" "^aTitle\x1e\x1d";
    const std::string previousFolder = tolma::LockFolder();
    tolma::SetLockFolder(site_->Locks);
    const std::string base = site_->Db + "/BOOKS";
    int32_t held = 0;
    THttpReply reply, update;
    {
        tolma::TWriterLock lock(tolma::DatabaseMutexName(base), 0, tolma::JournalPathOfDatabase(base));
        held = lock.Result();
        reply = Send("C21COM=I&I21ISO=" + Hex(iso));
        update = Ask("C21COM=R&R21MFN=1&R21NUM1=10&R21VOL1_1=x");
    }
    ASSERT_EQ(held, 0);
    EXPECT_EQ(reply.Body, "-300");
    EXPECT_EQ(reply.Status, 503);
    EXPECT_GE(reply.Seconds, 3.4);
    EXPECT_LT(reply.Seconds, 6.0) << "answered before the time limit";
    EXPECT_EQ(update.Status, 503);
    EXPECT_LT(update.Seconds, 6.0);
    EXPECT_NE(update.Body.find("msg18"), std::string::npos) << update.Body;
    EXPECT_NE(update.Body.find("STATUS=-300."), std::string::npos) << update.Body;
    EXPECT_EQ(Books().size(), 3u);
    EXPECT_EQ(Books()[0].count(10), 0u);

    // Another writer that lets the database go after six seconds.
    Ini("[MAIN]\nCGITimeOut=12\n[BOOKS]\nIMPORT_ISO_*.*.*.*=1\n");
    std::atomic<int32_t> taken{1};
    std::thread writer([&] {
        tolma::TWriterLock lock(tolma::DatabaseMutexName(base), 0, tolma::JournalPathOfDatabase(base));
        taken = lock.Result();
        std::this_thread::sleep_for(std::chrono::seconds(6));
    });
    while (taken == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const THttpReply waited = Send("C21COM=I&I21ISO=" + Hex(iso));
    writer.join();
    tolma::SetLockFolder(previousFolder);
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(waited.Body, "0");
    EXPECT_EQ(waited.Status, 200);
    EXPECT_GE(waited.Seconds, 5.5);
    EXPECT_EQ(Books().back(), (std::multimap<int32_t, std::string>{{200, "^aTitle"}}));
}
