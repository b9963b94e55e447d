// Selectors of the universal function that read or rearrange the current
// record: "0" (the record as RTF text), "A" (a field reference given as text),
// "P" (distinct subfield values) and "M" (sort the occurrences of a field).
#pragma once
#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable FieldSelectors();

}  // namespace tolma
