#include "engine/format/format_output.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/format/format_scanner.h"
#include "engine/format/format_statements.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

// Punctuation that the heading and data modes write for a subfield code.
struct PunctuationEntry {
    char Code;
    std::string_view Text;
};
constexpr PunctuationEntry kSubfieldPunctuation[] = {
    {'A', "; "}, {'B', ", "}, {'C', ", "}, {'D', ", "}, {'E', ", "},
    {'F', ", "}, {'G', ", "}, {'H', ", "}, {'I', ", "},
    {'<', "; "},  // the join "><" of two angle-bracket groups
};
constexpr std::string_view kOtherPunctuation = ". ";  // any other code, digits included

// Bytes after which the data mode adds no period.
constexpr std::string_view kEndPunctuation = " !,.:;?";

// Moves the output bytes [from, OutPos) right by `by` places (growing the
// buffer), without moving the output position.
void ShiftOutputRight(TFormatRun& run, int32_t from, int32_t by) {
    const int64_t end = static_cast<int64_t>(run.OutPos) + by;
    if (end >= run.Context->OutputCapacity) GrowOutput(run, end);
    char* out = run.Context->OutputText;
    if (run.OutPos > from) std::memmove(out + from + by, out + from, static_cast<size_t>(run.OutPos - from));
}

// Writes one byte of field text or field literal text and breaks the line.
inline void WriteFieldByte(TFormatRun& run, TFieldLine& line, uint8_t b) {
    if (b == ' ') line.LastBreak = run.OutPos;
    EmitByte(run, b);
    ++run.Column;
}

// How many of the next `left` bytes of field text can be written as one row:
// those after which the column stays within the line width (no line break
// falls among them) and that fit before the output limit.
inline int32_t FieldBytesBeforeWrap(const TFormatRun& run, int32_t left) {
    const int64_t room = run.LineWidth - run.Column;
    const int64_t limit = static_cast<int64_t>(kFormatOutputLimit) - 1 - run.OutPos;
    int64_t count = left < room ? left : room;
    if (count > limit) count = limit;
    return count > 0 ? static_cast<int32_t>(count) : 0;
}

// Writes count bytes as WriteFieldByte would one by one, when no line break
// falls among them (FieldBytesBeforeWrap): the last blank is the line's break.
void WriteFieldRow(TFormatRun& run, TFieldLine& line, const char* bytes, int32_t count) {
    int64_t bulk = 0;
    char* dest = ClaimOutputRow(run, count, bulk);
    std::memcpy(dest, bytes, static_cast<size_t>(count));
    // Rows are short and mostly end near a blank: a backward loop beats a call.
    for (int32_t j = count - 1; j >= 0; --j) {
        if (dest[j] == ' ') {
            line.LastBreak = run.OutPos - count + j;
            break;
        }
    }
    run.Column += count;
}

// Length of the stretch of field bytes from i on (at most to last) that the
// header and data modes write unchanged: up to the next "<", ">", "^", or
// "=" inside a "<...>" group.
inline int32_t PlainStretch(const char* data, int32_t i, int32_t last, bool inGroup) {
    int32_t j = i;
    while (j <= last) {
        const char b = data[j];
        if (b == '<' || b == '>' || b == '^' || (b == '=' && inGroup)) break;
        ++j;
    }
    return j - i;
}

// Clamps a literal span of the program to the text.
inline bool ClampSpan(const TFormatRun& run, int32_t& start, int32_t& length) {
    if (start < 0 || length <= 0 || start >= run.TextLength) return false;
    if (length > run.TextLength - start) length = run.TextLength - start;
    return true;
}

}  // namespace

void SetFormatMode(TFormatRun& run, int32_t modeLetter, int32_t caseLetter) {
    FlushCaseMode(run);
    run.ModeLetter = modeLetter;
    run.CaseLetter = caseLetter;
    run.ModeStart = run.OutPos;
}

void FlushCaseMode(TFormatRun& run) {
    if (run.CaseLetter != 'U' || run.OutPos <= run.ModeStart) return;
    char* out = run.Context->OutputText;
    const int32_t start = run.ModeStart;
    const int32_t length = run.OutPos - start;
    const char* p = out + start;
    const char* end = out + run.OutPos;

    // Fast path: the upper-case form has the same length (always so for
    // ASCII, Cyrillic and most scripts): convert in place.
    std::string upper;
    bool sameLength = true;
    char* w = out + start;
    while (p < end) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            *w++ = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : static_cast<char>(b);
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        char encoded[4];
        size_t size;
        if (c.CodePoint == kReplacementChar && c.Length == 1) {
            encoded[0] = *p;  // a byte that is not UTF-8 stays as it is
            size = 1;
        } else {
            size = EncodeUtf8(UnicodeUpper(c.CodePoint), encoded);
        }
        if (size != c.Length) {
            sameLength = false;
            break;
        }
        std::memcpy(w, encoded, size);
        w += size;
        p += c.Length;
    }
    if (sameLength) return;

    // Slow path: build the whole upper-case form of the rest and replace the
    // bytes, moving the output position with the new length.
    const int32_t done = static_cast<int32_t>(w - (out + start));
    upper.reserve(static_cast<size_t>(length - done) + 16);
    while (p < end) {
        const TUtf8Char c = DecodeUtf8(p, end);
        if (c.CodePoint == kReplacementChar && c.Length == 1) {
            upper.push_back(*p);
        } else {
            AppendUtf8(upper, UnicodeUpper(c.CodePoint));
        }
        p += c.Length;
    }
    int64_t newEnd = static_cast<int64_t>(start) + done + static_cast<int64_t>(upper.size());
    bool cut = false;
    if (newEnd > kFormatOutputLimit) {
        upper.resize(static_cast<size_t>(kFormatOutputLimit - start - done));
        newEnd = kFormatOutputLimit;
        cut = true;
    }
    if (newEnd >= run.Context->OutputCapacity) GrowOutput(run, newEnd);
    std::memcpy(run.Context->OutputText + start + done, upper.data(), upper.size());
    run.Column += newEnd - run.OutPos;
    run.OutPos = static_cast<int32_t>(newEnd);
    if (cut) RaiseFormatError(run, kFmtOutputLimit);
}

