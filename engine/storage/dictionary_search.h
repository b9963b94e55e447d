// Dictionary search and browsing of the inverted file: the descent of the
// B-tree to a key, and stepping the dictionary cursor to the next or previous
// term across leaves and, in a partitioned file, across parts.
//
// Every call takes a key/term buffer of at least 256 bytes: on entry a
// NUL-terminated key, on return the term the cursor stands on (or empty).
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/storage/term_context.h"

namespace tolma {

// Bisection of key among the entries of node (Count >= 1). Answers the
// comparison of entry `index` with key: 0 equal; > 0 entry index is the first
// entry greater than key; < 0 every entry is smaller (index = Count).
int SearchNodeKey(const TTermNode& node, std::string_view key, int32_t& index) noexcept;

// Descends the selected term context's tree to the key in buffer and positions
// the cursor; the buffer receives the term at the cursor.
//   0     the key is a term
//   -202  not a term: buffer = the next term (with nextTerm clear and the key
//         past the end of its leaf, the cursor stays one past that leaf's last
//         entry: the insertion point). Empty dictionary: buffer emptied.
//   -203  the key sorts after the last term of the part: buffer = that term
//   -204  partitioned, part 1: the key sorts before the first term
//   -401  no file in the slot, a damaged node or leaf, a cycle in the tree
// A context opened for update reads the root word and every node afresh. A
// context opened for reading first routes the key through the index nodes
// its earlier descents cached and reads only the leaf; it takes the answer
// when that leaf is sound and holds keys on both sides of (or equal to) the
// key, else it descends afresh (clearing the cache when the cached route was
// unusable or led elsewhere). Answers, the leaf and the cursor's entry index
// are those of a fresh descent; the route recorded in Path and IndexNode may
// then be older than the file (nothing reads them in a reading context).
int32_t SearchTerm(TDbSpace& space, char* buffer, bool nextTerm);

// Prepares the postings a lookup left pending (posting_reader.h,
// DeferPostings) as InitPostings does, so that they are its term's: when a
// commit moved the database's state since the lookup, the term is looked up
// again (none when it is gone: kTermNotFound, no postings).
int32_t PreparePendingPostings(TDbSpace& space, TTermContext& ctx);

// The search of a writer: always reads the root word and every node (from the
// file, or from what an update batch keeps), never from the reader cache,
// which it clears. Answers as SearchTerm with the next-term flag clear; Path
// then holds the route the writer changes.
int32_t SearchTermForUpdate(TDbSpace& space, char* buffer);

// Cuts the buffer's trailing bytes 0x01..0x20 in place, brings its letters to
// their one form (NormalizeLettersInBuffer with the context's folding, never
// longer than the key was), routes the key to its part (TermPartOf), then
// SearchTerm.
int32_t FindTerm(TDbSpace& space, char* buffer, bool nextTerm);

// Steps the cursor to the next term; buffer = the term.
//   0 (or the answer of preparing the term's postings: -401, -202),
//   -202 a neighbouring part is empty, -203 no further term / no cursor,
//   -401 no file, a damaged leaf (cursor lost), a damaged neighbouring part.
int32_t NextTerm(TDbSpace& space, char* buffer);
// The same backwards; -204 at the first term.
int32_t PrevTerm(TDbSpace& space, char* buffer);

}  // namespace tolma
