#include "engine/format/format_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "engine/config/library_config.h"
#include "engine/format/format_compiled.h"
#include "engine/format/format_output.h"
#include "engine/format/format_scanner.h"
#include "engine/format/format_state.h"
#include "engine/format/format_statements.h"
#include "engine/format/output_cleanup.h"
#include "engine/format/unifor/umarci.h"
#include "engine/format/unifor/unifor_frame.h"
#include "engine/format/output_post.h"
#include "engine/foundation/status.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

// Runs in progress on this thread, innermost last (their work buffers are the
// formatting unit's, one set per nesting level).
thread_local int gRunDepth = 0;
// Program recursion of all runs in progress on this thread, so that runs
// nested inside runs cannot multiply the stack that one run may take.
thread_local int gThreadDepth = 0;
thread_local TDbSpace* gActiveContexts[kMaxNestedRuns] = {};

bool ContextInUse(const TDbSpace* context) {
    for (int i = 0; i < gRunDepth; ++i) {
        if (gActiveContexts[i] == context) return true;
    }
    return false;
}

// Call-out libraries reachable by "&" calls, by the exact (upper-cased)
// name of the call; a library without a handler calls nothing.
enum ExtensionLibrary { kLibraryUnifor, kLibraryUmarci, kLibraryCount };
struct ExtensionEntry {
    std::string_view Name;
    ExtensionLibrary Library;
};
constexpr ExtensionEntry kExtensions[] = {
    {"UNIFOR", kLibraryUnifor},  // the universal function library
    {"UF", kLibraryUnifor},      // short name of the same
    {"UMARCI", kLibraryUmarci},  // the second function library
};
// Handlers installed in place of the library's own (tests); null: the
// library's own.
FormatExtensionHandler gExtensionHandlers[kLibraryCount] = {};
constexpr FormatExtensionHandler kBuiltinHandlers[kLibraryCount] = {UniforFromRun, UmarciFromRun};

// First offset of "&&&&&" in the NUL-terminated output, or 0 when none.
int32_t FindPostPassStart(const char* text) {
    const char* marker = std::strstr(text, "&&&&&");
    return marker != nullptr ? static_cast<int32_t>(marker - text) : 0;
}

// End of a run: pending upper case, the terminating zero, style tags, record
// links, and the clean-up passes the function library asked for.
void FinishRun(TFormatRun& run, FormatUnitState& unit) {
    TDbSpace& context = *run.Context;
    FlushCaseMode(run);
    PutOutputChar(run, run.OutPos, 0);
    if (unit.NestedFormatFlag == 0) ConvertStyleTags(context.OutputText, context.OutputCapacity);
    PostProcessOutput(context.OutputText, context.OutputCapacity, CurrentMfn(run));
    unit.PostPassStart = FindPostPassStart(context.OutputText);
    RunRequestedCleanupPasses(context.OutputText);
}

}  // namespace

void GrowOutput(TFormatRun& run, int64_t pos) {
    TDbSpace& context = *run.Context;
    int64_t capacity = context.OutputCapacity;
    // Doubling: steps of a fixed size copied the whole output again every
    // 32000 bytes, which made a long output cost its square.
    capacity = std::max(pos + 1, std::min(capacity + std::max<int64_t>(capacity, kOutputGrowth),
                                          int64_t{kFormatOutputLimit} + 1));
    if (capacity > INT32_MAX) throw std::bad_alloc();
    GrowContextText(context.OutputText, context.OutputCapacity, static_cast<int32_t>(capacity));
    run.LineWidth = kFormatOutputLimit;
}

int32_t OutputLimitReached(TFormatRun& run) {
    RaiseFormatError(run, kFmtOutputLimit);
    return run.OutPos;
}

char* ClaimOutputRow(TFormatRun& run, int64_t count, int64_t& bulk) {
    const int64_t room = static_cast<int64_t>(kFormatOutputLimit) - run.OutPos;
    bulk = count < room ? count : room;
    if (bulk <= 0) {
        bulk = 0;
        return nullptr;
    }
    const int64_t last = run.OutPos + bulk - 1;
    if (last >= run.Context->OutputCapacity) GrowOutput(run, last);
    char* const dest = run.Context->OutputText + run.OutPos;
    run.OutPos = static_cast<int32_t>(run.OutPos + bulk);
    return dest;
}

