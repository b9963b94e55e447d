// The dictionary pages and the searches their terms lead to: a term's link
// finds exactly the records that hold the term, whatever characters it holds
// (brackets, operators, quotes, a final "$" or "@"); the number beside a term
// counts its postings and the page says so; the pages reach every term once
// and the last one offers no next page; a start typed as a whole heading
// begins with that heading.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/unicode_case.h"
#include "gateway/http_fixture.h"

using namespace gateway_test;

namespace {

// Text of a page as a reader sees it: markup removed, the five entities read.
std::string ShownText(const std::string& html) {
    std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities)
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), character);
    return text;
}

// A link's query as the browser sends it: "&amp;" read as "&".
std::string LinkQuery(const std::string& href) {
    std::string query = href;
    for (size_t at = query.find("&amp;"); at != std::string::npos; at = query.find("&amp;", at + 1))
        query.erase(at + 1, 4);
    return query;
}

// One term of a dictionary page: its text, the number beside it and the
// query of its link.
struct TListed {
    std::string Term;
    int Count = 0;
    std::string Query;
};

std::vector<TListed> Listed(const std::string& page, const std::string& linkPattern) {
    std::vector<TListed> listed;
    const std::regex item(linkPattern + "\">([^<]*)</a> \\((\\d+)\\)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator(); ++it)
        listed.push_back({ShownText((*it)[2].str()), std::stoi((*it)[3].str()), LinkQuery((*it)[1].str())});
    return listed;
}

// ---------------------------------------------------------------------------
// Terms of any characters, each with its own records and neighbours that
// share its beginning, in a database whose terms are made directly.

struct TTermCase {
    const char* Term;
    std::set<int32_t> Records;
    // When no form of the search language reads the term whole ("[...]",
    // "[F]", markup that a request blanks, a quote between brackets): what its
    // link finds, the records of the terms that begin as its longest
    // beginning that can be written.
    std::set<int32_t> AmongOthers = {};
};

const std::vector<TTermCase>& TermCases() {
    static const std::vector<TTermCase> cases = {
        {"S=AJOITUS", {2}},
        {"S=AJOITUS (HISTORIA)", {1, 3}},
        {"S=CONCERTOS", {4}},
        {"S=CONCERTOS (VIOLIN)", {1, 5}},
        {"S=CONCERTOS (VIOLIN) (1)", {6}},
        {"S=CONCERTOS (VIOLIN) [SOUND RECORDING]", {7}},
        {"S=ELECTRA (GREEK MYTHOLOGY)", {8}},
        {"S=SIBELIUS (1865-1957)", {9}},
        {"S=PRICE 5", {10}},
        {"S=PRICE 5$", {11}},
        {"S=PRICE 5$ OFF", {12}},
        {"S=PRICE 5$$", {13}},
        {"S=ENDS", {14}},
        {"S=ENDS@", {15}},
        {"S=ENDS@ AND MORE", {16}},
        {"S=C# + C++ * 2 ^ X / Y", {17}},
        {"S=A . B $ C .. D", {18}},
        {"S=X (F) Y (G) Z", {19}},
        {"S=WORD/(200)", {20}},
        {"S=WORD", {21}},
        {"S=UNFINISHED (", {22}},
        {"S=) CLOSED FIRST", {23}},
        {"S=#1 HITS", {24}},
        {"S=HE SAID \"STOP\" (NOW)", {25}},
        {"S=12\" SINGLE (REMIX)", {26}},
        {"S=\"QUOTED\" AT THE START", {27}},
        {"S=A^B^C", {28}},
        {"S=ЁЛКА (ДЕРЕВО)", {29}},
        {"S=WAIT [...] FOR IT", {30}},
        {"S=WAIT [...] FOR THEM", {31}},
        {"S=GOLDEN \"[...]\" DAYS", {36}},
        {"S=GOLDEN [...] JOURNEY (1)", {37}},
        {"S=GOLDEN [...] YEARS", {38}},
        {"S=GOLDEN", {39}},
        {"S=PAGEX", {40}},
        {"S=PAGEX  SECOND", {41}},
        {"S=PAGEX !", {42}},
        {"S=PAGEX THIRD", {43}},
        {"S=X [F] Y", {32}, {32}},
        {"S=Q <BR> R", {33}, {33}},
        {"S=Z<.>Z", {34}, {34}},
        {"S=HE SAID \"STOP (NOW)\" TODAY (1990)", {35}, {25, 35}},
    };
    return cases;
}

constexpr int32_t kTermRecords = 44;

class TermLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        std::vector<TRecordFields> records;
        for (int32_t mfn = 1; mfn <= kTermRecords; ++mfn)
            records.push_back({{200, "^aRecord " + std::to_string(mfn)}});
        std::vector<std::pair<std::string, std::vector<int32_t>>> terms;
        for (const TTermCase& c : TermCases())
            terms.emplace_back(c.Term, std::vector<int32_t>(c.Records.begin(), c.Records.end()));
        terms.push_back({"K=RECORD", {kTermRecords}});
        MakeDatabase(site_->Db + "/HEAD", records, terms);
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site_->Db + "/\r\n";
        WriteFile(site_->Data + "/HEAD.par", par);
        WriteFile(site_->Db + "/fullwebr.pft", "'[mfn',f(mfn,1,0),']'");
        WriteFile(site_->Db + "/web_dict.pft",
                  "'<a href=\"x?S21All=',&uf('+3E',v33),'\">',&uf('+3H',v30),'</a> (',v31,')'/");
        for (const char* frame : {"header.frm", "footer.frm", "AMain.frm"}) WriteFile(site_->Cgi + "/" + frame, "\n");
        WriteFile(site_->Cgi + "/SMain.frm", "<!RESULT>\nTOTAL <--TOTALRECS-->\n");
        // The next start escaped, as a site writes it into its "Next words" form.
        WriteFile(site_->Cgi + "/dict.frm", "<!RESULT>\n<? 'NEXT=',&uf('+3H',v30) ?>\n");
        WriteFile(site_->Cgi + "/sempty.frm", "NOTHING FOUND\nПустой ответ\n");
        site_->WriteIni("[PARAMETRS]\nDictTermTag=30\nDictNDocsTag=31\nDictSearchTag=33\n");
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static std::string Get(const std::string& query) { return site_->Get(query).Body; }
    static TSite* site_;
};

