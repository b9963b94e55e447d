// The format loader: puts a format program into a database context, either
// inline or from a ".pft" file (database folder, deposit folder, user
// override folders, ".TLX" library items), cutting comments, converting the
// text to UTF-8, expanding includes, and keeping file programs in FormatCache.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "include/tolma64.h"

namespace tolma {

// Result of a load whose referenced format file exists in none of its
// candidate places (ERR_FORMAT_NOT_FOUND).
constexpr int32_t kFormatNotFound = -5555;

// Include expansion stops nesting at this depth: an include met deeper than
// this becomes the missing-file text, so a format that includes itself loads
// (with that text in place of the endless repetition) instead of recursing.
constexpr int kMaxIncludeDepth = 16;

// One load replaces at most this many include marks, at all depths together;
// later ones become the missing-file text without reading anything. Bounds
// the work of formats whose includes branch back into themselves.
constexpr int kMaxIncludesPerLoad = 10000;

// Bounds of one load's include expansion, so that no format file can stall
// the process: an include whose text would make the program longer than
// kMaxProgramBytes (or the program given, when that is longer) becomes the
// missing-file text, so the program passes that bound by missing-file texts
// at most; and the includes of one load, at all depths together, copy at
// most kMaxIncludedBytes. Every include file is read once per load. Loading
// is linear in the bytes read and produced.
constexpr size_t kMaxProgramBytes = 4u << 20;
constexpr size_t kMaxIncludedBytes = 16u << 20;

// Loads a program into space.FormatText (growing FormatCapacity as needed;
// the buffer never shrinks) and records its name in space.FormatName ("*"
// for an inline program, the reference without its "@" for a file).
// text: an inline program, or "@" + a format path without extension; nullptr
// counts as empty (a reference to ".pft"). An inline program that begins
// with "!" is UTF-8 (the "!" is dropped); any other inline program and any
// file text without a leading "!" is Windows-1251 and is converted.
// Answers 0 when a program (possibly empty) was loaded, kFormatNotFound with
// an empty program when no candidate file exists. Throws std::bad_alloc only.
int32_t LoadFormatText(TDbSpace& space, const char* text);

// Expands the include marks (byte 0x1C, name, byte 0x1D) of a program text,
// after rewriting its UNIFOR selector-6 calls when RewriteUniforCalls is on.
// Names are looked up as "<name>.pft" beside the context's master file, in
// the deposit folder and in the database's "_pft.TLX" library. A missing or
// empty include becomes the literal item
//   ,' !<name>.pft: FILE NOT FOUND! ',
// At most 101 includes are replaced per level, in order; the text an include
// brings is not scanned again at the including level. Depth is bounded by
// kMaxIncludeDepth, the whole expansion by kMaxIncludesPerLoad and the byte
// bounds above. A format file is read up to its first NUL byte; a folder is
// no format file.
std::string ExpandFormatIncludes(const TDbSpace& space, std::string text, int depth = 0);

// With RewriteUniforCalls on, rewrites every "&UNIFOR('6<name>')" (any letter
// case) into ",S(" 0x1C NAME 0x1D ")," so the include expansion puts the
// named format in its place; with it off answers the text unchanged.
std::string RewriteUniforFormatCalls(std::string_view text);

}  // namespace tolma
