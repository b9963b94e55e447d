// Realistic bibliographic sample records for the benchmarks: deterministic
// authors, titles, subtitles, publishers, years, subjects and notes in Latin
// and Cyrillic words, the index definition that indexes them, and a builder of
// a sample database written and actualized through the exported calls.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "include/tolma64.h"

namespace bench_sample {

using Fields = std::vector<std::pair<int32_t, std::string>>;

// Record number index (from 0): the same fields on every call and machine.
// Tags: 10 ISBN, 700/701 authors (^a surname ^b initials), 200 title (^a
// title ^e subtitle), 210 imprint (^c city ^d year), 606 subjects (^a), 300
// notes. About 25 fields' worth of text, 300 to 700 bytes.
Fields MakeRecord(uint32_t index);

// The index definition of the sample (an ".fst" text): authors "A=", words
// of titles, subtitles and notes "K=" (stemmed when the context's stemming
// flag is set), subjects "S=", years "G=".
extern const char* const kIndexDefinition;
// Its stop words (".stw" text).
extern const char* const kStopWords;

// The fields as the texts an SQL table would hold, one per column:
// authors, title (title and subtitle), subjects, year, notes.
std::vector<std::string> RecordColumns(const Fields& fields);

// Creates (or empties) the database base (path without extension) with the
// sample index definition and stop words beside it, and writes records
// 0 .. count - 1 through TolmaRecUpdateTime, actualized when actualize is set.
// Answers 0, or the first failing call's code.
int32_t BuildSampleDatabase(const std::string& base, int32_t count, bool actualize);

// A text of length bytes of letters, digits and blanks, the same for a seed
// on every call and machine.
std::string MixedText(uint32_t seed, size_t length);

// A new folder under $TMPDIR (or /tmp) whose name starts with prefix.
std::string MakeTempFolder(const char* prefix);

// Opens base with slots and the sample's index definition (stemming on).
// nullptr when it cannot be opened.
TDbSpace* OpenSampleDatabase(const std::string& base, int32_t slots);

// The benchmarks' record count: TOLMA_BENCH_RECORDS, or 100,000.
int32_t RecordCount();

// A new folder "/tmp/" + prefix + six random characters, removed with its
// content when the object goes.
struct TScratch {
    explicit TScratch(const std::string& prefix);
    ~TScratch();
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    std::string Folder;
};

double Seconds(std::chrono::steady_clock::time_point start);

}  // namespace bench_sample
