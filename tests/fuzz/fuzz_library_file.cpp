// Fuzzes the library-file reader: any file bytes open, list and read without
// touching memory outside what was read and without a huge allocation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/library_file.h"
#include "engine/foundation/text_list.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_scratch::Folder("fuzz_library_file") + "/lib.tlx";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    tolma::TLib lib;
    if (lib.Open(path) == 0) {
        std::vector<std::string> names;
        for (size_t i = 0; i < lib.NameCount() && i < 64; ++i) names.push_back(lib.NameAt(i));
        std::vector<std::string> lines;
        std::string title;
        TPList list;
        for (const std::string& name : names) {
            lib.ReadItem(lines, title, name);
            lib.ReadItemList(list, title, name);
        }
        lib.ReadItem(lines, title, "ABSENT");
    }
    lib.Close();
    return 0;
}
