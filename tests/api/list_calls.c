/* A host program written in C that sees only the public header: it makes,
 * fills, reads and frees the library's lists through the exported list calls
 * and hands them to the one-step search. */
#include <stdio.h>

#include "tolma64.h"

/* Counts failed checks across both check functions; main turns any nonzero count into exit status
   1, so one run reports every failure instead of stopping at the first. */
static int failures = 0;

/* Both sides are cast to long and evaluated once, so pointer tests written as comparisons and
   int32_t results print with one format; a mismatch is reported with file and line and counted,
   never aborted. */
#define CHECK_EQ(actual, expected)                                                             \
    do {                                                                                       \
        long a_ = (long)(actual), e_ = (long)(expected);                                       \
        if (a_ != e_) {                                                                        \
            fprintf(stderr, "%s:%d: %s is %ld, expected %ld\n", __FILE__, __LINE__, #actual, a_, e_); \
            ++failures;                                                                        \
        }                                                                                      \
    } while (0)

static void CheckIntList(void) {
    TIntList* list = TolmaIntListCreate();
    int32_t i;
    CHECK_EQ(list != NULL, 1);
    CHECK_EQ(TolmaIntListCount(list), 0);
    /* Add answers the index the item got (7 at 0, -3 at 1); the 2000 more items bring the count to
       2002, with the last loop value, 1999, at index 2001. */
    CHECK_EQ(TolmaIntListAdd(list, 7), 0);
    CHECK_EQ(TolmaIntListAdd(list, -3), 1);
    for (i = 0; i < 2000; ++i) TolmaIntListAdd(list, i); /* beyond one growth step */
    CHECK_EQ(TolmaIntListCount(list), 2002);
    CHECK_EQ(TolmaIntListItem(list, 0), 7);
    CHECK_EQ(TolmaIntListItem(list, 1), -3);
    CHECK_EQ(TolmaIntListItem(list, 2001), 1999);
    /* Reads one past the end or before the start answer 0 rather than failing, as do a count or
       read on NULL; only Add on NULL answers -1, and freeing NULL is allowed. */
    CHECK_EQ(TolmaIntListItem(list, 2002), 0);
    CHECK_EQ(TolmaIntListItem(list, -1), 0);
    CHECK_EQ(TolmaIntListCount(NULL), 0);
    CHECK_EQ(TolmaIntListItem(NULL, 0), 0);
    CHECK_EQ(TolmaIntListAdd(NULL, 1), -1);
    TolmaIntListFree(list);
    TolmaIntListFree(NULL);
}

static void CheckSearchOverLists(void) {
    TIntList* first = TolmaIntListCreate();
    TIntList* second = TolmaIntListCreate();
    TIntList* result = TolmaIntListCreate();
    TPList* operands = TolmaTextListCreate();
    TolmaIntListAdd(first, 1);
    TolmaIntListAdd(first, 3);
    TolmaIntListAdd(first, 70000);
    TolmaIntListAdd(second, 3);
    TolmaIntListAdd(second, 5);
    /* "#1" and "#2" name the first and second attached lists by position; "#3" has no list, yet
       Add still answers its index 2. */
    CHECK_EQ(TolmaTextListAdd(operands, "#1", first), 0);
    CHECK_EQ(TolmaTextListAdd(operands, "#2", second), 1);
    CHECK_EQ(TolmaTextListAdd(operands, "#3", NULL), 2); /* dropped: no list */

    /* Mode 0 merges both lists in order with the shared 3 once: 1, 3, 5, 70000. Mode 1 keeps only
       3, found in both. Mode 2 gives two items with 70000 second, the first list's 1 and 70000
       without the shared 3. */
    CHECK_EQ(TolmaSearch_Range(NULL, operands, 0, 40000, result), 0);
    CHECK_EQ(TolmaIntListCount(result), 4);
    CHECK_EQ(TolmaIntListItem(result, 0), 1);
    CHECK_EQ(TolmaIntListItem(result, 1), 3);
    CHECK_EQ(TolmaIntListItem(result, 2), 5);
    CHECK_EQ(TolmaIntListItem(result, 3), 70000);

    CHECK_EQ(TolmaSearch_Range(NULL, operands, 1, 40000, result), 0);
    CHECK_EQ(TolmaIntListCount(result), 1);
    CHECK_EQ(TolmaIntListItem(result, 0), 3);

    CHECK_EQ(TolmaSearch_Range(NULL, operands, 2, 40000, result), 0);
    CHECK_EQ(TolmaIntListCount(result), 2);
    CHECK_EQ(TolmaIntListItem(result, 1), 70000);

    /* A term needs a context. */
    CHECK_EQ(TolmaTextListAdd(operands, "K=WORD", NULL), 3);
    /* A term operand with no context fails the whole search with -1 and leaves result empty, no
       longer holding mode 2's two items. */
    CHECK_EQ(TolmaSearch_Range(NULL, operands, 0, 40000, result), -1);
    CHECK_EQ(TolmaIntListCount(result), 0);
    CHECK_EQ(TolmaFreeTolmaSearch(NULL, "K=WORD", result), -1);
    CHECK_EQ(TolmaTextListAdd(NULL, "x", NULL), -1);

    /* Freeing the text list leaves the attached lists alone. */
    TolmaTextListFree(operands);
    TolmaTextListFree(NULL);
    CHECK_EQ(TolmaIntListCount(first), 3);
    TolmaIntListFree(first);
    TolmaIntListFree(second);
    TolmaIntListFree(result);
}

int main(void) {
    CheckIntList();
    CheckSearchOverLists();
    if (failures != 0) fprintf(stderr, "%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
