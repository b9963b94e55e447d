// The demonstration site's words box over a catalogue of real-shaped UNIMARC
// records (fields 001 to 099 included), loaded with the site's own index
// definition: a typed word finds its own forms and not the longer words that
// share its stem, an author typed as the list shows the name is found as the
// author box finds it, the dictionary shows words and a click on one searches
// its forms, the found words are marked whole, a quoted title finds its words
// in a row, and a typographic apostrophe parts words in search as in
// indexing, on every route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gateway/core/child_process.h"
#include "gateway/http_fixture.h"

namespace fs = std::filesystem;
using namespace gateway_test;

namespace {

// The catalogue: fields 001, 005, 010, 011, 035 and 100 as real records hold
// them beside the bibliographic ones.
const char* const kRecords[] = {
    /* 1 */ "#200: ^aВ лесу^eрассказы\n#700: ^aПришвин^bМ. М.\n#606: ^aПрирода",
    /* 2 */ "#200: ^aЛес и степь\n#700: ^aЛесков^bН. С.\n#606: ^aПрирода",
    /* 3 */ "#200: ^aЛеса России\n#700: ^aАрсеньев^bВ. К.\n#606: ^aЛесное хозяйство",
    /* 4 */ "#200: ^aЛевша\n#700: ^aЛесков^bН. С.\n#606: ^aРусская литература",
    /* 5 */ "#200: ^aЛесная дорога\n#700: ^aБианки^bВ. В.\n#606: ^aДетская литература",
    /* 6 */ "#200: ^aПуть домой\n#700: ^aГайдар^bА. П.\n#606: ^aДетская литература",
    /* 7 */ "#200: ^aПути сообщения\n#700: ^aКрылов^bИ. А.\n#606: ^aТранспорт",
    /* 8 */ "#200: ^aПутешествия\n#700: ^aГончаров^bИ. А.\n#606: ^aПутешествия",
    /* 9 */ "#200: ^aЛетний сад\n#700: ^aЧехов^bА. П.\n#606: ^aРусская литература",
    /* 10 */ "#200: ^aЛетняя ночь\n#700: ^aБунин^bИ. А.\n#606: ^aПоэзия",
    /* 11 */ "#200: ^aThe silent garden^ea novel\n#700: ^aWilde^bO.\n#606: ^aEnglish fiction",
    /* 12 */ "#200: ^aSilent night in the garden\n#700: ^aWilde^bO.\n#606: ^aPoetry",
    /* 13 */ "#200: ^aChildren\xE2\x80\x99s literature today\n#700: ^aDickens^bC.\n#606: ^aChildren's literature",
    /* 14 */ "#200: ^aBleak house\n#700: ^aDickens^bC.\n#606: ^aEnglish fiction",
    /* 15 */ "#200: ^aTreasure island\n#700: ^aStevenson^bR. L.\n#606: ^aSea stories",
};

std::string Dump() {
    std::string dump;
    for (size_t k = 0; k < std::size(kRecords); ++k) {
        const std::string n = std::to_string(k + 1);
        dump += "#1: RU\\NLR\\bibl\\" + n + "\n#5: 20190314120000.0\n#10: ^a978-5-00000-0" + n + "\n";
        dump += "#11: ^a0134-5678\n#35: ^a(OCoLC)10" + n + "\n#100: ^a20190314d2019    u  y0rusy0189    ca\n";
        dump += std::string("#101: ^a") + (k < 10 ? "rus" : "eng") + "\n" + kRecords[k] + "\n*****\n";
    }
    return dump;
}

class WordsBox : public ::testing::Test {
protected:
    // The demonstration site's layout, with the catalogue WORDS loaded from
    // the records by the site's index definition, stop words and folding.
    static void SetUpTestSuite() {
        site_ = new TSite(1);
        const std::string db = site_->Db;
        for (const char* extension : {".fst", ".stw", ".fold"}) fs::copy_file(db + "/CAT" + extension, db + "/WORDS" + extension);
        fs::copy_file(site_->Data + "/CAT.par", site_->Data + "/WORDS.par");
        WriteFile(db + "/words.txt", Dump());
        loaded_ = tolma::gateway::RunProgram(
            {{TOLMA_LOAD_PATH, "--locks", site_->Locks, db + "/WORDS", db + "/WORDS", db + "/words.txt"}, "", "", 60000});
        WriteFile(site_->Cgi + "/tolma_server.ini", ReadFile(site_->Cgi + "/tolma_server.ini") + "\n[WORDS]\nFRAMES=" +
                                                        site_->Root + "/frames/\nDICT_FORMAT=web_dict\n");
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(loaded_, 0); }

