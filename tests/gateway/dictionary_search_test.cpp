// Search for records like a given one by the words of the database's word
// dictionaries, and the full-text query made from a format.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "engine/search/term_state.h"
#include "gateway/http_fixture.h"
#include "gateway/search/dictionary_search.h"
#include "gateway/search/full_text_snippet.h"

namespace fs = std::filesystem;
using namespace gateway_test;
using namespace tolma::gateway;

namespace {

std::string Word(int n) {
    std::string text = "word";
    text += static_cast<char>('0' + n / 10);
    text += static_cast<char>('0' + n % 10);
    return text;
}

// BOOKS: record 1 is the source and holds words 0..6 (7 of the 100 of
// dictionary "0"); record 2 shares words 0..3, record 3 word 0, record 4
// word 50, record 5 nothing. Dictionary "sub" holds words 0 and 50.
class DictionarySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_near_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        base_ = dir_ + "/BOOKS";
        std::vector<std::pair<std::string, std::vector<int32_t>>> terms;
        for (int n = 0; n <= 6; ++n) {
            std::vector<int32_t> mfns{1};
            if (n <= 3) mfns.push_back(2);
            if (n == 0) mfns.push_back(3);
            terms.push_back({"K=" + Word(n), mfns});
        }
        for (auto& [term, mfns] : terms)
            for (char& c : term) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        terms.push_back({"K=WORD50", {4}});
        MakeDatabase(base_, {{{1, "a"}}, {{1, "b"}}, {{1, "c"}}, {{1, "d"}}, {{1, "e"}}}, terms);
        std::string words;
        for (int n = 0; n < 100; ++n) words += Word(n) + "\r\n";
        WriteFile(base_ + "0.dct", words);
        WriteFile(base_ + "sub.dct", "WORD00\nword50\nab\n");
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, base_.c_str(), 2), 0);
        ASSERT_EQ(Tolmainitterm(space_, base_.c_str()), 0);
    }
    void TearDown() override {
        Tolmaclose(space_);
        fs::remove_all(dir_);
    }
    TDictionarySearchInput Input(int32_t level = 10, int32_t coverage = 7) const {
        TDictionarySearchInput input;
        input.Space = space_;
        input.SourceMfn = 1;
        input.Level = level;
        input.Coverage = coverage;
        return input;
    }
    static std::vector<int32_t> Mfns(const TIntList& list) {
        std::vector<int32_t> mfns;
        for (int32_t i = 0; i < list.Count; ++i) mfns.push_back(list.Get(i));
        return mfns;
    }
    std::string dir_, base_;
    TDbSpace* space_ = nullptr;
};


TEST_F(DictionarySearchTest, LevelDecidesHowManySharedWordsMakeACandidate) {
    struct Case {
        int32_t Level;
        std::vector<int32_t> Expected;
    } cases[] = {
        {10, {2, 3}},  // 7 found words: one shared word is enough, best first
        {50, {2}},     // four shared words
        {100, {2}},    // nobody shares all seven: the best record alone
        {0, {2, 3, 4, 5}},  // every record but the source
    };
    for (const Case& c : cases) {
        TIntList result;
        std::vector<std::string> words{"left over"};
        EXPECT_EQ(DictionarySearch(Input(c.Level), result, words), 0);
        EXPECT_EQ(Mfns(result), c.Expected) << c.Level;
        EXPECT_TRUE(words.empty());
    }
}

TEST_F(DictionarySearchTest, CoverageRequiresEnoughDictionaryWordsInTheSource) {
    TIntList result;
    std::vector<std::string> words;
    // 7 of 100 words: 700 >= 700 with coverage 7, not with coverage 8.
    EXPECT_EQ(DictionarySearch(Input(10, 8), result, words), 0);
    EXPECT_EQ(result.Count, 0);
    // A source that no word finds.
    TDictionarySearchInput input = Input();
    input.SourceMfn = 5;
    EXPECT_EQ(DictionarySearch(input, result, words), 0);
    EXPECT_EQ(result.Count, 0);
}

TEST_F(DictionarySearchTest, ResultOnEntryRestrictsAndPortionLimits) {
    TIntList result;
    result.Add(3);
    result.Add(5);
    std::vector<std::string> words;
    EXPECT_EQ(DictionarySearch(Input(), result, words), 0);
    EXPECT_EQ(Mfns(result), std::vector<int32_t>{3});

    TDictionarySearchInput input = Input();
    input.Portion = 1;
    result.Clear();
    EXPECT_EQ(DictionarySearch(input, result, words), 0);
    EXPECT_EQ(Mfns(result), std::vector<int32_t>{2});
}

TEST_F(DictionarySearchTest, NamedDictionariesAndMissingOnes) {
    // Dictionary "sub": 3 words (one too short to search), the source holds
    // WORD00; record 4 shares nothing of it with the source.
    TDictionarySearchInput input = Input(10, 0);
    input.Names = {"0", "sub"};  // "0" skipped beside another name
    EXPECT_EQ(ReadDictionaryWords(*space_, input.Names), (std::vector<std::string>{"ab", "WORD00", "word50"}));
    TIntList result;
    std::vector<std::string> words;
    EXPECT_EQ(DictionarySearch(input, result, words), 0);
    EXPECT_EQ(Mfns(result), (std::vector<int32_t>{2, 3}));

    EXPECT_EQ(ReadDictionaryWords(*space_, {"0"}).size(), 100u);
    for (const std::vector<std::string>& names :
         std::vector<std::vector<std::string>>{{"none"}, {"../BOOKS0"}, {"sub/.."}}) {
        result.Clear();
        result.Add(7);
        input.Names = names;
        EXPECT_EQ(DictionarySearch(input, result, words), -1) << names[0];
        EXPECT_EQ(Mfns(result), std::vector<int32_t>{7}) << names[0];
    }
}