TSite* TermLinks::site_ = nullptr;

std::set<int32_t> FoundRecords(const std::string& body) {
    std::set<int32_t> found;
    for (const std::string& mfn : Matches(body, "\\[mfn(\\d+)\\]")) found.insert(std::stoi(mfn));
    return found;
}

TEST_F(TermLinks, EveryLinkFindsTheRecordsOfItsTerm) {
    const std::string page = Get("C21COM=T&I21DBN=HEAD&T21PRF=S%3D&T21CNR=100");
    const std::vector<TListed> listed = Listed(page, "<a href=\"x\\?(S21All=[^\"]*)");
    ASSERT_EQ(listed.size(), TermCases().size()) << page;
    for (const TTermCase& c : TermCases()) {
        const std::string shown = std::string(c.Term).substr(2);
        const auto at = std::find_if(listed.begin(), listed.end(), [&](const TListed& l) { return l.Term == shown; });
        ASSERT_NE(at, listed.end()) << c.Term << "\n" << page;
        EXPECT_EQ(at->Count, static_cast<int>(c.Records.size())) << c.Term;
        const std::set<int32_t> found = FoundRecords(Get("C21COM=S&I21DBN=HEAD&S21CNR=100&" + at->Query));
        EXPECT_EQ(found, c.AmongOthers.empty() ? c.Records : c.AmongOthers) << c.Term << " " << at->Query;
    }
}

// The search a link carries is one that a reader may read: the term between
// double quotes where that is enough, so the result page's box shows it.
TEST_F(TermLinks, QuotesAreTheLinkOfAPlainHeading) {
    const std::string page = Get("C21COM=T&I21DBN=HEAD&T21PRF=S%3D&T21TRM=ELECTRA&T21CNR=1");
    const std::vector<TListed> listed = Listed(page, "<a href=\"x\\?(S21All=[^\"]*)");
    ASSERT_EQ(listed.size(), 1u) << page;
    EXPECT_EQ(listed[0].Query, "S21All=%22S%3DELECTRA%20%28GREEK%20MYTHOLOGY%29%22");
}

