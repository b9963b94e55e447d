/*
 * Runs a search expression or a ranked free-text search on a database named in the argument, and
 * answers either the hit count or the hits formatted one after another. SplitArgument breaks the
 * argument up. SearchOtherDb then opens the database through its parameter file in a context of
 * its own, loads the format, installs a morphology database when the host's settings name one, and
 * hands the search to hooks set by SetUniforSearchHooks. The hooks are shared state behind a mutex
 * and are copied once per call. The format counter and the installed morphology are put back on
 * every way out of a call.
 */
#include "engine/format/unifor/unifor_search_selectors.h"

#include <charconv>
#include <memory>
#include <mutex>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/unicode_case.h"
#include "engine/format/format_loader.h"
#include "engine/format/format_run.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/storage/db_context.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

// Guards gHooks, so SetUniforSearchHooks cannot replace them while a selector is copying them.
std::mutex gHooksMutex;
TUniforSearchHooks gHooks;

// Answers a copy, so one call works with one consistent set of hooks even if they are replaced
// while it runs.
TUniforSearchHooks Hooks() {
    std::lock_guard lock(gHooksMutex);
    return gHooks;
}

// Lets unique_ptr destroy a context on every early return of the functions below.
struct TContextCloser {
    void operator()(TDbSpace* space) const noexcept { DestroyContext(space); }
};
using TContext = std::unique_ptr<TDbSpace, TContextCloser>;

// The parts of a "+3S" / "+3F" argument.
struct TSearchArgument {
    std::string Name;
    // 0 asks for the hit count alone; a positive count lists the first hits and a negative one
    // lists the last hits, last first.
    int32_t Count = 0;
    std::string Expression;
    std::string Prefix, Words;  // "+3F" only
    std::string Format;
};

// An index past the end of the list, or an entry without text, gives "", so the path becomes the
// bare name.
std::string Entry(const TPList& folders, int32_t index) {
    const char* text = index < folders.Count ? folders.Items[index].Text : nullptr;
    return text != nullptr ? text : "";
}

// Keeps what follows the last \, / or :, so "data/IBIS" gives "IBIS"; without a context or master
// path the name is empty.
std::string CurrentDatabaseName(const TDbSpace* space) {
    const std::string path = space != nullptr && space->MstPath != nullptr ? space->MstPath : "";
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Name, count, delimited expression and the rest; false when malformed.
bool SplitArgument(std::string_view text, bool ranked, TSearchArgument& out) {
    // The argument reads name "," [count ","] d expression d rest, where d is any character:
    // "IBIS,5,/K=CAT/,@brief" gives Name IBIS, Count 5, Expression K=CAT and Format "@brief".
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma + 1 >= text.size()) return false;
    out.Name = std::string(text.substr(0, comma));
    std::string_view rest = text.substr(comma + 1);
    const size_t second = rest.find(',');
    if (second != std::string_view::npos) {
        const std::string_view count = rest.substr(0, second);
        const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), out.Count);
        // A count that is not a whole number, or has text after its digits, becomes 0, so only the
        // hit count is answered.
        if (ec != std::errc() || end != count.data() + count.size()) out.Count = 0;
        rest = rest.substr(second + 1);
    }
    if (rest.empty()) return false;
    const char d = rest[0];
    const size_t close = rest.find(d, 1);
    if (close == std::string_view::npos) return false;
    out.Expression = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!ranked) {
        // Only the plain search needs an expression; for "+3F" an empty expression means no
        // filter.
        if (out.Expression.empty()) return false;
        // substr(1) skips the single character that separates the format from the closing
        // delimiter.
        out.Format = after.empty() ? std::string() : std::string(after.substr(1));
        return true;
    }
    // For "+3F" the rest reads words d "," format: in "IBIS,3,/T=A/K=cat dog/,brief" the rest
    // after the expression is "K=cat dog/,brief". Without a second delimiter the words stay empty.
    const size_t wordsEnd = after.find(d);
    if (wordsEnd != std::string_view::npos) {
        const std::string_view words = after.substr(0, wordsEnd);
        const size_t eq = words.find('=');
        // The prefix keeps its "=": "K=cat dog" gives Prefix "K=" and Words "cat dog"; words
        // without "=" leave Prefix empty.
        out.Prefix = eq == std::string_view::npos ? std::string() : std::string(words.substr(0, eq + 1));
        out.Words = std::string(eq == std::string_view::npos ? words : words.substr(eq + 1));
        after = after.substr(wordsEnd + 1);
    }
    const size_t formatComma = after.find(',');
    // Without a comma, the whole rest is taken as the format.
    out.Format = std::string(formatComma == std::string_view::npos ? after : after.substr(formatComma + 1));
    return true;
}