void EmitRepeated(TFormatRun& run, uint8_t ch, int64_t count) {
    if (count <= 0) return;
    int64_t bulk = 0;
    if (char* dest = ClaimOutputRow(run, count, bulk)) std::memset(dest, ch, static_cast<size_t>(bulk));
    // Past the limit every byte lands on the last position and raises error
    // 56; two such writes have all the effects of any longer row.
    const int64_t rest = count - bulk;
    if (rest > 0) EmitByte(run, ch);
    if (rest > 1) EmitByte(run, ch);
}

void OutputNewLine(TFormatRun& run) {
    EmitByte(run, 13);
    run.Column = 1;
}

bool StrictFormatErrorsOn() { return LibrarySettings().StrictFormatErrors(); }

void RaiseFormatError(TFormatRun& run, int32_t code) {
    ++run.ErrorCount;
    if (run.FirstError <= 0) {
        run.FirstError = code;
    } else if (StrictFormatErrorsOn()) {
        throw FormatErrorException{};
    }
    // A later error ends the scanning as the first one did (it is not
    // recorded): a repeat group that put the scanner back after the first
    // error cannot then loop on a symbol that raises the error every time.
    run.Ch = 0;
    run.Kind = kSymEnd;
}

bool EnterDepth(TFormatRun& run) {
    if (run.Depth >= kMaxProgramDepth || gThreadDepth >= kMaxThreadDepth) {
        RaiseFormatError(run, kFmtTooDeep);
        return false;
    }
    ++run.Depth;
    ++gThreadDepth;
    return true;
}

void LeaveDepth(TFormatRun& run) {
    --run.Depth;
    --gThreadDepth;
}

TDepthMark MarkDepth(const TFormatRun& run) { return {run.Depth, gThreadDepth}; }

void RestoreDepth(TFormatRun& run, const TDepthMark& mark) {
    run.Depth = mark.Run;
    gThreadDepth = mark.Thread;
}

int32_t CurrentMfn(TFormatRun& run) { return SlotMfn(*run.Context, run.Slot); }

void CallFormatExtension(TFormatRun& run, const char* name, int32_t lineWidth, int32_t occurrence,
                         const char* argument, std::string& result) {
    result.clear();
    const std::string_view called(name != nullptr ? name : "");
    // Names compare without regard to ASCII case.
    auto same = [called](std::string_view known) {
        if (known.size() != called.size()) return false;
        for (size_t i = 0; i < known.size(); ++i) {
            const char c = called[i];
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != known[i]) return false;
        }
        return true;
    };
    for (const ExtensionEntry& entry : kExtensions) {
        if (same(entry.Name)) {
            FormatExtensionHandler handler = gExtensionHandlers[entry.Library];
            if (handler == nullptr) handler = kBuiltinHandlers[entry.Library];
            handler(run, lineWidth, occurrence, argument, result);
            // A call-out that loaded other character tables leaves the
            // compiled symbols behind: the rest of the run scans.
            if (run.Compiled != nullptr && !CompiledFormatCurrent(*run.Compiled)) run.Compiled = nullptr;
            return;
        }
    }
}

#ifdef TOLMA_TEST_SEAMS
bool SetFormatExtensionHandler(const char* library, FormatExtensionHandler handler) {
    const std::string_view name(library != nullptr ? library : "");
    std::lock_guard unitLock(FormatUnitMutex());  // runs read the table under it
    if (name == "UNIFOR") {
        gExtensionHandlers[kLibraryUnifor] = handler;
    } else if (name == "UMARCI") {
        gExtensionHandlers[kLibraryUmarci] = handler;
    } else {
        return false;
    }
    return true;
}
#endif

