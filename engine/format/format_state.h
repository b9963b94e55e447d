// Process-wide state of the formatting language: the call-out and function
// work buffers, scratch lists, the list of global variables, the libraries
// loaded by format programs, the private context, the compiled programs, and
// the flags that steer the end of a format run. InitFormatUnit creates it, DoneFormatUnit frees it.
// Every context's runs share it, so it is used under the unit's lock.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/format_compiled.h"
#include "engine/format/format_run.h"
#include "include/tolma64.h"

namespace tolma {

// A growable text buffer: Text holds Capacity + 1 bytes (room for a final
// zero byte). Allocated with std::malloc/std::realloc, freed with std::free.
struct FormatTextBuffer {
    char* Text = nullptr;
    int32_t Capacity = 0;
};

// Grows the buffer to newCapacity (nothing when it is not larger): the
// contents are kept, new bytes are zero. Throws std::bad_alloc when memory
// cannot be had; the buffer is then unchanged.
void GrowFormatTextBuffer(FormatTextBuffer& buffer, int32_t newCapacity);

// Grows a text owned by a database context (TDbSpace::OutputText or
// FormatText, both malloc-allocated with capacity + 1 bytes) to newCapacity,
// keeping its contents and zero-filling the new bytes; nothing when
// newCapacity is not above capacity. Throws std::bad_alloc on failure, the
// text unchanged.
void GrowContextText(char*& text, int32_t& capacity, int32_t newCapacity);

// Puts value, NUL-terminated, into such a text, growing it first when it does
// not fit (it never shrinks). Throws std::bad_alloc on failure, the text
// unchanged.
void StoreContextText(char*& text, int32_t& capacity, std::string_view value);

// One outside library loaded by a format program: its upper-cased name and
// the handle from dlopen (nullptr when loading failed; the name stays listed).
struct LoadedLibrary {
    std::string Name;
    void* Handle = nullptr;
};

// Counts of the unit's costlier steps since it started, for a caller that
// wants to see what runs cost.
struct TFormatWork {
    // Fields that bringing the record of global variables back to the list
    // wrote (after a '+1' selector), beside those the '+7' selectors wrote.
    uint64_t GlobalMirrorFields = 0;
    // Databases that selector "4" opened (rather than found open).
    uint64_t OlderVersionOpens = 0;
};

// Every object of the unit. Members keep the names the format interpreter
// uses; the function library knows some of them by a second name, given in
// the comment.
struct FormatUnitState {
    // Work buffers, 32000 bytes at start, grown in steps of 32000.
    FormatTextBuffer CallArgBuffer;      // argument of an "&" call (UniforArgBuffer)
    FormatTextBuffer FunctionArgBuffer;  // S function and "&" text (UniforWorkBuffer)
    FormatTextBuffer CallResultBuffer;   // result of an "&" call (UniforResultBuffer)

    // Scratch text lists, owned by the unit; nothing may rely on their
    // contents across calls.
    TPList* ScratchPathList = nullptr;  // UniforScratchList
    TPList* ScratchTextList = nullptr;  // SharedWorkList

    // Global variables of the format language, numbered from 0 (FormatGlobals).
    std::vector<std::string> GlobalVariableList;

    // Outside libraries loaded by format programs (OuterLibraryList); every
    // handle is closed when the unit shuts down.
    std::vector<LoadedLibrary> LoadedLibraryList;

    // The library's own context: one record slot (slot 0), no files. Its
    // record keeps fields that format functions write and read across calls.
    TDbSpace* PrivateContext = nullptr;

    // Set around a run started from inside another run (NestedFormatting):
    // the inner run leaves style tags for the outer run to convert.
    uint8_t NestedFormatFlag = 0;
    // Clean-up passes requested by the function library for the end of the
    // run in progress (StripRtfRequest, CleanPunctuationRequest,
    // RemoveDoubleBracketsRequest); a run clears them at its start.
    uint8_t StripRtfPassFlag = 0;
    uint8_t PunctuationPassFlag = 0;
    uint8_t BracketPassFlag = 0;

    // Context of the run in progress: its OutputText is the output being
    // written (CurrentOutputText), valid also after the buffer has moved.
    TDbSpace* CurrentOutputContext = nullptr;
    // Offset in the output at which the clean-up passes start: the first
    // "&&&&&", or 0 when there is none.
    int32_t PostPassStart = 0;

    // Counter of the function library's selector "S", saved and restored
    // around nested runs.
    int32_t FormatCounter = 0;

    // Pseudo-random generator of the format functions, seeded from the clock
    // at start-up.
    std::mt19937 Random;

    // Work buffers of the runs in progress, one set per nesting level, kept
    // between runs so that a run allocates nothing once they have grown.
    std::unique_ptr<TRunBuffers> RunBuffers[kMaxNestedRuns];

    // The compiled forms of the programs run last.
    TCompiledFormats CompiledFormats;

    TFormatWork Work;

    // Runs started from outside any run, counted: what a selector keeps for
    // the run in progress is known by it.
    uint64_t OuterRunsStarted = 0;
};

// The lock of the unit's state (format globals, format cache, private
// context, loaded outside libraries, work buffers and flags). A format run
// and a format load hold it for their whole length, so the runs of contexts
// used from different threads take turns; it is recursive, since runs nest
// inside runs on one thread. Code that touches the state outside a run or a
// load holds it too (std::lock_guard lock(FormatUnitMutex())). The library's
// searches take their turns under it as well: they run formats, format runs
// run searches, and both share process-wide state, so one lock for both
// leaves no order of two locks to get wrong.
std::recursive_mutex& FormatUnitMutex();

// The unit's state. When the unit has not been started yet (a program that
// links the static layers and has not called LibraryStartup), the first call
// starts this unit alone (InitFormatUnit), so the state is always usable.
FormatUnitState& FormatUnit();

// Makes the state's static storage, and with it the settings and the format
// cache, without allocating their contents: their destructors then run after
// a shut-down handler registered later. The library's start-up calls it; the
// first FormatUnit() call creates the objects (InitFormatUnit).
void PrepareFormatUnit() noexcept;

// Creates the unit's objects: seeds the generator, allocates the three work
// buffers (32001 zero bytes, capacity 32000), empties the lists, creates the
// private context (Tolmainit + TolmaInitSpaceDummy) and clears the flags.
// Called by the first FormatUnit(); a second call while started does nothing.
// Throws std::bad_alloc when memory cannot be had.
void InitFormatUnit();

// Frees the unit's objects in a fixed order, each step on its own so that a
// failure cannot keep the later ones from running: the main ini and folder
// texts of the configuration, the lists, the three buffers, the format cache,
// the outside libraries (dlclose), the private context (Tolmaclose), the
// deposit path. Never throws; a second call does nothing.
void DoneFormatUnit() noexcept;

}  // namespace tolma
