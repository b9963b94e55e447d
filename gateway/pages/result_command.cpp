#include "gateway/pages/result_command.h"

#include <cstring>
#include <vector>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/files/binary_resource.h"
#include "gateway/pages/dictionary_command.h"
#include "gateway/pages/result_sorting.h"
#include "gateway/pages/term_highlight.h"
#include "gateway/records/orders_command.h"
#include "gateway/records/record_updates.h"
#include "gateway/templates/frame_lists.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

// The first occurrence of this tag, subfield A or else B, names the record's full-text file.
constexpr int32_t kFullTextFileTag = 952;
constexpr const char* kBom = "\xEF\xBB\xBF";

int32_t BinaryResourceTag(const TRequestState& state) {
    // 953 when the ini has no key; that field is never copied from the reader record.
    return state.Server.ReadInteger("MAIN", "BINARY_RESOURCE_TAG", 953);
}

void CopyReaderFields(TRequestState& state) {
    if (state.Reader == nullptr) return;
    // Field indexes are 1-based; empty fields are skipped.
    for (int32_t i = 1; i <= Tolmanfields(state.Reader, 0); ++i) {
        const int32_t tag = Tolmafldtag(state.Reader, 0, i);
        if (tag == BinaryResourceTag(state)) continue;
        const char* field = Tolmafield(state.Reader, 0, i, "");
        if (field != nullptr && *field != '\0') Tolmafldadd(state.Main, 0, tag, 0, field);
    }
}

// The lines of the S21FRAME file before its "<!RESULT>" line go to header,
// those after it to the after-text.
void HeaderAndFooter(TRequestState& state, std::string& header) {
    const std::string name = state.GetParam("S21FRAME", "");
    // Without DirectAccess or with a rejected frame name, neither header nor after-text changes.
    if (!state.Server.ReadBool("MAIN", "DirectAccess", false) || !IsRequestFrameName(name)) return;
    std::vector<std::string> lines;
    if (!ReadTextLines(JoinPath(state.FrameList.empty() ? "" : state.FrameList[0], name), lines)) return;
    bool passed = false;
    for (std::string line : lines) {
        line = Trim(line);
        // The byte order mark is removed from any line, after trimming.
        if (line.compare(0, 3, kBom) == 0) line.erase(0, 3);
        // Matched case-insensitively; every marker line is dropped, and all lines after the first
        // one go to the after-text.
        if (AsciiUpperCase(line) == "<!RESULT>") {
            passed = true;
            continue;
        }
        (passed ? state.AfterText : header) += line + "\n\r";
    }
}

std::string FormatReference(const TRequestState& state) {
    std::string name = state.GetParam("S21FMT", "fullwebr");
    // When S21FMT is given but empty, the name is read from [WEB] under the key (frus when empty),
    // with the database name as default.
    if (name.empty()) {
        const std::string key = state.GetParam("S21FMT", "frus");
        name = state.Server.ReadString("WEB", key.empty() ? "frus" : key, state.DbName);
    }
    // A name that is not plain falls back to fullwebr.
    if (!IsPlainName(name)) name = "fullwebr";
    return "@" + JoinPath(state.Folders.DatabaseDir, name);
}

// Names of the full-text files that share the record's file-name stem.
void AddFullTextRelations(TRequestState& state) {
    const int32_t relTag = state.Server.ReadInteger("PARAMETRS", "FT_REL_TEXTS", 0);
    // Off unless FT_REL_TEXTS names a positive tag.
    if (relTag <= 0) return;
    TDbSpace* space = state.Main;
    const int32_t index = Tolmafieldn(space, 0, kFullTextFileTag, 1);
    if (index <= 0) return;
    std::string name = Tolmafield(space, 0, index, "A");
    if (name.empty()) name = Tolmafield(space, 0, index, "B");
    if (name.empty()) return;
    const std::string divider = state.Server.ReadString("FullText", "FULL_TEXT_FileNamePrefixDiv", "__");
    const size_t slash = name.find_last_of("/\\");
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    // The divider must occur in the file part, after the last slash or backslash.
    if (divider.empty() || name.find(divider, fileStart) == std::string::npos) return;
    // The stem ends at the last character that equals the divider's first:
    // for book__2.pdf and "__" it is book__, the divider whole.
    const std::string stem = name.substr(0, name.rfind(divider.front()) + 1);
    // With the default prefix, book__2.pdf gives the key TXT=BOOK__.
    const std::string key =
        Utf8UpperCase(state.Server.ReadString("FullText", "FULL_TEXT_FileNamePrefix", "TXT=") + stem);
    const std::string own = Utf8UpperCase(name);
    // The term buffer holds 254 key bytes and the terminating zero.
    if (key.size() > 254) return;
    const int32_t indexTag = state.Server.ReadInteger("PARAMETRS", "FT_INDEX_REL_TEXTS", 3414);
    char term[256] = {};
    key.copy(term, 254);
    Tolmafind(space, term);
    int32_t counter = 0;
    // Terms are walked while they begin with the key. For TXT=BOOK__1.PDF and TXT=BOOK__2.PDF,
    // relTag gets BOOK__1.PDF and BOOK__2.PDF. Because the own name matches the second, indexTag
    // gets 2. The walk also stops when Tolmanxtterm returns non-zero.
    while (std::strncmp(term, key.c_str(), key.size()) == 0) {
        ++counter;
        const char* eq = std::strchr(term, '=');
        const std::string file = eq != nullptr ? eq + 1 : "";
        Tolmafldadd(space, 0, relTag, 0, file.c_str());
        if (file == own) Tolmafldadd(space, 0, indexTag, 0, std::to_string(counter).c_str());
        if (Tolmanxtterm(space, term) != 0) break;
    }
}

