// Whether an index definition fits its records' format: the fields its
// formats read, the format it is made for, and the warning when the records
// are of the other one.
#include "tools/load/definition_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolma_load::TDefinitionLine;
using tolma_load::TRecordKind;

// Tags come out in reading order with repeats kept: "v200^a … v200^e … (V610" gives 200, 200, 610,
// so an upper-case V counts, and d8 and n245 count like v. Text inside '…', "…" or |…| reads
// nothing, an unclosed quote hides the rest of the format, and words such as val, mfn or mdu are
// not taken as selectors.
TEST(DefinitionFit, FieldsReadOutsideLiterals) {
    struct Case {
        const char* format;
        std::vector<int32_t> tags;
    } cases[] = {
        {"(|A=|v700^a|%|)", {700}},
        {"'/K=/',v200^a,' ',v200^e,' ',(V610,' ')", {200, 200, 610}},
        {"if p(v245^a) then 'T=',&uf('+961.2#',v245^a) fi", {245, 245}},
        {"if d8 and n245 then v8*7.4 fi", {8, 245, 8}},
        {"'v200',\"v245\",|v100|", {}},       // literals read nothing
        {"val(v8*7.4), mfn, mdu", {8}},        // words that hold the letters are no selectors
        {"'unclosed v200", {}},
    };
    // The format goes with each failure, so the failing case is named.
    for (const Case& c : cases) EXPECT_EQ(tolma_load::FieldsRead(c.format), c.tags) << c.format;
}

TEST(DefinitionFit, KindOfADefinitionByTheTitleItReads) {
    const std::vector<TDefinitionLine> unimarc = {{"cat.fst", 1, "(|A=|v700^a|%|)"}, {"cat.fst", 3, "|T=|v200^a"},
                                                  {"cat.fst", 4, "'/K=/',v200^a"}};
    // The title line comes from a second file here, so Where must give that line's own file,
    // inc.fst, and not m.fst.
    const std::vector<TDefinitionLine> marc21 = {{"m.fst", 2, "(|A=|v700^a|%|)"}, {"inc.fst", 5, "|T=|v245^a"}};
    // Reading both title tags leaves the kind Unknown.
    const std::vector<TDefinitionLine> both = {{"b.fst", 1, "v200"}, {"b.fst", 2, "v245"}};
    // Reading neither title tag also leaves the kind Unknown.
    const std::vector<TDefinitionLine> neither = {{"n.fst", 1, "(|A=|v700^a|%|)"}};
    auto kind = tolma_load::KindOfDefinition(unimarc);
    EXPECT_EQ(kind.Kind, TRecordKind::Unimarc);
    EXPECT_EQ(kind.TitleTag, 200);
    EXPECT_EQ(kind.Where, "cat.fst line 3");
    kind = tolma_load::KindOfDefinition(marc21);
    EXPECT_EQ(kind.Kind, TRecordKind::Marc21);
    EXPECT_EQ(kind.Where, "inc.fst line 5");
    EXPECT_EQ(tolma_load::KindOfDefinition(both).Kind, TRecordKind::Unknown);
    EXPECT_EQ(tolma_load::KindOfDefinition(neither).Kind, TRecordKind::Unknown);
}

// The message names the records' kind, the definition's title field with its place, and the
// definition to load with.
TEST(DefinitionFit, MisfitSaysWhatTheRecordsAreAndWhatToLoadThemWith) {
    const tolma_load::TDefinitionKind unimarc{TRecordKind::Unimarc, 200, "cat.fst line 3"};
    const tolma_load::TDefinitionKind marc21{TRecordKind::Marc21, 245, "m.fst line 1"};
    EXPECT_EQ(tolma_load::DefinitionMisfit("books.mrc", TRecordKind::Marc21, unimarc),
              "books.mrc: its records are MARC 21 (title 245, coded data 008; tolma_load --detect books.mrc answers "
              "marc21), but the index definition is made for UNIMARC records: it reads UNIMARC's title field 200 "
              "(cat.fst line 3) and not MARC 21's 245, so these records get no title terms, nor any from the other "
              "UNIMARC fields it reads. Load the file into a new database with an index definition for MARC 21 "
              "records (the site's tools/site/marc21/catalogue.fst)");
    // Only the key parts of the reverse message are checked, not its whole text.
    const std::string reverse = tolma_load::DefinitionMisfit("books.iso", TRecordKind::Unimarc, marc21);
    for (const char* part : {"books.iso: its records are UNIMARC (title 200, processing data 100;",
                             "made for MARC 21 records: it reads MARC 21's title field 245 (m.fst line 1) and not "
                             "UNIMARC's 200",
                             "(the site's tools/site/catalogue.fst)"})
        EXPECT_NE(reverse.find(part), std::string::npos) << part << "\n" << reverse;
    // The answer is empty when the kinds agree, when the records' kind is Unknown, or when the
    // definition kind is default-built.
    EXPECT_EQ(tolma_load::DefinitionMisfit("a", TRecordKind::Marc21, marc21), "");
    EXPECT_EQ(tolma_load::DefinitionMisfit("a", TRecordKind::Unknown, unimarc), "");
    EXPECT_EQ(tolma_load::DefinitionMisfit("a", TRecordKind::Marc21, {}), "");
}

}  // namespace
