// tolma_terms: lists dictionary terms of a database's inverted file with the
// number of postings of each, from a starting key on.
//
//   tolma_terms DATABASE [FROM [COUNT]]
//
// DATABASE is a path without extension; FROM the key to start at (default:
// the first term), upper-cased here as the dictionary holds its terms (the
// library brings it to the database's letter forms); COUNT the number of
// terms to list (default 20). A FROM with an index prefix ("A=", "K=DICK")
// lists the terms of that prefix only: the listing ends at the first term
// without it.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/unicode_case.h"
#include "include/tolma64.h"

namespace {

constexpr const char* kUsage =
    "usage: tolma_terms DATABASE [FROM [COUNT]]\n"
    "  lists the dictionary terms of DATABASE (a path without extension) with their\n"
    "  posting counts: COUNT terms (default 20) from the key FROM on (default: the\n"
    "  first term). FROM is upper-cased; with an index prefix (\"A=\", \"K=DICK\") only\n"
    "  the terms of that prefix are listed.\n";

// The index prefix of a key: its text up to and including the first "=";
// empty when it has none.
std::string IndexPrefix(const std::string& key) {
    const size_t eq = key.find('=');
    return eq == std::string::npos ? std::string() : key.substr(0, eq + 1);
}

bool ParseCount(std::string_view text, int& count) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    return ec == std::errc() && end == text.data() + text.size() && count >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int count = 20;
    if (argc < 2 || argc > 4 || argv[1][0] == '-' || (argc == 4 && !ParseCount(argv[3], count))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitterm(space, argv[1]) != 0) {
        std::fprintf(stderr, "tolma_terms: cannot open the inverted file of %s\n", argv[1]);
        Tolmaclose(space);
        return 1;
    }
    const std::string from = argc >= 3 ? tolma::Utf8UpperCase(argv[2]) : std::string();
    const std::string prefix = IndexPrefix(from);
    char key[512] = "";
    std::snprintf(key, sizeof key, "%s", from.c_str());
    int32_t rc = Tolmafind(space, key);
    int listed = 0;
    while (listed < count && rc != -203 && rc != -401 && key[0] != '\0' &&
           std::strncmp(key, prefix.c_str(), prefix.size()) == 0) {
        std::printf("%8d  %s\n", Tolmanposts(space), key);
        ++listed;
        rc = Tolmanxtterm(space, key);
    }
    Tolmaclose(space);
    if (rc == -401) {
        std::fprintf(stderr, "tolma_terms: the inverted file of %s is damaged\n", argv[1]);
        return 1;
    }
    return 0;
}
