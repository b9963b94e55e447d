// A word typed with or without its accents, composed or decomposed, in any
// letter case, finds on every route what the gateway finds, in a database
// whose folding file folds accents: the gateway, the library's search and
// dictionary calls on a context given no index definition, the tools, and
// the format language's search and dictionary selectors and functions, on
// the database itself and through selectors that open it by name.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/search/unifor_search_bridge.h"
#include "gateway/core/child_process.h"
#include "gateway/http_fixture.h"
#include "include/tolma64.h"
#include "settings_snapshot.h"

using namespace gateway_test;

namespace {

// Aída three ways (composed Í, I with a combining acute, Ï) and without accents.
const char* const kAidaRecords[] = {"A\xC3\x8D" "da", "AI\xCC\x81" "DA", "A\xC3\x8F" "DA", "Aida"};

std::string UrlEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

class TermFormsRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        site_->WriteIni("");
        const std::string db = site_->Db;
        WriteFile(db + "/OPERA.fst", "1 0 (|A=|v700|%|)\n4 8 '/K=/',v200\n");
        WriteFile(db + "/OPERA.fold", "; accents folded\nACCENTS\n");
        WriteFile(db + "/brief.pft", "v200");
        std::string dump;
        for (const char* title : kAidaRecords) dump += std::string("#200: ") + title + "\n#700: Verdi\n*****\n";
        dump += "#200: \xC3\x89lectre\n#700: Strauss\n*****\n";
        WriteFile(db + "/opera.txt", dump);
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + db + "/\r\n";
        WriteFile(site_->Data + "/OPERA.par", par);
        loaded_ = tolma::gateway::RunProgram(
            {{TOLMA_LOAD_PATH, "--locks", site_->Locks, db + "/OPERA", db + "/OPERA", db + "/opera.txt"}, "", "", 60000});
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(loaded_, 0);
        // The library's data folder holds the parameter files that the
        // selectors open a database by.
        tolma_uatab_init(nullptr, nullptr, nullptr, (site_->Root + "/").c_str(), (site_->Data + "/").c_str());
        tolma::InstallUniforSearchHooks();
        // As a host program opens a database: master and inverted file, no
        // index definition.
        space_ = Tolmainit();
        ASSERT_NE(space_, nullptr);
        TolmaInitUACTAB(space_);
        const std::string base = site_->Db + "/OPERA";
        ASSERT_EQ(Tolmainitmst(space_, base.c_str(), 2), 0);
        ASSERT_EQ(Tolmainitterm(space_, base.c_str()), 0);
        ASSERT_EQ(TolmaRecord(space_, 0, 5), 0);
    }
    void TearDown() override { Tolmaclose(space_); }

    // Standard output of a program of the build, "" when it fails.
    static std::string Run(std::vector<std::string> arguments) {
        const std::string output = site_->Root + "/run.out";
        if (tolma::gateway::RunProgram({std::move(arguments), "", output, 60000}) != 0) return "";
        return ReadFile(output);
    }

    // Output of an inline UTF-8 format over record 5 (ÉLECTRE) of OPERA.
    std::string Format(const std::string& program) {
        if (Tolma_InitPFT(space_, ("!" + program).c_str()) != 0) return "(not loaded)";
        if (Tolma_Format(space_, 0, 1, 0, 32000, "TOLMA64") != 0) return "(failed)";
        return space_->OutputText;
    }

    static TSite* site_;
    static int loaded_;
    // The library's folders are put back for the tests that follow.
    test_support::TSettingsSnapshot settings_;
    TDbSpace* space_ = nullptr;
};

TSite* TermFormsRoutes::site_ = nullptr;
int TermFormsRoutes::loaded_ = -1;

TEST_F(TermFormsRoutes, EveryRouteFindsWhatTheGatewayFinds) {
    const std::string db = site_->Db + "/OPERA";
    const std::string terms = std::string(TOLMA_BUILD_DIR) + "/tools/tolma_terms";
    const std::string example = std::string(TOLMA_BUILD_DIR) + "/examples/search_catalogue";
    // The index holds one word for the four records.
    EXPECT_EQ(Run({terms, db, "K="}), "       4  K=AIDA\n       1  K=ELECTRE\n");
    struct Form {
        std::string Upper;  // as a caller that upper-cases passes it
        std::string Typed;  // as a reader types it
    };
    const std::vector<Form> forms = {
        {"A\xC3\x8D" "DA", "a\xC3\xAD" "da"},   // composed acute
        {"AI\xCC\x81" "DA", "ai\xCC\x81" "da"},  // decomposed acute
        {"A\xC3\x8F" "DA", "a\xC3\xAF" "da"},   // diaeresis
        {"AIDA", "aida"},
    };
    for (const Form& f : forms) {
        const std::string upper = "K=" + f.Upper, typed = "K=" + f.Typed;
        SCOPED_TRACE(typed);
        // The gateway, the reference.
        EXPECT_EQ(site_->Get("C21COM=G&I21DBN=OPERA&S21All=" + UrlEncoded(typed)).Body, "RESULT=4");
        // The library's search and dictionary calls, terms upper-cased by the caller.
        TIntList hits;
        ASSERT_EQ(TolmaFreeTolmaSearch(space_, upper.c_str(), &hits), 0);
        EXPECT_EQ(hits.Count, 4);
        TIntList truncated;
        ASSERT_EQ(TolmaFreeTolmaSearch(space_, (upper.substr(0, upper.size() - 2) + "$").c_str(), &truncated), 0);
        EXPECT_EQ(truncated.Count, 4);
        char key[256];
        std::snprintf(key, sizeof key, "%s", upper.c_str());
        EXPECT_EQ(Tolmafind(space_, key), 0);
        EXPECT_STREQ(key, "K=AIDA");
        // The tools: the dictionary lister upper-cases for its user; the
        // example host program passes its expression as given.
        EXPECT_EQ(Run({terms, db, typed, "1"}), "       4  K=AIDA\n");
        const std::string listed = Run({example, db, site_->Db + "/brief", upper});
        EXPECT_NE(listed.find("4 found"), std::string::npos) << listed;
        // The format language on the database itself: search selector, the
        // dictionary's continuation of a prefix, the lookup function and the
        // posting counts.
        const std::string prefix = typed.substr(0, typed.size() - 2);
        EXPECT_EQ(Format("&uf('+3S,0,/" + typed + "/')"), "4");
        EXPECT_EQ(Format("&uf('L" + prefix + "')"), "DA");
        EXPECT_EQ(Format("if L('" + typed + "') > 0 then 'indexed' fi"), "indexed");
        EXPECT_EQ(Format("&uf('J," + typed + "')"), "4");
        EXPECT_EQ(Format("&uf('+3J," + prefix + "$')"), "4");
        // The same selectors opening the database by its name.
        EXPECT_EQ(Format("&uf('+3SOPERA,0,/" + typed + "/')"), "4");
        EXPECT_EQ(Format("&uf('JOPERA," + typed + "')"), "4");
        EXPECT_EQ(Format("&uf('+3JOPERA," + prefix + "$')"), "4");
        EXPECT_EQ(Format("&uf('+P0OPERA," + typed + "')"), "1");
    }
    // Every accented word is folded alike: ÉLECTRE is the index's ELECTRE.
    TIntList electre;
    ASSERT_EQ(TolmaFreeTolmaSearch(space_, "K=\xC3\x89LECTRE", &electre), 0);
    EXPECT_EQ(electre.Count, 1);
}

}  // namespace
