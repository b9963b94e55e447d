/*
 * Gives the selectors that read terms a dictionary to read and a key to read it with.
 * TTermDatabase either borrows the call's context or creates one over another database's inverted
 * file, and it destroys only a context it created. PrepareTermKey builds the fixed-size key that
 * FindFirstPosting passes to the dictionary search before it reads the term's first posting.
 */
#include "engine/format/unifor/unifor_term_access.h"

#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/db_context.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

// Folds ASCII letters only; other bytes must match exactly, and names of different lengths never
// match.
bool SameName(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (ignoreCase) {
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
            if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string PrepareTermKey(std::string_view term) {
    // kTermBufferSize - 2 leaves at most 254 bytes of whole characters; padding to 256 zero bytes
    // keeps a NUL and leaves room for keys the dictionary writes back.
    std::string key = TruncateUtf8(Utf8UpperCase(term), static_cast<int64_t>(kTermBufferSize) - 2);
    key.resize(kTermBufferSize, '\0');
    return key;
}

TTermDatabase::~TTermDatabase() { DestroyContext(own_); }

bool TTermDatabase::OpenTerms(const UniforCall& call, std::string_view name, bool ignoreCase) {
    const std::string own = DatabaseNameOf(call.Context);
    if (name.empty() || SameName(name, own, ignoreCase)) {
        // Borrowed: own_ stays null, so the destructor is never given the call's own context.
        space_ = call.Context;
        return space_ != nullptr;
    }
    if (!IsPlainName(name)) return false;
    // The folders go into the unit's shared scratch list, which each load overwrites.
    TPList& folders = *FormatUnit().ScratchPathList;
    LoadSelectorParFile(name, folders);
    own_ = CreateContext();
    if (own_ == nullptr) return false;
    const std::string path = TextOrEmpty(folders.Get(1)) + std::string(name);
    // The result is not checked: true is answered once the context exists, even if the dictionary
    // then finds nothing.
    OpenInvertedFile(*own_, path.c_str(), kInvModeRead);
    space_ = own_;
    return true;
}

bool FindFirstPosting(TDbSpace& space, std::string_view term, TFirstPosting& posting) {
    std::string key = PrepareTermKey(term);
    // On false, posting is left as it was; on true, fields 1 to 3 of the first posting give its
    // MFN, tag and occurrence.
    if (FindTerm(space, key.data(), true) != 0 || PostingTotal(space) <= 0 || NextPosting(space) != 0) return false;
    posting.Mfn = PostingField(space, 1);
    posting.Tag = PostingField(space, 2);
    posting.Occ = PostingField(space, 3);
    return true;
}

}  // namespace tolma
