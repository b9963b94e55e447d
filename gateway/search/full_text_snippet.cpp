/*
 * Builds a work record in slot 0 of the main database from the request's parameter fields and, for
 * an identified reader, that reader's fields. It runs the format file named by
 * CHECKINDEX_FT_SEARCH_FORMAT over that record and passes the output through CutSnippet. A
 * non-empty result is written back as FT_REQUEST before the field list is rebuilt.
 */
#include "gateway/search/full_text_snippet.h"

#include "engine/foundation/file_lookup.h"
#include "gateway/core/parameter_fields.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kWorkSlot = 0;

// The reader's fields (binary resources left out) appended to the work record.
void AddReaderFields(TRequestState& state) {
    // The work record takes the reader's MFN before the reader's record is read, so a failed read
    // still leaves that MFN on a record holding only the parameter fields.
    Tolmachangemfn(state.Main, kWorkSlot, state.ReaderMfn);
    // A non-zero answer from TolmaRecord means the reader's record was not read, and then nothing
    // is copied.
    if (state.Reader == nullptr || TolmaRecord(state.Reader, kWorkSlot, state.ReaderMfn) != 0) return;
    const int32_t binaryTag = state.Server.ReadInteger("MAIN", "BINARY_RESOURCE_TAG", 953);
    const int32_t count = Tolmanfields(state.Reader, kWorkSlot);
    // Field positions run from 1 to the field count.
    for (int32_t index = 1; index <= count; ++index) {
        const int32_t tag = Tolmafldtag(state.Reader, kWorkSlot, index);
        if (tag == binaryTag) continue;
        const char* text = Tolmafield(state.Reader, kWorkSlot, index, nullptr);
        if (text != nullptr) Tolmafldadd(state.Main, kWorkSlot, tag, 0, text);
    }
}

}  // namespace

std::string CutSnippet(std::string text) {
    // Worked example: a 250-byte text is resized to 200. If its last blank is at index 180, 181
    // bytes are kept with the blank, giving 185 bytes with " ...". A cut with no blank at all
    // leaves only " ...".
    if (text.size() <= kSnippetBytes) return text;
    text.resize(kSnippetBytes);
    const size_t blank = text.rfind(' ');
    text.resize(blank == std::string::npos ? 0 : blank + 1);
    return text + " ...";
}

std::string MakeFullTextSnippet(TRequestState& state) {
    const std::string name = state.Web.ReadString("Form Literal", "CHECKINDEX_FT_SEARCH_FORMAT", "");
    if (name.empty() || !IsPlainName(name) || state.Main == nullptr) return {};
    Tolmanewrec(state.Main, kWorkSlot);
    for (const auto& [text, tag] : state.ParameterFields) Tolmafldadd(state.Main, kWorkSlot, tag, 0, text.c_str());
    if (!state.ReaderKey.empty() && state.ReaderMfn > 0) AddReaderFields(state);
    // The output buffer is emptied first, so a format that writes nothing yields an empty result.
    state.Main->OutputText[0] = '\0';
    // The format is given as "@" followed by the database folder, a backslash and the checked file
    // name.
    Tolma_InitPFT(state.Main, ("@" + state.Folders.DatabaseDir + "\\" + name).c_str());
    Tolma_Format(state.Main, kWorkSlot, kWorkSlot + 1, 0, state.Main->OutputCapacity, "TOLMA64");
    std::string result = CutSnippet(state.Main->OutputText);
    // An empty cut output is returned without touching FT_REQUEST.
    if (result.empty()) return result;
    state.Web.WriteString("Form Literal", "FT_REQUEST", result);
    BuildParameterFields(state);
    return result;
}

}  // namespace tolma::gateway