void EmitBytes(TFormatRun& run, const char* src, int64_t count) {
    if (count <= 0) return;
    int64_t bulk = 0;
    if (char* dest = ClaimOutputRow(run, count, bulk)) std::memcpy(dest, src, static_cast<size_t>(bulk));
    // Past the limit each byte overwrites the last position (error 56).
    const int64_t rest = count - bulk;
    if (rest > 0) EmitByte(run, static_cast<uint8_t>(src[bulk]));
    if (rest > 1) EmitByte(run, static_cast<uint8_t>(src[count - 1]));
}

void EmitProgramText(TFormatRun& run, int32_t start, int32_t length) {
    if (ClampSpan(run, start, length)) EmitBytes(run, run.Text + start, length);
}

// literal -> "'" text "'" | "`" text "`"
void OutputLiteral(TFormatRun& run) {
    int32_t start = run.Number;
    int32_t length = run.LiteralLength;
    if (length > run.LineWidth) length = run.LineWidth;
    if (ClampSpan(run, start, length)) {
        if (run.Column + length - 1 > run.LineWidth) OutputNewLine(run);
        EmitBytes(run, run.Text + start, length);
        run.Column += length;
    }
    NextFormatSymbol(run);
}

void OutputFieldLiterals(TFormatRun& run, TFieldLine& line, const TFieldLiteral* list, int32_t count,
                         int32_t phase, int32_t occurrence, bool isLast) {
    if (phase == 0 && occurrence > 1) return;
    for (int32_t e = 0; e < count; ++e) {
        const TFieldLiteral& entry = list[e];
        if (phase == 0) {
            switch (entry.Kind) {
                case '"': OutputLiteralEntry(run, line, entry.First, entry.Second, false); break;
                case 'C': TabToColumn(run, entry.First); break;
                case 'X': OutputSpaces(run, entry.First); break;
                case '#': OutputNewLine(run); break;
                case '/':
                    if (run.Column != 1) OutputNewLine(run);
                    break;
                case '%':
                    // The next byte begins a new line: a break it causes goes
                    // before it, never at a blank or a start left behind.
                    TrimTrailingNewLines(run);
                    line.LineStart = run.OutPos;
                    line.LastBreak = 0;
                    break;
                case '!': OutputEscapeLiteral(run, entry.First, entry.Second); break;
                case 'M': SetFormatMode(run, entry.First, entry.Second); break;
                default: break;  // repeatable entries act in phase 1
            }
        } else if (phase == 1) {
            if (entry.Kind == '|' || (entry.Kind == '+' && occurrence > 1)) {
                OutputLiteralEntry(run, line, entry.First, entry.Second, false);
            }
        } else {
            if (entry.Kind == '|' || (entry.Kind == '+' && !isLast) || (entry.Kind == '"' && isLast)) {
                OutputLiteralEntry(run, line, entry.First, entry.Second, true);
            }
        }
    }
}

void OutputLiteralEntry(TFormatRun& run, TFieldLine& line, int32_t start, int32_t length, bool suffix) {
    if (!ClampSpan(run, start, length)) return;
    for (int32_t j = 0; j < length; ++j) {
        WriteFieldByte(run, line, static_cast<uint8_t>(run.Text[start + j]));
        if (suffix && j == length - 1) line.MoreToCome = false;
        WrapFieldLine(run, line);
    }
}

void OutputSubfieldPunctuation(TFormatRun& run, uint8_t code, int32_t& lastBreak) {
    const uint8_t upper = UpCaseFormatChar(code);
    std::string_view text = kOtherPunctuation;
    for (const PunctuationEntry& entry : kSubfieldPunctuation) {
        if (static_cast<uint8_t>(entry.Code) == upper) {
            text = entry.Text;
            break;
        }
    }
    for (char b : text) {
        if (b == ' ' && run.Column <= run.LineWidth) lastBreak = run.OutPos;
        EmitByte(run, static_cast<uint8_t>(b));
        ++run.Column;
    }
}

