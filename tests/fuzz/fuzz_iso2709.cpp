// Arbitrary bytes read as ISO 2709 exchange records: the lenient decoder, the
// strict check and the file splitter never read outside the input, and what
// the decoder reads is written again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/records/iso2709_exchange.h"

using namespace tolma::gateway;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);  // exact size: ASan sees overreads
    const std::vector<TIsoField> fields = DecodeIsoRecord(bytes);
    (void)CheckIsoRecord(bytes);
    std::vector<std::string_view> records;
    size_t bad = 0;
    if (SplitIsoRecords(bytes, records, bad) == TIsoFault::Sound) {
        for (std::string_view record : records)
            if (CheckIsoRecord(record) != TIsoFault::Sound) std::abort();
    } else if (bad == 0 || !records.empty()) {
        std::abort();
    }
    std::string written;
    if (EncodeIsoRecord(fields, kIsoFieldEnd, kIsoRecordEnd, written)) {
        if (CheckIsoRecord(written) != TIsoFault::Sound) std::abort();
        // Texts holding a NUL are the only ones a slot would cut; the codec keeps them.
        if (DecodeIsoRecord(written) != fields) std::abort();
    }
    return 0;
}