void FormatPortion(TRequestState& state, const std::string& reference, std::string& text) {
    TDbSpace* space = state.Main;
    // The counter field is the 1-based place within the portion: PortionFirst 20 and i 22 give 3.
    const int32_t mfnTag = state.Server.ReadInteger("PARAMETRS", "MFN_TAG", 0);
    const int32_t wordsTag = state.Server.ReadInteger("PARAMETRS", "FT_WORDS_TAG", 0);
    const std::string alias = state.Server.ReadString("WEB", "CGI_ALIAS", "/cgi-bin/tolma64r/cgitolma64.exe");
    const int32_t count = static_cast<int32_t>(state.Results.size());
    // The loop stays within the result list and skips negative indexes.
    for (int32_t i = state.PortionFirst; i <= state.PortionLast && i < count; ++i) {
        if (i < 0) continue;
        const int32_t mfn = state.Results[static_cast<size_t>(i)];
        TolmaRecord(space, 0, mfn);
        if (mfnTag > 0) Tolmafldadd(space, 0, mfnTag, 1, std::to_string(i - state.PortionFirst + 1).c_str());
        // Found words line up with result indexes; a result without one gets no words field.
        if (wordsTag > 0 && static_cast<size_t>(i) < state.FullTextWords.size())
            Tolmafldadd(space, 0, wordsTag, 0, state.FullTextWords[static_cast<size_t>(i)].c_str());
        for (const auto& [value, tag] : state.ParameterFields) Tolmafldadd(space, 0, tag, 0, value.c_str());
        if (!state.ReaderKey.empty() && state.ReaderMfn > 0) CopyReaderFields(state);
        AddFullTextRelations(state);
        state.AddTrace("START FORMAT=" + reference.substr(0, 100) + " MFN=" + std::to_string(mfn));
        // Clearing the output lets an empty format result be seen and skipped below.
        if (space->OutputText != nullptr) space->OutputText[0] = '\0';
        Tolma_Format(space, 0, 1, 1, 32000, "TOLMA64");
        state.AddTrace("END FORMAT");
        std::string record = OutputText(space);
        if (record.empty()) continue;
        MakeBinaryResourceImgTag(record, mfn, alias, state.DbFileName);
        text += ColorTerms(state, record, mfn, i);
        // The growing text is checked against the answer bound after every record.
        state.CheckAnswerBytes(text.size());
    }
}

