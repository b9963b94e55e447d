// A small database of the fuzz targets that read terms: three records, each
// with one field 1 of the given text, and an inverted file open for the
// caller's postings; then the same database opened for reading.
#pragma once
#include <cstdlib>
#include <string>

#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace fuzz_database {

// A new database at base of three records; the writer, its inverted file
// open for InsertTermPosting.
inline TDbSpace* NewThreeRecords(const std::string& base, const char* text) {
    if (TolmainitNewDB(base.c_str()) != 0) std::abort();
    TDbSpace* writer = Tolmainit();
    Tolmainitmst(writer, base.c_str(), 1);
    for (int i = 0; i < 3; ++i) {
        Tolmanewrec(writer, 0);
        Tolmafldadd(writer, 0, 1, 0, text);
        TolmaRecUpdate0(writer, 0, 0);
    }
    tolma::OpenInvertedFileForUpdate(*writer, base.c_str());
    return writer;
}

// Closes the writer and opens the database at base for reading records and
// terms.
inline TDbSpace* ReopenForReading(TDbSpace* writer, const std::string& base) {
    Tolmaclose(writer);
    TDbSpace* reader = Tolmainit();
    if (Tolmainitmst(reader, base.c_str(), 2) != 0 || Tolmainitterm(reader, base.c_str()) != 0) std::abort();
    return reader;
}

}  // namespace fuzz_database