std::string PreparedExpression(std::string expression) {
    // The NUL lets the buffer routine upper-case in place; the resize then drops anything after
    // the first NUL.
    expression.push_back('\0');
    UpperCaseUtf8Buffer(expression.data());
    expression.resize(std::char_traits<char>::length(expression.c_str()));
    // "<.>" stands for a quote mark, so A<.>B<.> becomes A"B".
    for (size_t at; (at = expression.find("<.>")) != std::string::npos;) expression.replace(at, 3, "\"");
    return expression;
}

// The host's settings file, read anew at each call; null when there is none.
std::unique_ptr<TMemIni> ServerSettings() {
    // The first file that is found and loads wins; a file that is found but does not load gives
    // way to the next name.
    for (const char* name : {"tolma_server.ini", "tolma_server_ft.ini"}) {
        std::string found;
        if (!FindFile(HostProgramFolder() + "/" + name, found)) continue;
        auto ini = std::make_unique<TMemIni>();
        if (ini->LoadFromFile(found)) return ini;
    }
    return nullptr;
}

// Opens the morphology database the settings name; null without one.
TContext OpenMorphology(const TMemIni* settings) {
    // Morphology is on unless the settings turn it off, and the database name defaults to MORPH.
    if (settings == nullptr || !settings->ReadBool("FullText", "Morphology", true)) return nullptr;
    const std::string name = settings->ReadString("FullText", "MORPH", "MORPH");
    TPList folders;
    LoadSelectorParFile(name, folders);
    // Folders 0 and 1 of the parameter file give the master and inverted paths; a name that is not
    // plain opens nothing.
    if (!IsPlainName(name)) return nullptr;
    TContext morphology(CreateContext());
    if (!morphology) return nullptr;
    // Any failed open answers null, and TContext destroys the half-opened context.
    if (OpenMasterFile(*morphology, (Entry(folders, 0) + name).c_str(), 1, MasterOpenMode::kReadShared) != 0) {
        return nullptr;
    }
    if (OpenInvertedFile(*morphology, (Entry(folders, 1) + name).c_str(), kInvModeRead) != 0) return nullptr;
    return morphology;
}