// Without the search's field ([PARAMETRS] DictSearchTag) the format gets none.
TEST_F(TermLinks, SearchFieldOnlyWhereTheSettingsNameIt) {
    site_->WriteIni("[PARAMETRS]\nDictTermTag=30\nDictNDocsTag=31\n");
    const std::string page = Get("C21COM=T&I21DBN=HEAD&T21PRF=S%3D&T21TRM=ELECTRA&T21CNR=1");
    site_->WriteIni("[PARAMETRS]\nDictTermTag=30\nDictNDocsTag=31\nDictSearchTag=33\n");
    EXPECT_NE(page.find("<a href=\"x?S21All=\">ELECTRA (GREEK MYTHOLOGY)</a> (1)"), std::string::npos) << page;
}

// The next page's first term is handed on only when a term the page would
// show follows the page; the page after the last one, and a page whose filter
// leaves no later term, hand on nothing.
TEST_F(TermLinks, NextStartHandedOnOnlyWhenMoreFollow) {
    struct Case {
        const char* query;
        const char* next;  // the line the template writes after the list
    } cases[] = {
        {"T21PRF=S%3D&T21TRM=AJ&T21CNR=2", "NEXT=A^B^C\r\n"},  // the next page's first term
        {"T21PRF=S%3D&T21TRM=%D0%81&T21CNR=1", "NEXT=\r\n"},        // the prefix's last term (ЁЛКА ...)
        {"T21PRF=S%3D&T21TRM=%D0%81&T21CNR=5", "NEXT=\r\n"},        // fewer than the page holds
        {"T21PRF=S%3D&T21TRM=%D0%AF&T21CNR=5", "NEXT=\r\n"},        // behind the last term
        {"T21PRF=K%3D&T21CNR=1", "NEXT=\r\n"},                      // the only term of its prefix
        {"T21PRF=S%3D&T21CNR=1&S21All=%22S%3DWORD%22", "NEXT=\r\n"},  // no later term in record 21
        {"T21PRF=S%3D&T21CNR=1&S21All=%22S%3DAJOITUS%22%2B%22S%3DWORD%22", "NEXT=WORD\r\n"},
        {"T21PRF=S%3D&T21TRM=B&T21CNR=1&S21All=%22S%3DAJOITUS%22%2B%22S%3DWORD%22", "NEXT=\r\n"},
    };
    for (const Case& c : cases) {
        const std::string body = Get(std::string("C21COM=T&I21DBN=HEAD&") + c.query);
        EXPECT_NE(body.find(c.next), std::string::npos) << c.query << "\n" << body;
    }
}

// Pages of any size, each started where the one before handed on, list every
// term of the prefix once and in order: also terms that differ from a page's
// last one only after a second blank, or by a mark that sorts right after a
// blank.
TEST_F(TermLinks, PagesOfAnySizeListEveryTermOnce) {
    const std::vector<TListed> whole =
        Listed(Get("C21COM=T&I21DBN=HEAD&T21PRF=S%3D&T21CNR=100"), "<a href=\"x\\?(S21All=[^\"]*)");
    std::vector<std::string> all;
    for (const TListed& l : whole) all.push_back(l.Term);
    ASSERT_EQ(all.size(), TermCases().size());
    for (const int size : {1, 2, 3, 7, 20}) {
        SCOPED_TRACE(size);
        std::vector<std::string> walked;
        std::string start;
        bool first = true;
        for (int pages = 0; (first || !start.empty()) && pages <= static_cast<int>(all.size()); ++pages) {
            const std::string page =
                Get("C21COM=T&I21DBN=HEAD&T21PRF=S%3D&T21CNR=" + std::to_string(size) +
                    (first ? std::string() : "&T21TRM=" + FormValue(start)));
            first = false;
            for (const TListed& l : Listed(page, "<a href=\"x\\?(S21All=[^\"]*)")) walked.push_back(l.Term);
            const std::vector<std::string> next = Matches(page, "NEXT=([^\r\n]*)\r\n");
            ASSERT_EQ(next.size(), 1u) << page;
            start = ShownText(next[0]);
        }
        const auto differ = std::mismatch(walked.begin(), walked.end(), all.begin(), all.end());
        EXPECT_EQ(walked, all) << "first difference at " << (differ.first - walked.begin()) << ": "
                               << (differ.first == walked.end() ? "(end)" : *differ.first) << " / "
                               << (differ.second == all.end() ? "(end)" : *differ.second);
    }
}

