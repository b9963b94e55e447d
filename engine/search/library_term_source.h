// The library's own build of the search units: terms, postings and records
// read straight through the storage units.
#pragma once
#include "engine/search/term_source.h"

namespace tolma {

// The storage units' calls; stateless, one instance serves every context.
TTermSource& LibraryTermSource();

}  // namespace tolma
