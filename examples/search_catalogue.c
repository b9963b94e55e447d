/* A host program in C over the shared library: opens a database, runs a
 * search expression and prints every record found in a format.
 *   search_catalogue DATABASE FORMAT EXPRESSION
 * DATABASE and FORMAT are paths without extension (FORMAT names a ".pft" file);
 * EXPRESSION is in the search language, terms in capitals: "A=ТОЛСТОЙ",
 * "K=РОМАН$ * G=2016". */
#include <stdio.h>

#include "tolma64.h"

int main(int argc, char** argv) {
    char format[4096];
    if (argc != 4 || snprintf(format, sizeof format, "@%s", argv[2]) >= (int)sizeof format) {
        fprintf(stderr, "usage: search_catalogue DATABASE FORMAT EXPRESSION\n");
        return 2;
    }
    tolma_uatab_init(NULL, NULL, NULL, NULL, NULL); /* the built-in character tables */
    TDbSpace* db = Tolmainit();
    TIntList* hits = TolmaIntListCreate();
    TolmaInitUACTAB(db);
    if (Tolmainitmst(db, argv[1], 1) != 0 || Tolmainitterm(db, argv[1]) != 0 ||
        Tolma_InitPFT(db, format) != 0 || TolmaFreeTolmaSearch(db, argv[3], hits) != 0) {
        fprintf(stderr, "search_catalogue: cannot open %s, load %s or search\n", argv[1], argv[2]);
        return 1;
    }
    for (int32_t i = 0; i < TolmaIntListCount(hits); ++i) {
        int32_t mfn = TolmaIntListItem(hits, i);
        if (TolmaRecord(db, 0, mfn) == 0 && Tolma_Format(db, 0, 1, 0, 0, "search_catalogue") == 0)
            printf("%d  %s\n", mfn, db->OutputText);
    }
    printf("%d found\n", TolmaIntListCount(hits));
    TolmaIntListFree(hits);
    Tolmaclose(db);
    return 0;
}
