// The format of a record judged by the fields MARC 21 and UNIMARC alone have.
#include "tools/load/record_kind.h"

#include <gtest/gtest.h>

namespace {

using tolma_load::KindOfRecord;
using tolma_load::TInputField;
using tolma_load::TRecordKind;

// Each case gives only fields, with no leader, so the kind rests on the tags and their texts
// alone. The cases fix which format wins when marks of both appear ("MARC 21 with a local 200" and
// "one mark each"). A 100 that is a name counts toward neither format, and a record with no marks
// is Unknown.
TEST(RecordKind, JudgedByTheFieldsEachFormatAloneHas) {
    // A MARC 21 008 of full length: 6 date characters, then "s1999", and so on up to "d" at
    // character 40. The "a short 008" case keeps only the first 6 characters, and that counts as
    // no mark.
    const std::string coded = "990101s1999    enk           000 1 eng d";
    struct Case {
        const char* what;
        std::vector<TInputField> fields;
        TRecordKind kind;
    } cases[] = {
        {"MARC 21 book", {{1, "1001"}, {8, coded}, {100, "1 ^aDickens, Charles"}, {245, "14^aThe garden"}},
         TRecordKind::Marc21},
        {"MARC 21 without 008", {{100, "1 ^aDickens, Charles"}, {245, "10^aThe garden"}}, TRecordKind::Marc21},
        {"MARC 21 with a local 200", {{8, coded}, {200, "  ^alocal"}, {245, "10^aThe garden"}}, TRecordKind::Marc21},
        {"UNIMARC book",
         {{1, "RU/1"}, {100, "  ^a20190314d1985    k  y0rusy50      ca"}, {200, "1 ^aЛес"}}, TRecordKind::Unimarc},
        {"UNIMARC without 100", {{101, "0 ^arus"}, {200, "1 ^aЛес"}}, TRecordKind::Unimarc},
        {"a 100 that is a name is no processing data", {{100, "1 ^aDickens"}, {200, "1 ^aGarden"}},
         TRecordKind::Unimarc},
        {"title fields without subfields", {{200, "Garden"}, {245, "Garden"}}, TRecordKind::Unknown},
        {"one mark each", {{8, coded}, {200, "1 ^aGarden"}}, TRecordKind::Unknown},
        {"a short 008", {{8, "990101"}}, TRecordKind::Unknown},
        {"no record", {}, TRecordKind::Unknown},
    };
    // Every case runs in one test, so the label streamed after EXPECT_EQ names the failing one.
    for (const Case& c : cases) EXPECT_EQ(KindOfRecord(c.fields), c.kind) << c.what;
}

// Authority records (headings of names and subjects) by their leader's
// position 6, in a text dump by field 999 that keeps it; MARC 21 holdings
// ("x", "y") are no authority records.
TEST(RecordKind, AuthorityRecordsByTheirLeader) {
    // These fields alone give Marc21, as the leaderless "a text dump without it" case shows, so
    // each authority result below comes from the leader or field 999.
    const std::vector<TInputField> marc21 = {{8, "860211n| acannaabn          |a aaa      "},
                                             {100, "1 ^aDickens, Charles,^d1812-1870"}, {245, "10^aThe garden"}};
    const std::vector<TInputField> unimarc = {{100, "  ^a20190314aruy50      ca"}, {200, " 1^aТолстой^bЛ. Н."}};
    // The dump is a copy of the MARC 21 fields plus a field 999. Its text matches the authority
    // leader from position 5 on, so its second character is the leader's position 6, 'z'.
    std::vector<TInputField> dump = marc21;
    dump.push_back({999, "nz  a   "});
    struct Case {
        const char* what;
        // A reference lets the cases share the three vectors above without copying them. Those
        // vectors outlive the array.
        const std::vector<TInputField>& fields;
        // An empty leader stands for a record read from a text dump, where field 999 is consulted
        // instead.
        const char* leader;
        TRecordKind kind;
    } cases[] = {
        {"MARC 21 authority", marc21, "00000nz  a2200000n  4500", TRecordKind::Marc21Authority},
        {"MARC 21 book", marc21, "00000nam a2200000 a 4500", TRecordKind::Marc21},
        {"MARC 21 holdings", marc21, "00000nx  a2200000 a 4500", TRecordKind::Marc21},
        {"UNIMARC authority entry", unimarc, "00000cx  a2200000   450 ", TRecordKind::UnimarcAuthority},
        {"UNIMARC reference entry", unimarc, "00000cy  a2200000   450 ", TRecordKind::UnimarcAuthority},
        {"UNIMARC book", unimarc, "00000nam0 2200000   450 ", TRecordKind::Unimarc},
        {"a text dump: its field 999", dump, "", TRecordKind::Marc21Authority},
        {"a text dump without it", marc21, "", TRecordKind::Marc21},
    };
    // Position 6 decides: 'z' gives Marc21Authority, 'x' and 'y' give UnimarcAuthority, and 'x'
    // under MARC 21 fields stays Marc21.
    for (const Case& c : cases) EXPECT_EQ(KindOfRecord(c.fields, c.leader), c.kind) << c.what;

    // A file's vote: the kind most records show, authority records apart.
    tolma_load::TKindVote vote(10);
    vote.Add(&marc21, "00000nz  a2200000n  4500");
    vote.Add(&marc21, "00000nz  a2200000n  4500");
    vote.Add(&marc21, "00000nam a2200000 a 4500");
    // Two authority records out of three give the authority kind.
    EXPECT_EQ(vote.Kind(), TRecordKind::Marc21Authority);
    vote.Add(&marc21, "00000nam a2200000 a 4500");
    // The fourth vote makes it two against two, and the tie yields Unknown.
    EXPECT_EQ(vote.Kind(), TRecordKind::Unknown);
    EXPECT_STREQ(tolma_load::RecordKindName(TRecordKind::UnimarcAuthority), "unimarc-authority");
}

}  // namespace
