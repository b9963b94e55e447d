// The gateway's build of the search units: terms, postings and records read
// through the library's exported calls, as a program that loads it reaches them.
// Only the gateway's build of the search units (and the tests of it) compiles
// this unit: the library itself has no use for its own exported calls.
#pragma once
#include "engine/search/term_source.h"

namespace tolma {

// The exported calls; stateless, one instance serves every context.
TTermSource& ExportedTermSource();
// The gateway's build: the library's exported calls, the gateway's thresholds.
const TSearchBuild& GatewaySearchBuild();

}  // namespace tolma
