// Dictionary neighbours of a term: "+9N" the next term with postings, "+9P"
// the previous one, in the call's database or in another one named in the
// argument (opened for the call and closed again).
#pragma once
#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable DictionaryNeighbourSelectors();

}  // namespace tolma
