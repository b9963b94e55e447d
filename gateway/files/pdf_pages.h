// One page of a PDF document as a page image: the page is cut into a
// one-page PDF kept in the private page cache (a folder per level of the
// document's real path, named by alias or MD5), rendered to a JPEG at 200 DPI
// and the words of the reader's full-text request are underlined on it; a
// cut page is also rendered as BMP, PNG, GIF, TIFF or PDF. Cutting and
// marking run qpdf, rendering pdftoppm, word boxes pdftotext, the page size
// pdfinfo; each started without a shell and with a time limit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma::gateway {

class TKeptRenders;

// The default bound of the page cache's kept pages and renders, in bytes.
inline constexpr uint64_t kDefaultPageCacheBytes = 256ull << 20;
// How long a request waits for another request's render of its page (or for
// a changed document's folder to be emptied) before it answers that the
// page is busy.
inline constexpr int kRenderWaitMs = 10000;

// The settings of one extraction, read by the caller from the server ini.
struct TPdfPageSettings {
    std::string TextPath;         // [FullText] TextPath: quoted root folders
    std::string TextPathAlias;    // [FullText] TextPathAlias: quoted aliases
    std::string CacheRoot;        // [FullText] TextCacheRootPath; used when it is a private folder
    std::string CacheFolder;      // [MAIN] CacheFolder: the cache root otherwise
    std::string Password;         // used when not empty
    std::string ImageFolder;      // the request's private folder (trailing "/")
    uint64_t MaxPagePixels = 0;   // cap of the rendered page
    int TimeoutMs = 100000;       // per outside program
    int WaitMs = kRenderWaitMs;   // the longest wait for another's render
    uint64_t MaxCacheBytes = kDefaultPageCacheBytes;  // [FullText] TextCacheMaxBytes
    std::string Client;           // the client's address: its renders are bounded
    // Where the page's size report, word boxes and JPEG raster are kept and
    // taken from (none: every render runs its programs; one that is not
    // Making: only taken from, what is not kept fails the render).
    const TKeptRenders* Kept = nullptr;
};

// The quoted items of a list such as "a" "b" (text outside quotes ignored).
std::vector<std::string> QuotedItems(std::string_view text);

// MD5 of the bytes as 32 upper-case hexadecimal digits. Throws
// std::runtime_error when the cryptography library cannot be loaded.
std::string NameHash(std::string_view text);

#ifdef TOLMA_TEST_SEAMS
// Built only into the tests' programs, which check the folders' naming: the
// cache folder of the document at the real path document (links and
// "." and ".." resolved, as realpath gives it), without a trailing "/", made
// where missing: the cache root (TextCacheRootPath when it is a private
// folder, else CacheFolder), then for each level an alias (first level only)
// or the two-digit and full MD5 folders; a level folder made here receives
// an "itemID" file naming the level. The levels keep the path's letter case
// and the MD5 is that of their UTF-8 bytes, so that two paths share a folder
// only when they are the same path; a root folder of TextPath is compared
// exactly, as its real path. No link in the tree is followed. Throws
// std::runtime_error when a folder cannot be made, opened or named.
std::string PageCacheFolder(const std::string& document, const TPdfPageSettings& settings);
#endif

// The page number text: the number that pageText writes in digits (leading
// zeros dropped), left-padded with "0" to 5 characters, so that "1" and
// "000001" name one page, "00001"; empty when pageText is not all digits
// (or is empty, or names page 0, or a number of more than 9 digits).
std::string PageNumberText(std::string_view pageText);

// A word of a page with its box in points (from the top left corner).
struct TPageWord {
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::string Text;  // upper-cased
};
// The words of pdftotext's boxed HTML output (text upper-cased, entities
// decoded) and the size of its first page in points (0 when absent).
std::vector<TPageWord> ParsePageWords(std::string_view boxedHtml, double& pageWidth, double& pageHeight);

// The size in points of the first page that pdfinfo's report ("Page 1
// size: W x H pts", or "Page size:" for one page) names; false without one.
bool ParsePageSize(std::string_view report, double& pageWidth, double& pageHeight);

// True when word matches one of the keys (upper-case; a key ending in "$"
// matches words that begin with the rest of it).
bool WordMatches(std::string_view word, const std::vector<std::string>& keys);

// Renders the one-page PDF input (a page that the cache cut) into output, of
// the kind its extension names: .bmp, .jpg or .jpeg, .png, .gif, .tiff, or
// .pdf (the page itself); raster kinds at dpi (72 when dpi is 0 or less). The
// page's words that match one of words (upper-cased; "$" at the end for a
// prefix) are underlined in red, 2 points wide, on the page before it is
// rendered; the page's word boxes are read only when there are words to
// look for. Work files go to settings.ImageFolder. Answers 0; -2 for any
// other extension (.tif among them); -3 when the page cannot be read,
// marked, rendered or written, or a raster page would exceed
// settings.MaxPagePixels.
int32_t RenderPdfPageMarked(const std::string& input, const std::string& output, int dpi,
                            const std::vector<std::string>& words, const TPdfPageSettings& settings);

// The outcome of ExtractPdfPage: the page's image, or none; with none, Busy
// tells a page that others' renders kept from being made in time (try
// again later) from one that cannot be made.
struct TPdfPage {
    std::string Image;
    bool Busy = false;
};

// Extracts page pageText of document: the path of the page's JPEG in
// settings.ImageFolder (document name less ".pdf" + "_" + page text +
// ".jpg"), or none when the page cannot be cut or rendered. What the render
// needs of the page is kept in the cache folder of the document's real path
// (kept_renders.h), valid while the document keeps its identity: a page is
// cut and rendered once, each request marks its own words on a copy. A page
// renders once however many requests ask for it at a time: the others wait
// for that render at most settings.WaitMs (and never past their programs'
// deadline), and a client may run kClientRenders renders at a time (marking
// words on a kept page counts as one: it decodes and encodes the page's
// raster); a request that waits longer, or would run one more, answers
// Busy. A page that could not be rendered is not tried again for
// kFailedRenderSeconds.
// After a render the cache is trimmed to settings.MaxCacheBytes, the files
// used longest ago removed first.
TPdfPage ExtractPdfPage(const std::string& document, std::string_view pageText, const std::vector<std::string>& words,
                        const TPdfPageSettings& settings);

}  // namespace tolma::gateway
