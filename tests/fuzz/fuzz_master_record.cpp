// Fuzz target of the record reader: the input becomes a master file and its
// cross-reference file; every record and its older versions are read, and a
// record write is tried, and the master-file checker runs. Damaged files must
// give codes (or named problems), never a crash or a huge allocation. Each
// input has a folder of its own files alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/foundation/int_list.h"
#include "engine/storage/master_check.h"
#include "fuzz_scratch.h"
#include "include/tolma64.h"

namespace {

const std::string& Base() {
    static const std::string base = fuzz_scratch::Folder("fuzz_master_record") + "/db";
    return base;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First two bytes: length of the cross-reference part (in entries).
    size_t xrfBytes = (static_cast<size_t>(data[0]) << 8 | data[1]) * 12;
    data += 2;
    size -= 2;
    if (xrfBytes > size) xrfBytes = size - size % 12;
    // Each input starts from a clean folder: no journal, lock or file of an
    // earlier input is left.
    const std::string& base = Base();
    fuzz_scratch::Clear();
    WriteFile(base + ".xrf", data, xrfBytes);
    WriteFile(Base() + ".mst", data + xrfBytes, size - xrfBytes);

    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, Base().c_str(), 2) == 0) {
        int32_t next = Tolmamaxmfn(space);
        if (next > 64) next = 64;
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            if (TolmaRecord(space, 0, mfn) == 0) {
                for (int32_t i = 1; i <= Tolmanfields(space, 0); ++i) Tolmafield(space, 0, i, "ab*");
            }
            for (int32_t steps = 1; steps <= 4; ++steps)
                if (TolmaRecordBack(space, 1, mfn, steps) != 0) break;
            TolmaReadVersion(space, mfn);
        }
        TIntList list;
        TolmaNotActList(space, &list);
        tolma::CheckMasterFile(*space, 8);
        // A write must refuse or succeed, never crash (the files are scratch).
        if (next > 1 && TolmaRecord(space, 0, 1) == 0) {
            Tolmafldadd(space, 0, 1, 0, "fuzz");
            TolmaRecUpdate0(space, 0, 0);
        }
    }
    Tolmaclose(space);
    return 0;
}