// ---------------------------------------------------------------------------
// The demonstration site's own pages, templates and index definition, with
// titles that hold brackets, operators and quotes.

const std::vector<std::string>& OddTitles() {
    static const std::vector<std::string> titles = {
        "Concertos", "Concertos (violin)", "Concertos (violin)", "Concertos (violin) [sound recording]",
        "Electra (Greek mythology)", "Ajoitus (historia)", "Sibelius (1865-1944)", "Price 5$", "Price 5$ off",
        "C# + C++ * 2 / x", "Unfinished (", "#1 hits", "He said \"stop\" (now)", "12\" single (remix)", "Ends@",
        "Word/(200)", "A . B $ C", "Zyzzyva zyzzyva zyzzyva", "Golden [...] journey (1)", "Golden [...] years",
        "Golden \"[...]\" days", "Pagex", "Pagex  second", "Pagex !", "Pagex third"};
    return titles;
}

class HeadingsSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site_ = new TSite(6, OddTitles()); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static std::string Get(const std::string& query) { return site_->Get(query).Body; }
    static std::vector<TListed> Titles(const std::string& page) {
        return Listed(page, "class=\"term\" href=\"cgitolma_64\\?([^\"]*)");
    }
    // The query the "Next words" form sends, as a browser sends it; "" when
    // the page has no such form.
    static std::string NextWordsQuery(const std::string& page) {
        const std::vector<std::string> form = Matches(page, "<form id=\"more\"[^>]*>(.*?)</form>");
        if (form.empty()) return {};
        std::string query;
        const std::regex input("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">");
        for (auto it = std::sregex_iterator(form[0].begin(), form[0].end(), input); it != std::sregex_iterator(); ++it)
            query += (query.empty() ? "" : "&") + (*it)[1].str() + "=" + FormValue(ShownText((*it)[2].str()));
        return query;
    }
    static TSite* site_;
};

TSite* HeadingsSite::site_ = nullptr;

std::vector<std::string> TermsOf(const std::vector<TListed>& listed) {
    std::vector<std::string> terms;
    for (const TListed& l : listed) terms.push_back(l.Term);
    return terms;
}

TEST_F(HeadingsSite, EveryTitleLinkFindsTheRecordsOfThatTitle) {
    const std::vector<TListed> titles = Titles(Get("C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21CNR=50"));
    ASSERT_EQ(titles.size(), 6 + OddTitles().size() - 1);  // one title twice
    for (const TListed& title : titles) {
        const std::string body = Get(title.Query + "&S21CNR=50");
        const std::vector<std::string> count = Matches(body, "id=\"count\">Found (\\d+)");
        ASSERT_EQ(count.size(), 1u) << title.Term << " " << title.Query;
        // Each record holds one title: its postings are its records.
        EXPECT_EQ(std::stoi(count[0]), title.Count) << title.Term;
        const std::vector<std::string> found = Matches(body, "class=\"full\"[^>]*><b>(.*?)</b></a>");
        EXPECT_EQ(found.size(), static_cast<size_t>(title.Count)) << title.Term;
        for (const std::string& shown : found) EXPECT_EQ(tolma::Utf8UpperCase(ShownText(shown)), title.Term);
    }
}

TEST_F(HeadingsSite, NextWordsReachEveryTermOnceAndTheLastPageOffersNone) {
    const std::vector<std::string> all = TermsOf(Titles(Get("C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21CNR=50")));
    // The first page ends with CONCERTOS; the next begins with CONCERTOS (VIOLIN).
    const auto concertos = std::find(all.begin(), all.end(), "CONCERTOS");
    ASSERT_NE(concertos, all.end());
    const size_t first = static_cast<size_t>(concertos - all.begin()) + 1;
    std::string query = "C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21CNR=" + std::to_string(first);
    std::vector<std::string> walked;
    int pages = 0;
    while (!query.empty() && pages < 10) {
        const std::string page = Get(query);
        const std::vector<std::string> terms = TermsOf(Titles(page));
        EXPECT_FALSE(terms.empty()) << query << "\n" << page;  // no empty page on the way
        walked.insert(walked.end(), terms.begin(), terms.end());
        query = NextWordsQuery(page);
        ++pages;
    }
    EXPECT_EQ(walked, all);
    EXPECT_EQ(pages, 1 + static_cast<int>((all.size() - first + 19) / 20));  // "Next words" shows 20
    EXPECT_EQ(NextWordsQuery(Get("C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21TRM=%D0%AF%D0%AF&T21CNR=20")), "");
}

