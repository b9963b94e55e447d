// One page of a PDF document as a page image: the page is cut into a
// one-page PDF kept in the private page cache (a folder per level of the
// document's location, named by alias or MD5), rendered to a JPEG at 200 DPI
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
    // Where the page's size report, word boxes and JPEG raster are kept and
    // taken from (none: every render runs its programs).
    const TKeptRenders* Kept = nullptr;
};

// The quoted items of a list such as "a" "b" (text outside quotes ignored).
std::vector<std::string> QuotedItems(std::string_view text);

// MD5 of the bytes as 32 upper-case hexadecimal digits. Throws
// std::runtime_error when the cryptography library cannot be loaded.
std::string NameHash(std::string_view text);

// The cache folder of a document (without a trailing "/"), made where
// missing: the cache root (TextCacheRootPath when it is a private folder,
// else CacheFolder), then for each level an alias (first level only) or the
// two-digit and full MD5 folders; a level folder made here receives an
// "itemID" file naming the level. No link in the tree is followed. Throws
// std::runtime_error when a folder cannot be made, opened or named.
std::string PageCacheFolder(const std::string& document, const TPdfPageSettings& settings);

// The page number text: digits only, left-padded with "0" to 5 characters;
// empty when pageText is not all digits (or is empty, or names page 0).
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

// Extracts page pageText of document: answers the path of the page's JPEG
// in settings.ImageFolder (document name less ".pdf" + "_" + page text +
// ".jpg"), or empty when the page cannot be cut or rendered. What the render
// needs of the page is kept in the document's cache folder (kept_renders.h):
// a page is cut and rendered once, each request marks its own words on a
// copy; one render of a document runs at a time (a request waits for it until
// its programs' deadline), and a page that could not be rendered is not tried
// again for kFailedRenderSeconds.
std::string ExtractPdfPage(const std::string& document, std::string_view pageText,
                           const std::vector<std::string>& words, const TPdfPageSettings& settings);

}  // namespace tolma::gateway
