#include "gateway/files/pdf_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/core/child_process.h"
#include "gateway/core/crypto_library.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/files/image_marking.h"
#include "gateway/files/kept_renders.h"
#include "gateway/files/page_cache.h"

namespace tolma::gateway {

namespace {

constexpr int kRenderDpi = 200;
// A request that waited this long for another render of its page does not
// remember its own failure: it may have lacked the time, not the page.
constexpr int64_t kLongRenderWaitMs = 1000;
constexpr double kMarkWidthPoints = 2.0;
constexpr int kJpegQuality = 90;

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

bool IsFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
    return bytes;
}

bool WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The folders of one level below its parent: the alias of a first level
// that is a root folder with an alias (the last match counts; an alias that
// is not a plain name is not used), else the two MD5 folders.
std::vector<std::string> LevelFolders(const std::vector<std::string>& levels, const std::vector<std::string>& roots,
                                      const std::vector<std::string>& aliases, size_t index) {
    const std::string& name = levels[index];
    std::string alias;
    if (index == 0)
        for (size_t j = 0; j < roots.size() && j < aliases.size(); ++j)
            if (roots[j] == name) alias = aliases[j];
    if (!alias.empty() && IsPlainName(alias)) return {alias};
    const std::string hash = NameHash(name);
    return {hash.substr(0, 2), hash};
}

// The levels of a document's real path: the root folder it lies in (and the
// rest of its folder), or its whole folder, then its file name; each as the
// path writes it, so that two documents share their levels only when their
// paths are the same.
std::vector<std::string> DocumentLevels(const std::string& document, const std::vector<std::string>& roots) {
    const size_t slash = document.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : document.substr(0, slash + 1);
    std::vector<std::string> levels;
    for (const std::string& root : roots) {
        if (folder.compare(0, root.size(), root) != 0) continue;
        levels.push_back(root);
        if (folder.size() > root.size()) levels.push_back(folder.substr(root.size()));
        break;
    }
    if (levels.empty()) levels.push_back(folder);
    levels.push_back(document.substr(slash == std::string::npos ? 0 : slash + 1));
    return levels;
}

// The cache root: TextCacheRootPath when it is a private folder, else the
// gateway's cache folder; the path in rootPath. Not open when neither is.
TCacheFolder OpenCacheRoot(const TPdfPageSettings& settings, std::string& rootPath) {
    for (const std::string& root : {settings.CacheRoot, settings.CacheFolder}) {
        if (root.empty()) continue;
        TCacheFolder folder = TCacheFolder::OpenRoot(root);
        if (!folder.IsOpen()) continue;
        rootPath = WithSlash(root);
        return folder;
    }
    return {};
}

// The cache root and the folder of the document at its real path, held
// open, the folders made where missing (a level folder made here receives
// its "itemID" file); the document folder's path in path. Throws
// std::runtime_error when a folder cannot be made or opened.
struct TDocumentCache {
    TCacheFolder Root, Folder;
};

TDocumentCache OpenDocumentFolder(const std::string& document, const TPdfPageSettings& settings, std::string& path) {
    std::vector<std::string> roots = QuotedItems(settings.TextPath);
    std::vector<std::string> aliases = QuotedItems(settings.TextPathAlias);
    if (roots.size() != aliases.size()) roots.clear(), aliases.clear();
    // A root folder is compared as its real path, as the document is.
    for (std::string& root : roots) {
        const std::string real = RealPath(root);
        root = WithSlash(real.empty() ? root : real);
    }
    const std::vector<std::string> levels = DocumentLevels(document, roots);
    TDocumentCache cache;
    cache.Root = OpenCacheRoot(settings, path);
    if (!cache.Root.IsOpen()) throw std::runtime_error("cannot open a private cache folder");
    const TCacheFolder* parent = &cache.Root;
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::vector<std::string> names = LevelFolders(levels, roots, aliases, i);
        for (size_t k = 0; k < names.size(); ++k) {
            path = WithSlash(path) + names[k];
            cache.Folder = parent->Child(names[k], k + 1 == names.size() ? std::string_view(levels[i]) : std::string_view());
            if (!cache.Folder.IsOpen()) throw std::runtime_error("cannot create a page cache folder");
            parent = &cache.Folder;
        }
    }
    return cache;
}

