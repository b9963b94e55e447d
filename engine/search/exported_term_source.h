// The gateway's build of the search units: terms, postings and records read
// through the library's exported calls, as a program that loads it reaches them.
#pragma once
#include "engine/search/term_source.h"

namespace tolma {

// The exported calls; stateless, one instance serves every context.
TTermSource& ExportedTermSource();

}  // namespace tolma
