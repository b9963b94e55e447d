#include "engine/format/format_compiled.h"

#include <algorithm>
#include <functional>

#include "engine/config/library_config.h"
#include "engine/format/format_scanner.h"

namespace tolma {
namespace {

// The words that open, divide and close an IF's branches, as the skip of a
// branch tells them: by the symbol's word alone.
enum BranchRole : uint8_t { kRoleNone, kRoleIf, kRoleElse, kRoleFi };
struct BranchWord {
    std::string_view Word;
    BranchRole Role;
};
constexpr BranchWord kBranchWords[] = {
    {"IF", kRoleIf},      // one level deeper: its own ELSE and FI are skipped with it
    {"ELSE", kRoleElse},  // ends the skip of a THEN branch at the skip's own level
    {"FI", kRoleFi},      // one level up; at the skip's own level, ends it
};

BranchRole RoleOf(const TScannedSymbol& s) {
    if (s.Kind != kSymReserved) return kRoleNone;  // the only kind these words have
    const std::string_view word(s.Word, static_cast<size_t>(s.WordLength));
    for (const BranchWord& entry : kBranchWords) {
        if (entry.Word == word) return entry.Role;
    }
    return kRoleNone;
}

// The compiled forms kept: at most this many, and beyond the one used last
// at most this many bytes.
constexpr size_t kMaxKeptForms = 16;
constexpr size_t kMaxKeptBytes = size_t{64} << 20;

// The bytes of the word that every scan writes (it clears the first three).
constexpr int32_t kWordHeadBytes = 3;

// Sets s to the symbol the scratch run has just read, from the state it
// started in.
void NoteSymbol(TScannedSymbol& s, const TFormatRun& scan, uint8_t startCh, uint8_t startLook) {
    s.StartCh = startCh;
    s.StartLook = startLook;
    s.EndCh = scan.Ch;
    s.EndLook = scan.Look;
    s.EndPos = scan.ScanPos;
    s.Kind = scan.Kind;
    s.WordLength = scan.WordLength;
    // Each appended character is followed by a zero byte (at most 10 kept).
    s.WordBytes = std::min<int32_t>(static_cast<int32_t>(sizeof s.Word),
                                    std::max(kWordHeadBytes, scan.WordLength + 1));
    std::memcpy(s.Word, scan.Word, sizeof s.Word);  // the bytes past WordBytes are never applied
    s.Writes = scan.SymbolWrites;
    s.Number = scan.Number;
    s.LiteralLength = scan.LiteralLength;
    s.NumberValue = scan.NumberValue;
    s.FunctionCode = scan.FunctionCode;
    s.FunctionKind = scan.FunctionKind;
}

// Notes which optional fields and word bytes symbol number n writes.
void NoteWriters(TFieldWriters& last, const TScannedSymbol& s, int32_t n) {
    for (unsigned writes = s.Writes; writes != 0; writes &= writes - 1) last.Field[__builtin_ctz(writes)] = n;
    for (int k = 0; k < s.WordBytes - kWordHeadBytes; ++k) last.WordByte[k] = n;
}

// Where each skip ends, from the last symbol back to the first: a skip that
// starts at an IF passes over that IF's whole structure (its FI is where a
// skip from the symbol after the IF ends) and goes on after it.
void LinkBranches(TCompiledFormat& c, const std::vector<BranchRole>& roles) {
    const size_t n = c.Symbols.size();
    c.ElseOrFi.assign(n + 1, -1);
    c.Fi.assign(n + 1, -1);
    for (size_t i = n; i-- > 0;) {
        switch (roles[i]) {
            case kRoleFi:
                c.ElseOrFi[i] = c.Fi[i] = static_cast<int32_t>(i);
                break;
            case kRoleElse:
                c.ElseOrFi[i] = static_cast<int32_t>(i);
                c.Fi[i] = c.Fi[i + 1];
                break;
            case kRoleIf:
                if (const int32_t fi = c.Fi[i + 1]; fi >= 0) {
                    c.ElseOrFi[i] = c.ElseOrFi[static_cast<size_t>(fi) + 1];
                    c.Fi[i] = c.Fi[static_cast<size_t>(fi) + 1];
                }
                break;
            case kRoleNone:
                c.ElseOrFi[i] = c.ElseOrFi[i + 1];
                c.Fi[i] = c.Fi[i + 1];
                break;
        }
    }
    c.ElseOrFi.pop_back();
    c.Fi.pop_back();
}

// Sets optional field f (bit order of SymbolFieldBits) of the run from s.
void CopyField(TFormatRun& run, const TScannedSymbol& s, int f) {
    switch (1u << f) {
        case kWroteNumber: run.Number = s.Number; break;
        case kWroteLiteralLength: run.LiteralLength = s.LiteralLength; break;
        case kWroteNumberValue: run.NumberValue = s.NumberValue; break;
        case kWroteFunctionCode: run.FunctionCode = s.FunctionCode; break;
        case kWroteFunctionKind: run.FunctionKind = s.FunctionKind; break;
        default: break;
    }
}

}  // namespace

size_t TCompiledFormat::Bytes() const noexcept {
    return sizeof *this + Text.capacity() + Index.capacity() * sizeof(int32_t) +
           Symbols.capacity() * sizeof(TScannedSymbol) +
           (ElseOrFi.capacity() + Fi.capacity() + WritersOf.capacity()) * sizeof(int32_t) +
           Writers.capacity() * sizeof(TFieldWriters);
}

// program -> { symbol }, read as a run reads it from the start of the text,
// up to the end or to the first symbol that raises an error.
std::shared_ptr<const TCompiledFormat> CompileFormat(std::string_view text) {
    auto c = std::make_shared<TCompiledFormat>();
    c->Text.assign(text);
    std::memcpy(c->UpperCase.data(), LibrarySettings().UpperCaseTable(), c->UpperCase.size());
    c->Index.assign(text.size() + 3, 0);
    TFormatRun scan;  // a run's scanner state at its start, no context
    scan.Text = c->Text.c_str();
    scan.TextLength = static_cast<int32_t>(c->Text.size());
    NextFormatChar(scan);
    TFieldWriters last;
    std::fill(std::begin(last.Field), std::end(last.Field), -1);
    std::fill(std::begin(last.WordByte), std::end(last.WordByte), -1);
    std::vector<BranchRole> roles;
    // About one symbol for every four bytes of a program.
    const size_t expected = text.size() / 4 + 16;
    c->Symbols.reserve(expected);
    c->WritersOf.reserve(expected);
    roles.reserve(expected);
    for (;;) {
        const int32_t start = scan.ScanPos;
        const uint8_t startCh = scan.Ch;
        const uint8_t startLook = scan.Look;
        ScanNextFormatSymbol(scan);
        if (scan.ErrorCount != 0 || scan.Kind == kSymEnd) break;
        const auto number = static_cast<int32_t>(c->Symbols.size());
        TScannedSymbol& s = c->Symbols.emplace_back();
        NoteSymbol(s, scan, startCh, startLook);
        NoteWriters(last, s, number);
        const BranchRole role = RoleOf(s);
        roles.push_back(role);
        if (role == kRoleElse || role == kRoleFi) {
            c->WritersOf.push_back(static_cast<int32_t>(c->Writers.size()));
            c->Writers.push_back(last);
        } else {
            c->WritersOf.push_back(-1);
        }
        // Every symbol moves the position on, so no two start at one place.
        if (start >= 0 && static_cast<size_t>(start) < c->Index.size()) {
            c->Index[static_cast<size_t>(start)] = number + 1;
        }
    }
    LinkBranches(*c, roles);
    return c;
}

bool CompiledFormatCurrent(const TCompiledFormat& compiled) noexcept {
    return std::memcmp(compiled.UpperCase.data(), LibrarySettings().UpperCaseTable(), compiled.UpperCase.size()) == 0;
}

std::shared_ptr<const TCompiledFormat> TCompiledFormats::For(std::string_view text) {
    for (size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i]->Text != text) continue;
        if (!CompiledFormatCurrent(*kept_[i])) {
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        std::rotate(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(i),
                    kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return kept_.front();
    }
    if (text.size() > kMaxCompiledText) return nullptr;
    // A program run once is read once: it is compiled when it is run again.
    const size_t hash = std::hash<std::string_view>{}(text);
    const auto seen = std::find(seen_.begin(), seen_.end(), hash);
    if (seen == seen_.end()) {
        seen_[next_] = hash;
        next_ = (next_ + 1) % seen_.size();
        return nullptr;
    }
    *seen = 0;
    std::shared_ptr<const TCompiledFormat> compiled = CompileFormat(text);
    kept_.insert(kept_.begin(), compiled);
    size_t keep = 1;
    size_t bytes = compiled->Bytes();
    while (keep < kept_.size() && keep < kMaxKeptForms && bytes + kept_[keep]->Bytes() <= kMaxKeptBytes) {
        bytes += kept_[keep]->Bytes();
        ++keep;
    }
    kept_.resize(keep);
    return compiled;
}

// skip -> { symbol } up to the ELSE or FI of the skip's own level, as
// SkipToElseOrFi reads it from depth 1
bool SkipCompiledBranch(TFormatRun& run, bool stopAtElse, int32_t& depth) {
    if (depth != 1) return false;
    const int32_t first = NextCompiledSymbol(run);
    if (first < 0) return false;
    const TCompiledFormat& c = *run.Compiled;
    const int32_t last = (stopAtElse ? c.ElseOrFi : c.Fi)[static_cast<size_t>(first)];
    if (last < 0) return false;
    const TScannedSymbol& end = c.Symbols[static_cast<size_t>(last)];
    const TFieldWriters& writers = c.Writers[static_cast<size_t>(c.WritersOf[static_cast<size_t>(last)])];
    // What the last symbol does not write holds what the last of the skipped
    // symbols that wrote it left there.
    for (int f = 0; f < kOptionalFields; ++f) {
        const int32_t writer = writers.Field[f];
        if ((end.Writes & (1u << f)) == 0 && writer >= first) CopyField(run, c.Symbols[static_cast<size_t>(writer)], f);
    }
    for (int k = 0; k < kWordTailBytes; ++k) {
        const int32_t writer = writers.WordByte[k];
        const int32_t byte = kWordHeadBytes + k;
        if (byte >= end.WordBytes && writer >= first) run.Word[byte] = c.Symbols[static_cast<size_t>(writer)].Word[byte];
    }
    ApplyScannedSymbol(run, end);
    depth = RoleOf(end) == kRoleFi ? 0 : 1;
    return true;
}

}  // namespace tolma
