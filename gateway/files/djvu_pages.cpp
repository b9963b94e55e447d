/*
 * Turns a requested page name into a page number and has djvused cut that page out of a DjVu
 * document into a file of its own. ExtractDjvuPage calls DjvuPageNumber first and starts the
 * program only for a positive number.
 */
#include "gateway/files/djvu_pages.h"

#include <sys/stat.h>

#include "gateway/core/child_process.h"

namespace tolma::gateway {

int32_t DjvuPageNumber(std::string_view name, std::string_view divider) {
    // Example: "book_0012.jpg" with divider "_" gives "0012.jpg", then "0012", then 12; without
    // that divider, "p7.gif" drops its first character and gives 7.
    const size_t at = divider.empty() ? std::string_view::npos : name.find(divider);
    std::string_view text = at == std::string_view::npos ? (name.empty() ? name : name.substr(1))
                                                         : name.substr(at + divider.size());
    text = text.substr(0, text.find('.'));
    while (!text.empty() && text.front() == '0') text.remove_prefix(1);
    // At most nine digits keep page below 1,000,000,000, inside the range of int32_t.
    if (text.empty() || text.size() > 9) return 0;
    int32_t page = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        page = page * 10 + (c - '0');
    }
    return page;
}

std::string ExtractDjvuPage(std::string_view name, const std::string& document, std::string_view divider,
                            const std::string& folder, int timeoutMs) {
    const int32_t page = DjvuPageNumber(name, divider);
    if (page <= 0 || document.empty() || document.find('"') != std::string::npos) return {};
    const std::string output = std::to_string(page) + ".djvu";
    // For page 12 the script reads "select 12; save-page-with 12.djvu".
    const std::string script = "select " + std::to_string(page) + "; save-page-with " + output;
    RunProgram({{"djvused", document, "-e", script}, folder, "", timeoutMs});
    const std::string path = folder + output;
    struct stat info;
    // Success is judged by a regular file being there afterwards, not by how the program ended;
    // folder must end with a separator for this path to match.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : std::string();
}

}  // namespace tolma::gateway
