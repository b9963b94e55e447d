#include "gateway/pages/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <unordered_set>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/foundation/stemmer.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/word_splitter.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/core/request_state.h"
#include "gateway/files/archive_members.h"
#include "gateway/files/binary_resource.h"
#include "gateway/files/content_types.h"
#include "gateway/files/djvu_pages.h"
#include "gateway/files/image_marking.h"
#include "gateway/files/outbound_url.h"
#include "gateway/files/pdf_pages.h"
#include "gateway/files/request_folder.h"
#include "gateway/files/term_boxes.h"
#include "gateway/files/url_download.h"
#include "gateway/pages/search_expression.h"
#include "gateway/pages/term_highlight.h"
#include "gateway/records/database_access.h"

namespace tolma::gateway {

namespace {

constexpr int kProgramTimeoutMs = 100000;
constexpr int32_t kDefaultDownloadTag = 1102;
constexpr int32_t kDefaultResourceTag = 953;
constexpr uint64_t kDefaultMaxPixels = 60000000;
constexpr uint64_t kDefaultMaxMemberBytes = 256ull << 20;
constexpr const char* kFileNotExists = "FILE NOT EXISTS";
constexpr const char* kPageBusy = "SERVER BUSY, TRY AGAIN LATER";
// The document and image kinds that downloads serve unless [MAIN]
// DownloadExtensions lists others.
constexpr const char* kDefaultDownloadExtensions =
    "pdf djvu djv jpg jpeg gif png tif tiff bmp txt htm html rtf doc docx xls xlsx ppt pptx odt ods odp zip rar";

int32_t IntegerValue(std::string_view text, int32_t fallback) {
    int32_t value = 0;
    return ParseDecimalInt32(Trim(text), value) ? value : fallback;
}

uint64_t IniCap(const TRequestState& state, const char* section, const char* key, uint64_t fallback) {
    const std::string text = Trim(state.Server.ReadString(section, key, ""));
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return fallback;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return text.empty() || value == 0 ? fallback : value;
}

// The gateway's private cache folder: [MAIN] CacheFolder, by default the
// folder "cache" of the log folder.
std::string CacheFolder(const TRequestState& state) {
    return ToLinuxPath(state.Server.ReadString("MAIN", "CacheFolder", JoinPath(state.LogFolder, "cache")));
}

bool IsFile(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An existing file for a Windows- or Linux-style path (letter case of the
// components ignored where the exact one does not exist); empty when none.
std::string ExistingFile(std::string_view path) {
    std::string found;
    if (path.empty() || !FindFile(path, found)) return {};
    // Folders joined with names may double a separator; one stays.
    for (size_t at = found.find("//"); at != std::string::npos; at = found.find("//", at)) found.erase(at, 1);
    return IsFile(found) ? found : std::string();
}

bool HasFolderPart(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

std::string FilePart(std::string_view name) {
    const size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string Subfield(TDbSpace* space, int32_t tag, int32_t occurrence, const char* code) {
    const int32_t index = Tolmafieldn(space, 0, tag, occurrence);
    if (index <= 0) return {};
    const char* text = Tolmafield(space, 0, index, code);
    return text == nullptr ? std::string() : std::string(text);
}

// The folders a served file must lie in: the download list when the site
// keeps one, else the database's folders.
std::vector<std::string> PermittedFolders(const TRequestState& state) {
    std::vector<std::string> folders;
    if (state.Server.ReadString("WEB", "Safe_File_Download", "0") != "0") {
        const std::string list = state.Server.ReadString("WEB", "Safe_File_Paths", "");
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string folder = Trim(std::string_view(list).substr(start, end - start));
            if (!folder.empty()) folders.push_back(ToLinuxPath(folder));
            start = end + 1;
        }
        return folders;
    }
    for (const std::string& folder : {state.DataFolder, state.Folders.MasterDir, state.Folders.FileDir})
        if (!folder.empty()) folders.push_back(ToLinuxPath(folder));
    return folders;
}

// Upper-cased "."-parts of a file name after its first: "RDR.mst.bak" gives
// MST and BAK. An editor's backup mark ("name~") is dropped first, and a
// part number ("_1" of "RDR.n01_1") from each part.
std::vector<std::string> NameExtensions(std::string_view fileName) {
    std::string name = AsciiUpperCase(FilePart(fileName));
    while (!name.empty() && name.back() == '~') name.pop_back();
    std::vector<std::string> parts;
    for (size_t dot = name.find('.'); dot != std::string::npos;) {
        const size_t next = name.find('.', dot + 1);
        std::string part = name.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
        const size_t cut = part.rfind('_');
        if (cut != std::string::npos && cut > 0 && cut + 1 < part.size() &&
            part.find_first_not_of("0123456789", cut + 1) == std::string::npos)
            part.resize(cut);
        parts.push_back(std::move(part));
        dot = next;
    }
    return parts;
}

// True for a name that holds, anywhere, the extension of a database file
// (master, cross-reference and inverted files, also in parts "_N", and the
// journal, which holds copies of written records), of a
// format source (formats, index definitions, sort descriptions, stop words,
// menus, library files, tables, word dictionaries), a parameter file,
// settings, a template or a log: so also their backups ("RDR.mst.bak",
// "x.ini.orig", "name~"). The data folder holds the readers and log
// databases beside the catalogue's documents, and these are served by no
// download.
bool IsDatabaseOrSettingFile(std::string_view fileName) {
    static constexpr std::string_view kRefused[] = {
        "MST", "XRF", "IFP", "L01", "N01", "INV", "JNL", "PAR", "INI", "LOG", "PFT", "FST", "SRW",
        "STW", "MNU", "TLX", "TAB", "DCT", "IFS", "FRM", "LNG"};
    for (const std::string& part : NameExtensions(fileName))
        if (std::find(std::begin(kRefused), std::end(kRefused), part) != std::end(kRefused)) return true;
    return false;
}

// The document kinds that downloads serve: [MAIN] DownloadExtensions
// (extensions separated by blanks, "," or ";", with or without their dot,
// letter case ignored), upper-cased without the dot.
std::vector<std::string> DownloadExtensions(const TRequestState& state) {
    const std::string list =
        AsciiUpperCase(state.Server.ReadString("MAIN", "DownloadExtensions", kDefaultDownloadExtensions));
    std::vector<std::string> extensions;
    size_t at = 0;
    while (at < list.size()) {
        const size_t start = list.find_first_not_of(" \t,;.", at);
        if (start == std::string::npos) break;
        const size_t end = std::min(list.size(), list.find_first_of(" \t,;", start));
        extensions.push_back(list.substr(start, end - start));
        at = end;
    }
    return extensions;
}

// A file name that downloads may serve: its extension is a listed document
// kind and no part of it names a database or settings file.
bool IsDocumentName(std::string_view fileName, const std::vector<std::string>& extensions) {
    const std::vector<std::string> parts = NameExtensions(fileName);
    if (parts.empty() || IsDatabaseOrSettingFile(fileName)) return false;
    return std::find(extensions.begin(), extensions.end(), parts.back()) != extensions.end();
}

// The work of one command '2'.
struct TDownload {
    TRequestState& State;
    TRequestFolder Private;
    std::string Name, PageSource;
    int32_t Mfn = 0;
    bool Download = false, Allowed = false, Temporary = false;
    bool Busy = false;  // a page that others' renders kept from being made in time
};

// Step 7: the name looked up beside the database; each hit becomes the name.
void LookUpName(TDownload& work) {
    const TRequestState& state = work.State;
    const std::string dbFolder = state.DataFolder + state.DbFileName;
    auto test = [&](const std::string& candidate) {
        const std::string found = ExistingFile(candidate);
        if (!found.empty()) work.Name = found;
    };
    const std::string& name = work.Name;
    if (name[0] == '.') {
        test(dbFolder + name.substr(1));
    } else if (HasFolderPart(name)) {
        test(dbFolder + name.substr(1));
    }
    if (!IsFile(work.Name)) test(dbFolder + "/" + work.Name);
    if (!IsFile(work.Name) && !state.Folders.FileDir.empty()) {
        if (work.Name[0] == '.') test(state.Folders.FileDir + work.Name.substr(1));
        else test(state.Folders.FileDir + "/" + work.Name);
    }
    // A bare name of the download list's folders.
    if (!IsFile(work.Name) && state.Server.ReadString("WEB", "Safe_File_Download", "0") != "0")
        for (const std::string& folder : PermittedFolders(state)) {
            const std::string found = ExistingFile(folder + "/" + FilePart(work.Name));
            if (!found.empty()) {
                work.Name = found;
                break;
            }
        }
}

}  // namespace

std::vector<std::string> HighlightWords(const TRequestState& state, const std::string& request) {
    std::vector<std::string> words;
    if (state.Main == nullptr || request.empty()) return words;
    TPList found, noStopWords;
    const TPList* stopWords = state.Main->StopWords != nullptr ? state.Main->StopWords : &noStopWords;
    if (SplitTextIntoWords(request.c_str(), stopWords, &found, state.Main->AlphabetTable, false) != 0) return words;
    const int64_t most = state.SearchBudget.MaxQueryWords;
    std::unordered_set<std::string> seen;
    for (int32_t i = 0; i < found.Count; ++i) {
        if (most > 0 && static_cast<int64_t>(words.size()) >= most) break;
        const std::string word = found.Get(i);
        if (static_cast<int32_t>(Utf8ToUtf16(word).size()) <= state.MinColorCount) continue;
        const std::string ansi = Utf8ToAnsi(word);
        const int32_t cut = StemEndingLength(ansi);
        std::string key = cut > 0 ? AnsiToUtf8(ansi.substr(0, ansi.size() - static_cast<size_t>(cut))) + "$" : word;
        if (seen.insert(key).second) words.push_back(std::move(key));
    }
    return words;
}

namespace {

// Step 10: a page source (archive, PDF, DjVu) turns the name into a file of
// the request's private folder.
void UsePageSource(TDownload& work, const std::vector<std::string>& permitted) {
    TRequestState& state = work.State;
    // The document or archive itself must be a permitted file and a document.
    const std::vector<std::string> extensions = DownloadExtensions(state);
    auto permittedFile = [&](const std::string& path) {
        const bool document = IsDocumentName(path, extensions) && IsDocumentName(RealPath(path), extensions);
        return document && IsServedPathInside(path, permitted) ? path : std::string();
    };
    std::string source = work.PageSource;
    const std::string upper = AsciiUpperCase(source);
    auto hasExtension = [&](std::string_view extension) {
        return upper.size() >= extension.size() && upper.compare(upper.size() - extension.size(), extension.size(),
                                                                  extension) == 0;
    };
    // A relative source of a record lies in the database's file folder.
    if (ExistingFile(source).empty() && !source.empty() && source[0] != '.' && source[0] != '/') {
        for (const std::string& folder : {state.Folders.FileDir, state.DataFolder + state.DbFileName + "/"}) {
            const std::string found = folder.empty() ? std::string() : ExistingFile(folder + source);
            if (!found.empty()) {
                source = found;
                break;
            }
        }
    }
    const size_t folderEnd = work.PageSource.find_last_of("\\/");
    const size_t k = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    if (hasExtension(".ZIP") || hasExtension(".RAR")) {
        const std::string member = work.Name.size() > k ? work.Name.substr(k) : std::string();
        const std::string archive = permittedFile(ExistingFile(source));
        work.Name.clear();
        if (!IsSafeMemberName(member) || archive.empty()) return;
        work.Name = ExtractArchiveMember(archive, work.Private.Path(), member,
                                         IniCap(state, "WEB", "MAX_ARCHIVE_MEMBER_BYTES", kDefaultMaxMemberBytes));
        work.Temporary = true;
    } else if (hasExtension(".PDF")) {
        if (source[0] == '.') {
            std::string found;
            if (!state.Folders.FileDir.empty()) found = ExistingFile(state.Folders.FileDir + source.substr(1));
            if (found.empty()) found = ExistingFile(state.DataFolder + state.DbFileName + source.substr(1));
            if (!found.empty()) source = found;
        }
        TPdfPageSettings settings;
        settings.TextPath = state.Server.ReadString("FullText", "TextPath", "");
        settings.TextPathAlias = state.Server.ReadString("FullText", "TextPathAlias", "");
        settings.CacheRoot = ToLinuxPath(state.Server.ReadString("FullText", "TextCacheRootPath", ""));
        settings.CacheFolder = CacheFolder(state);
        if (!state.Server.ReadString("MAIN", "isNeedDecryptPDF", "").empty())
            settings.Password = state.Server.ReadString("MAIN", "PDFPassword", "");
        settings.ImageFolder = work.Private.Path();
        settings.MaxPagePixels = IniCap(state, "FullText", "MAX_RENDER_PIXELS", kDefaultMaxPixels);
        settings.TimeoutMs = kProgramTimeoutMs;
        settings.MaxCacheBytes = IniCap(state, "FullText", "TextCacheMaxBytes", kDefaultPageCacheBytes);
        settings.Client = RequestClientAddress(state);
        const std::string document = permittedFile(ExistingFile(source));
        const std::string request = state.GetParam("FT_REQUEST", "");
        TPdfPage page;
        if (!document.empty())
            page = ExtractPdfPage(document, state.GetParam("FILE_PAGE", "1"), HighlightWords(state, request), settings);
        work.Name = std::move(page.Image);
        work.Busy = page.Busy;
        work.Temporary = true;
    } else if (hasExtension(".DJVU")) {
        const std::string document = permittedFile(ExistingFile(source));
        const std::string documentPath = document.empty() ? std::string() : RealPath(document);
        const std::string divider = state.Server.ReadString("FullText", "FULL_TEXT_FileNamePrefixDiv", "__");
        work.Name = documentPath.empty() ? std::string()
                                         : ExtractDjvuPage(FilePart(work.Name), documentPath, divider,
                                                           work.Private.Path(), kProgramTimeoutMs);
        work.Temporary = true;
    }
}

// The text of a hit-term entry: after its first "=", cut before its first "|".
std::string EntryText(const std::string& entry) {
    const size_t equals = entry.find('=');
    std::string text = equals == std::string::npos ? entry : entry.substr(equals + 1);
    text.resize(std::min(text.size(), text.find('|')));
    return text;
}

// A word as a term of the marking: empty when not longer (in bytes) than the
// minimum highlight count, else upper-cased.
std::string MarkingTerm(const TRequestState& state, std::string word) {
    if (static_cast<int64_t>(word.size()) <= state.MinColorCount) return std::string();
    UpperCaseUtf8Buffer(word.data());
    word.resize(std::strlen(word.c_str()));
    return word;
}

// The terms of the marking, "+"-separated, each truncated with "$": the
// full-text request and the hit terms of the search; without hit terms, the
// words and phrases of the full-text request (which become the hit terms),
// each cut to its stem.
std::string MarkingTerms(TRequestState& state) {
    const std::string request = state.GetParam("FT_REQUEST", "");
    std::string terms;
    if (!state.HitTerms.empty()) {
        terms = request;
        for (const std::string& entry : state.HitTerms) {
            const std::string term = MarkingTerm(state, EntryText(entry));
            if (!term.empty()) terms += "+" + term + "$";
        }
        return terms;
    }
    const uint8_t* alphabet = state.Main != nullptr ? state.Main->AlphabetTable : nullptr;
    state.HitTerms = SplitSearchWords(request, alphabet);
    for (const std::string& entry : state.HitTerms) {
        std::string word = EntryText(entry);
        if (!word.empty() && word[0] == '"') word.erase(0, 1);
        if (!word.empty() && word.find('"') == word.size() - 1) word.pop_back();
        std::string term = MarkingTerm(state, std::move(word));
        if (term.empty()) continue;
        const std::string ansi = Utf8ToAnsi(term);
        if (ansi.size() >= 4) {
            const size_t cut = static_cast<size_t>(std::max(0, StemEndingLength(ansi)));
            term = AnsiToUtf8(ansi.substr(0, ansi.size() - std::min(cut, ansi.size())));
        }
        terms += "+" + term + "$";
    }
    return terms;
}

// Step 11.4: the JPEG page image with the words of the search underlined;
// the words' look-ups are work of the request's search, within its budget.
void ServeMarkedImage(TDownload& work) {
    TRequestState& state = work.State;
    const std::string terms = MarkingTerms(state);
    std::vector<std::string> boxes;
    CollectTermPostings(state.Main, terms, state.GetParam("FT_PREFIX", "K="), "+", boxes, work.Mfn,
                        &state.SearchBudget);
    MarkSelections(work.Name, state.Response.Stream, boxes,
                   IniCap(state, "WEB", "MAX_PAGE_IMAGE_PIXELS", kDefaultMaxPixels));
}

// The words of the full-text request highlighted in a page's text, which is
// converted to UTF-8 for it and back to its own character set; answers that
// set.
std::string HighlightPageText(TRequestState& state, std::string& text) {
    const std::string charset = DetectCharset(text);
    std::vector<std::string> words = HighlightWords(state, state.GetParam("FT_REQUEST", ""));
    // The scan matches inside words, so a stem key needs no truncation mark.
    for (std::string& word : words) {
        if (!word.empty() && word.back() == '$') word.pop_back();
        UpperCaseUtf8Buffer(word.data());
        word.resize(std::strlen(word.c_str()));
    }
    std::erase_if(words, [](const std::string& word) { return word.empty(); });
    if (charset == "koi8-r") tolma::Koi8ToCp1251(text.data(), text.size());
    if (charset != "utf-8") text = AnsiToUtf8(text);
    text = HighlightTerms(text, words, state.HighlightPrefix, state.HighlightSuffix);
    if (charset != "utf-8") text = Utf8ToAnsi(text);
    if (charset == "koi8-r") tolma::Cp1251ToKoi8(text.data(), text.size());
    return charset;
}

// Step 11.3: an HTML page with its base address from "webdirs.mnu".
void ServeHtmlPage(TDownload& work, const std::string& bytes) {
    TRequestState& state = work.State;
    std::vector<std::string> folders;
    if (!ReadTextLines(JoinPath(state.CgiFolder, "webdirs.mnu"), folders)) {
        state.Response.Stream = bytes;
        return;
    }
    std::string text = bytes;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!work.Download && !state.GetParam("FT_REQUEST", "").empty() && state.GetParam("S21COLORTERMS", "0") == "1")
        state.Response.ContentType = "text/html; charset=" + HighlightPageText(state, text);
    std::vector<std::string> lines = SplitLines(text);
    const std::string upper = Utf8UpperCase(work.Name);
    for (size_t i = 1; i < folders.size(); ++i) {
        const std::string folder = Utf8UpperCase(ToLinuxPath(folders[i]));
        const size_t at = folder.empty() ? std::string::npos : upper.find(folder);
        if (at == std::string::npos) continue;
        const std::string rest = work.Name.substr(at + folder.size());
        const size_t cut = rest.find_last_of('/');
        const std::string sub = cut == std::string::npos ? std::string() : rest.substr(0, cut + 1);
        lines.insert(lines.begin(), "<BASE href=\"" + folders[i - 1] + sub + "\">");
        break;
    }
    for (const std::string& line : lines) state.Response.Stream.append(line).append("\r\n");
}

// The bytes of a file; a link in its last component is not followed. False
// when it cannot be opened or read to its end.
bool ReadWhole(const std::string& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    bool read = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return read;
}

// Serves the file of the download; false, with nothing answered, when it
// cannot be read (the caller answers as for a missing file, which tells a
// client nothing of a file that the gateway may not read).
bool Serve(TDownload& work) {
    TRequestState& state = work.State;
    TResponse& response = state.Response;
    // The file read is the one whose resolved path was checked.
    const std::string file = work.Temporary ? work.Name : RealPath(work.Name);
    std::string bytes;
    if (!ReadWhole(file, bytes)) {
        if (work.Temporary) std::remove(work.Name.c_str());
        return false;
    }
    state.ParameterFields.emplace_back(work.Name, state.Server.ReadInteger("PARAMETRS", "DOWNLOAD_FILE",
                                                                           kDefaultDownloadTag));
    response.ContentType = ContentTypeByExtension(work.Name);
    state.Page.clear();
    response.HasStream = true;
    response.Stream.clear();
    const std::string extension = AsciiUpperCase(work.Name.substr(std::min(work.Name.size(), work.Name.rfind('.'))));
    if (!work.Temporary && (extension == ".HTML" || extension == ".HTM")) {
        ServeHtmlPage(work, bytes);
    } else if (extension == ".JPG" && state.GetParam("SHOW_SELECTION", "0") == "1") {
        ServeMarkedImage(work);
    } else {
        response.Stream = std::move(bytes);
    }
    if (work.Temporary) std::remove(work.Name.c_str());
    return true;
}

// Step 13: a name that exists nowhere is fetched when it is a URL. When the
// fetch fails the reader's browser is sent to the URL only for a host the
// site lists ([Redirect] REDIRECT_HOSTS): any other URL would make the
// catalogue's address a springboard to whatever page a link names.
void FetchOrRefuse(TDownload& work) {
    TRequestState& state = work.State;
    TResponse& response = state.Response;
    const std::string url = FetchableUrl(work.Name);
    if (!url.empty()) {
        const bool allowPrivate = state.Server.ReadBool("WEB", "ALLOW_PRIVATE_FETCH", false);
        const std::string file = work.Private.Path() + std::to_string(std::random_device()() % 100000);
        const uint64_t cap = IniCap(state, "WEB", "FETCH_MAX_BYTES", kDefaultFetchMaxBytes);
        if (DownloadUrlToFile(url, file, false, cap, allowPrivate) && IsFile(file)) {
            // Bytes from elsewhere: a page among them would run as one of
            // the catalogue's own, so it goes out as text (every answer is
            // marked never to be sniffed).
            response.ContentType = ContentTypeByExtension(work.Name);
            if (response.ContentType == "text/html") response.ContentType = "text/plain";
            response.HasStream = true;
            ReadWhole(file, response.Stream);
            std::remove(file.c_str());
            return;
        }
        const std::string code = AsciiUpperCase(state.Server.ReadString("Redirect", "URL_CODE", "WINDOWS-1251"));
        if ((code == "WINDOWS-1251" || code == "UTF-8") &&
            IsRedirectHost(url, state.Server.ReadString("Redirect", "REDIRECT_HOSTS", ""))) {
            response.ContentType = "text/html;";
            response.SetHeader("Location", url);
            response.Status = "301 Moved Permanently";
            state.Page.clear();
            return;
        }
    }
    state.Page = MessagePage(state, kFileNotExists);
}

}  // namespace

bool IsServedPathInside(const std::string& path, const std::vector<std::string>& folders) {
    if (!IsFile(path)) return false;
    for (const std::string& folder : folders)
        if (IsPathInside(path, folder)) return true;
    return false;
}

namespace {

// The permitted folders less the CGI folder itself, and false for a file that
// lies directly in the CGI folder (the program, its ini, its templates) or
// that is no document, by its name or by the name its links lead to.
bool IsServable(const TRequestState& state, const std::string& path, std::vector<std::string> folders) {
    const std::string cgi = RealPath(ToLinuxPath(state.CgiFolder));
    std::erase_if(folders, [&](const std::string& folder) { return !cgi.empty() && RealPath(folder) == cgi; });
    const std::string real = RealPath(path);
    const std::vector<std::string> extensions = DownloadExtensions(state);
    if (!IsDocumentName(path, extensions) || !IsDocumentName(real, extensions)) return false;
    if (!cgi.empty() && real.rfind(cgi + "/", 0) == 0 && real.find('/', cgi.size() + 1) == std::string::npos)
        return false;
    return IsServedPathInside(path, folders);
}

}  // namespace

void RunFileDownloadCommand(TRequestState& state) {
    TResponse& response = state.Response;
    response.HasStream = false;
    response.Stream.clear();
    TDownload work{state, {}, {}, {}, 0, false, false, false, false};
    work.Name = state.GetParam("IMAGE_FILE_NAME", "");
    work.Mfn = IntegerValue(state.GetParam("IMAGE_FILE_MFN", "0"), 0);
    const int32_t occurrence = IntegerValue(state.GetParam("IMAGE_FILE_OCC", "1"), 1);
    work.Download = (IntegerValue(state.GetParam("IMAGE_FILE_DOWNLOAD", "0"), 0) & 0xFF) != 0;

    if (IsPlainName(state.DbFileName) && state.ReadParFile(state.DbFileName) == 0)
        state.OpenDatabase(state.Main, state.DbFileName, 3);
    if (work.Mfn != 0) TolmaRecord(state.Main, 0, work.Mfn);
    if (work.Name.empty()) work.Name = Subfield(state.Main, 951, occurrence, "I");
    if (work.Download) {
        state.Command = '5';
        state.AttachmentName = FilePart(work.Name);
    }
    if (work.Name.empty()) {
        state.Page = MessagePage(state, kFileNotExists);
        return;
    }
    LookUpName(work);
    const std::vector<std::string> permitted = PermittedFolders(state);
    // Names from the request and from records alike: only files inside the
    // permitted folders are served, whatever their links point at.
    work.Allowed = IsServable(state, work.Name, permitted);

    const std::string upper = AsciiUpperCase(work.Name);
    const bool url = upper.find("FTP://") != std::string::npos || upper.find("HTTP://") != std::string::npos ||
                     upper.find("WWW.") != std::string::npos;
    if (!url && !IsFile(work.Name) && !HasFolderPart(work.Name) && IsSafeMemberName(work.Name)) {
        const std::string archive = ExistingFile(ToLinuxPath(state.Folders.MasterDir + state.DbFileName + ".TPZ"));
        const std::string extracted = archive.empty() ? std::string()
            : ExtractArchiveMember(archive, work.Private.Path(), work.Name,
                                   IniCap(state, "WEB", "MAX_ARCHIVE_MEMBER_BYTES", kDefaultMaxMemberBytes));
        if (!extracted.empty()) {
            work.Name = extracted;
            work.Temporary = true;
            work.Allowed = IsDocumentName(extracted, DownloadExtensions(state));
        }
    }
    const std::string filePage = state.GetParam("FILE_PAGE", "");
    work.PageSource = filePage.empty() ? Subfield(state.Main, 952, 1, "C") : work.Name;
    if (!work.PageSource.empty()) {
        const std::string before = work.Name;
        UsePageSource(work, permitted);
        if (work.Name != before)
            work.Allowed = work.Temporary && IsFile(work.Name) && IsDocumentName(work.Name, DownloadExtensions(state));
    }
    state.DownloadedFile = work.Name;
    if (work.Busy) {
        // Not "missing": the page may well be made when it is asked again.
        state.Response.Status = "503 Service Unavailable";
        state.Response.SetHeader("Retry-After", std::to_string(kRenderWaitMs / 1000));
        state.Page = MessagePage(state, kPageBusy);
        return;
    }
    if (IsFile(work.Name)) {
        // A file that may not be served, or cannot be read, answers as one
        // that does not exist: the answer tells nothing of what lies outside
        // the permitted folders or is closed to the gateway.
        if (!work.Allowed || !Serve(work)) state.Page = MessagePage(state, kFileNotExists);
        return;
    }
    if (work.Name.empty()) {
        state.Page = MessagePage(state, kFileNotExists);
        return;
    }
    FetchOrRefuse(work);
}

void RunBinaryResourceCommand(TRequestState& state) {
    int32_t status = kNoMasterFile;
    if (IsPlainName(state.DbFileName) && state.ReadParFile(state.DbFileName) == 0)
        status = Tolmainitmst(state.Main, (state.Folders.MasterDir + state.DbFileName).c_str(), 3);
    const int32_t mfn = IntegerValue(state.GetParam("BINARY_RESOURCE_MFN", "0"), 0);
    if (mfn > 0) status = TolmaRecord(state.Main, 0, mfn);
    if (status != 0) {
        state.Page = MessagePage(state, "Error read binary resourse");
        return;
    }
    const int32_t occurrence = IntegerValue(state.GetParam("BINARY_RESOURCE_OCC", "1"), 1);
    const int32_t tag = state.Server.ReadInteger("MAIN", "BINARY_RESOURCE_TAG", kDefaultResourceTag);
    const std::string text = Subfield(state.Main, tag, occurrence, "B");
    std::string bytes(text.size() * 2, '\0');
    bytes.resize(UrlDecodeToBuffer(text, bytes.data()));
    TResponse& response = state.Response;
    response.HasStream = true;
    response.Stream = std::move(bytes);
    response.ContentType = "Image";
    state.Page.clear();
}

}  // namespace tolma::gateway