// The site's "Next words", one term a page from PAGEX: every title from there
// on, once, also the ones that differ from PAGEX only after a second blank or
// by a "!" (which the next start once carried as a mark of its own).
TEST_F(HeadingsSite, NextWordsOneTermAPageMissNoTitle) {
    const std::vector<std::string> all = TermsOf(Titles(Get("C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21CNR=50")));
    const auto from = std::find(all.begin(), all.end(), "PAGEX");
    ASSERT_NE(from, all.end());
    std::string query = "C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21TRM=PAGEX&T21CNR=1";
    std::vector<std::string> walked;
    for (size_t pages = 0; !query.empty() && pages < all.size(); ++pages) {
        const std::string page = Get(query);
        const std::vector<std::string> terms = TermsOf(Titles(page));
        ASSERT_EQ(terms.size(), 1u) << query << "\n" << page;
        walked.push_back(terms[0]);
        query = std::regex_replace(NextWordsQuery(page), std::regex("T21CNR=20"), "T21CNR=1");
    }
    EXPECT_EQ(walked, std::vector<std::string>(from, all.end()));
}

TEST_F(HeadingsSite, StartFromAWholeHeadingAsTheFormSendsIt) {
    for (const std::string& title : TermsOf(Titles(Get("C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21CNR=50")))) {
        const std::string typed = tolma::Utf8LowerCase(title);
        const std::string page = Get("C21COM=T&I21DBN=CAT&T21CNR=20&T21PRF=T%3D&T21TRM=" + FormValue(typed));
        const std::vector<std::string> terms = TermsOf(Titles(page));
        ASSERT_FALSE(terms.empty()) << typed;
        EXPECT_EQ(terms[0], title) << typed;
        const std::vector<std::string> start = Matches(page, "id=\"dictstart\" value=\"([^\"]*)\"");
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(ShownText(start[0]), typed);
    }
}

// The number beside a term is its number of postings: a record that holds a
// word three times counts three times, and its link finds the one record.
TEST_F(HeadingsSite, NumberCountsPostingsAndThePageSaysSo) {
    const std::string page = Get("C21COM=T&I21DBN=CAT&T21PRF=K%3D&T21TRM=ZYZZYVA&T21CNR=1");
    const std::vector<TListed> words = Titles(page);
    ASSERT_EQ(words.size(), 1u) << page;
    EXPECT_EQ(words[0].Term, "ZYZZYVA");
    EXPECT_EQ(words[0].Count, 3);
    EXPECT_NE(Get(words[0].Query).find("id=\"count\">Found 1;"), std::string::npos);
    EXPECT_NE(page.find("<p id=\"counted\">The number after a term counts the places where the records hold it: a "
                        "record that holds it twice counts twice.</p>"),
              std::string::npos)
        << page;
    const std::string russian = Get("C21COM=T&I21DBN=CAT&T21PRF=K%3D&T21TRM=ZYZZYVA&T21CNR=1&LNG=ru");
    EXPECT_NE(russian.find("<p id=\"counted\">Число после термина — сколько раз он встречается в записях"),
              std::string::npos)
        << russian;
}

// After a click on a heading the result page's box shows the heading, the
// words a reader would type, not the query language.
TEST_F(HeadingsSite, BoxShowsTheClickedHeading) {
    for (const TListed& title : Titles(Get("C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21TRM=CONCERTOS&T21CNR=3"))) {
        const std::vector<std::string> box =
            Matches(Get(title.Query), "id=\"words\" size=\"40\" value=\"([^\"]*)\">");
        ASSERT_EQ(box.size(), 1u);
        EXPECT_EQ(ShownText(box[0]), title.Term);
    }
}

}  // namespace
