// One form of every letter in the index: composed and decomposed letters
// (Unicode NFC and NFD) give one dictionary word, and a search, a dictionary
// lookup and a word of the word splitter find it typed either way; the
// folding file of an index definition folds Ё and accents, in indexing and
// search alike.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/storage/db_context.h"
#include "engine/storage/term_context.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::OpenDatabase;
using actualize_test::ReadIndex;
using actualize_test::WriteText;

// Aída with a composed Í (U+00CD) and decomposed (I + U+0301).
const std::string kAidaNfc = "A\xC3\x8D" "DA";
const std::string kAidaNfd = "AI\xCC\x81" "DA";

class LetterForms : public ActualizeDb {
protected:
    std::vector<int32_t> Search(const std::string& expression) {
        TIntList hits;
        EXPECT_EQ(TolmaFreeTolmaSearch(Space, expression.c_str(), &hits), 0) << expression;
        std::vector<int32_t> out;
        for (int32_t i = 0; i < hits.Count; ++i) out.push_back(hits.Get(i));
        return out;
    }

    void Reopen() {
        Tolmaclose(Space);
        Space = OpenDatabase(Base, 4);
        ASSERT_NE(Space, nullptr);
    }

    // The dictionary words (without prefix) that begin with the text.
    std::set<std::string> WordsFrom(const std::string& start) {
        std::set<std::string> words;
        for (const auto& [term, postings] : ReadIndex(Base))
            if (term.compare(0, start.size(), start) == 0) words.insert(term);
        return words;
    }
};

TEST_F(LetterForms, RecordsWrittenEitherWayAreFoundByEitherQuery) {
    const int32_t nfd = Write(0, {{700, "^aVerdi"}, {200, "^a" + kAidaNfd + " opera"}});
    const int32_t nfc = Write(0, {{700, "^a" + kAidaNfc}, {200, "^aLa traviata"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, nfd), 0);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, nfc), 0);

    // The title word, written decomposed, is stored composed.
    EXPECT_EQ(WordsFrom("A\xC3\x8D"), (std::set<std::string>{kAidaNfc}));
    EXPECT_EQ(WordsFrom("A=A"), (std::set<std::string>{"A=" + kAidaNfc}));
    EXPECT_TRUE(WordsFrom("AI").empty());
    struct Case {
        std::string Expression;
        std::vector<int32_t> Hits;
    };
    const std::vector<Case> cases = {
        {kAidaNfc, {nfd}},            // an NFD record by an NFC query
        {kAidaNfd, {nfd}},            // and by an NFD one
        {"A=" + kAidaNfd, {nfc}},     // an NFC record by an NFD query
        {"A=" + kAidaNfc, {nfc}},
        {"AI\xCC\x81$", {nfd}},       // truncation of a decomposed stem
        {"\"A=AI\xCC\x81" "DA\"", {nfc}},
    };
    for (const Case& c : cases) EXPECT_EQ(Search(c.Expression), c.Hits) << c.Expression;
}

TEST_F(LetterForms, DictionaryLookupTakesEitherForm) {
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, Write(0, {{200, "^a" + kAidaNfd}})), 0);
    char key[256];
    std::snprintf(key, sizeof key, "%s", kAidaNfd.c_str());
    ASSERT_EQ(Tolmafind(Space, key), 0);
    EXPECT_EQ(std::string(key), kAidaNfc);
    EXPECT_EQ(Tolmanposts(Space), 1);
}

TEST_F(LetterForms, AccentsAndYoStayApartWithoutAFoldingFile) {
    for (const char* title : {"^aAIDA", "^aA\xC3\x8D" "DA", "^aAI\xCC\x81" "DA", "^aA\xC4\xAA" "DA",
                              "^a\xD0\x9B\xD0\x81\xD0\xA1", "^a\xD0\x9B\xD0\x95\xD0\xA1"})
        ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, Write(0, {{200, title}})), 0);
    // AIDA, AÍDA (twice: NFC and NFD are one word), AĪDA; ЛЁС and ЛЕС.
    EXPECT_EQ(WordsFrom("A").size(), 3u);
    EXPECT_EQ(Search("\xD0\x9B\xD0\x81\xD0\xA1").size(), 1u);
}

TEST_F(LetterForms, FoldingFileFoldsIndexAndSearchAlike) {
    WriteText(Base + ".fold", "; folded letters\nYO\naccents\n");
    Reopen();
    EXPECT_EQ(Space->LetterFolding, 3);
    for (const char* title : {"^aAIDA", "^aA\xC3\x8D" "DA", "^aAI\xCC\x81" "DA", "^aA\xC3\x8F" "DA",
                              "^a\xD0\x9B\xD0\x81\xD0\xA1", "^a\xD0\x9B\xD0\x95\xD0\xA1", "^a\xD0\x99\xD0\x9E\xD0\x93"})
        ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, Write(0, {{200, title}})), 0);
    EXPECT_EQ(WordsFrom("A"), (std::set<std::string>{"AIDA"}));
    EXPECT_EQ(Search("A\xC3\x8D" "DA").size(), 4u);
    EXPECT_EQ(Search("\xD0\x9B\xD0\x81\xD0\xA1").size(), 2u);  // ЛЁС finds ЛЕС too
    EXPECT_EQ(Search("\xD0\x9B\xD0\x95\xD0\xA1").size(), 2u);
    // Й keeps its breve: ЙОГ is not ИОГ.
    EXPECT_EQ(Search("\xD0\x99\xD0\x9E\xD0\x93").size(), 1u);
    EXPECT_TRUE(Search("\xD0\x98\xD0\x9E\xD0\x93").empty());
    char key[256] = "\xD0\x9B\xD0\x81\xD0\xA1";
    ASSERT_EQ(Tolmafind(Space, key), 0);
    EXPECT_EQ(std::string(key), "\xD0\x9B\xD0\x95\xD0\xA1");
}

// A second reading context takes its folding from the folding file, or,
// when its caller gives one (the format language's lookups on the database
// they run over), that folding instead, without looking for the file.
TEST_F(LetterForms, ReadingContextTakesTheFoldingGivenOverTheFile) {
    WriteText(Base + ".fold", "YO\naccents\n");
    Reopen();
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, Write(0, {{200, "^a\xD0\x9B\xD0\x81\xD0\xA1"}})), 0);
    struct Case {
        bool Given;
        uint8_t Folding;
        uint8_t Expected;
    };
    for (const Case c : {Case{false, 0, 3}, Case{true, 0, 0}, Case{true, 3, 3}}) {
        TDbSpace* reader = tolma::CreateContext();
        ASSERT_NE(reader, nullptr);
        const int32_t rc = c.Given ? tolma::OpenInvertedFile(*reader, Base.c_str(), tolma::kInvModeRead, c.Folding)
                                   : tolma::OpenInvertedFile(*reader, Base.c_str(), tolma::kInvModeRead);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(reader->LetterFolding, c.Expected) << c.Given << " " << int(c.Folding);
        // The folding taken is the one lookups use: ЛЁС reaches ЛЕС only folded.
        char key[256] = "\xD0\x9B\xD0\x81\xD0\xA1";
        EXPECT_EQ(Tolmafind(reader, key) == 0, c.Expected == 3) << c.Given << " " << int(c.Folding);
        tolma::DestroyContext(reader);
    }
}

}  // namespace
