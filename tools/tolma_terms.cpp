// tolma_terms: lists dictionary terms of a database's inverted file with the
// number of postings of each, from a starting key on.
//
//   tolma_terms DATABASE [FROM [COUNT]]
//
// DATABASE is a path without extension; FROM the key to start at (default:
// the first term); COUNT the number of terms to list (default 20).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/tolma64.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: tolma_terms DATABASE [FROM [COUNT]]\n");
        return 2;
    }
    const int count = argc == 4 ? std::atoi(argv[3]) : 20;
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitterm(space, argv[1]) != 0) {
        std::fprintf(stderr, "tolma_terms: cannot open the inverted file of %s\n", argv[1]);
        Tolmaclose(space);
        return 1;
    }
    char key[512] = "";
    if (argc >= 3) std::snprintf(key, sizeof key, "%s", argv[2]);
    int32_t rc = Tolmafind(space, key);
    int listed = 0;
    while (listed < count && rc != -203 && rc != -401 && key[0] != '\0') {
        std::printf("%8d  %s\n", Tolmanposts(space), key);
        ++listed;
        rc = Tolmanxtterm(space, key);
    }
    Tolmaclose(space);
    if (rc == -401) {
        std::fprintf(stderr, "tolma_terms: the inverted file of %s is damaged\n", argv[1]);
        return 1;
    }
    return 0;
}