std::string DecodeEntities(std::string_view text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            const std::string_view e(entity);
            if (text.substr(i, e.size()) == e) {
                out.push_back(c);
                i += e.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

double Attribute(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string_view::npos) return 0;
    const char* begin = tag.data() + at + key.size();
    double value = 0;
    std::from_chars(begin, tag.data() + tag.size(), value);
    return std::isfinite(value) ? value : 0;
}

// Cuts page of document into the one-page PDF file cut (a file of the
// request's private folder).
bool CutPage(const std::string& document, int page, const std::string& cut, const TPdfPageSettings& settings) {
    std::vector<std::string> arguments = {"qpdf", "--empty", "--pages", document};
    // Command lines are public to every local user: the password option goes
    // through an argument file ("@file", one argument a line) of the
    // request's private folder.
    const std::string passwordFile = settings.ImageFolder + "password.args";
    if (!settings.Password.empty()) {
        const int fd = ::open(passwordFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const std::string line = "--password=" + settings.Password + "\n";
        const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            std::remove(passwordFile.c_str());
            return false;
        }
        arguments.push_back("@" + passwordFile);
    }
    arguments.insert(arguments.end(), {std::to_string(page), "--", cut});
    const int rc = RunProgram({arguments, "", "", settings.TimeoutMs});
    if (!settings.Password.empty()) std::remove(passwordFile.c_str());
    // qpdf answers 3 when it wrote the file with warnings.
    if ((rc == 0 || rc == 3) && IsFile(cut)) return true;
    std::remove(cut.c_str());
    return false;
}

// The one-page PDF of page in the request's private folder (path cut): a
// copy of the kept page, or cut from the document and then kept (written
// beside and renamed, so a concurrent request never reads half a file). The
// programs that read it never see a path of the cache.
bool PrivatePage(const TKeptRenders& kept, const std::string& document, int page, const std::string& cut,
                 const TPdfPageSettings& settings) {
    std::string bytes;
    if (kept.Read("pdf", bytes)) return WriteAll(cut, bytes);
    if (!kept.Making() || !CutPage(document, page, cut, settings)) return false;
    kept.Keep("pdf", ReadAll(cut));
    return true;
}

// The kinds of page file, by the upper-cased extension of the file's name.
enum class TPageKind { Bmp, Jpeg, Png, Gif, Tiff, Pdf, None };

TPageKind PageKindOf(const std::string& output) {
    const size_t slash = output.find_last_of('/');
    const size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return TPageKind::None;
    const std::string extension = AsciiUpperCase(output.substr(dot));
    if (extension == ".BMP") return TPageKind::Bmp;
    if (extension == ".JPG" || extension == ".JPEG") return TPageKind::Jpeg;
    if (extension == ".PNG") return TPageKind::Png;
    if (extension == ".GIF") return TPageKind::Gif;
    if (extension == ".TIFF") return TPageKind::Tiff;
    if (extension == ".PDF") return TPageKind::Pdf;
    return TPageKind::None;
}

void AppendNumber(std::string& out, double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    out.append(text, result.ptr);
}

// A one-page PDF of the given size in points whose only content is the red
// lines, 2 points wide (x1, y1, x2, y2 from the bottom left corner).
std::string MarksPdf(double width, double height, const std::vector<std::array<double, 4>>& lines) {
    std::string content = "1 0 0 RG 2 w\n";
    for (const auto& line : lines) {
        for (int k = 0; k < 4; ++k) {
            AppendNumber(content, line[static_cast<size_t>(k)]);
            content += k == 1 ? " m " : k == 3 ? " l S\n" : " ";
        }
    }
    std::string box = "[0 0 ";
    AppendNumber(box, width);
    box += " ";
    AppendNumber(box, height);
    box += "]";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources << >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objects); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string entry = std::to_string(offset);
        pdf += std::string(10 - entry.size(), '0') + entry + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool MoveFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    const bool written = IsFile(from) && WriteAll(to, ReadAll(from));
    std::remove(from.c_str());
    return written;
}

