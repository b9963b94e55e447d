// The universal function's "+3S" and "+3F" over a second database named
// through its parameter file in the data folder.
#include "engine/format/unifor/unifor_search_selectors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/config/library_config.h"
#include "engine/foundation/file_lookup.h"
#include "engine/search/term_state.h"
#include "engine/search/unifor_search_bridge.h"
#include "search/search_fixture.h"
#include "settings_snapshot.h"

namespace {

using namespace search_test;

class SearchSelectors : public ::testing::Test {
protected:
    void SetUp() override {
        tolma::SearchState().Reset();
        tolma::InstallUniforSearchHooks();
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        const std::string folder = Books_.Base().substr(0, Books_.Base().rfind('/') + 1);
        tolma::LibrarySettings().SetDataPath(folder);
        std::ofstream(folder + "BOOKS.par") << "1=" << folder << "\n2=" << folder << "\n10=" << folder << "\n";
        std::ofstream(folder + "brief.pft") << "'<'V200'>'";
        // Record 4 is deleted but still indexed.
        TDbSpace* writer = Tolmainit();
        ASSERT_EQ(Tolmainitmst(writer, Books_.Base().c_str(), 1), 0);
        ASSERT_EQ(TolmaRecord(writer, 0, 4), 0);
        ASSERT_EQ(Tolmarecdel(writer, 0), 0);
        ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        Tolmaclose(writer);
    }
    void TearDown() override { tolma::SearchState().Reset(); }
    std::string Call(const std::string& argument) {
        std::string text, result;
        tolma::UniforCall call(text, result);
        call.Context = Current_.Space();
        tolma::RunUnifor(call, argument);
        return result;
    }
    test_support::TSettingsSnapshot settings_;
    TSearchDb Books_{{{"A=SMITH", {P(1), P(2), P(3)}},
                      {"K=RED SEA", {P(2)}},
                      {"K=OLD", {P(1, 1, 1, 1), P(3, 1, 1, 1)}},
                      {"K=MAPS", {P(1, 1, 1, 5), P(3, 1, 1, 2)}},
                      {"K=NEW", {P(3)}},
                      {"K=WENT", {P(2)}},
                      {"A=JONES", {P(2), P(4)}}},
                     "BOOKS",
                     {{{200, "One"}}, {{200, "Two"}}, {{200, "Three"}}, {{200, "Four"}}}};
    TSearchDb Current_{{{"A=SMITH", {P(9)}}}, "OTHER"};
};

TEST_F(SearchSelectors, ExpressionOnAnotherDatabase) {
    const struct {
        const char* Argument;
        const char* Result;
    } cases[] = {
        {"+3SBOOKS,0,/A=SMITH/,V200", "3"},
        {"+3SBOOKS,2,/A=SMITH/,V200'|'", "One|Two|"},
        {"+3SBOOKS,-2,/A=SMITH/,V200'|'", "Three|Two|"},
        {"+3SBOOKS,5000,/a=smith/,V200", "OneTwoThree"},
        {"+3SBOOKS,1,#<.>k=red sea<.>#,@brief", "<Two>"},
        // A deleted record that is still indexed is counted and listed alike.
        {"+3SBOOKS,0,/A=JONES/", "2"},
        {"+3SBOOKS,5,/A=JONES/,V200'|'", "Two|Four|"},
        {"+3SBOOKS,/A=SMITH/", "3"},        // no count: 0
        {"+3SBOOKS,0,/A=SMITH", ""},        // no closing delimiter
        {"+3SBOOKS,0,//,V200", ""},         // empty expression
        {"+3SNOPE,0,/A=SMITH/,V200", ""},   // no parameter file
        {"+3S../BOOKS,0,/A=SMITH/,V200", ""},  // not a plain name
        {"+3SBOOKS", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.Argument), c.Result) << c.Argument;
    // A format file is named by a plain name: a path through ".." is refused
    // even where it leads to an existing file.
    const std::string folder = Books_.Base().substr(0, Books_.Base().rfind('/'));
    const std::string around = "../" + folder.substr(folder.rfind('/') + 1) + "/brief";
    EXPECT_EQ(Call("+3SBOOKS,1,/A=SMITH/,@" + around), "");
    // A parameter file whose key cannot be read ends the selector and the
    // format run making the call.
    std::ofstream(tolma::LibrarySettings().DataPath() + "BAD.par") << "1 =" << folder << "/\n";
    EXPECT_THROW(Call("+3SBAD,0,/A=SMITH/"), tolma::SelectorFailure);
    EXPECT_THROW(Call("+3FBAD,0,//K=old maps/"), tolma::SelectorFailure);
}

TEST_F(SearchSelectors, RankedSearchOnAnotherDatabase) {
    const struct {
        const char* Argument;
        const char* Result;
    } cases[] = {
        {"+3FBOOKS,10,//K=old maps/,V200'|'", "Three|One|"},
        {"+3FBOOKS,0,//K=old maps/,V200", "2"},
        {"+3FBOOKS,10,/k=new/K=old maps/,V200'|'", "Three|"},  // filter expression
        {"+3FBOOKS,10,/K=NONE/K=old maps/,V200'|'", ""},
        {"+3FBOOKS,1,//K=old maps/,@brief", "<Three>"},
        {"+3FBOOKS,-1,//K=old maps/,V200", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.Argument), c.Result) << c.Argument;
    // Without a settings file no morphology database stays installed.
    EXPECT_FALSE(tolma::SearchState().MorphologyInstalled());
}

TEST_F(SearchSelectors, MorphologyDatabaseFromTheHostSettings) {
    // MORPH knows the forms of GO; its parameter file names its folder.
    TSearchDb morph({{"K=GO", {P(1)}}}, "MORPH", {{{10, "go"}, {20, "went"}}});
    const std::string morphFolder = morph.Base().substr(0, morph.Base().rfind('/') + 1);
    const std::string data = tolma::LibrarySettings().DataPath();
    std::ofstream(data + "MORPH.par") << "1=" << morphFolder << "\n2=" << morphFolder << "\n";
    const std::string ini = tolma::HostProgramFolder() + "/tolma_server.ini";
    // Without a settings file no morphology: "go" is no term of BOOKS.
    EXPECT_EQ(Call("+3FBOOKS,0,//K=go/,V200"), "0");
    std::ofstream(ini) << "[MAIN]\nUSE_TAGS_IN_SEARCH=0\n";
    EXPECT_EQ(Call("+3FBOOKS,5,//K=go/,V200"), "Two");
    EXPECT_EQ(Call("+3SBOOKS,0,/K=GO@/,V200"), "1");
    EXPECT_FALSE(tolma::SearchState().MorphologyInstalled());
    // After the call a search without morphology does not expand "@".
    EXPECT_EQ(Books_.Search("K=GO@"), TMfns{});
    std::ofstream(ini) << "[FullText]\nMorphology=0\n";
    EXPECT_EQ(Call("+3FBOOKS,0,//K=go/,V200"), "0");
    std::filesystem::remove(ini);
}

}  // namespace
