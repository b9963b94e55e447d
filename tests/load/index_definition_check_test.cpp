// The loader's check of an index definition: lines of the wrong form and
// formats that do not parse are refused with the file and line number; the
// name is taken with or without ".fst"; "@" lines bring in other files.
#include "tools/load/index_definition_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A stand-in for the library's format check: a format with more ")" than "("
// does not parse.
std::string Parens(const std::string& format) {
    int depth = 0;
    for (char c : format) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth < 0) return "a stray )";
    }
    return {};
}

class Definition : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = ::testing::TempDir() + "fstcheck/";
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(Dir + name, std::ios::binary) << text; }
    std::string Check(const std::string& base, size_t* lines = nullptr) {
        std::vector<tolma_load::TDefinitionLine> found;
        std::string error;
        const bool ok = tolma_load::CheckIndexDefinition(Dir + base, Parens, found, error);
        if (lines != nullptr) *lines = found.size();
        return ok ? "" : error;
    }
    std::string Dir;
};

TEST_F(Definition, BadLinesAreRefusedWithTheirNumber) {
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    } cases[] = {
        {"1 0 (|A=|v700^a|%|)\n2 4 v200^a\n", ""},
        {"1 0 v200\r\n\r\n3 8 /K=/v606\r\n", ""},  // CR LF line ends and an empty line
        {"1 0 v200\n2 x garbage\n", "d.fst: line 2: the method \"x\" is not a number from 0 to 9"},
        {"1 0 v200\n1 0 v700)\n", "d.fst: line 2: a stray )"},
        {"1 0 v200\n2  0 v700\n", "line 2: the method \"\" is not a number from 0 to 9"},
        {"0 0 v200\n", "line 1: the identifier \"0\" is not a number from 1 up"},
        {"x 0 v200\n", "line 1: the identifier \"x\" is not a number from 1 up"},
        {"1 10 v200\n", "line 1: the method \"10\" is not a number from 0 to 9"},
        {"1\n", "line 1: no blank after the identifier"},
        {"1 0\n", "line 1: no format after the method"},
        {"1 0 \n", "line 1: no format after the method"},
        {"\n\n", "holds no line"},
    };
    for (const Case& c : cases) {
        Write("d.fst", c.text);
        const std::string error = Check("d");
        if (c.error[0] == '\0') EXPECT_EQ(error, "") << c.text;
        else EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

TEST_F(Definition, NamesWithOrWithoutExtensionAndLetterCase) {
    Write("MARC21.FST", "1 0 v200\n");
    EXPECT_EQ(tolma_load::IndexDefinitionBase("idx/marc21.fst"), "idx/marc21");
    EXPECT_EQ(tolma_load::IndexDefinitionBase("idx/marc21.IFS"), "idx/marc21");
    EXPECT_EQ(tolma_load::IndexDefinitionBase("idx/marc21"), "idx/marc21");
    EXPECT_EQ(tolma_load::IndexDefinitionBase(".fst"), ".fst");
    size_t lines = 0;
    EXPECT_EQ(Check("marc21", &lines), "");
    EXPECT_EQ(lines, 1u);
    EXPECT_NE(Check("missing").find("no index definition"), std::string::npos);
}

TEST_F(Definition, IncludedFilesAndIfsLines) {
    Write("main.fst", "1 0 v200\n@common\n2 0 v210\n");
    Write("common.fst", "5 0 v700\n6 0 v701)\n");
    const std::string error = Check("main");
    EXPECT_NE(error.find("common.fst: line 2: a stray )"), std::string::npos) << error;
    Write("common.fst", "5 0 v700\n");
    size_t lines = 0;
    EXPECT_EQ(Check("main", &lines), "");
    EXPECT_EQ(lines, 3u);
    Write("loop.fst", "@loop\n");
    EXPECT_NE(Check("loop").find("includes itself"), std::string::npos);
    Write("gone.fst", "@nothere\n");
    EXPECT_NE(Check("gone").find("line 1: the included definition"), std::string::npos);
    // An .ifs goes before the .fst; its identifier carries the tags.
    Write("both.fst", "1 0 v200\n");
    Write("both.ifs", "1,200,210 0 v200\nx,200 0 v210\n");
    EXPECT_NE(Check("both").find("both.ifs: line 2: the identifier \"x\""), std::string::npos);
}

}  // namespace
