// The forms of a typed word in a dictionary: the terms whose stem is the
// word's stem, found by a scan that the search budget bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/search/exported_term_source.h"
#include "engine/search/term_source.h"
#include "gateway/http_fixture.h"
#include "gateway/search/stem_forms.h"

namespace fs = std::filesystem;
using namespace gateway_test;
using namespace tolma::gateway;

namespace {

class StemFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_forms_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string base = dir_ + "/BOOKS";
        MakeDatabase(base, {{{200, "^aЛес"}}},
                     {{"K=LEAF", {1}}, {"K=LEAVES", {1}}, {"K=ЛЕ", {1}}, {"K=ЛЕС", {1}}, {"K=ЛЕСА", {1}},
                      {"K=ЛЕСКОВ", {1}}, {"K=ЛЕСКОВА", {1}}, {"K=ЛЕСНОЙ", {1}}, {"K=ЛЕСОМ", {1}}, {"K=ЛЕСУ", {1}},
                      {"K=ЛЕСОЗАГОТОВИТЕЛЬНЫЙ", {1}}, {"K=ЛЕТО", {1}}, {"A=ЛЕСА", {1}}});
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, base.c_str(), 1), 0);
        ASSERT_EQ(Tolmainitterm(space_, base.c_str()), 0);
        build_ = tolma::GatewaySearchBuild();
        build_.Budget = &budget_;
    }
    void TearDown() override {
        Tolmaclose(space_);
        fs::remove_all(dir_);
    }
    std::vector<std::string> Forms(const std::string& word, const std::string& prefix = "K=") {
        return StemForms(build_, *space_, prefix, word);
    }
    std::string dir_;
    TDbSpace* space_ = nullptr;
    tolma::TSearchBudget budget_;
    tolma::TSearchBuild build_;
};

using Terms = std::vector<std::string>;

TEST_F(StemFormsTest, TermsThatShareTheWordsStem) {
    const struct {
        const char* word;
        Terms forms;
    } cases[] = {
        {"ЛЕС", {"K=ЛЕС", "K=ЛЕСА", "K=ЛЕСОМ", "K=ЛЕСУ"}},  // not ЛЕСКОВ(А), ЛЕСНОЙ, ЛЕСОЗАГОТОВИТЕЛЬНЫЙ
        {"ЛЕСАМИ", {"K=ЛЕС", "K=ЛЕСА", "K=ЛЕСОМ", "K=ЛЕСУ"}},
        {"ЛЕСКОВ", {"K=ЛЕСКОВ", "K=ЛЕСКОВА"}},  // ЛЕСКОВА is cut to ЛЕСКОВ, ЛЕСКОВ to ЛЕСК
        {"ЛЕСКОВА", {"K=ЛЕСКОВ", "K=ЛЕСКОВА"}},
        {"ЛЕТА", {"K=ЛЕТО"}},
        {"ЛЕ", {"K=ЛЕ"}},             // shorter than any stem: the word alone
        {"LEAF", {"K=LEAF"}},         // the stemmer cuts no Latin word
        {"ЛЁС", {"K=ЛЁС"}},           // nor one with Ё (unless the database folds it)
        {"ЛЕСНИК", {"K=ЛЕСНИК"}},     // no form: the word, which finds nothing
    };
    for (const auto& c : cases) EXPECT_EQ(Forms(c.word), c.forms) << c.word;
    EXPECT_EQ(Forms("ЛЕСОВ", "A="), Terms{"A=ЛЕСА"});
    EXPECT_FALSE(budget_.Cut);
}

// Words the stemmer never cuts are looked up alone; a scan counts the keys it
// visits, and one that reaches the budget's bound keeps what it found.
TEST_F(StemFormsTest, ScanIsBoundByTheBudget) {
    Forms("LEAVES");
    Forms("ЛЕ");
    EXPECT_EQ(budget_.KeysRead, 0);
    Forms("ЛЕС");
    EXPECT_EQ(budget_.KeysRead, 8);  // ЛЕС to ЛЕСУ: the terms that begin with it
    budget_ = tolma::TSearchBudget{};
    budget_.MaxKeysPerScan = 2;
    EXPECT_EQ(Forms("ЛЕС"), (Terms{"K=ЛЕС", "K=ЛЕСА"}));
    EXPECT_TRUE(budget_.Cut);
    budget_ = tolma::TSearchBudget{};
    budget_.MaxWork = 1;
    EXPECT_EQ(Forms("ЛЕСУ"), Terms{"K=ЛЕС"});
    EXPECT_TRUE(budget_.Cut);
}

TEST(GatewayStem, CutsAsTheGatewaysStemmer) {
    const struct {
        const char* word;
        const char* stem;
    } cases[] = {
        {"ЛЕСУ", "ЛЕС"}, {"ПУТЬ", "ПУТ"}, {"ЛИТЕРАТУРЫ", "ЛИТЕРАТУР"}, {"ЛЕС", "ЛЕС"}, {"GARDEN", "GARDEN"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GatewayStem(c.word), c.stem) << c.word;
}

}  // namespace
