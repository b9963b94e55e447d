// The compiled form of a format program: its symbols as the scanner reads
// them from the start of the text, each with the scanner state it starts and
// ends in, and for each symbol where the skip of an IF's branch that begins
// there ends. A run walks the symbols instead of scanning the text, and skips
// a branch in one step; the process keeps the compiled forms of the programs
// it runs (TCompiledFormats), so that each is scanned once, whatever runs
// come between two runs of it.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/format_run.h"

namespace tolma {

// A symbol as the scanner recognised it from one scan position of a program:
// the state it started from, the state it left, and the symbol fields it
// wrote (Writes: kWrote* bits of the optional fields; the others keep their
// values, as they would after a scan). Word holds its first WordBytes bytes.
struct TScannedSymbol {
    uint8_t StartCh = 0;
    uint8_t StartLook = 0;
    uint8_t EndCh = 0;
    uint8_t EndLook = 0;
    int32_t EndPos = 0;
    int32_t Kind = 0;
    int32_t WordLength = 0;
    int32_t WordBytes = 0;
    char Word[11] = {};
    uint8_t Writes = 0;
    int32_t Number = 0;
    int32_t LiteralLength = 0;
    int32_t FunctionCode = 0;
    int32_t FunctionKind = 0;
    double NumberValue = 0;
};

// The optional symbol fields that a scan may leave as they were, and the
// bytes of Word beyond the three that every scan writes.
inline constexpr int kOptionalFields = 5;
inline constexpr int kWordTailBytes = 8;

// For one symbol of the list: the last symbol at or before it that wrote
// each optional field (by kWrote* bit order) and each byte of the word's
// tail; -1 when none did.
struct TFieldWriters {
    int32_t Field[kOptionalFields];
    int32_t WordByte[kWordTailBytes];
};

// One program compiled: valid for its text and for the upper-case table it
// was read with. The symbols run from the start of the text to its end or to
// the first symbol that raised an error (neither is kept).
struct TCompiledFormat {
    std::string Text;
    std::array<uint8_t, 256> UpperCase{};
    std::vector<int32_t> Index;           // by scan position at a symbol's start: 1 + its number, 0 none
    std::vector<TScannedSymbol> Symbols;
    // By symbol, for a skip whose first symbol it is: the ELSE or FI that
    // ends the skip of a branch up to its ELSE or FI (ElseOrFi) or up to its
    // FI (Fi); -1 when the list does not hold it.
    std::vector<int32_t> ElseOrFi;
    std::vector<int32_t> Fi;
    // By symbol: its index in Writers when it is an ELSE or a FI, else -1.
    std::vector<int32_t> WritersOf;
    std::vector<TFieldWriters> Writers;

    size_t Bytes() const noexcept;
};

// Programs longer than this are not compiled: their runs scan every symbol
// (the index takes four bytes per program byte).
inline constexpr size_t kMaxCompiledText = size_t{1} << 20;

// The compiled form of text with the library's upper-case table as it is
// now. Throws std::bad_alloc when memory cannot be had.
std::shared_ptr<const TCompiledFormat> CompileFormat(std::string_view text);

// Whether the form was compiled with the upper-case table the library has now.
bool CompiledFormatCurrent(const TCompiledFormat& compiled) noexcept;

// The compiled forms of the programs the process ran last, at most a few and
// a bounded number of bytes, the one used last kept whatever its size. Used
// under the formatting unit's lock.
class TCompiledFormats {
public:
    // The compiled form of text: the one kept (unless it was compiled with
    // another upper-case table), else compiled now when text was run before
    // (among the last few programs), so that a program run once is scanned
    // once; null when it was not, or when text is too long to compile.
    // Throws std::bad_alloc when memory cannot be had.
    std::shared_ptr<const TCompiledFormat> For(std::string_view text);

    // Forgets every form (the unit's shut-down).
    void Clear() noexcept {
        kept_.clear();
        seen_.fill(0);
    }

private:
    std::vector<std::shared_ptr<const TCompiledFormat>> kept_;  // used last first
    std::array<size_t, 32> seen_{};  // hashes of programs run once, not compiled
    size_t next_ = 0;                // the place in seen_ of the next one
};

// Copies the first n bytes of a word (3 to 11, as a scan writes them) in two
// overlapping fixed-size moves, without a call.
inline void CopyWordBytes(char* to, const char* from, int32_t n) {
    const auto bytes = static_cast<size_t>(n);
    if (bytes >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + bytes - 8, from + bytes - 8, 8);
    } else if (bytes >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + bytes - 4, from + bytes - 4, 4);
    } else {
        std::memcpy(to, from, 2);
        std::memcpy(to + bytes - 2, from + bytes - 2, 2);
    }
}

// Sets the run's state as the scan that s remembers left it.
inline void ApplyScannedSymbol(TFormatRun& run, const TScannedSymbol& s) {
    run.Ch = s.EndCh;
    run.Look = s.EndLook;
    run.ScanPos = s.EndPos;
    run.Kind = s.Kind;
    run.WordLength = s.WordLength;
    CopyWordBytes(run.Word, s.Word, s.WordBytes);
    if (s.Writes == 0) return;
    if (s.Writes & kWroteNumber) run.Number = s.Number;
    if (s.Writes & kWroteLiteralLength) run.LiteralLength = s.LiteralLength;
    if (s.Writes & kWroteNumberValue) run.NumberValue = s.NumberValue;
    if (s.Writes & kWroteFunctionCode) run.FunctionCode = s.FunctionCode;
    if (s.Writes & kWroteFunctionKind) run.FunctionKind = s.FunctionKind;
}

// The number of the compiled symbol that the run's next scan would read (it
// starts at the run's scan position in the run's state), or -1.
inline int32_t NextCompiledSymbol(const TFormatRun& run) {
    const TCompiledFormat* compiled = run.Compiled;
    if (compiled == nullptr) return -1;
    const auto start = static_cast<size_t>(static_cast<uint32_t>(run.ScanPos));
    if (start >= compiled->Index.size()) return -1;
    const int32_t entry = compiled->Index[start];
    if (entry == 0) return -1;
    const TScannedSymbol& s = compiled->Symbols[static_cast<size_t>(entry) - 1];
    return s.StartCh == run.Ch && s.StartLook == run.Look ? entry - 1 : -1;
}

// The skip of an IF's branch in one step: when the run's next symbols are
// compiled and hold the end of the skip, leaves the run as reading them one
// by one up to the branch's ELSE (stopAtElse) or FI would, sets depth as that
// reading would (1 at an ELSE, 0 at the FI) and answers true. The skip is
// the one that starts at depth 1, the IF's own. False (nothing changed) when
// the symbols are not compiled so far.
bool SkipCompiledBranch(TFormatRun& run, bool stopAtElse, int32_t& depth);

}  // namespace tolma