TEST_F(DictionarySearchTest, InputsFromTheRequestAndTheServerIni) {
    tolma::TMemIni web, server;
    web.SetText("[Form Literal]\nFT_NEAR_MFN=12\nFT_CONTEXT=sub\nFT_PREFIX=W=\n");
    server.SetText("[FullText]\nRelavtionText=40\nRelavtionContext=3\n[WEB]\nMAX_FULLTEXTSEARCH_COUNT=9\n");
    TDictionarySearchInput input = ReadDictionarySearchInput(web, server);
    EXPECT_EQ(input.SourceMfn, 12);
    EXPECT_EQ(input.Level, 40);
    EXPECT_EQ(input.Coverage, 3);
    EXPECT_EQ(input.Portion, 9);
    EXPECT_EQ(input.Names, std::vector<std::string>{"sub"});
    EXPECT_EQ(input.Prefix, "W=");
    web.SetText("[Form Literal]\nFT_NEARLEVEL=25\nFT_PORTION=4\n");
    input = ReadDictionarySearchInput(web, tolma::TMemIni());
    EXPECT_EQ(input.SourceMfn, 0);
    EXPECT_EQ(input.Level, 25);
    EXPECT_EQ(input.Coverage, 7);
    EXPECT_EQ(input.Portion, 4);
    EXPECT_TRUE(input.Names.empty());
    EXPECT_EQ(input.Prefix, "K=");
}

TEST(FullTextSnippet, CutToTwoHundredBytesAtABlank) {
    const std::string exact(200, 'x');
    const std::string words = std::string(150, 'a') + " " + std::string(100, 'b');
    struct Case {
        std::string Text, Expected;
    } cases[] = {
        {"", ""},
        {exact, exact},
        {std::string(300, 'x'), " ..."},
        {words, std::string(150, 'a') + "  ..."},
    };
    for (const Case& c : cases) EXPECT_EQ(CutSnippet(c.Text), c.Expected) << c.Text.size();
}

// A request state over database BOOKS (slot 0 of Main is the work record)
// with reader database RDR and a format folder.
class SnippetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_snip_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        MakeDatabase(dir_ + "/BOOKS", {{{1, "x"}}}, {});
        MakeDatabase(dir_ + "/RDR", {{{10, "Ivanov"}, {953, "binary"}, {30, "reader words"}}}, {});
        state_ = std::make_unique<tolma::gateway::TRequestState>(web_, response_, trace_);
        // As the request procedure sets the library and the main context up.
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        state_->Main = Tolmainit();
        TolmaInitUACTAB(state_->Main);
        state_->Reader = Tolmainit();
        ASSERT_EQ(Tolmainitmst(state_->Main, (dir_ + "/BOOKS").c_str(), 3), 0);
        ASSERT_EQ(Tolmainitmst(state_->Reader, (dir_ + "/RDR").c_str(), 2), 0);
        state_->Folders.DatabaseDir = dir_;
        state_->Server.SetText("[PARAMETRS]\nPARCOUNT=1\nPARNAME1=FT_REQUEST\nPARTAG1=77\n");
        state_->ParameterFields = {{"first words", 20}};
        // The fields of the work record, in order, with their tags.
        WriteFile(dir_ + "/snip.pft", "v20, | |v10, | |v953, | |v30");
    }
    void TearDown() override {
        state_.reset();
        fs::remove_all(dir_);
    }
    std::string dir_;
    tolma::TMemIni web_;
    TResponse response_;
    std::vector<std::string> trace_;
    std::unique_ptr<tolma::gateway::TRequestState> state_;
};

TEST_F(SnippetTest, FormatOverParameterAndReaderFieldsBecomesTheQuery) {
    web_.SetText("[Form Literal]\nCHECKINDEX_FT_SEARCH_FORMAT=snip\n");
    EXPECT_EQ(MakeFullTextSnippet(*state_), "first words");  // no reader identified
    EXPECT_EQ(web_.ReadString("Form Literal", "FT_REQUEST", ""), "first words");

    state_->ReaderKey = "key";
    state_->ReaderMfn = 1;
    state_->ParameterFields = {{"first words", 20}};
    EXPECT_EQ(MakeFullTextSnippet(*state_), "first words Ivanov reader words");
    // The frame list is built again with the new query.
    bool rebuilt = false;
    for (const auto& [text, tag] : state_->ParameterFields) rebuilt |= tag == 77 && text == "first words Ivanov reader words";
    EXPECT_TRUE(rebuilt);
}

TEST_F(SnippetTest, NoFormatOrAnUnsafeNameGivesNothing) {
    for (const char* name : {"", "../snip", "sub/snip", "C:snip", "missing"}) {
        web_.SetText(std::string("[Form Literal]\nFT_REQUEST=\nCHECKINDEX_FT_SEARCH_FORMAT=") + name + "\n");
        EXPECT_EQ(MakeFullTextSnippet(*state_), "") << name;
        EXPECT_EQ(web_.ReadString("Form Literal", "FT_REQUEST", "unset"), "") << name;
    }
}

}  // namespace
