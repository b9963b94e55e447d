// The format of a record judged by the fields MARC 21 and UNIMARC alone have.
#include "tools/load/record_kind.h"

#include <gtest/gtest.h>

namespace {

using tolma_load::KindOfRecord;
using tolma_load::TInputField;
using tolma_load::TRecordKind;

TEST(RecordKind, JudgedByTheFieldsEachFormatAloneHas) {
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
    for (const Case& c : cases) EXPECT_EQ(KindOfRecord(c.fields), c.kind) << c.what;
}

}  // namespace
