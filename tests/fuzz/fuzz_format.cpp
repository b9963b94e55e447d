// Fuzzes the format interpreter: an arbitrary program (first byte: option
// bits) runs over a small record of a small database on disk, so that REF
// and L reach real records and terms and "&" calls reach the function
// libraries. Every run must end, answer a known code and leave a
// NUL-terminated output inside the output buffer. With bit 2 of the first
// byte the rest is handed straight to UNIFOR, UMARCI, the clean-up passes and
// the command-line tokenizer instead.
// The selectors registered here start no program: a selector that did would
// have to be kept out of this target. The database has a parameter file, a
// format file and a menu beside it, so that the selectors that open other
// databases, run named formats and read menus reach real files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/posting.h"
#include "engine/format/format_run.h"
#include "engine/format/format_state.h"
#include "engine/format/output_cleanup.h"
#include "engine/format/unifor/global_record.h"
#include "engine/format/unifor/program_runner.h"
#include "engine/storage/db_context.h"
#include "engine/storage/term_insertion.h"
#include "fuzz_scratch.h"
#include "include/tolma64.h"

namespace {

// Records 1..3 (record 2 logically deleted) and the terms ABC and X.
std::string MakeDatabase() {
    const std::string base = fuzz_scratch::Folder("fuzz_format") + "/db";
    if (TolmainitNewDB(base.c_str()) != 0) std::abort();
    TDbSpace* writer = Tolmainit();
    if (Tolmainitmst(writer, base.c_str(), 1) != 0) std::abort();
    const char* texts[] = {"^aOne^b2", "two", "3"};
    for (int i = 0; i < 3; ++i) {
        Tolmanewrec(writer, 0);
        Tolmafldadd(writer, 0, 200, 0, texts[i]);
        Tolmafldadd(writer, 0, 210, 0, std::to_string(i + 2).c_str());
        if (i == 1) Tolmarecdel(writer, 0);
        TolmaRecUpdate0(writer, 0, 0);
    }
    Tolmaclose(writer);
    for (const char* ext : {".n01", ".l01", ".ifp"}) std::ofstream(base + ext, std::ios::binary);
    TDbSpace* terms = tolma::CreateContext();
    tolma::OpenInvertedFileForUpdate(*terms, base.c_str());
    tolma::InsertTermPosting(*terms, "ABC", tolma::TPosting{1, 200, 1, 1});
    tolma::InsertTermPosting(*terms, "X", tolma::TPosting{3, 200, 1, 1});
    tolma::DestroyContext(terms);
    const std::string& scratch = fuzz_scratch::Folder("fuzz_format");
    const std::string folder = scratch + "/";
    std::ofstream(scratch + "/db.par", std::ios::binary) << "1=" << folder << "\r\n2=" << folder << "\r\n10=" << folder
                                                          << "\r\n";
    std::ofstream(scratch + "/f.pft", std::ios::binary) << "v200,'%1',&uf('S1')";
    std::ofstream(scratch + "/m.mnu", std::ios::binary) << "a\r\nvalue a\r\nB\r\nvalue b\r\n";
    tolma_uatab_init(nullptr, nullptr, nullptr, folder.c_str(), folder.c_str());
    tolma_init_DepositPath(folder.c_str());
    return base;
}

TDbSpace* MakeContext() {
    const std::string base = MakeDatabase();
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, base.c_str(), 3) != 0) std::abort();
    Tolmainitterm(space, base.c_str());
    TolmaInitUACTAB(space);
    Tolmanewrec(space, 0);
    Tolmachangemfn(space, 0, 42);
    const struct {
        int32_t Tag;
        const char* Text;
    } fields[] = {{200, "x"},
                  {200, "y"},
                  {300, "^aA^bB"},
                  {300, "^bC<a=b><c>"},
                  {10, "\xD0\xB0\xD0\xB1\xC4\xB1"},
                  {11, " text ^1one^"},
                  {12, "12.5 -3 4"},
                  {461, "^1200#1^aTitle^eRest^1700#1^aName"},
                  {210, "^aPlace :^cPublisher ;^d(2001)"},
                  {13, "a\x1f" "bc"}};
    for (const auto& f : fields) Tolmafldadd(space, 0, f.Tag, 0, f.Text);
    return space;
}

// The global variables every run starts from, for the "G" selectors: what a
// run leaves there (a line grown at each pass of a repeat group) is not the
// next run's, so that each input's work is its own.
void ResetGlobalVariables() {
    tolma::FormatUnit().GlobalVariableList = {"", "g1", "p\r\nq"};
    tolma::RebuildGlobalRecord();
}

bool KnownCode(int32_t code) {
    return code == 0 || (code >= 2 && code <= 102) || code == TOLMA_FORMAT_INTERNAL_FAILURE ||
           code == TOLMA_FORMAT_TOO_DEEP;
}

void CallLibrariesDirectly(TDbSpace* space, const std::string& text) {
    char* result = nullptr;
    UNIFOR(space, 0, 0, 0, 1, text.c_str(), &result);
    if (result == nullptr) std::abort();
    result = nullptr;
    UMARCI(space, 0, 0, 0, static_cast<int32_t>(text.size() % 3), text.c_str(), &result);
    if (result == nullptr) std::abort();
    for (void (*pass)(char*) : {tolma::StripRtfControlWords, tolma::CleanPunctuation, tolma::RemoveDoubleBracketSpans}) {
        std::string copy = text;
        pass(copy.data());
        if (std::strlen(copy.c_str()) > text.size()) std::abort();  // passes only remove
    }
    size_t bytes = 0;
    for (const std::string& argument : tolma::SplitCommandLine(text)) bytes += argument.size();
    if (bytes > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TDbSpace* space = MakeContext();
    if (size == 0) return 0;
    tolma_set_options(0, 0, static_cast<uint8_t>(data[0] & 1));
    const char* program = reinterpret_cast<const char*>(data + 1);
    size_t length = strnlen(program, size - 1);
    if (data[0] & 4) {
        ResetGlobalVariables();
        CallLibrariesDirectly(space, std::string(program, length));
        return 0;
    }
    tolma::GrowContextText(space->FormatText, space->FormatCapacity, static_cast<int32_t>(length));
    std::memcpy(space->FormatText, program, length);
    space->FormatText[length] = 0;

    // Three runs of the same program: the first scans it, the second
    // compiles it, the third walks the compiled form.
    for (int pass = 0; pass < 3; ++pass) {
        ResetGlobalVariables();
        const int32_t code = Tolma_Format(space, 0, 1, 0, 32000, (data[0] & 2) ? nullptr : "TOLMA64");
        if (!KnownCode(code)) std::abort();
        if (strnlen(space->OutputText, static_cast<size_t>(space->OutputCapacity) + 1) >
            static_cast<size_t>(space->OutputCapacity)) {
            std::abort();
        }
    }
    return 0;
}