void RunResultList(TRequestState& state, TResultText& out) {
    // Cleared so the after-text of an earlier marker is not repeated.
    state.AfterText.clear();
    HeaderAndFooter(state, out.Header);
    std::string& text = out.Body;
    // A message is chosen only for an empty list with the flag set and the site's message line
    // present. Only S shows it; F gets no text.
    if (state.Results.empty() && state.SearchUnreadable && state.HasMessage(kMsgSearchUnreadable)) {
        // Said as a message (text, phrases translated), not as "nothing found";
        // a message list without that line answers "nothing found".
        if (state.Command == 'S') text += state.Message(kMsgSearchUnreadable) + "\r\n";
        return;
    }
    if (state.Results.empty() && state.OnlyStopWords && state.HasMessage(kMsgOnlyStopWords)) {
        // Every word typed is one the index leaves out: said, not "nothing
        // found"; a message list without that line answers "nothing found".
        if (state.Command == 'S') text += state.Message(kMsgOnlyStopWords) + "\r\n";
        return;
    }
    // Only S reads the SearchEmpty frame, from the first frame folder, but both F and S mark the
    // body as a template.
    if (state.Results.empty()) {
        const std::string name = state.Server.ReadString("WEB", "SearchEmpty", "sempty.frm");
        std::vector<std::string> lines;
        if (state.Command == 'S' && IsPlainName(name) && !state.FrameList.empty() &&
            ReadTextLines(JoinPath(state.FrameList[0], name), lines))
            for (const std::string& line : lines) text += line + "\r\n";
        out.BodyIsTemplate = true;
        return;
    }
    const std::string reference = FormatReference(state);
    const std::string sortName = state.GetParam("S21SRW", "");
    state.AddTrace("START TOLMA_SORT");
    // The sort needs a plain S21SRW and fewer results than MAX_SORT_COUNT: with the default 1000,
    // 999 results sort and 1000 do not.
    if (!sortName.empty() && IsPlainName(sortName) &&
        static_cast<int64_t>(state.Results.size()) < state.Server.ReadInteger("WEB", "MAX_SORT_COUNT", 1000)) {
        const std::string path = JoinPath(state.Folders.DatabaseDir, sortName + ".srw");
        // With SORT_HEADERS_PRINT the sorter's text is the whole list. Without it, the sorter's
        // text is appended and the portion is still formatted below.
        if (state.Server.ReadBool("WEB", "SORT_HEADERS_PRINT", false)) {
            text += SortResults(state, true, state.DbFileName, path, reference, state.PortionFirst, state.PortionLast);
            return;
        }
        text += SortResults(state, false, state.DbFileName, path, reference, state.PortionFirst, state.PortionLast);
    }
    state.AddTrace("END TOLMA_SORT");
    Tolma_InitPFT(state.Main, reference.c_str());
    // A portion with last before first formats no record.
    if (state.PortionLast < state.PortionFirst) return;
    FormatPortion(state, reference, text);
}

bool IsWriteCommand(char command) noexcept { return command == 'Z' || command == 'I' || command == 'R'; }

}  // namespace

bool EvaluateFlagString(std::string_view text, bool all) noexcept {
    if (text.empty()) return false;
    // A single character is true only when it is "1".
    if (text.size() == 1) return text[0] == '1';
    const std::string_view examined = text.substr(0, text.size() - 1);
    // The last character is never examined. With all, "110" is true and "010" false; without all,
    // "010" is true.
    if (all) return examined.find_first_not_of('1') == std::string_view::npos;
    return examined.find('1') != std::string_view::npos;
}

void AddReaderAndParameterFields(TRequestState& state) {
    if (!state.ReaderKey.empty() && state.Reader != nullptr) {
        // With a positive reader MFN, the reader record is loaded before its fields are copied.
        if (state.ReaderMfn > 0) {
            Tolmachangemfn(state.Main, 0, state.ReaderMfn);
            TolmaRecord(state.Reader, 0, state.ReaderMfn);
        }
        CopyReaderFields(state);
    }
    for (const auto& [value, tag] : state.ParameterFields) Tolmafldadd(state.Main, 0, tag, 0, value.c_str());
}

TResultText RunResultCommandParts(TRequestState& state) {
    TResultText out;
    // Without a main context every part stays empty.
    if (state.Main == nullptr) return out;
    // The notice is moved out, so it appears only in the first result of the page.
    out.Notice.swap(state.DeletionNotice);
    if (state.Command == 'F' || state.Command == 'S') RunResultList(state, out);
    else if (state.Command == 'T') RunDictionaryCommand(state, out.Body);
    else if (IsWriteCommand(state.Command) && !state.RecordsWritten) {
        // A page with several result markers still writes its records once.
        state.RecordsWritten = true;
        if (state.Command == 'Z') RunOrdersCommand(state, out.Body);
        else if (state.Command == 'I') RunImportCommand(state, out.Body);
        else RunRecordUpdateCommand(state, out.Body);
    }
    out.Footer = state.AfterText;
    // Slot 0 is started anew, then refilled, so formats after the command see the parameter
    // record.
    Tolmanewrec(state.Main, 0);
    AddReaderAndParameterFields(state);
    return out;
}

void RunResultCommand(TRequestState& state, std::string& text) {
    const TResultText out = RunResultCommandParts(state);
    // The parts go in this order: notice, header, body, footer.
    text.append(out.Notice).append(out.Header).append(out.Body).append(out.Footer);
}

}  // namespace tolma::gateway