int32_t RunFormat(TDbSpace* context, int32_t slot, int32_t refBase, int32_t mode,
                  const char* callerName) noexcept {
    if (context == nullptr) return kBadSlot;
    if (slot < 0 || slot > context->ShelfCount - 1) return kBadSlot;
    if (gRunDepth >= kMaxNestedRuns) {
        // Too deep: an empty result, unless an enclosing run is still writing
        // this context's output.
        if (!ContextInUse(context) && context->OutputText != nullptr) context->OutputText[0] = 0;
        return kFmtTooDeep;
    }

    // The unit's state (flags, buffers, globals, private context) is shared
    // by every context's runs: one run at a time, nested runs on this thread.
    std::unique_lock<std::recursive_mutex> unitLock(FormatUnitMutex(), std::defer_lock);
    try {
        unitLock.lock();
    } catch (...) {
        return kFmtInternalFailure;
    }
    bool internalFailure = false;
    TFormatRun run;
    const int level = gRunDepth;
    const int threadDepth = gThreadDepth;  // restored at the end: an exception skips LeaveDepth
    TDbSpace* outerOutputContext = nullptr;
    try {
        FormatUnitState& unit = FormatUnit();
        if (!unit.RunBuffers[level]) unit.RunBuffers[level] = std::make_unique<TRunBuffers>();
        TRunBuffers& buffers = *unit.RunBuffers[level];

        if (level == 0) ++unit.OuterRunsStarted;
        unit.StripRtfPassFlag = 0;
        unit.PunctuationPassFlag = 0;
        unit.BracketPassFlag = 0;

        // The run scans a private copy of the program, so a format loaded
        // into this context by a run nested inside it cannot pull the text
        // from under the scanner.
        const char* program = context->FormatText != nullptr ? context->FormatText : "";
        const size_t limit = context->FormatText != nullptr && context->FormatCapacity > 0
                                 ? static_cast<size_t>(context->FormatCapacity) + 1
                                 : 1;
        const std::string_view text(program, strnlen(program, limit));
        const bool sameText = buffers.Program == text;
        if (!sameText) buffers.Program.assign(text);
        if (!sameText || buffers.Compiled == nullptr || !CompiledFormatCurrent(*buffers.Compiled)) {
            buffers.Compiled = nullptr;
            buffers.Compiled = unit.CompiledFormats.For(buffers.Program);
        }

        run.Context = context;
        run.Slot = slot;
        run.RefSlot = refBase - 1;
        run.LastMfn = -1;  // read from the master file when REF first needs it
        run.ModeParam = mode;
        run.HasCallerName = callerName != nullptr;
        run.Text = buffers.Program.c_str();
        run.TextLength = static_cast<int32_t>(buffers.Program.size());
        run.Buffers = &buffers;
        run.Compiled = buffers.Compiled.get();
        buffers.Stack.assign(11, 0.0);
        run.Stack.Entries = &buffers.Stack;
        run.Stack.Count = 0;

        outerOutputContext = unit.CurrentOutputContext;
        unit.CurrentOutputContext = context;
        gActiveContexts[level] = context;
        ++gRunDepth;
        try {
            NextFormatChar(run);
            NextFormatSymbol(run);
            ExecuteFormatItems(run, 0);
        } catch (const FormatErrorException&) {
            // a later error under strict format errors ends the execution
        } catch (const SelectorFailure&) {
            // a function library's selector failed: the run ends there
        } catch (...) {
            internalFailure = true;
        }
        try {
            FinishRun(run, unit);
        } catch (...) {
            internalFailure = true;
            if (context->OutputText != nullptr) {
                const int32_t end = run.OutPos < context->OutputCapacity ? run.OutPos : context->OutputCapacity;
                context->OutputText[end] = 0;
            }
        }
        --gRunDepth;
        unit.CurrentOutputContext = outerOutputContext;
    } catch (...) {
        if (gRunDepth > level) gRunDepth = level;
        internalFailure = true;
    }
    gActiveContexts[level] = nullptr;
    gThreadDepth = threadDepth;
    if (run.FirstError == 0 && internalFailure) return kFmtInternalFailure;
    return run.FirstError;
}

}  // namespace tolma
