// The loader's character sets: Windows-1251, Latin-1 and MARC-8 decoded to
// UTF-8, bytes not valid in a set replaced and reported, the set of a record
// taken from its leader when none is named, and UTF-8 text told apart from
// the set named for it.
#include "tools/load/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolma_load::TEncoding;

TEST(LoadText, SetsByName) {
    struct Case {
        const char* name;
        bool ok;
        TEncoding encoding;
    } cases[] = {
        {"utf-8", true, TEncoding::Utf8},          {"UTF8", true, TEncoding::Utf8},
        {"windows-1251", true, TEncoding::Windows1251}, {"cp1251", true, TEncoding::Windows1251},
        {"latin1", true, TEncoding::Latin1},       {"ISO-8859-1", true, TEncoding::Latin1},
        {"marc8", true, TEncoding::Marc8},         {"MARC-8", true, TEncoding::Marc8},
        {"koi8-r", false, TEncoding::Auto},        {"", false, TEncoding::Auto},
    };
    for (const Case& c : cases) {
        TEncoding e = TEncoding::Auto;
        EXPECT_EQ(tolma_load::ParseEncoding(c.name, e), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(e, c.encoding) << c.name;
        }
    }
}

TEST(LoadText, DecodesEachSet) {
    struct Case {
        TEncoding encoding;
        std::string in;
        std::string out;
        bool valid;
    } cases[] = {
        {TEncoding::Windows1251, "^a\xd2\xee\xeb\xf1\xf2\xee\xe9 \xcb. \xcd.", "^aТолстой Л. Н.", true},
        {TEncoding::Windows1251, "\xb8\xe6", "ёж", true},
        {TEncoding::Latin1, "^aCaf\xe9 \xe0 la cr\xe8" "me", "^aCafé à la crème", true},
        {TEncoding::Utf8, "^aAída", "^aAída", true},
        {TEncoding::Utf8, "^aA\xed" "da", "^aA\xEF\xBF\xBD" "da", false},
        {TEncoding::Utf8, "cut \xd0", "cut \xEF\xBF\xBD", false},
        {TEncoding::Marc8, "plain ASCII", "plain ASCII", true},
        // MARC-8 writes the diacritic before its letter; the letters come out composed.
        {TEncoding::Marc8, "Caf\xe2" "e", "Café", true},
        {TEncoding::Marc8, "\xb1\xe2" "od\xe2" "z", "łódź", true},
        {TEncoding::Marc8, "bad \xd5 byte", "bad \xEF\xBF\xBD byte", false},
    };
    tolma_load::TTextDecoder decoder;
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(decoder.Decode(c.encoding, text), c.valid) << c.in;
        if (c.encoding != TEncoding::Marc8 || c.valid) {
            EXPECT_EQ(text, c.out) << c.in;
        }
        EXPECT_EQ(decoder.Error(), "");
    }
}

TEST(LoadText, SequencesMarc8DoesNotUse) {
    struct Case {
        std::string in;
        std::string unused;
    } cases[] = {
        {"Caf\xe2" "e", ""},                        // é
        {"\xb1\xe2" "od\xe2" "z", ""},               // łódź
        {"Dvo\xe9" "r\xe2" "ak", ""},                 // Dvořák
        {"\xe5\xf2" "r", ""},                         // r with macron and dot below: the dot goes on any letter
        {"t\xeb" "ts\xec" "a", ""},                   // ligature halves go on any letter
        {"\xf2" "cisk\xe7" "qari", ""},              // romanized Georgian: c and q with a dot below and above
        {"\xf2" "p \xf2" "x \xe7" "k", ""},             // dots go on any letter, composed or not
        {"\xe2 spacing", ""},                         // a diacritic before a blank stands alone
        {"Str\xe6k\xf8velser", "the diacritic 0xE6 on \"k\""},  // Latin-1 "Strækøvelser"
        {"Caf\xe9", "the diacritic 0xE9 at the end of a field"},  // Latin-1 "Café"
        {"^aJos\xe9^bx", "the diacritic 0xE9 before a subfield mark"},
        {"\x1b(NStr\xe6k", ""},                       // another set after an escape: not judged
    };
    tolma_load::TTextDecoder decoder;
    for (const Case& c : cases) {
        std::string text = c.in;
        decoder.Decode(TEncoding::Marc8, text);
        EXPECT_EQ(decoder.Unused(), c.unused) << c.in;
    }
    std::string latin = "Str\xe6k";
    decoder.Decode(TEncoding::Latin1, latin);
    EXPECT_EQ(decoder.Unused(), "");
}