// An underline in points from the page's top left corner: x1 to x2 along y.
struct TUnderline {
    double X1 = 0, X2 = 0, Y = 0;
};

// The raster page of a one-page PDF, written by pdftoppm: BMP and GIF are
// encoded here from its PPM; a JPEG with underlines is decoded and encoded
// again. The underlines of these kinds are drawn on the pixels (PNG and
// TIFF get theirs on the page beforehand).
bool RenderRaster(const std::string& source, const std::string& output, TPageKind kind, int dpi,
                  const std::vector<TUnderline>& underlines, const TPdfPageSettings& settings) {
    const bool fromPpm = kind == TPageKind::Bmp || kind == TPageKind::Gif;
    const bool encodeHere = fromPpm || (kind == TPageKind::Jpeg && !underlines.empty());
    const char* flag = fromPpm ? nullptr : kind == TPageKind::Jpeg ? "-jpeg" : kind == TPageKind::Png ? "-png" : "-tiff";
    const char* extension = fromPpm ? ".ppm" : kind == TPageKind::Jpeg ? ".jpg" : kind == TPageKind::Png ? ".png" : ".tif";
    const std::string prefix = settings.ImageFolder + "render";
    std::vector<std::string> arguments = {"pdftoppm"};
    if (flag != nullptr) arguments.push_back(flag);
    arguments.insert(arguments.end(), {"-r", std::to_string(dpi), "-f", "1", "-l", "1", "-singlefile", source, prefix});
    const std::string rendered = prefix + extension;
    // A JPEG is rendered from the page itself (its words are drawn on the
    // pixels): the raster of the page at that resolution may be kept.
    const bool keepable = settings.Kept != nullptr && kind == TPageKind::Jpeg;
    const std::string keptKind = std::to_string(dpi) + ".jpg";
    std::string kept;
    if (keepable && settings.Kept->Read(keptKind, kept)) {
        if (!WriteAll(rendered, kept)) return false;
    } else if (keepable && !settings.Kept->Making()) {
        return false;
    } else {
        if (RunProgram({arguments, "", "", settings.TimeoutMs}) != 0 || !IsFile(rendered)) {
            std::remove(rendered.c_str());
            return false;
        }
        if (keepable) settings.Kept->Keep(keptKind, ReadAll(rendered));
    }
    if (!encodeHere) return MoveFile(rendered, output);
    TRgbImage picture;
    const std::string bytes = ReadAll(rendered);
    const bool decoded = fromPpm ? DecodePpm(bytes, settings.MaxPagePixels, picture)
                                 : DecodeJpeg(bytes, settings.MaxPagePixels, picture);
    std::remove(rendered.c_str());
    if (!decoded) return false;
    const double scale = dpi / 72.0;
    const int lineWidth = std::max(1, static_cast<int>(std::lround(kMarkWidthPoints * scale)));
    for (const TUnderline& line : underlines)
        DrawRedLine(picture, static_cast<int>(line.X1 * scale), static_cast<int>(line.X2 * scale),
                    static_cast<int>(std::lround(line.Y * scale)), lineWidth);
    if (kind == TPageKind::Jpeg) return WriteAll(output, EncodeJpeg(picture, kJpegQuality));
    return WriteAll(output, kind == TPageKind::Bmp ? EncodeBmp(picture) : EncodeRgbGif(picture));
}

}  // namespace

