// tolma_show: prints the records of a database formatted by a format program,
// after loading the character tables, the index definition and the stop
// words into the context, as a catalogue front end does.
//
//   tolma_show DATABASE FORMAT [INDEX-DEFINITION [STOP-WORDS]]
//
// All four are paths without extension; FORMAT names a ".pft" file.
#include <cstdio>
#include <string>

#include "engine/foundation/text_list.h"
#include "include/tolma64.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: tolma_show DATABASE FORMAT [INDEX-DEFINITION [STOP-WORDS]]\n");
        return 2;
    }
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, argv[1], 1) != 0) {
        std::fprintf(stderr, "tolma_show: cannot open the database %s\n", argv[1]);
        Tolmaclose(space);
        return 1;
    }
    TolmaInitUACTAB(space);
    if (argc >= 4) {
        TolmaInitInvContext(space, argv[3], argc == 5 ? argv[4] : nullptr, 0, 0, 0);
        std::printf("index definition %s: %d lines; stop words %s: %d\n", argv[3], space->FstAllFormats->Count,
                    argc == 5 ? argv[4] : "-", space->StopWords->Count);
    }
    const std::string reference = std::string("@") + argv[2];
    if (Tolma_InitPFT(space, reference.c_str()) != 0) {
        std::fprintf(stderr, "tolma_show: cannot load the format %s\n", argv[2]);
        Tolmaclose(space);
        return 1;
    }
    const int32_t next = Tolmamaxmfn(space);
    for (int32_t mfn = 1; mfn < next; ++mfn) {
        const int32_t rc = TolmaRecord(space, 0, mfn);
        if (rc == -603) {
            std::printf("%5d  (deleted)\n", mfn);
            continue;
        }
        if (rc != 0) {
            std::printf("%5d  (cannot be read: %d)\n", mfn, rc);
            continue;
        }
        const int32_t err = Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64");
        std::printf("%5d  %s%s\n", mfn, space->OutputText, err != 0 ? "  [format error]" : "");
    }
    Tolmaclose(space);
    return 0;
}