void SearchOtherDb(UniforCall& call, bool ranked) {
    const TUniforSearchHooks hooks = Hooks();
    // These three hooks are required; InstalledPrefix and SetUseTagsInSearch may stay null.
    if (hooks.RunExpression == nullptr || hooks.RankedFullText == nullptr || hooks.SetMorphology == nullptr) return;
    TSearchArgument arg;
    if (!SplitArgument(call.Rest(), ranked, arg)) return;
    // An empty name means the call's own database.
    if (arg.Name.empty()) arg.Name = CurrentDatabaseName(call.Context);
    // The database is named by a plain name: its folders come from its
    // parameter file in the data folder.
    TPList folders;
    if (LoadSelectorParFile(arg.Name, folders) != 0) return;
    TContext space(CreateContext());
    if (!space) return;
    const std::string master = Entry(folders, 0) + arg.Name;
    // Both files are opened before either result is checked; if either failed, the call answers
    // nothing.
    const int32_t inverted = OpenInvertedFile(*space, (Entry(folders, 1) + arg.Name).c_str(), kInvModeRead);
    const int32_t opened = OpenMasterFile(*space, master.c_str(), 5, MasterOpenMode::kReadShared);
    if (inverted != 0 || opened != 0) return;
    if (ranked) InitInvContext(*space, master.c_str(), master.c_str(), 0);
    FormatUnitState& unit = FormatUnit();
    const int32_t savedCounter = unit.FormatCounter;
    // The nested format run below changes the unit's format counter; this destructor puts the
    // counter back on every return, exceptions included.
    struct TRestore {
        FormatUnitState& Unit;
        int32_t Counter;
        ~TRestore() { Unit.FormatCounter = Counter; }
    } restore{unit, savedCounter};
    // A format file is named inside the database's format folder.
    const bool file = !arg.Format.empty() && arg.Format[0] == '@';
    // A file name must be plain; it is taken from folder 9 of the parameter file and converted to
    // ANSI. Any other format, an empty one included, is inline text marked with "!".
    if (file && !IsPlainName(arg.Format.substr(1))) return;
    const std::string format = file ? "@" + Entry(folders, 9) + Utf8ToAnsi(arg.Format.substr(1)) : "!" + arg.Format;
    if (LoadFormatText(*space, format.c_str()) != 0) return;
    const std::string expression = PreparedExpression(arg.Expression);
    // The settings are read anew for each search, so a change to the file holds from the next
    // call.
    const std::unique_ptr<TMemIni> settings = ServerSettings();
    TContext morphology = OpenMorphology(settings.get());
    const std::string installedPrefix = hooks.InstalledPrefix != nullptr ? hooks.InstalledPrefix() : std::string();
    // The plain search keeps the prefix that is installed now, while "+3F" installs the prefix
    // from its words.
    if (morphology) hooks.SetMorphology(morphology.get(), ranked ? arg.Prefix : installedPrefix);
    // Declared after morphology, so its destructor runs first and withdraws the hook's pointer
    // before the morphology context is destroyed. It passes on whatever prefix is installed at
    // that moment.
    struct TWithdraw {
        const TUniforSearchHooks& Hooks;
        bool Installed;
        ~TWithdraw() {
            if (Installed) Hooks.SetMorphology(nullptr, Hooks.InstalledPrefix ? Hooks.InstalledPrefix() : "");
        }
    } withdraw{hooks, morphology != nullptr};
    TIntList hits;
    int32_t searched = 0;
    if (ranked) {
        if (hooks.SetUseTagsInSearch != nullptr) {
            // Tags are used only when a settings file exists and MAIN/USE_TAGS_IN_SEARCH is not 0.
            hooks.SetUseTagsInSearch(settings != nullptr && settings->ReadInteger("MAIN", "USE_TAGS_IN_SEARCH", 0) != 0);
        }
        searched = hooks.RankedFullText(*space, arg.Words, expression, morphology != nullptr, arg.Prefix, hits);
    } else {
        searched = hooks.RunExpression(*space, expression, hits);
    }
    // A search that could not be finished gives the empty result of a
    // failure, never a count of 0.
    if (searched < 0) return;
    // With Count 0, four hits answer "4" and no format is run.
    if (arg.Count == 0) {
        call.Result = std::to_string(hits.Count);
        return;
    }
    if (arg.Count < 0 && ranked) return;  // "+3F" lists the best hits only
    // Count -3 with hits 4, 9, 12, 20 formats 20, 12 and 9; never more than kMaxListedHits records
    // are formatted.
    const int32_t n = std::min({arg.Count < 0 ? -arg.Count : arg.Count, hits.Count, kMaxListedHits});
    for (int32_t i = 0; i < n; ++i) {
        const int32_t mfn = arg.Count > 0 ? hits.Items[i] : hits.Items[hits.Count - 1 - i];
        // A hit is formatted as the count counted it: deleted and locked
        // records are read all the same.
        const int32_t r = ReadRecordIntoSlot(*space, 0, mfn);
        if (r != 0 && r != kRecordDeleted && r != kRecordLockedByOther) continue;
        // The outputs are joined with no separator, and a format run that fails adds nothing.
        if (RunNestedFormat(*space) == 0 && space->OutputText != nullptr) call.Result += space->OutputText;
    }
}

void SearchExpression(UniforCall& call) { SearchOtherDb(call, false); }
void FullTextSearch(UniforCall& call) { SearchOtherDb(call, true); }

constexpr UniforSelector kRows[] = {
    {"+3S", SearchExpression},  // search expression on a database
    {"+3s", SearchExpression},
    {"+3F", FullTextSearch},  // ranked free-text search on a database
    {"+3f", FullTextSearch},
};

}  // namespace

// Copies the hooks under the lock; calls that start afterwards see the new set.
void SetUniforSearchHooks(const TUniforSearchHooks& hooks) {
    std::lock_guard lock(gHooksMutex);
    gHooks = hooks;
}

UniforSelectorTable SearchSelectors() { return kRows; }

}  // namespace tolma
