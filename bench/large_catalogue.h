// The large catalogue of the gateway benchmarks: a database of the tests'
// site made by make_catalogue (60,000 records; TOLMA_BENCH_RECORDS sets
// another number), or the files of one made before copied in
// (TOLMA_BENCH_CATALOGUE: its path without extension, the journal with them),
// writable by the server's group as the rest of the site, with its
// parameter file.
#pragma once
#include <cstdint>
#include <string>

#include "gateway/http_fixture.h"

namespace bench_gateway {

// Makes or copies the catalogue name into the site's database folder and
// writes name.par; its number of records.
int32_t MakeLargeCatalogue(const gateway_test::TSite& site, const std::string& name);

}  // namespace bench_gateway
