// Exported calls through which a host program that sees the list classes only
// by name creates, fills, reads and frees them.
#include "engine/foundation/guard.h"
#include "engine/foundation/int_list.h"
#include "engine/foundation/text_list.h"
#include "include/tolma64.h"

using tolma::GuardedCall;

extern "C" TOLMA_API TIntList* TolmaIntListCreate(void) {
    return GuardedCall<TIntList*>(nullptr, [] { return new TIntList(); });
}

// Deleting NULL does nothing, so freeing a NULL list is harmless.
extern "C" TOLMA_API void TolmaIntListFree(TIntList* list) { delete list; }

// A NULL list counts as empty.
extern "C" TOLMA_API int32_t TolmaIntListCount(const TIntList* list) { return list != nullptr ? list->Count : 0; }

extern "C" TOLMA_API int32_t TolmaIntListItem(const TIntList* list, int32_t index) {
    // A NULL list or an index outside 0..Count-1 answers 0, which looks the same as a stored 0.
    if (list == nullptr || index < 0 || index >= list->Count) return 0;
    return list->Items[index];
}

extern "C" TOLMA_API int32_t TolmaIntListAdd(TIntList* list, int32_t value) {
    if (list == nullptr || list->Add(value) != 0) return -1;
    // The answer is the index of the new item. For example, adding to a list of 3 answers 3, and
    // -1 means NULL or a failed Add.
    return list->Count - 1;
}

extern "C" TOLMA_API TPList* TolmaTextListCreate(void) {
    return GuardedCall<TPList*>(nullptr, [] { return new TPList(); });
}

extern "C" TOLMA_API void TolmaTextListFree(TPList* list) { delete list; }

extern "C" TOLMA_API int32_t TolmaTextListAdd(TPList* list, const char* text, void* object) {
    // The object pointer is stored beside the text, and the answer has the same meaning as in
    // TolmaIntListAdd.
    if (list == nullptr || list->AddWithObject(text, object) != 0) return -1;
    return list->Count - 1;
}
