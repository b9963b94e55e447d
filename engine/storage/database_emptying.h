// Emptying a database: one commit that writes the empty state into the
// headers of its files, then the removals and cuts that give the space back,
// each of which leaves a database that reads as empty and that the next
// writer takes up as it finds it.
//
// The commit (a frame of the journal like any other, whose before-images let
// readers at an earlier state roll it back) writes:
//   .mst            the control record 0, 1, 36, 0, 0, 0, 15, 0, 0 (no MFN
//                   valid, append offset 36, a single file, no database lock);
//   .n01, .n01_N    the root word 0 (an empty dictionary), where the file
//                   holds one;
//   .ifp, .ifp_N    the control header 20, 0, 0, 0, -2 (nothing in use: new
//                   blocks go from offset 20, new nodes from number 1).
// Nothing reads the bytes behind them any more: records go by the next MFN,
// terms by the root word, and a route of a reader's cache of index nodes only
// to a leaf that the control header counts.
//
// Then, in a new generation of the journal (the searches present given their
// wait first; snapshots of the state before are lost and read again at the
// emptied one), in this order: the inverted file's part files (a ten-part
// file with a part missing is a single one; a context that opened it in
// parts reads the single file from then on), the boundary file .inv, the
// master file's part files, .n01 and .l01 cut to 0 (the posting file's header
// still counts no node), .ifp cut to 0, .xrf cut to 0, .mst cut to 36, the
// folders synced. A stop between any two of them, or a power loss that keeps
// any of them, leaves files that read as empty and that the checkers find
// sound; the space left behind is given back by the next emptying.
#pragma once
#include <cstdint>

#include "include/tolma64.h"

namespace tolma {

// Empties the database of the context under its writer lock (re-entrant).
// 0 once the emptying's commit is made (also when a later step that gives
// space back fails: the files keep the space, and the database reads as
// empty); -400 (no master-file path, the writer lock cannot be had, a
// master-file file cannot be opened, or the commit failed: nothing changed);
// -401 (no inverted-file path, or an inverted-file file, or an existing part
// file of a ten-part inverted file, cannot be opened: nothing changed). The
// context's main files stay open and see the emptied files; its master-file
// parts and inverted-file parts are closed, its record locks forgotten.
int32_t EmptyDatabase(TDbSpace& space);

}  // namespace tolma
