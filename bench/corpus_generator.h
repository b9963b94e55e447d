// The loading benchmark's corpus: deterministic bibliographic records with
// authors, titles, subjects and abstracts in English and Russian (byte 31
// subfields, about 60 index postings a record under kCorpusIndexDefinition),
// written as one ISO 2709 file, and the same records as the texts of the
// columns that an SQL full-text table indexes.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench_corpus {

// (tag, text) with subfields marked "^" + code.
using Fields = std::vector<std::pair<int32_t, std::string>>;

// Record number index (from 0), the same on every call and machine. Tags: 700
// and 701 authors (^a surname ^b initials), 200 title (^a title ^e subtitle),
// 210 imprint (^c city ^d year), 606 subjects (^a), 330 abstract.
Fields MakeRecord(uint32_t index);

// The index definition of the corpus (".fst" text): authors "A=", words of
// titles, subtitles and abstracts "K=", subjects "S=", years "G=".
extern const char* const kCorpusIndexDefinition;
extern const char* const kCorpusStopWords;

// The record as the texts of four columns: authors, title, subjects,
// abstract (subfield marks dropped).
std::vector<std::string> RecordColumns(const Fields& fields);

// One ISO 2709 record of the fields, "^" written as byte 31.
std::string IsoRecord(const Fields& fields);

// Writes records 0 .. count - 1 as ISO 2709 to path; false when it cannot.
bool WriteCorpus(const std::string& path, int32_t count);

}  // namespace bench_corpus