TEST(LoadText, RecordSetFromTheLeader) {
    const std::string marc21Unicode = "01388cam a22002771  4500";
    const std::string marc21Marc8 = "01388cam  22002771  4500";
    const std::string ours = "000460000022000370004500";
    EXPECT_EQ(tolma_load::RecordEncoding(TEncoding::Auto, marc21Unicode, false), TEncoding::Utf8);
    EXPECT_EQ(tolma_load::RecordEncoding(TEncoding::Auto, marc21Marc8, false), TEncoding::Marc8);
    EXPECT_EQ(tolma_load::RecordEncoding(TEncoding::Auto, marc21Marc8, true), TEncoding::Utf8);
    EXPECT_EQ(tolma_load::RecordEncoding(TEncoding::Auto, ours, false), TEncoding::Utf8);
    EXPECT_EQ(tolma_load::RecordEncoding(TEncoding::Auto, "", false), TEncoding::Utf8);
    EXPECT_EQ(tolma_load::RecordEncoding(TEncoding::Latin1, marc21Unicode, true), TEncoding::Latin1);
}

// A set named for text that is valid UTF-8 is contradicted: the first word
// beyond ASCII is shown as UTF-8 and as the named set reads it (controls as
// "?"), with the leader's own mark of UTF-8 when it has one. UTF-8 named, or
// nothing named, is never contradicted.
TEST(LoadText, NamedSetContradictedByUtf8Text) {
    const std::string unicodeLeader = "01388cam a22002771  4500";
    const std::string marc8Leader = "01388cam  22002771  4500";
    struct Case {
        TEncoding chosen;
        std::string leader;
        std::string sample;
        std::string found;
    } cases[] = {
        {TEncoding::Windows1251, "", "1 ^aM\xc3\xbcller, Hans",
         "its text is valid UTF-8 (\"M\xc3\xbcller\" in UTF-8, \"M\xd0\x93\xd1\x98ller\" as Windows-1251)"},
        {TEncoding::Latin1, unicodeLeader, "1 ^aGarci\xcc\x81" "a Naranjo",
         "its text is valid UTF-8 (\"Garci\xcc\x81" "a\" in UTF-8, \"Garci\xc3\x8c?a\" as Latin-1) and its leader "
         "marks UTF-8 (position 9 \"a\")"},
        {TEncoding::Latin1, marc8Leader, "Caf\xc3\xa9",
         "its text is valid UTF-8 (\"Caf\xc3\xa9\" in UTF-8, \"Caf\xc3\x83\xc2\xa9\" as Latin-1)"},
        {TEncoding::Marc8, "", "10^aThe world of \xd0\x9b\xd0\xb5\xd1\x81 (forest)",
         "its text is valid UTF-8 (\"\xd0\x9b\xd0\xb5\xd1\x81\" in UTF-8, \""},
        {TEncoding::Utf8, unicodeLeader, "^aM\xc3\xbcller", ""},
        {TEncoding::Auto, unicodeLeader, "^aM\xc3\xbcller", ""},
        {TEncoding::Latin1, unicodeLeader, "", ""},
    };
    tolma_load::TTextDecoder decoder;
    for (const Case& c : cases) {
        const std::string found = decoder.Utf8Contradiction(c.chosen, c.leader, c.sample);
        if (c.chosen == TEncoding::Marc8) {
            EXPECT_EQ(found.rfind(c.found, 0), 0u) << found;
        } else {
            EXPECT_EQ(found, c.found) << c.sample;
        }
    }
    // A long word is shown around its first letter beyond ASCII, cut at a
    // character's start.
    const std::string word = std::string(30, 'x') + "\xc3\xa9" + std::string(17, 'y') + "\xc3\xa9" + "zz";
    const std::string shown = std::string(20, 'x') + "\xc3\xa9" + std::string(17, 'y');
    EXPECT_EQ(decoder.Utf8Contradiction(TEncoding::Latin1, "", word).rfind(
                  "its text is valid UTF-8 (\"" + shown + "\" in UTF-8", 0),
              0u);
}

}  // namespace
