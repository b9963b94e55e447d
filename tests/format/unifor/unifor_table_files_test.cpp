// Table files beside the database: "+K" (sorted value/key pairs, with the
// letters Ы, Й and the apostrophe treated specially, and the file cache) and
// "+L" (prefixes of a key found as table lines).
#include "engine/format/unifor/unifor_table_files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/format/format_cache.h"
#include "unifor_test_support.h"
#include "unifor_file_tree.h"

namespace tolma_test {
namespace {

// Windows-1251 table: values Б1, В1, Г1 with keys Б, В, Г.
const char kLetters[] = "\xC1\x31\r\n\xC1\r\n\xC2\x31\r\n\xC2\r\n\xC3\x31\r\n\xC3\r\n";

class UniforTableFiles : public FileTreeTest {
protected:
    void Check(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [argument, expected] : cases) EXPECT_EQ(CallUnifor(space_, argument), expected) << argument;
    }
};

TEST_F(UniforTableFiles, SortedLookup) {
    Write(Db() + "letters.tab", kLetters);
    // Keys ИОД, ИП, ОЪНИЛ, Я: «Йод» finds ИОД only as «ИОД», «О'Нил» finds
    // ОЪНИЛ only as «ОЪНИЛ».
    Write(Db() + "special.tab", "iod\r\n\xC8\xCE\xC4\r\nip\r\n\xC8\xCF\r\nlast\r\n\xCE\xDA\xCD\xC8\xCB\r\nend\r\n\xDF\r\n");
    Check({
        {"+Kletters.tab|\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81", "\xD0\x91\x31"},  // Борис -> Б1
        {"+Kletters.tab|\xD0\x92\xD0\xB5\xD1\x80\xD0\xB0", "\xD0\x92\x31"},          // Вера -> В1
        {"+Kletters.tab\\\xD0\x92\xD0\xB5\xD1\x80\xD0\xB0", "\xD0\x92\x31"},         // "\" separates too
        {"+Kletters.tab|\xD0\x93\xD0\xB0\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB0", ""},      // Галина: nothing greater
        {"+Kletters.tab|\xD0\x90\xD1\x81\xD1\x8F", ""},                              // Ася: the first is greater
        {"+Kletters.tab|\xD0\xAB\xD1\x85", "\xD0\xAB"},                              // Ы...: Ы
        {"+Kletters.tab|", ""},
        {"+Kletters.tab", ""},
        {"+Kmissing.tab|x", ""},
        {"+Kspecial.tab|\xD0\x99\xD0\xBE\xD0\xB4", "iod"},                           // Йод as ИОД
        {"+Kspecial.tab|\xD0\x9E'\xD0\x9D\xD0\xB8\xD0\xBB", "last"},                 // О'Нил as ОЪНИЛ
    });
    Write(Db() + "one.tab", "\xC1\x31\r\n");
    Check({{"+Kone.tab|\xD0\x91", ""}});
}

TEST_F(UniforTableFiles, CacheRemembersAMissingTable) {
    tolma_set_options(1, 0, 0);
    Check({{"+Klate.tab|\xD0\x91", ""}});
    Write(Db() + "late.tab", kLetters);
    Check({{"+Klate.tab|\xD0\x91", ""}});  // not looked for again
    Write(Db() + "cached.tab", kLetters);
    Check({{"+Kcached.tab|\xD0\x91", "\xD0\x91\x31"}});
    std::filesystem::remove(Db() + "cached.tab");
    Check({{"+Kcached.tab|\xD0\x91", "\xD0\x91\x31"}});  // from the cache
    tolma_set_options(0, 0, 0);
    Check({{"+Klate.tab|\xD0\x91", "\xD0\x91\x31"}});  // without the cache the file is read
}

TEST_F(UniforTableFiles, TableOutsideTheFoldersIsNotRead) {
    Write(outside_ + "/away.tab", kLetters);
    Check({{"+K../../../" + std::filesystem::path(outside_).filename().string() + "/away.tab|\xD0\x91", ""},
           {"+L../../../" + std::filesystem::path(outside_).filename().string() + "/away.tab|94", "^A"}});
}

TEST_F(UniforTableFiles, PrefixOccurrences) {
    Write(Db() + "udc.txt", "94\r\n94(47\r\n94(470)\r\n***\r\n");
    Write(Db() + "last.txt", "zz\r\nab\r\n");
    Write(Db() + "many.txt", "ab\r\nabc\r\nabcd\r\nabcde\r\nabcdef\r\nabcdefg\r\nabcdefgh\r\nabcdefghi\r\nend\r\n");
    Write(Db() + "case.txt", "AB\r\n\r\n");
    Check({
        {"+Ludc.txt|94(470)2", "^A94^B94(47^C94(470)"},
        {"+Ludc.txt|12", "^A12"},
        {"+Ludc.txt", ""},
        {"+Llast.txt|abc", "^Aabc"},  // the only match is the last line
        {"+Lmany.txt|abcdefghij", "^Aab^Babc^Cabcd^Dabcde^Fabcdef^Gabcdefghi"},
        {"+Lmany.txt|abcd", "^Aab^Babc^Cabcd"},
        {"+Lcase.txt|ab", "^Aab"},  // case ignored; the prefix as written
        {"+Lmissing.txt|94", "^A"},
        {"+Ludc.txt|9", "^A9"},     // a key of one byte has no prefixes to try
        {"+Ludc.txt|5%", "^A5"},    // every "%" goes
    });
}

TEST_F(UniforTableFiles, DelegatedMenuValuesAndCountedGroups) {
    Write(Db() + "codes.mnu", "k\r\nfirst\r\nx\r\nother\r\nk\r\nsecond\r\n");
    Check({
        {"+Ocodes.mnu|k", "first\rsecond"},  // every value of the key, CR between
        {"+Ocodes.mnu|x", "other"},
        {"+Ocodes.mnu|none", ""},
        {"+Habc,def", "2abcdef"},
        {"+Hab", "0ab"},
        {"+H", ""},
    });
}

}  // namespace
}  // namespace tolma_test