void EndFieldPunctuation(TFormatRun& run, TFieldLine& line) {
    line.MoreToCome = false;
    const char last = run.OutPos > 0 ? run.Context->OutputText[run.OutPos - 1] : 0;
    if (last == 0 || kEndPunctuation.find(last) == std::string_view::npos) {
        EmitByte(run, '.');
        ++run.Column;
        WrapFieldLine(run, line);
    }
    if (run.Column > 1) {
        int64_t blanks = 2;
        const int64_t room = run.LineWidth - run.Column;
        if (room < blanks) blanks = room > 0 ? room : 0;
        EmitRepeated(run, ' ', blanks);
        run.Column += blanks;
    }
}

void BreakFieldLine(TFormatRun& run, TFieldLine& line) {
    while (run.Column > run.LineWidth) {
        int32_t breakPos;
        if (line.LastBreak <= 0 || line.LastBreak >= run.OutPos) {
            // A break inserted into a full output would push its last byte
            // out: the output ends there unbroken, as after a literal, and a
            // byte written after it raises the limit error.
            if (run.OutPos >= kFormatOutputLimit) return;
            if (run.OutPos - line.LineStart >= run.LineWidth) line.LineStart += run.LineWidth;
            if (line.LineStart > run.OutPos) line.LineStart = run.OutPos;
            ShiftOutputRight(run, line.LineStart, 1);
            breakPos = line.LineStart;
            run.OutPos = NextOutputPos(run);
        } else {
            breakPos = line.LastBreak;
            line.IndentPending = false;
        }
        PutOutputChar(run, breakPos, 13);
        run.Column = run.OutPos - breakPos;
        line.LineStart = breakPos + 1;
        line.LastBreak = 0;
        int32_t indent = line.NextIndent;
        if (line.IndentPending) {
            indent = line.FirstIndent;
            line.IndentPending = false;
        }
        if (indent > 0 && (run.OutPos > line.LineStart || line.MoreToCome) &&
            static_cast<int64_t>(run.OutPos) + indent < kFormatOutputLimit) {
            ShiftOutputRight(run, line.LineStart, indent);
            std::memset(run.Context->OutputText + line.LineStart, ' ', static_cast<size_t>(indent));
            run.Column += indent;
            run.OutPos += indent;
            line.LastBreak = 0;
        }
    }
}

void WriteFirstLineIndent(TFormatRun& run, TFieldLine& line) {
    if (run.Column == 1 && line.FirstIndent > 0) {
        EmitRepeated(run, ' ', line.FirstIndent);
        run.Column += line.FirstIndent;
        line.LastBreak = run.OutPos - 1;
        line.IndentPending = false;
    } else {
        line.LastBreak = 0;
        line.IndentPending = true;
    }
}

void WriteFieldSelection(TFormatRun& run, TFieldLine& line, const char* data, int32_t first, int32_t last,
                         bool suffixFollows) {
    const bool clearAtEnd = !suffixFollows && run.ModeLetter != 'D';
    if (run.ModeLetter == 'P') {
        int32_t i = first;
        while (i <= last) {
            if (const int32_t count = FieldBytesBeforeWrap(run, last - i + 1); count > 1) {
                WriteFieldRow(run, line, data + i, count);
                i += count;
                if (i > last && clearAtEnd) line.MoreToCome = false;
                continue;
            }
            WriteFieldByte(run, line, static_cast<uint8_t>(data[i]));
            if (i == last && clearAtEnd) line.MoreToCome = false;
            WrapFieldLine(run, line);
            ++i;
        }
        return;
    }
    bool inGroup = false;
    bool atStart = true;
    int32_t i = first;
    while (i <= last) {
        const uint8_t b = static_cast<uint8_t>(data[i]);
        if (b == '<') {
            inGroup = true;
            ++i;
            continue;
        }
        if (b == '=' && inGroup) {
            while (i <= last && data[i] != '>') ++i;
            ++i;  // past the ">"
            inGroup = false;
            continue;
        }
        if (b == '>') {
            inGroup = false;
            if (i < last && data[i + 1] == '<') {
                OutputSubfieldPunctuation(run, '<', line.LastBreak);
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (b == '^') {
            if (i == last) break;  // a delimiter without its code: dropped
            const uint8_t code = static_cast<uint8_t>(data[i + 1]);
            if (UpCaseFormatChar(code) < 128) {
                if (!atStart) OutputSubfieldPunctuation(run, code, line.LastBreak);
                i += 2;
                continue;
            }
        } else if (const int32_t count = FieldBytesBeforeWrap(run, PlainStretch(data, i, last, inGroup)); count > 1) {
            WriteFieldRow(run, line, data + i, count);
            atStart = false;
            i += count;
            if (i > last && clearAtEnd) line.MoreToCome = false;
            continue;
        }
        WriteFieldByte(run, line, b);
        atStart = false;
        if (i == last && clearAtEnd) line.MoreToCome = false;
        WrapFieldLine(run, line);
        ++i;
    }
}

}  // namespace tolma
