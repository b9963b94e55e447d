// Whether an index definition fits the records it indexes: a definition made
// for UNIMARC records reads UNIMARC's title field 200, one made for MARC 21
// records MARC 21's 245; loaded with the other, the records get none of the
// terms of the fields the definition reads (no titles, no years), and the
// loader says so.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/load/index_definition_check.h"
#include "tools/load/record_kind.h"

namespace tolma_load {

// The tags a format reads through its field selectors ("v200^a", "d245",
// "n700"), in the order written, outside its literals ('...', "...", |...|).
std::vector<int32_t> FieldsRead(std::string_view format);

// The record format a definition is made for, judged by the title field its
// formats read: 245 and not 200 is MARC 21, 200 and not 245 UNIMARC, both or
// neither Unknown. Where names the first line that reads that title field
// ("books.fst line 3"), empty for Unknown.
struct TDefinitionKind {
    TRecordKind Kind = TRecordKind::Unknown;
    int32_t TitleTag = 0;
    std::string Where;
};
TDefinitionKind KindOfDefinition(const std::vector<TDefinitionLine>& lines);

// The warning for a file whose records are of another format than the
// definition is made for (or are authority records): which format the
// records are, what the definition reads, and what to load them with
// instead. Empty when they fit, or when either format is unknown.
std::string DefinitionMisfit(const std::string& file, TRecordKind records, const TDefinitionKind& definition);

}  // namespace tolma_load
