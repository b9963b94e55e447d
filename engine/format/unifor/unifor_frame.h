// The frame of the universal function library (UNIFOR): normalisation of the
// argument, dispatch of a selector through one table of selector text ->
// handler, and the result text of a call. Selector families add rows only.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/format_run.h"

namespace tolma {

// One call of the universal function, as a selector handler sees it.
//
// Argument is the normalised argument text (line ends cut from its end, the
// selector characters case-folded); the selector that was matched is its first
// SelectorLength bytes and Rest() is the selector's own argument. A handler
// may rewrite Argument (several selectors write an altered copy back); the
// copy belongs to this call only. Result starts empty; the handler leaves its
// whole result there (an empty result is the answer "nothing found").
//
// Each call has its own Argument and Result, so a handler that starts a
// nested format run (whose "&" calls reach the universal function again)
// keeps its texts across that run.
struct UniforCall {
    TDbSpace* Context = nullptr;  // the format call's context
    int32_t Slot = 0;             // record slot of the current record
    int32_t Mode = 0;             // fourth argument of the format call (no selector reads it)
    int32_t LineWidth = 0;        // further value passed by the interpreter (no selector reads it)
    int32_t RepeatNumber = 0;     // pass of the repeat group holding the call, 0 outside
    std::string& Argument;
    std::string& Result;
    size_t SelectorLength = 0;
    // Per-call work list of texts, one text per line; empty at the start of
    // every call and released when the call ends.
    std::vector<std::string> WorkList;
    // The format run that made the call through an "&" call-out; null when
    // the call comes from outside the library.
    TFormatRun* Run = nullptr;

    UniforCall(std::string& argument, std::string& result) : Argument(argument), Result(result) {}
    std::string_view Rest() const {
        return SelectorLength < Argument.size() ? std::string_view(Argument).substr(SelectorLength)
                                                : std::string_view();
    }
};

// A selector handler. It reads what it needs from the call, writes its
// result into call.Result and answers nothing. A selector that cannot do its
// work (missing field, file, database) leaves the result empty. A failure
// that must end the calling format run (a date that does not exist, digits
// that do not convert, as a selector's description says) is thrown as
// SelectorFailure; any other exception is an internal failure. Handlers
// close what they opened before they return or throw.
using UniforHandler = void (*)(UniforCall& call);

// A failure of a selector that ends the format run making the call; the
// output made so far stays, and the run answers its first error or 0.
struct SelectorFailure {};

// One row of the dispatch table: the selector text in its normalised form
// (first character upper case; after "+" the second upper case; after "+9"
// and "++" the third upper case; later characters exactly as written, e.g.
// "3a" differs from "3A"), and its handler.
struct UniforSelector {
    std::string_view Selector;
    UniforHandler Handler;
};
using UniforSelectorTable = std::span<const UniforSelector>;

// Longest selector text the table may hold.
constexpr size_t kMaxSelectorLength = 4;

// Makes the argument ready for dispatch, in place: trailing CR and LF bytes
// are cut; the first byte is upper-cased (ASCII); after "+" the second, and
// after "+9" and "++" the third.
void NormaliseUniforArgument(std::string& argument);

// The handler of the longest selector text in the table that begins the
// normalised argument, with its length; nullptr (an empty result) when no row
// matches.
UniforHandler FindUniforSelector(std::string_view argument, size_t& selectorLength);

// The whole universal function on an argument: normalises a copy of the
// argument text into call.Argument, empties the result and the library's
// scratch list, and runs the selector (an unassigned one gives the empty
// result). Exceptions of the handler reach the caller.
void RunUnifor(UniforCall& call, std::string_view argument);

// The call-out used by the format interpreter for "&UNIFOR(...)" and "&UF(...)".
void UniforFromRun(TFormatRun& run, int32_t lineWidth, int32_t occurrence, const char* argument,
                   std::string& result);

#ifdef TOLMA_TEST_SEAMS
// Built only into the tests' programs: empty when every row of the table is
// well formed and no selector text is listed twice; otherwise a description
// of the first fault found.
std::string CheckUniforTable();
#endif

// Stores text as the result handed to a caller outside the library: in the
// library's result buffer (UniforResultBuffer), grown when the text does not
// fit to its length + the old capacity + 32000. Answers the buffer's text,
// which stays valid until the next such store. Throws std::bad_alloc.
char* StoreOutsideResult(std::string_view text);

}  // namespace tolma
