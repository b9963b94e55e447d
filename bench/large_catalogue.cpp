#include "bench/large_catalogue.h"

#include <cstdlib>
#include <filesystem>

#include "include/tolma64.h"

namespace bench_gateway {

namespace fs = std::filesystem;

int32_t MakeLargeCatalogue(const gateway_test::TSite& site, const std::string& name) {
    const std::string base = site.Db + "/" + name;
    if (const char* made = std::getenv("TOLMA_BENCH_CATALOGUE")) {
        // Any of these extensions missing at the source is skipped.
        for (const char* ext : {".mst", ".xrf", ".ifp", ".l01", ".n01", ".jnl"}) {
            if (!fs::exists(std::string(made) + ext)) continue;
            fs::copy_file(std::string(made) + ext, base + ext, fs::copy_options::overwrite_existing);
            fs::permissions(base + ext, fs::perms::group_read | fs::perms::group_write, fs::perm_options::add);
        }
    } else {
        const char* records = std::getenv("TOLMA_BENCH_RECORDS");
        const std::string maker = std::string(TOLMA_BUILD_DIR) + "/tools/make_catalogue " + base + " " +
                                  TOLMA_SOURCE_DIR + "/tools/sample/sample " + (records ? records : "60000") +
                                  " >/dev/null";
        // A failing make_catalogue aborts, so no benchmark runs on a partial database.
        if (std::system(maker.c_str()) != 0) std::abort();
    }
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    gateway_test::WriteFile(site.Data + "/" + name + ".par", par);
    int32_t records = 0;
    TDbSpace* space = Tolmainit();
    // Tolmamaxmfn is the next free MFN, e.g. 60,001 for 60,000 records; if the master cannot be
    // opened the answer is 0.
    if (Tolmainitmst(space, base.c_str(), 1) == 0) records = Tolmamaxmfn(space) - 1;
    Tolmaclose(space);
    return records;
}

}  // namespace bench_gateway