    static std::string Get(const std::string& query) { return site_->Get("I21DBN=WORDS&" + query).Body; }
    // The form's request for the words of one box.
    static std::string Typed(const std::string& words, const std::string& prefix = "K=") {
        return "S21P03=" + FormValue(prefix) + "&S21P01=3&S21LOG=1&S21STR=" + FormValue(words);
    }
    // The records a search finds (their MFNs), from its result page.
    static std::set<int> Found(const std::string& query) {
        std::set<int> found;
        for (const std::string& mfn : Matches(Get("C21COM=S&S21CNR=50&" + query), "Z21MFN=(\\d+)"))
            found.insert(std::stoi(mfn));
        return found;
    }
    static TSite* site_;
    static int loaded_;
};

TSite* WordsBox::site_ = nullptr;
int WordsBox::loaded_ = -1;

using Mfns = std::set<int>;

// A typed word finds its own forms, whatever ending it is typed with; a "$"
// the reader types still finds every word that begins so.
TEST_F(WordsBox, TypedWordFindsItsOwnForms) {
    const struct {
        const char* words;
        Mfns found;
    } cases[] = {
        {"лес", {1, 2, 3}},  // лесу, Лес, Леса; not Лесков, Лесная, Лесное
        {"лесу", {1, 2, 3}},
        {"ЛЕСА", {1, 2, 3}},
        {"лёс", {1, 2, 3}},  // Ё folded as the catalogue folds it
        {"путь", {6, 7}},    // Путь, Пути; not Путешествия
        {"летний", {9, 10}},
        {"лесная дорога", {5}},
        {"лес$", {1, 2, 3, 4, 5}},  // truncation where the reader asks for it
        {"путешествия", {8}},
        {"лесок", {}},  // a word the catalogue never holds
    };
    for (const auto& c : cases) EXPECT_EQ(Found(Typed(c.words)), c.found) << c.words;
}

// An author typed as the list shows the name finds in the words box at least
// what the author box finds.
TEST_F(WordsBox, AuthorAsListedFindsInTheWordsBox) {
    for (const char* name : {"Wilde O.", "Dickens C.", "Stevenson R. L.", "Лесков Н. С.", "Чехов А. П."}) {
        const Mfns author = Found(Typed(name, "A="));
        ASSERT_FALSE(author.empty()) << name;
        const Mfns words = Found(Typed(name));
        EXPECT_TRUE(std::includes(words.begin(), words.end(), author.begin(), author.end())) << name;
    }
    EXPECT_EQ(Found(Typed("Wilde O.")), (Mfns{11, 12}));
}

// The words dictionary lists words as they are written, and a click on one
// searches its forms with the word in the box.
TEST_F(WordsBox, DictionaryShowsWordsAndAClickFindsTheirForms) {
    const std::string page = Get("C21COM=T&T21PRF=K%3D&T21CNR=6&T21TRM=" + FormValue("ЛЕС"));
    const std::vector<std::string> terms = Matches(page, "class=\"term\"[^>]*>([^<]*)</a>");
    EXPECT_EQ(terms, (std::vector<std::string>{"ЛЕС", "ЛЕСА", "ЛЕСКОВ", "ЛЕСНАЯ", "ЛЕСНОЕ", "ЛЕСУ"})) << page;
    const std::vector<std::string> links = Matches(page, "class=\"term\" href=\"cgitolma_64\\?([^\"]*)\"");
    ASSERT_EQ(links.size(), terms.size());
    std::string click = std::regex_replace(links[1], std::regex("&amp;"), "&");
    click = std::regex_replace(click, std::regex("I21DBN=[^&]*&"), "");
    EXPECT_EQ(Found(click), (Mfns{1, 2, 3})) << click;
    const std::string clicked = Get("C21COM=S&" + click);
    EXPECT_EQ(Matches(clicked, "id=\"words\" size=\"40\" value=\"([^\"]*)\""), std::vector<std::string>{"ЛЕСА"});
}

// The found words are marked whole, and where they stand as words only.
TEST_F(WordsBox, FoundWordsAreMarkedWhole) {
    const std::string body = Get("C21COM=S&S21CNR=50&" + Typed("лес"));
    const std::vector<std::string> marked = Matches(body, "<mark class=\"hit\">([^<]*)</mark>");
    EXPECT_EQ(std::set<std::string>(marked.begin(), marked.end()), (std::set<std::string>{"лесу", "Лес", "Леса"}))
        << body;
    EXPECT_NE(body.find("Лесков"), std::string::npos);  // record 2's author, unmarked
    const std::string summer = Get("C21COM=S&S21CNR=50&" + Typed("летняя"));
    EXPECT_EQ(Matches(summer, "<mark class=\"hit\">([^<]*)</mark>"), (std::vector<std::string>{"Летний", "Летняя"}));
}

// A quoted title finds the records that hold its words in a row; the words
// without quotes find every record that holds them.
TEST_F(WordsBox, QuotedTitleFindsItsWordsInARow) {
    const struct {
        const char* words;
        Mfns found;
    } cases[] = {
        {"\"silent garden\"", {11}},
        {"|silent garden|", {11}},
        {"\"the silent garden\"", {11}},
        {"silent garden", {11, 12}},
        {"\"garden night\"", {}},
        {"\"лес и степь\"", {2}},  // a stop word between the words: one field holds both
        {"\"лесу\" путь", {}},
        {"\"лес\"", {2}},  // a word between quotes: as written, without its other forms
    };
    for (const auto& c : cases) EXPECT_EQ(Found(Typed(c.words)), c.found) << c.words;
}

// A typographic apostrophe parts words as the straight one does: in the
// index, in the words box, in a ranked request and in the marks of a page.
TEST_F(WordsBox, TypographicApostrophePartsWordsOnEveryRoute) {
    const std::string curly = "Children\xE2\x80\x99s literature";
    EXPECT_EQ(Found(Typed(curly)), (Mfns{13}));
    EXPECT_EQ(Found(Typed("Children's literature")), (Mfns{13}));
    EXPECT_EQ(Found("FT_REQUEST=" + FormValue(curly)), (Mfns{13}));
    // The index holds the words, never the word with its apostrophe.
    const std::string dictionary = Get("C21COM=T&T21PRF=K%3D&T21CNR=2&T21TRM=CHILDREN");
    EXPECT_EQ(Matches(dictionary, "class=\"term\"[^>]*>([^<]*)</a>"), (std::vector<std::string>{"CHILDREN", "DICKENS"}));
    // The search sent names the words apart.
    const std::string page = Get("C21COM=S&" + Typed(curly));
    EXPECT_EQ(page.find("CHILDREN%E2%80%99"), std::string::npos);
    EXPECT_NE(page.find("<mark class=\"hit\">Children</mark>\xE2\x80\x99s"), std::string::npos) << page;
}

}  // namespace