std::vector<std::string> QuotedItems(std::string_view text) {
    std::vector<std::string> items;
    size_t at = 0;
    for (;;) {
        const size_t open = text.find('"', at);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        items.emplace_back(text.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return items;
}

std::string NameHash(std::string_view text) {
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (crypto == nullptr) throw std::runtime_error("cannot name a page cache folder: no MD5");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (crypto->Digest(text.data(), text.size(), digest, &size, crypto->Md5(), nullptr) != 1)
        throw std::runtime_error("cannot name a page cache folder: MD5 failed");
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

#ifdef TOLMA_TEST_SEAMS
std::string PageCacheFolder(const std::string& document, const TPdfPageSettings& settings) {
    std::string path;
    OpenDocumentFolder(document, settings, path);
    return path;
}
#endif

std::string PageNumberText(std::string_view pageText) {
    if (pageText.empty() || pageText.find_first_not_of("0123456789") != std::string_view::npos) return {};
    pageText.remove_prefix(std::min(pageText.size(), pageText.find_first_not_of('0')));
    if (pageText.empty() || pageText.size() > 9) return {};
    std::string text(pageText);
    if (text.size() < 5) text.insert(0, 5 - text.size(), '0');
    return text;
}

std::vector<TPageWord> ParsePageWords(std::string_view html, double& pageWidth, double& pageHeight) {
    pageWidth = pageHeight = 0;
    const size_t page = html.find("<page ");
    if (page != std::string_view::npos) {
        const std::string_view tag = html.substr(page, html.find('>', page) - page);
        pageWidth = Attribute(tag, "width");
        pageHeight = Attribute(tag, "height");
    }
    std::vector<TPageWord> words;
    size_t at = 0;
    while ((at = html.find("<word ", at)) != std::string_view::npos) {
        const size_t tagEnd = html.find('>', at);
        const size_t close = html.find("</word>", at);
        if (tagEnd == std::string_view::npos || close == std::string_view::npos || close < tagEnd) break;
        const std::string_view tag = html.substr(at, tagEnd - at);
        TPageWord word{Attribute(tag, "xMin"), Attribute(tag, "yMin"), Attribute(tag, "xMax"), Attribute(tag, "yMax"),
                       Utf8UpperCase(DecodeEntities(html.substr(tagEnd + 1, close - tagEnd - 1)))};
        words.push_back(std::move(word));
        at = close + 7;
    }
    return words;
}

bool WordMatches(std::string_view word, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (key.empty()) continue;
        if (key.back() == '$') {
            if (key.size() > 1 && word.substr(0, key.size() - 1) == std::string_view(key).substr(0, key.size() - 1))
                return true;
        } else if (word == key) {
            return true;
        }
    }
    return false;
}

bool ParsePageSize(std::string_view report, double& pageWidth, double& pageHeight) {
    for (const std::string& line : SplitLines(report)) {
        if (line.rfind("Page", 0) != 0) continue;
        const size_t size = line.find("size:");
        if (size == std::string::npos) continue;
        const char* at = line.data() + size + 5;
        const char* end = line.data() + line.size();
        while (at < end && *at == ' ') ++at;
        double width = 0, height = 0;
        const auto first = std::from_chars(at, end, width);
        if (first.ec != std::errc() || end - first.ptr < 3 || std::string_view(first.ptr, 3) != " x ") return false;
        if (std::from_chars(first.ptr + 3, end, height).ec != std::errc()) return false;
        pageWidth = width;
        pageHeight = height;
        return std::isfinite(width) && std::isfinite(height);
    }
    return false;
}

namespace {

// The size of the one-page PDF input in points, by pdfinfo.
bool ReadPageSize(const std::string& input, const TPdfPageSettings& settings, double& width, double& height) {
    std::string text;
    if (settings.Kept == nullptr || !settings.Kept->Read("info.txt", text)) {
        if (settings.Kept != nullptr && !settings.Kept->Making()) return false;
        const std::string report = settings.ImageFolder + "info.txt";
        const int rc = RunProgram({{"pdfinfo", "-f", "1", "-l", "1", input}, "", report, settings.TimeoutMs});
        if (rc == 0) text = ReadAll(report);
        std::remove(report.c_str());
        if (rc != 0) return false;
        if (settings.Kept != nullptr) settings.Kept->Keep("info.txt", text);
    }
    return ParsePageSize(text, width, height);
}

// The words of the one-page PDF input with their boxes and the page size,
// by pdftotext.
bool ReadPageWords(const std::string& input, const TPdfPageSettings& settings, std::vector<TPageWord>& words,
                   double& width, double& height) {
    std::string html;
    if (settings.Kept == nullptr || !settings.Kept->Read("words.html", html)) {
        if (settings.Kept != nullptr && !settings.Kept->Making()) return false;
        const std::string boxed = settings.ImageFolder + "words.html";
        const int rc = RunProgram({{"pdftotext", "-bbox", "-f", "1", "-l", "1", input, boxed}, "", "", settings.TimeoutMs});
        if (rc == 0) html = ReadAll(boxed);
        std::remove(boxed.c_str());
        if (rc != 0) return false;
        if (settings.Kept != nullptr) settings.Kept->Keep("words.html", html);
    }
    words = ParsePageWords(html, width, height);
    return true;
}

}  // namespace

int32_t RenderPdfPageMarked(const std::string& input, const std::string& output, int dpi,
                            const std::vector<std::string>& words, const TPdfPageSettings& settings) {
    const TPageKind kind = PageKindOf(output);
    if (kind == TPageKind::None) return -2;
    if (dpi <= 0) dpi = 72;
    std::vector<std::string> keys;
    for (const std::string& word : words)
        if (!word.empty()) keys.push_back(Utf8UpperCase(word));
    // The page size first: a page too large to render is refused before it
    // is rendered. The word boxes come with it when there are words to mark;
    // without any they are not read (a page of many text objects takes
    // pdftotext long).
    double width = 0, height = 0;
    std::vector<TPageWord> pageWords;
    const bool measured = keys.empty() ? ReadPageSize(input, settings, width, height)
                                       : ReadPageWords(input, settings, pageWords, width, height);
    const double scale = dpi / 72.0;
    if (!measured || width <= 0 || height <= 0) return -3;
    if (kind != TPageKind::Pdf && width * scale * height * scale > static_cast<double>(settings.MaxPagePixels))
        return -3;
    std::vector<TUnderline> underlines;
    for (const TPageWord& word : pageWords)
        if (WordMatches(word.Text, keys)) underlines.push_back({word.XMin, word.XMax, word.YMax});
    // PNG, TIFF and PDF get the underlines on the page itself: a page of
    // lines laid over it.
    std::string source = input;
    const std::string marks = settings.ImageFolder + "marks.pdf";
    const std::string marked = settings.ImageFolder + "marked.pdf";
    const bool overlay = kind == TPageKind::Png || kind == TPageKind::Tiff || kind == TPageKind::Pdf;
    if (overlay && !underlines.empty()) {
        std::vector<std::array<double, 4>> lines;
        for (const TUnderline& line : underlines) lines.push_back({line.X1, height - line.Y, line.X2, height - line.Y});
        if (!WriteAll(marks, MarksPdf(width, height, lines))) return -3;
        const int overlaid = RunProgram({{"qpdf", input, "--overlay", marks, "--", marked}, "", "", settings.TimeoutMs});
        std::remove(marks.c_str());
        // qpdf answers 3 when it wrote the file with warnings.
        if ((overlaid != 0 && overlaid != 3) || !IsFile(marked)) {
            std::remove(marked.c_str());
            return -3;
        }
        source = marked;
    }
    bool done = false;
    if (kind == TPageKind::Pdf) done = source == marked ? MoveFile(marked, output) : WriteAll(output, ReadAll(input));
    else done = RenderRaster(source, output, kind, dpi, overlay ? std::vector<TUnderline>() : underlines, settings);
    std::remove(marked.c_str());
    if (!done) std::remove(output.c_str());
    return done ? 0 : -3;
}

namespace {

enum class TPageRender { Made, NotCut, NotRendered };

// The page's image (the JPEG image) rendered from the page's cut PDF and
// what is kept of it.
TPageRender RenderPage(const TKeptRenders& kept, const std::string& document, int page, const std::string& image,
                       const std::vector<std::string>& words, const TPdfPageSettings& settings) {
    TPdfPageSettings keeping = settings;
    keeping.Kept = &kept;
    const std::string cut = settings.ImageFolder + "page.pdf";
    if (!PrivatePage(kept, document, page, cut, settings)) return TPageRender::NotCut;
    return RenderPdfPageMarked(cut, image, kRenderDpi, words, keeping) == 0 ? TPageRender::Made
                                                                             : TPageRender::NotRendered;
}

// True when everything that the page's image needs is kept.
bool KeptWhole(const TKeptRenders& kept, bool hasWords) {
    return kept.Has("pdf") && kept.Has(hasWords ? "words.html" : "info.txt") &&
           kept.Has(std::to_string(kRenderDpi) + ".jpg");
}

// The page's image made from what is kept of it. Without words it is a copy
// of the kept raster; marking words decodes the raster and encodes it again,
// the work (and the memory) of a render, so it takes one of the client's
// render slots and answers Busy without a free one.
TPdfPage MarkKeptPage(const TCacheFolder& root, const TKeptRenders& kept, const std::string& document, int page,
                      const std::string& image, const std::vector<std::string>& words, bool hasWords,
                      const TPdfPageSettings& settings) {
    std::optional<TClientRenderSlot> slot;
    if (hasWords) {
        slot.emplace(root, settings.Client);
        if (!slot->Held()) return {{}, true};
    }
    return {RenderPage(kept, document, page, image, words, settings) == TPageRender::Made ? image : std::string()};
}

}  // namespace

TPdfPage ExtractPdfPage(const std::string& document, std::string_view pageText, const std::vector<std::string>& words,
                        const TPdfPageSettings& settings) {
    const std::string pageName = PageNumberText(pageText);
    if (pageName.empty() || settings.ImageFolder.empty()) return {};
    // The cache knows a document by its real path and its identity: every
    // spelling of one file meets on one folder, two files never do.
    const std::string real = RealPath(document);
    const std::string stamp = DocumentStamp(real);
    if (stamp.empty()) return {};
    const int page = std::stoi(pageName);
    const size_t slash = document.find_last_of('/');
    const std::string file = document.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string base = file.size() > 4 ? file.substr(0, file.size() - 4) : std::string("page");
    const std::string image = settings.ImageFolder + base + "_" + pageName + ".jpg";
    const bool hasWords = std::any_of(words.begin(), words.end(), [](const std::string& w) { return !w.empty(); });

    std::string ignored;
    const TDocumentCache cache = OpenDocumentFolder(real, settings, ignored);
    // A page of which everything is kept is marked at once, without a lock;
    // such a request makes and adds nothing. When what it found is gone
    // before it is read (a trim, a changed document), the request goes the
    // way of a page not kept.
    if (DocumentUnchanged(cache.Folder, stamp)) {
        const TKeptRenders reading(cache.Folder, pageName, false);
        if (reading.FailedRecently()) return {};
        if (KeptWhole(reading, hasWords)) {
            TPdfPage marked = MarkKeptPage(cache.Root, reading, real, page, image, words, hasWords, settings);
            if (marked.Busy || !marked.Image.empty()) return marked;
        }
    }
    // Otherwise the request waits, a bounded time, for the page's lock, and
    // finds the page kept when another request rendered it meanwhile.
    const TKeptRenders kept(cache.Folder, pageName);
    const int64_t asked = MonotonicMs();
    int64_t deadline = asked + std::max(0, settings.WaitMs);
    if (ProgramDeadline() > 0) deadline = std::min(deadline, ProgramDeadline());
    TPageRender made = TPageRender::NotCut;
    {
        TRenderLocks locks(cache.Folder);
        if (!locks.HoldDocument(stamp, deadline) || !locks.HoldPage(page, deadline)) return {{}, true};
        // The render that the request waited for may have failed.
        if (kept.FailedRecently()) return {};
        if (KeptWhole(kept, hasWords))
            return MarkKeptPage(cache.Root, kept, real, page, image, words, hasWords, settings);
        const bool waited = MonotonicMs() - asked >= kLongRenderWaitMs;
        const TClientRenderSlot slot(cache.Root, settings.Client);
        if (!slot.Held()) return {{}, true};
        made = RenderPage(kept, real, page, image, words, settings);
        // A page that cannot be cut (a password the site has not given
        // yet) is not remembered: the cut fails quickly.
        if (made == TPageRender::NotRendered && !waited) kept.NoteFailure();
    }
    cache.Root.Trim(settings.MaxCacheBytes, IsKeptPageFile);
    return {made == TPageRender::Made ? image : std::string()};
}

}  // namespace tolma::gateway
