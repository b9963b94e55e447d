// The download commands through lighttpd on documents the tests make
// themselves: files beside a database, single PDF and DjVu pages, zip
// members, page images with search hits underlined, binary resources kept in
// records, and every way out of the permitted folders that a request tries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/storage/term_insertion.h"
#include "gateway/core/child_process.h"
#include "gateway/core/request_state.h"
#include "gateway/files/archive_members.h"
#include "gateway/files/djvu_pages.h"
#include "gateway/files/image_marking.h"
#include "gateway/files/kept_renders.h"
#include "gateway/files/outbound_url.h"
#include "gateway/files/pdf_pages.h"
#include "gateway/files/request_folder.h"
#include "gateway/files/term_boxes.h"
#include "gateway/files/url_download.h"
#include "gateway/http_fixture.h"
#include "gateway/loopback_server.h"
#include "gateway/pages/file_download.h"
#include "gateway/pdf_fixture.h"
#include "include/tolma64.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace gateway_test;
using tolma::gateway::RunProgram;

namespace {

tolma::gateway::TRgbImage WhiteImage(int width, int height) {
    tolma::gateway::TRgbImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<size_t>(width) * height * 3, 255);
    return image;
}

bool IsRed(const tolma::gateway::TRgbImage& image, int x, int y) {
    const uint8_t* p = image.Pixels.data() + (static_cast<size_t>(y) * image.Width + x) * 3;
    return p[0] > 180 && p[1] < 90 && p[2] < 90;
}

int RedPixels(const tolma::gateway::TRgbImage& image) {
    int count = 0;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) count += IsRed(image, x, y) ? 1 : 0;
    return count;
}

// A grey P6 image of the given size, for the DjVu encoder.
void WritePpm(const std::string& path, int width, int height) {
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    ppm.append(static_cast<size_t>(width) * height * 3, '\x80');
    WriteFile(path, ppm);
}

// Output of a program (standard output into a file).
std::string ProgramOutput(const std::vector<std::string>& arguments, const std::string& scratch) {
    RunProgram({arguments, "", scratch, 20000});
    return ReadFile(scratch);
}

std::string Escaped(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    return out;
}

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        const TSite& site = *site_;
        WriteFile(site.Db + "/report.pdf", MakePdf({"alpha one", "bravo two", "charlie three"}));
        WriteFile(site.Db + "/page.jpg", tolma::gateway::EncodeJpeg(WhiteImage(200, 100), 95));
        WriteFile(site.Root + "/secret.txt", "TOP SECRET");
        fs::create_symlink(site.Root + "/secret.txt", site.Db + "/link.txt");
        WriteFile(site.Db + "/notes.txt", "plain notes");
        // The zip: a member, and members whose stored paths climb out.
        WriteFile(site.Root + "/make_zip.py",
                  "import zipfile,sys\n"
                  "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                  "z.writestr(sys.argv[2]+'Member.TXT','zip member bytes \\x00\\x01')\n"
                  "z.writestr('../evil.txt','climbed')\n"
                  "z.writestr('/abs.txt','absolute')\n"
                  "z.close()\n");
        RunProgram({{"python3", site.Root + "/make_zip.py", site.Db + "/pages.zip", ""}, "", "", 20000});
        // The database's image archive beside its master file.
        RunProgram({{"python3", site.Root + "/make_zip.py", site.Db + "/BOOKS.tpz", "Tpz"}, "", "", 20000});
        // The report again, readable only with a password.
        RunProgram({{"qpdf", "--encrypt", "userpw", "ownerpw", "256", "--", site.Db + "/report.pdf",
                     site.Db + "/locked.pdf"},
                    "", "", 20000});
        // Two DjVu pages of different sizes bundled into one document.
        WritePpm(site.Root + "/p1.ppm", 64, 48);
        WritePpm(site.Root + "/p2.ppm", 96, 72);
        RunProgram({{"c44", site.Root + "/p1.ppm", site.Root + "/p1.djvu"}, "", "", 20000});
        RunProgram({{"c44", site.Root + "/p2.ppm", site.Root + "/p2.djvu"}, "", "", 20000});
        RunProgram({{"djvm", "-c", site.Db + "/book.djvu", site.Root + "/p1.djvu", site.Root + "/p2.djvu"}, "", "",
                    20000});
        resource_.clear();
        for (int i = 0; i < 256; ++i) resource_.push_back(static_cast<char>(255 - i));
        MakeDatabase(site.Db + "/BOOKS",
                     {{{951, "^Inotes.txt"}},
                      {{200, "^aPage record"}},
                      {{952, "^Cpages.zip"}},
                      {{952, "^Cbook.djvu"}},
                      {{953, "^B%41%42&C"}, {953, "^B" + Escaped(resource_)}},
                      {{951, "^I../secret.txt"}}},
                     {});
        // Image terms of record 2 (the full-text prefix K=): WAR in the box 10,20,110,40.
        TDbSpace* space = Tolmainit();
        tolma::OpenInvertedFileForUpdate(*space, (site.Db + "/BOOKS").c_str());
        const uint32_t tag = 0u - (10u + 65536u * 20u), occurrence = 0u - (110u + 65536u * 40u);
        tolma::InsertTermPosting(*space, "K=WAR", tolma::TPosting{2, tag, occurrence, 1});
        // ВОЙНА in the box 120,60,190,80: found through the stem of another form.
        tolma::InsertTermPosting(*space, "K=ВОЙНА",
                                 tolma::TPosting{2, 0u - (120u + 65536u * 60u), 0u - (190u + 65536u * 80u), 2});
        Tolmaclose(space);
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
        WriteFile(site.Data + "/BOOKS.par", par);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override { Ini(""); }
    static void Ini(const std::string& extra) {
        // The first occurrence of a key counts: extra comes first.
        Site().WriteIni("[WEB]\n" + extra + "\nSafe_File_Download=0\n[FullText]\nTextCacheRootPath=" +
                        Site().Root + "/cache\n");
    }
    static const TSite& Site() { return *site_; }
    static THttpReply Ask(const std::string& query) { return Site().Get("C21COM=2&I21DBN=BOOKS&" + query); }
    // The answer for a file that exists nowhere.
    static THttpReply Missing() { return Ask("IMAGE_FILE_NAME=nothing.txt"); }
    static TSite* site_;
    static std::string resource_;
};

TSite* Download::site_ = nullptr;
std::string Download::resource_;

}  // namespace

TEST_F(Download, FileBesideTheDatabaseComesBackByteIdentical) {
    const THttpReply reply = Ask("IMAGE_FILE_NAME=report.pdf");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.Body, ReadFile(Site().Db + "/report.pdf"));
    EXPECT_EQ(reply.Header("Content-Disposition"), "");
}

TEST_F(Download, DownloadSwitchMakesAnAttachmentOnlyWithItsLowByte) {
    THttpReply reply = Ask("IMAGE_FILE_NAME=report.pdf&IMAGE_FILE_DOWNLOAD=1");
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"report.pdf\"");
    EXPECT_EQ(reply.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.Body, ReadFile(Site().Db + "/report.pdf"));
    reply = Ask("IMAGE_FILE_NAME=report.pdf&IMAGE_FILE_DOWNLOAD=256");
    EXPECT_EQ(reply.Header("Content-Disposition"), "");
}

TEST_F(Download, AttachmentNamesCannotAddHeaderParameters) {
    struct TCase {
        const char* File;
        const char* Asked;
        const char* Shown;
    };
    const TCase cases[] = {
        {"q\"x.txt", "q%22x.txt", "q_x.txt"},
        {"a.txt\"; filename*=UTF-8''evil.txt", "a.txt%22%3B+filename*%3DUTF-8''evil.txt",
         "a.txt_; filename*=UTF-8''evil.txt"},
    };
    for (const TCase& test : cases) {
        WriteFile(Site().Db + "/" + test.File, "attached");
        const THttpReply reply = Ask(std::string("IMAGE_FILE_NAME=") + test.Asked + "&IMAGE_FILE_DOWNLOAD=1");
        EXPECT_EQ(reply.Body, "attached") << test.File;
        EXPECT_EQ(reply.Header("Content-Disposition"), std::string("attachment; filename=\"") + test.Shown + "\"")
            << test.File;
        fs::remove(Site().Db + "/" + test.File);
    }
}

TEST_F(Download, NameFromTheRecordAndMissingNames) {
    EXPECT_EQ(Ask("IMAGE_FILE_MFN=1").Body, "plain notes");
    EXPECT_NE(Ask("IMAGE_FILE_MFN=2").Body.find("FILE NOT EXISTS"), std::string::npos);
    EXPECT_NE(Ask("IMAGE_FILE_NAME=nothing.txt").Body.find("FILE NOT EXISTS"), std::string::npos);
}

TEST_F(Download, EveryPathEscapeIsRefused) {
    const std::string secret = Site().Root + "/secret.txt";
    const std::vector<std::string> names = {"../secret.txt", "..%5Csecret.txt", ".%5C..%5Csecret.txt",
                                            secret,          "link.txt",        "..%2F..%2F..%2Fetc%2Fpasswd",
                                            "%2Fetc%2Fpasswd", "tolma_server.ini"};
    for (const std::string& name : names) {
        const THttpReply reply = Ask("IMAGE_FILE_NAME=" + name);
        EXPECT_EQ(reply.Body.find("TOP SECRET"), std::string::npos) << name;
        EXPECT_EQ(reply.Body.find("root:"), std::string::npos) << name;
        EXPECT_EQ(reply.Body.find("KeySecret"), std::string::npos) << name;
    }
    // A record naming a file outside the folders is refused as well.
    EXPECT_EQ(Ask("IMAGE_FILE_MFN=6").Body.find("TOP SECRET"), std::string::npos);
}

// A file that exists but may not be served answers as a missing one does:
// same status, same type, same page, nothing of the file.
TEST_F(Download, RefusedFilesAnswerAsMissingOnes) {
    WriteFile(Site().Db + "/RDR.mst", "PRIVATE");
    const std::vector<std::string> refused = {"link.txt",  Site().Root + "/secret.txt", "%2Fetc%2Fshadow",
                                              "%2Fetc%2Fpasswd", "RDR.mst",              "tolma_server.ini"};
    for (const char* download : {"0", "1"}) {
        const std::string asked = std::string("&IMAGE_FILE_DOWNLOAD=") + download;
        const THttpReply missing = Ask("IMAGE_FILE_NAME=nothing.txt" + asked);
        EXPECT_NE(missing.Body.find("FILE NOT EXISTS"), std::string::npos) << missing.Body;
        for (const std::string& name : refused) {
            const THttpReply reply = Ask("IMAGE_FILE_NAME=" + name + asked);
            EXPECT_EQ(reply.Status, missing.Status) << name;
            EXPECT_EQ(reply.Header("Content-Type"), missing.Header("Content-Type")) << name;
            EXPECT_EQ(reply.Body, missing.Body) << name << " " << download;
        }
    }
    fs::remove(Site().Db + "/RDR.mst");
}

TEST_F(Download, DatabaseSettingAndLogFilesAreNeverServed) {
    // The data folder holds every database: the readers database among them.
    fs::create_directories(Site().Data + "/RDR");
    const std::vector<std::string> refused = {"/RDR/RDR.mst", "/RDR/RDR.XRF", "/RDR/RDR.ifp", "/RDR/RDR.l01",
                                              "/RDR/RDR.n01", "/RDR/RDR.n01_1", "/RDR/RDR.inv", "/RDR.par",
                                              "/requests.log", "/site.ini"};
    for (const std::string& file : refused) WriteFile(Site().Data + file, "PRIVATE READER DATA");
    WriteFile(Site().Data + "/RDR/notes.txt", "shared notes");
    for (const std::string& file : refused) {
        EXPECT_EQ(Ask("IMAGE_FILE_NAME=" + Site().Data + file).Body.find("PRIVATE"), std::string::npos) << file;
        EXPECT_EQ(Ask("IMAGE_FILE_NAME=..%2Fdata" + file).Body.find("PRIVATE"), std::string::npos) << file;
    }
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=" + Site().Data + "/RDR/notes.txt").Body, "shared notes");
    fs::remove_all(Site().Data + "/RDR");
    for (const char* file : {"/RDR.par", "/requests.log", "/site.ini"}) fs::remove(Site().Data + file);
}

TEST_F(Download, NothingIsServedFromTheCgiFolder) {
    // Without DATAPATH the data folder falls back to the CGI folder.
    WriteFile(Site().Cgi + "/tolma_server.ini", "[WEB]\nSafe_File_Download=0\n[MAIN]\nLogFolder=" + Site().Logs +
                                                    "/\nLockFolder=" + Site().Locks + "\n");
    WriteFile(Site().Cgi + "/private.txt", "CGI PRIVATE");
    for (const std::string name : {"private.txt", "tolma_server.ini", ".%5Cprivate.txt"}) {
        const THttpReply reply = Site().Get("C21COM=2&IMAGE_FILE_NAME=" + name);
        EXPECT_EQ(reply.Body.find("CGI PRIVATE"), std::string::npos) << name;
        EXPECT_EQ(reply.Body.find("LockFolder"), std::string::npos) << name;
    }
    fs::remove(Site().Cgi + "/private.txt");
}

TEST_F(Download, DownloadListLimitsTheFolders) {
    Ini("Safe_File_Download=1\nSafe_File_Paths=");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=notes.txt").Body, Missing().Body);
    Ini("Safe_File_Download=1\nSafe_File_Paths=" + Site().Root + "/nowhere;" + Site().Db);
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=notes.txt").Body, "plain notes");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=link.txt").Body.find("TOP SECRET"), std::string::npos);
}

TEST_F(Download, FormatSourcesAndBackupsAreNotDownloads) {
    // Formats, index definitions, sort descriptions, stop words, menus and
    // the like lie beside the catalogue's documents; an editor's backup of a
    // settings file too. Neither command 2 nor its attachment form 5 serves
    // them, by a bare name or by a path.
    const std::vector<std::string> refused = {"brief.pft", "BOOKS.fst", "author.SRW", "BOOKS.stw", "list.mnu",
                                              "lib.tlx",   "site.ini~", "BOOKS.par~", "web.frm",   "en.lng"};
    for (const std::string& file : refused) WriteFile(Site().Db + "/" + file, "FORMAT SOURCE");
    for (const std::string& file : refused)
        for (const std::string& name : {file, Site().Db + "/" + file})
            for (const char* download : {"0", "1"}) {
                const THttpReply reply = Ask("IMAGE_FILE_NAME=" + name + "&IMAGE_FILE_DOWNLOAD=" + download);
                EXPECT_EQ(reply.Body.find("FORMAT SOURCE"), std::string::npos) << name << " " << download;
            }
    // The documents beside them still are.
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=notes.txt").Body, "plain notes");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=notes.txt&IMAGE_FILE_DOWNLOAD=1").Body, "plain notes");
    for (const std::string& file : refused) fs::remove(Site().Db + "/" + file);
}

TEST_F(Download, OnlyDocumentsAreServed) {
    // What is no document kind, or names a database or settings file
    // anywhere in its name (backups of every kind), is refused however it is
    // named; a link is judged by the name it leads to and by where it leads.
    const std::vector<std::string> refused = {
        "RDR.mst.bak", "x.ini.orig", "RDR.XRF.old", "RDR.n01_1.bak", "BOOKS.par.1", "web.frm.html",
        "brief.pft.txt", "setup.exe",  "noextension", "drawing.svg", "RDR.MST.pdf",
        "RDR.jnl.txt",   "RDR.JNL",    "RDR.jnl~",    "BOOKS.jnl.pdf"};
    for (const std::string& file : refused) WriteFile(Site().Db + "/" + file, "NOT A DOCUMENT");
    WriteFile(Site().Db + "/RDR.mst", "NOT A DOCUMENT");
    WriteFile(Site().Root + "/outside.pdf", "NOT A DOCUMENT");
    fs::create_symlink(Site().Db + "/RDR.mst", Site().Db + "/inside.pdf");
    fs::create_symlink(Site().Root + "/outside.pdf", Site().Db + "/leads_out.pdf");
    fs::create_symlink(Site().Db + "/report.pdf", Site().Db + "/alias.pdf");
    std::vector<std::string> names = refused;
    names.insert(names.end(), {"RDR.mst", "inside.pdf", "leads_out.pdf"});
    for (const std::string& name : names)
        for (const std::string& asked : {name, Site().Db + "/" + name})
            for (const char* download : {"0", "1"}) {
                const THttpReply reply = Ask("IMAGE_FILE_NAME=" + asked + "&IMAGE_FILE_DOWNLOAD=" + download);
                EXPECT_EQ(reply.Body.find("NOT A DOCUMENT"), std::string::npos) << asked << " " << download;
            }
    // Documents still are, also through a link that stays inside.
    const std::string pdf = ReadFile(Site().Db + "/report.pdf");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf").Body, pdf);
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=REPORT.PDF&IMAGE_FILE_DOWNLOAD=1").Body, pdf);
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=alias.pdf").Body, pdf);
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=notes.txt").Body, "plain notes");
    // The site's own list of kinds replaces the default one.
    Site().WriteIni("[MAIN]\nDownloadExtensions=.TXT; djvu\n[WEB]\nSafe_File_Download=0\n");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=notes.txt").Body, "plain notes");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf").Body, Missing().Body);
    Site().WriteIni("[MAIN]\nDownloadExtensions=pdf mst bak\n[WEB]\nSafe_File_Download=0\n");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf").Body, pdf);
    for (const char* name : {"RDR.mst", "RDR.mst.bak"})
        EXPECT_EQ(Ask(std::string("IMAGE_FILE_NAME=") + name).Body.find("NOT A DOCUMENT"), std::string::npos) << name;
    for (const std::string& file : refused) fs::remove(Site().Db + "/" + file);
    for (const char* file : {"/RDR.mst", "/inside.pdf", "/leads_out.pdf", "/alias.pdf"}) fs::remove(Site().Db + file);
}

TEST_F(Download, PdfPageIsCutCachedAndRendered) {
    const THttpReply reply = Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=2");
    ASSERT_EQ(reply.Header("Content-Type"), "image/jpeg");
    tolma::gateway::TRgbImage image;
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(reply.Body, 100000000, image));
    EXPECT_NEAR(image.Width, 300 * 200 / 72, 1);  // 200 DPI
    // The cached one-page PDF holds page 2's text only.
    std::string cached;
    for (const auto& entry : fs::recursive_directory_iterator(Site().Root + "/cache"))
        if (entry.path().filename() == "00002.pdf") cached = entry.path();
    ASSERT_FALSE(cached.empty());
    const std::string text = ProgramOutput({"pdftotext", cached, "-"}, Site().Root + "/text.out");
    EXPECT_NE(text.find("bravo two"), std::string::npos);
    EXPECT_EQ(text.find("alpha"), std::string::npos);
    EXPECT_EQ(ProgramOutput({"qpdf", "--show-npages", cached}, Site().Root + "/n.out"), "1\n");
    EXPECT_EQ(RedPixels(image), 0);
    // The request's private folder (the rendered page) is gone.
    for (const auto& entry : fs::directory_iterator("/tmp"))
        EXPECT_NE(entry.path().filename().string().rfind("cgitolma_", 0), 0u) << entry.path();
}

TEST_F(Download, PdfPageWordsOfTheRequestAreUnderlined) {
    tolma::gateway::TRgbImage marked, plain;
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=3&FT_REQUEST=charlie").Body,
                                           100000000, marked));
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=3&FT_REQUEST=zulu").Body,
                                           100000000, plain));
    EXPECT_GT(RedPixels(marked), 100);
    EXPECT_EQ(RedPixels(plain), 0);
    // The line runs under the word: below the text's baseline (y 100 of 200 points).
    const int baseline = (200 - 100) * 200 / 72;
    int lowest = 0;
    for (int y = 0; y < marked.Height; ++y)
        if (IsRed(marked, 60, y)) lowest = y;
    EXPECT_GT(lowest, baseline - 5);
    EXPECT_LT(lowest, baseline + 30);
}

TEST_F(Download, BadPageNumbersGiveNoPage) {
    for (const std::string page : {"abc", "0", "-1", "2x", "99"}) {
        const THttpReply reply = Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=" + page);
        EXPECT_NE(reply.Header("Content-Type"), "image/jpeg") << page;
    }
}

TEST_F(Download, DjvuPageBecomesADocumentOfItsOwn) {
    const THttpReply reply = Ask("IMAGE_FILE_MFN=4&IMAGE_FILE_NAME=book__0002.djvu");
    ASSERT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "image/vnd.djvu");
    const std::string page = Site().Root + "/page.djvu";
    WriteFile(page, reply.Body);
    EXPECT_EQ(ProgramOutput({"djvused", page, "-e", "n"}, Site().Root + "/n.out"), "1\n");
    EXPECT_NE(ProgramOutput({"djvused", page, "-e", "select 1; size"}, Site().Root + "/s.out").find("width=96"),
              std::string::npos);
    EXPECT_NE(Ask("IMAGE_FILE_MFN=4&IMAGE_FILE_NAME=book__0009.djvu").Body.find("FILE NOT EXISTS"),
              std::string::npos);
}

TEST_F(Download, ZipMemberByNameAndNeverByItsPath) {
    THttpReply reply = Ask("IMAGE_FILE_MFN=3&IMAGE_FILE_NAME=member.txt");
    EXPECT_EQ(reply.Body, std::string("zip member bytes \x00\x01", 19));
    for (const std::string name : {"../evil.txt", "evil.txt", "abs.txt", "%2Fabs.txt", "M*.TXT"}) {
        reply = Ask("IMAGE_FILE_MFN=3&IMAGE_FILE_NAME=" + name);
        EXPECT_EQ(reply.Body.find("climbed"), std::string::npos) << name;
        EXPECT_EQ(reply.Body.find("absolute"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(Site().Root + "/evil.txt"));
}

TEST_F(Download, BareNamesComeFromTheDatabaseImageArchive) {
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=TPZMEMBER.txt").Body, std::string("zip member bytes \x00\x01", 19));
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=evil.txt").Body.find("climbed"), std::string::npos);
    EXPECT_FALSE(fs::exists(Site().Cgi + "/TPZMEMBER.txt"));
    EXPECT_FALSE(fs::exists(Site().Cgi + "/TpzMember.TXT"));
}

TEST_F(Download, LockedPdfPagesNeedThePassword) {
    EXPECT_NE(Ask("IMAGE_FILE_NAME=locked.pdf&FILE_PAGE=1").Header("Content-Type"), "image/jpeg");
    Ini("[MAIN]\nisNeedDecryptPDF=0\nPDFPassword=userpw\n[WEB]");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=locked.pdf&FILE_PAGE=1").Header("Content-Type"), "image/jpeg");
}

TEST(DownloadHelpers, PdfPasswordIsNeverOnACommandLine) {
    // Command lines are public to every local user: the password goes to the
    // cutting program through a file of the request's private folder.
    char folder[] = "/tmp/tolma_pdf_password_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root = folder;
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/private");
    WriteFile(root + "/plain.pdf", MakePdf({"alpha one"}));
    RunProgram({{"qpdf", "--encrypt", "userpw", "ownerpw", "256", "--", root + "/plain.pdf", root + "/locked.pdf"},
                "", "", 20000});
    // A qpdf in front of the real one that writes down its arguments.
    WriteFile(root + "/bin/qpdf",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + root + "/arguments\nexec /usr/bin/qpdf \"$@\"\n");
    fs::permissions(root + "/bin/qpdf", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
    ::setenv("PATH", (root + "/bin:" + path).c_str(), 1);
    tolma::gateway::TPdfPageSettings settings;
    settings.CacheRoot = root + "/cache";
    settings.Password = "userpw";
    settings.ImageFolder = root + "/private/";
    settings.MaxPagePixels = 60000000;
    const std::string page = tolma::gateway::ExtractPdfPage(root + "/locked.pdf", "1", {}, settings).Image;
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(page.empty());
    const std::string arguments = ReadFile(root + "/arguments");
    EXPECT_NE(arguments.find("--pages"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("userpw"), std::string::npos) << arguments;
    for (const auto& entry : fs::directory_iterator(root + "/private"))
        EXPECT_EQ(ReadFile(entry.path()).find("userpw"), std::string::npos) << entry.path();
    fs::remove_all(root);
}

// Pages rendered through stand-ins of the page programs that write down each
// run (and fail, or take their time, when told to; a request of a "held"
// folder waits in them until the test releases it), in front of the real ones.
class KeptRenders : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tolma_kept_renders_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(root_ + "/bin");
        for (const char* program : {"pdftoppm", "pdftotext", "pdfinfo"}) {
            WriteFile(root_ + "/bin/" + program,
                      "#!/bin/sh\necho " + std::string(program) + " >> " + root_ + "/runs\n"
                      "if [ -e " + root_ + "/fail ]; then exit 1; fi\n"
                      "if [ -e " + root_ + "/slow ]; then sleep 1; fi\n"
                      "case \"$*\" in *" + root_ + "/held*)\n"
                      "  n=0; while [ ! -e " + root_ + "/release ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done;;\n"
                      "esac\n"
                      "exec /usr/bin/" + program + " \"$@\"\n");
            fs::permissions(root_ + "/bin/" + program, fs::perms::owner_all);
        }
        path_ = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
        ::setenv("PATH", (root_ + "/bin:" + path_).c_str(), 1);
        WriteFile(root_ + "/report.pdf", MakePdf({"alpha one", "bravo two"}));
    }
    void TearDown() override {
        ::setenv("PATH", path_.c_str(), 1);
        fs::remove_all(root_);
    }

    // Page page of the report as a request of client with its own private
    // folder (a "held" one when held) asks for it.
    tolma::gateway::TPdfPage Ask(const std::string& page, const std::vector<std::string>& words,
                                 const std::string& client = "", bool held = false,
                                 int waitMs = tolma::gateway::kRenderWaitMs) {
        const std::string folder =
            root_ + (held ? "/held" : "/request") + std::to_string(++requests_) + "/";
        fs::create_directories(folder);
        tolma::gateway::TPdfPageSettings settings;
        settings.CacheRoot = root_ + "/cache";
        settings.ImageFolder = folder;
        settings.MaxPagePixels = 60000000;
        settings.MaxCacheBytes = bound_;
        settings.Client = client;
        settings.WaitMs = waitMs;
        return tolma::gateway::ExtractPdfPage(root_ + "/report.pdf", page, words, settings);
    }
    // The JPEG's bytes of Ask, empty when there is none.
    std::string Page(const std::string& page, const std::vector<std::string>& words) {
        const tolma::gateway::TPdfPage made = Ask(page, words);
        EXPECT_FALSE(made.Busy) << page;
        return made.Image.empty() ? std::string() : ReadFile(made.Image);
    }
    // How many times program ran (any program when empty) since the last call.
    int Runs(const std::string& program = "") {
        const std::string runs = ReadFile(root_ + "/runs");
        fs::remove(root_ + "/runs");
        int count = 0;
        for (size_t at = 0, end; (end = runs.find('\n', at)) != std::string::npos; at = end + 1)
            count += program.empty() || runs.compare(at, end - at, program) == 0 ? 1 : 0;
        return count;
    }
    int Red(const std::string& jpeg) {
        tolma::gateway::TRgbImage image;
        return tolma::gateway::DecodeJpeg(jpeg, 100000000, image) ? RedPixels(image) : -1;
    }
    // The bytes of the pages and renders that the cache keeps.
    uint64_t CacheBytes() const {
        uint64_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root_ + "/cache"))
            if (entry.is_regular_file() && tolma::gateway::IsKeptPageFile(entry.path().filename().string()))
                total += entry.file_size();
        return total;
    }

    std::string root_, path_;
    std::atomic<int> requests_{0};
    uint64_t bound_ = tolma::gateway::kDefaultPageCacheBytes;
};

TEST_F(KeptRenders, APageIsRenderedOnceAndEachRequestMarksItsOwnWords) {
    const std::string plain = Page("1", {});
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(Runs("pdftoppm"), 1);
    EXPECT_EQ(Page("1", {}), plain);
    EXPECT_EQ(Runs("pdftoppm"), 0);
    // Words to mark: the page's word boxes are read once, its raster reused.
    EXPECT_GT(Red(Page("1", {"alpha"})), 100);
    EXPECT_EQ(Runs("pdftotext"), 1);
    EXPECT_EQ(Runs("pdftoppm"), 0);
    const std::string other = Page("1", {"one"});
    EXPECT_GT(Red(other), 100);
    EXPECT_EQ(Red(Page("1", {"zulu"})), 0);
    EXPECT_EQ(Runs("pdftotext") + Runs("pdftoppm"), 0);
    // Another page is a render of its own.
    EXPECT_FALSE(Page("2", {}).empty());
    EXPECT_EQ(Runs("pdftoppm"), 1);
}

TEST_F(KeptRenders, AFailedRenderIsNotTriedAgainAtEveryRequest) {
    WriteFile(root_ + "/fail", "");
    EXPECT_TRUE(Page("2", {}).empty());
    EXPECT_GE(Runs(), 1);
    EXPECT_TRUE(Page("2", {}).empty());
    EXPECT_TRUE(Page("2", {"bravo"}).empty());
    EXPECT_EQ(Runs(), 0);
    // Another page is not the failed one.
    fs::remove(root_ + "/fail");
    EXPECT_FALSE(Page("1", {}).empty());
}

TEST_F(KeptRenders, APageThatCannotBeCutIsTriedAgainOnceItCanBe) {
    RunProgram({{"qpdf", "--encrypt", "userpw", "ownerpw", "256", "--", root_ + "/report.pdf", root_ + "/locked.pdf"},
                "", "", 20000});
    tolma::gateway::TPdfPageSettings settings;
    settings.CacheRoot = root_ + "/cache";
    settings.ImageFolder = root_ + "/";
    settings.MaxPagePixels = 60000000;
    EXPECT_TRUE(tolma::gateway::ExtractPdfPage(root_ + "/locked.pdf", "1", {}, settings).Image.empty());
    settings.Password = "userpw";
    EXPECT_FALSE(tolma::gateway::ExtractPdfPage(root_ + "/locked.pdf", "1", {}, settings).Image.empty());
}

TEST_F(KeptRenders, AChangedDocumentIsRenderedAnew) {
    ASSERT_FALSE(Page("1", {}).empty());
    Runs();
    WriteFile(root_ + "/report.pdf", MakePdf({"delta four, a longer first page", "bravo two"}));
    const std::string after = Page("1", {"delta"});
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(Runs("pdftoppm"), 1);
    EXPECT_GT(Red(after), 100);
}

TEST_F(KeptRenders, ConcurrentRequestsOfAPageRenderItOnce) {
    WriteFile(root_ + "/slow", "");
    std::string pages[4];
    std::vector<std::thread> requests;
    for (std::string& page : pages) requests.emplace_back([&page, this] { page = Page("2", {}); });
    for (std::thread& request : requests) request.join();
    for (const std::string& page : pages) EXPECT_EQ(page, pages[0]);
    EXPECT_FALSE(pages[0].empty());
    EXPECT_EQ(Runs("pdftoppm"), 1);
}

// A document replaced by another of the same size and modification time is
// another file (another inode): what was kept of the first is not the page.
TEST_F(KeptRenders, AReplacedDocumentOfTheSameSizeAndTimeIsRenderedAnew) {
    ASSERT_FALSE(Page("1", {}).empty());
    const std::string other = root_ + "/other.pdf";
    WriteFile(other, MakePdf({"delta fox", "bravo two"}));
    ASSERT_EQ(fs::file_size(other), fs::file_size(root_ + "/report.pdf"));
    fs::last_write_time(other, fs::last_write_time(root_ + "/report.pdf"));
    fs::rename(other, root_ + "/report.pdf");
    Runs();
    EXPECT_GT(Red(Page("1", {"delta"})), 100);
    EXPECT_EQ(Runs("pdftoppm"), 1);
}

// A document rewritten in place (same inode) with its size and modification
// time set back is another document: its change time moved.
TEST_F(KeptRenders, ADocumentRewrittenInPlaceWithItsSizeAndTimeSetBackIsRenderedAnew) {
    ASSERT_FALSE(Page("1", {}).empty());
    const std::string path = root_ + "/report.pdf";
    const std::string first = ReadFile(path);
    std::string second = MakePdf({"delta fox", "bravo two"});
    ASSERT_EQ(second.size(), first.size());
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    Runs();
    EXPECT_GT(Red(Page("1", {"delta"})), 100);
    EXPECT_EQ(Runs("pdftoppm"), 1);
}

// One client's renders of uncached pages neither hold back another client's
// page nor wait without end: past its render slots a client is answered
// "busy" at once, and a request waiting for another's render of its page
// is answered "busy" after its wait, never "missing". Each page still
// renders once.
TEST_F(KeptRenders, OneClientsRendersHoldNoOtherClientBack) {
    WriteFile(root_ + "/report.pdf", MakePdf({"page one", "page two", "page three", "page four", "page five",
                                              "page six"}));
    constexpr int kAttacks = 5;
    tolma::gateway::TPdfPage attacks[kAttacks];
    std::atomic<bool> done[kAttacks] = {};
    std::vector<std::thread> attackers;
    for (int i = 0; i < kAttacks; ++i)
        attackers.emplace_back([&, i] {
            attacks[i] = Ask(std::to_string(i + 2), {}, "192.0.2.66", true);
            done[i] = true;
        });
    auto finished = [&] {
        int count = 0;
        for (const std::atomic<bool>& one : done) count += one ? 1 : 0;
        return count;
    };
    const auto started = std::chrono::steady_clock::now();
    while (finished() < kAttacks - tolma::gateway::kClientRenders &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The client's first renders hold its slots (their programs wait for the
    // release); the others were answered busy.
    ASSERT_EQ(finished(), kAttacks - tolma::gateway::kClientRenders);
    int rendering = -1;
    for (int i = 0; i < kAttacks; ++i) {
        if (!done[i]) {
            rendering = i;
            continue;
        }
        EXPECT_TRUE(attacks[i].Busy) << i;
        EXPECT_TRUE(attacks[i].Image.empty()) << i;
    }
    ASSERT_GE(rendering, 0);
    // Another client's page renders meanwhile.
    const tolma::gateway::TPdfPage reader = Ask("1", {}, "198.51.100.7");
    EXPECT_FALSE(reader.Busy);
    EXPECT_FALSE(reader.Image.empty());
    // A page that another request is rendering: busy after the wait.
    const auto asked = std::chrono::steady_clock::now();
    const tolma::gateway::TPdfPage waiting = Ask(std::to_string(rendering + 2), {}, "198.51.100.8", false, 300);
    // The wait is counted in whole milliseconds of the monotonic clock, so it
    // may end up to one millisecond before 300 have passed here.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(299));
    EXPECT_TRUE(waiting.Busy);
    EXPECT_TRUE(waiting.Image.empty());
    WriteFile(root_ + "/release", "");
    for (std::thread& attacker : attackers) attacker.join();
    for (int i = 0; i < kAttacks; ++i)
        EXPECT_TRUE(attacks[i].Busy || !attacks[i].Image.empty()) << i;
    // The page that the waiting request asked for was rendered once, and the
    // client may render again once its renders are done.
    Runs();
    EXPECT_FALSE(Ask(std::to_string(rendering + 2), {}, "198.51.100.8").Image.empty());
    EXPECT_EQ(Runs(), 0);
    int busy = 0;
    while (busy < kAttacks && !attacks[busy].Busy) ++busy;
    ASSERT_LT(busy, kAttacks);
    EXPECT_FALSE(Ask(std::to_string(busy + 2), {}, "192.0.2.66").Image.empty());
}

// The cache holds at most its bound of pages and renders; the files used
// longest ago go first, and a page read from the cache counts as used.
TEST_F(KeptRenders, TheCacheKeepsToItsBoundLeastRecentlyUsedFirst) {
    WriteFile(root_ + "/report.pdf", MakePdf({"alpha one", "bravo two", "charlie three"}));
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    ASSERT_FALSE(Page("1", {}).empty());
    pause();
    ASSERT_FALSE(Page("2", {}).empty());
    const uint64_t two = CacheBytes();
    bound_ = two + two / 4;
    pause();
    ASSERT_FALSE(Page("1", {}).empty());
    pause();
    Runs();
    ASSERT_FALSE(Page("3", {}).empty());
    EXPECT_LE(CacheBytes(), bound_);
    EXPECT_GT(CacheBytes(), bound_ / 2);
    Runs();
    EXPECT_FALSE(Page("1", {}).empty());
    EXPECT_FALSE(Page("3", {}).empty());
    EXPECT_EQ(Runs("pdftoppm"), 0);
    EXPECT_FALSE(Page("2", {}).empty());
    EXPECT_EQ(Runs("pdftoppm"), 1);
    EXPECT_LE(CacheBytes(), bound_);
    // A bound below one page keeps nothing, and the page is still answered.
    // Files that the cache did not make stay: in the root, or in a folder
    // without its "itemID" note.
    bound_ = 1;
    const std::string other = "another program's file";
    WriteFile(root_ + "/cache/00001.notes", other);
    fs::create_directories(root_ + "/cache/other");
    WriteFile(root_ + "/cache/other/00002.pdf", other);
    EXPECT_FALSE(Page("2", {"bravo"}).empty());
    EXPECT_EQ(CacheBytes(), 2 * other.size());
    EXPECT_EQ(ReadFile(root_ + "/cache/00001.notes"), other);
    EXPECT_EQ(ReadFile(root_ + "/cache/other/00002.pdf"), other);
}

// Marking a reader's words on a kept page decodes the page's raster and
// encodes it again, as much work as a render: it takes one of the client's
// render slots. A kept page without words is a copy and takes none.
TEST_F(KeptRenders, MarkingWordsOnAKeptPageIsOneOfTheClientsRenders) {
    ASSERT_FALSE(Page("1", {}).empty());
    ASSERT_GT(Red(Page("1", {"alpha"})), 100);
    Runs();
    // The client's slots held, as two renders of other pages hold them.
    const tolma::gateway::TCacheFolder cache = tolma::gateway::TCacheFolder::OpenRoot(root_ + "/cache");
    const tolma::gateway::TClientRenderSlot first(cache, "192.0.2.66"), second(cache, "192.0.2.66");
    ASSERT_TRUE(first.Held() && second.Held());
    const tolma::gateway::TPdfPage marked = Ask("1", {"alpha"}, "192.0.2.66");
    EXPECT_TRUE(marked.Busy);
    EXPECT_TRUE(marked.Image.empty());
    const tolma::gateway::TPdfPage plain = Ask("1", {}, "192.0.2.66");
    EXPECT_FALSE(plain.Busy);
    EXPECT_FALSE(plain.Image.empty());
    const tolma::gateway::TPdfPage other = Ask("1", {"alpha"}, "198.51.100.7");
    EXPECT_FALSE(other.Busy);
    ASSERT_FALSE(other.Image.empty());
    EXPECT_GT(Red(ReadFile(other.Image)), 100);
    EXPECT_EQ(Runs(), 0);
}

// A request that found a page kept reads it without the page's locks and
// the client's render slots: an output removed before it reads it (the
// cache's bound, a changed document) fails its read, and no program makes it
// anew there. The same outputs with keeping are made by their programs.
TEST_F(KeptRenders, AReaderOfKeptRendersMakesNothingThatIsNotKept) {
    using tolma::gateway::TKeptRenders;
    const tolma::gateway::TCacheFolder cache = tolma::gateway::TCacheFolder::OpenRoot(root_ + "/cache");
    const tolma::gateway::TCacheFolder folder = cache.Child("report", "report");
    ASSERT_TRUE(folder.IsOpen());
    const std::string output = root_ + "/request/page.jpg";
    fs::create_directories(root_ + "/request");
    tolma::gateway::TPdfPageSettings settings;
    settings.ImageFolder = root_ + "/request/";
    settings.MaxPagePixels = 60000000;
    struct TCase {
        const char* Name;
        std::vector<std::string> Words;
        const char* Kept;  // the output kept beforehand, or none
    };
    const TCase cases[] = {
        {"nothing kept, no words", {}, nullptr},
        {"nothing kept, words", {"alpha"}, nullptr},
        {"the size kept, not the raster", {}, "info.txt"},
    };
    for (const TCase& one : cases) {
        folder.RemoveFilesBut([](const std::string&) { return false; });
        const TKeptRenders reading(folder, "00001", false);
        if (one.Kept != nullptr) folder.WriteFile(std::string("00001.") + one.Kept, "Page size: 612 x 792 pts\n");
        settings.Kept = &reading;
        Runs();
        EXPECT_EQ(tolma::gateway::RenderPdfPageMarked(root_ + "/report.pdf", output, 200, one.Words, settings), -3)
            << one.Name;
        EXPECT_EQ(Runs(), 0) << one.Name;
        EXPECT_FALSE(fs::exists(output)) << one.Name;
        const TKeptRenders keeping(folder, "00001");
        settings.Kept = &keeping;
        EXPECT_EQ(tolma::gateway::RenderPdfPageMarked(root_ + "/report.pdf", output, 200, one.Words, settings), 0)
            << one.Name;
        EXPECT_GT(Runs(), 0) << one.Name;
        EXPECT_TRUE(fs::exists(output)) << one.Name;
        fs::remove(output);
    }
}

// The render slots belong to a client: an IPv6 host chooses its addresses
// within its /64 network, so the network is the client; an IPv4 address is
// one client however it is written.
TEST_F(KeptRenders, AClientsRenderSlotsAreThoseOfItsNetwork) {
    using tolma::gateway::TClientRenderSlot;
    const tolma::gateway::TCacheFolder cache = tolma::gateway::TCacheFolder::OpenRoot(root_ + "/cache");
    ASSERT_TRUE(cache.IsOpen());
    static_assert(tolma::gateway::kClientRenders == 2);
    struct TCase {
        const char* First;
        const char* Second;
        const char* SameClient;   // finds no slot left
        const char* OtherClient;  // takes one of its own
    };
    const TCase cases[] = {
        {"2001:db8:1:2::10", "2001:db8:1:2:aaaa::7", "2001:0DB8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:3::10"},
        {"192.0.2.5", "::ffff:192.0.2.5", "192.0.2.5", "192.0.2.6"},
        {"::ffff:203.0.113.9", "203.0.113.9", "::FFFF:203.0.113.9", "::ffff:203.0.113.10"},
    };
    for (const TCase& one : cases) {
        const TClientRenderSlot first(cache, one.First), second(cache, one.Second);
        EXPECT_TRUE(first.Held()) << one.First;
        EXPECT_TRUE(second.Held()) << one.Second;
        EXPECT_FALSE(TClientRenderSlot(cache, one.SameClient).Held()) << one.SameClient;
        EXPECT_TRUE(TClientRenderSlot(cache, one.OtherClient).Held()) << one.OtherClient;
    }
}

// A 24-bit BMP as EncodeBmp writes it (54-byte header, bottom-up BGR rows).
tolma::gateway::TRgbImage DecodeBmp24(const std::string& bytes) {
    tolma::gateway::TRgbImage image;
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return image;
    const auto word = [&bytes](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
        return value;
    };
    const int width = static_cast<int>(word(18)), height = static_cast<int>(word(22));
    const size_t rowSize = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    if (bytes.size() < word(10) + rowSize * static_cast<size_t>(height)) return image;
    image.Width = width;
    image.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = word(10) + rowSize * static_cast<size_t>(height - 1 - y) + static_cast<size_t>(x) * 3;
            image.Pixels.insert(image.Pixels.end(), {static_cast<uint8_t>(bytes[at + 2]),
                                                     static_cast<uint8_t>(bytes[at + 1]), static_cast<uint8_t>(bytes[at])});
        }
    return image;
}

// A cut page renders as the kind its output's extension names, with the
// request's words underlined on the page itself.
TEST(DownloadHelpers, PdfPageKindsByExtension) {
    char folder[] = "/tmp/tolma_pdf_kinds_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root = folder;
    fs::create_directories(root + "/private");
    WriteFile(root + "/page.pdf", MakePdf({"charlie three"}));
    tolma::gateway::TPdfPageSettings settings;
    settings.ImageFolder = root + "/private/";
    settings.MaxPagePixels = 60000000;
    const auto render = [&](const std::string& name, int dpi, const std::vector<std::string>& words) {
        return tolma::gateway::RenderPdfPageMarked(root + "/page.pdf", root + "/" + name, dpi, words, settings);
    };
    struct Case {
        const char* name;
        std::vector<std::string> magics;
    } cases[] = {
        {"p.bmp", {"BM"}},           {"p.jpg", {"\xFF\xD8\xFF"}}, {"p.JPEG", {"\xFF\xD8\xFF"}},
        {"p.png", {"\x89PNG\r\n"}}, {"p.gif", {"GIF87a", "GIF89a"}}, {"p.tiff", {std::string("II*\0", 4), std::string("MM\0*", 4)}},
        {"p.pdf", {"%PDF-"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(render(c.name, 200, {"charlie"}), 0) << c.name;
        const std::string bytes = ReadFile(root + "/" + c.name);
        bool known = false;
        for (const std::string& magic : c.magics) known = known || bytes.compare(0, magic.size(), magic) == 0;
        EXPECT_TRUE(known) << c.name;
    }
    for (const char* name : {"p.tif", "p.txt", "p", "p.pdf.x"}) {
        EXPECT_EQ(render(name, 200, {}), -2) << name;
        EXPECT_FALSE(fs::exists(root + "/" + name)) << name;
    }
    // 200 DPI, or 72 for 0; the words marked in red on the rendered page.
    const tolma::gateway::TRgbImage marked = DecodeBmp24(ReadFile(root + "/p.bmp"));
    EXPECT_NEAR(marked.Width, 300 * 200 / 72, 1);
    EXPECT_GT(RedPixels(marked), 100);
    ASSERT_EQ(render("plain.bmp", 0, {"zulu"}), 0);
    const tolma::gateway::TRgbImage plain = DecodeBmp24(ReadFile(root + "/plain.bmp"));
    EXPECT_EQ(plain.Width, 300);
    EXPECT_EQ(RedPixels(plain), 0);
    // The GIF has the page's size; the PDF is the one page, its text kept and
    // the line drawn on it.
    const std::string gif = ReadFile(root + "/p.gif");
    ASSERT_GE(gif.size(), 10u);
    EXPECT_NEAR(static_cast<uint8_t>(gif[6]) | static_cast<uint8_t>(gif[7]) << 8, 300 * 200 / 72, 1);
    EXPECT_EQ(ProgramOutput({"qpdf", "--show-npages", root + "/p.pdf"}, root + "/n.out"), "1\n");
    EXPECT_NE(ProgramOutput({"pdftotext", root + "/p.pdf", "-"}, root + "/t.out").find("charlie three"),
              std::string::npos);
    RunProgram({{"pdftoppm", "-r", "72", "-singlefile", root + "/p.pdf", root + "/again"}, "", "", 20000});
    tolma::gateway::TRgbImage again;
    ASSERT_TRUE(tolma::gateway::DecodePpm(ReadFile(root + "/again.ppm"), 1000000, again));
    EXPECT_GT(RedPixels(again), 20);
    // Nothing is left in the work folder.
    EXPECT_TRUE(fs::is_empty(root + "/private"));
    fs::remove_all(root);
}

TEST(DownloadHelpers, PageCacheFoldersByAliasOrHash) {
    char folder[] = "/tmp/tolma_cache_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root = fs::canonical(folder);
    const std::string texts = root + "/Texts/";
    fs::create_directories(texts + "Books");
    const std::string document = texts + "Books/a.pdf";
    tolma::gateway::TPdfPageSettings settings;
    settings.CacheRoot = root + "/cache";
    settings.TextPath = "\"" + texts + "\"";
    settings.TextPathAlias = "\"ft\"";
    const std::string books = tolma::gateway::NameHash("Books/"), file = tolma::gateway::NameHash("a.pdf");
    const std::string aliased =
        settings.CacheRoot + "/ft/" + books.substr(0, 2) + "/" + books + "/" + file.substr(0, 2) + "/" + file;
    EXPECT_EQ(tolma::gateway::PageCacheFolder(document, settings), aliased);
    EXPECT_EQ(ReadFile(settings.CacheRoot + "/ft/itemID"), texts + "\r\n");
    EXPECT_EQ(ReadFile(aliased + "/itemID"), "a.pdf\r\n");
    // A root folder is compared as its real path: another spelling of it is
    // the same root, a name in another letter case is another folder.
    settings.TextPath = "\"" + root + "/Texts/../Texts\"";
    EXPECT_EQ(tolma::gateway::PageCacheFolder(document, settings), aliased);
    settings.TextPath = "\"" + root + "/texts/\"";
    const std::string whole = tolma::gateway::NameHash(texts + "Books/");
    const std::string hashed =
        settings.CacheRoot + "/" + whole.substr(0, 2) + "/" + whole + "/" + file.substr(0, 2) + "/" + file;
    EXPECT_EQ(tolma::gateway::PageCacheFolder(document, settings), hashed);
    // Lists of different lengths are both ignored: every level is hashed.
    settings.TextPath = "\"" + texts + "\"";
    settings.TextPathAlias = "\"ft\" \"other\"";
    EXPECT_EQ(tolma::gateway::PageCacheFolder(document, settings), hashed);
    // An alias that is not a plain name is hashed too.
    settings.TextPathAlias = "\"../out\"";
    const std::string hashedRoot = tolma::gateway::NameHash(texts);
    EXPECT_EQ(tolma::gateway::PageCacheFolder(document, settings).rfind(
                  settings.CacheRoot + "/" + hashedRoot.substr(0, 2) + "/" + hashedRoot + "/", 0),
              0u);
    EXPECT_FALSE(fs::exists(root + "/out"));
    // Two documents share a folder only when their paths are the same: not
    // when they differ in letter case, nor in characters that windows-1251
    // lacks.
    const std::pair<std::string, std::string> apart[] = {
        {"a.pdf", "A.pdf"}, {"rep.pdf", "REP.pdf"}, {"日本.pdf", "中国.pdf"}, {"Ωμέγα.pdf", "Ψμέγα.pdf"}};
    for (const auto& [one, other] : apart)
        EXPECT_NE(tolma::gateway::PageCacheFolder(texts + "Books/" + one, settings),
                  tolma::gateway::PageCacheFolder(texts + "Books/" + other, settings))
            << one << " " << other;
    EXPECT_EQ(tolma::gateway::NameHash("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // Every folder of the tree is closed to other users.
    for (const auto& entry : fs::recursive_directory_iterator(settings.CacheRoot)) {
        if (entry.is_directory()) {
            EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_all) << entry.path();
        }
    }
    EXPECT_EQ(fs::status(settings.CacheRoot).permissions() & fs::perms::all, fs::perms::owner_all);
    // A root that others may enter is no cache root, nor is a link.
    fs::create_directories(root + "/open");
    fs::permissions(root + "/open", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    fs::create_directory_symlink(settings.CacheRoot, root + "/linked");
    for (const std::string& bad : {root + "/open", root + "/linked", std::string("/tmp")}) {
        settings.CacheRoot = bad;
        EXPECT_THROW(tolma::gateway::PageCacheFolder(document, settings), std::runtime_error) << bad;
        settings.CacheFolder = root + "/fallback";
        EXPECT_EQ(tolma::gateway::PageCacheFolder(document, settings).rfind(root + "/fallback/", 0), 0u)
            << bad;
        settings.CacheFolder.clear();
    }
    fs::remove_all(folder);
}

namespace {

// The cached one-page PDF of a page of a document in the cache under root:
// the page file whose folder's "itemID" names the document.
std::string CachedPage(const std::string& root, const std::string& document, const std::string& page) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == page &&
            ReadFile(entry.path().parent_path().string() + "/itemID") == document + "\r\n")
            return entry.path();
    return {};
}

}  // namespace

TEST_F(Download, PageCacheFollowsNoPlantedLink) {
    const std::string query = "IMAGE_FILE_NAME=report.pdf&FILE_PAGE=1";
    const THttpReply first = Ask(query);
    ASSERT_EQ(first.Header("Content-Type"), "image/jpeg");
    const std::string cache = Site().Root + "/cache";
    const std::string cached = CachedPage(cache, "report.pdf", "00001.pdf");
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(fs::status(cached).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Another document's page planted as a link in place of the cached page:
    // the link is dropped and the page cut again from its own document.
    WriteFile(Site().Root + "/planted.pdf", MakePdf({"planted words"}));
    fs::remove(cached);
    fs::create_symlink(Site().Root + "/planted.pdf", cached);
    EXPECT_EQ(Ask(query).Body, first.Body);
    EXPECT_FALSE(fs::is_symlink(cached));
    EXPECT_NE(ProgramOutput({"pdftotext", cached, "-"}, Site().Root + "/text.out").find("alpha one"),
              std::string::npos);
    // A link in place of the document's folder: no page at all, and never the planted one.
    const std::string folder = fs::path(cached).parent_path();
    fs::create_directories(Site().Root + "/planted");
    fs::copy_file(Site().Root + "/planted.pdf", Site().Root + "/planted/00001.pdf");
    WriteFile(Site().Root + "/planted/itemID", "report.pdf\r\n");
    fs::rename(folder, folder + ".real");
    fs::create_directory_symlink(Site().Root + "/planted", folder);
    const THttpReply refused = Ask(query);
    EXPECT_NE(refused.Header("Content-Type"), "image/jpeg");
    EXPECT_NE(refused.Body, first.Body);
    fs::remove(folder);
    fs::rename(folder + ".real", folder);
    EXPECT_EQ(Ask(query).Body, first.Body);
}

TEST_F(Download, PageCacheLivesInAPrivateFolderNeverInTmp) {
    // No cache root, or the shared /tmp: the cache folder below the log
    // folder, made with mode 0700; [MAIN] CacheFolder puts it elsewhere.
    const std::string below = Site().Logs + "/cache";
    for (const std::string root : {"", "/tmp", "/tmp/"}) {
        fs::remove_all(below);
        Site().WriteIni("[WEB]\nSafe_File_Download=0\n[FullText]\nTextCacheRootPath=" + root + "\n");
        EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=2").Header("Content-Type"), "image/jpeg") << root;
        EXPECT_FALSE(CachedPage(below, "report.pdf", "00002.pdf").empty()) << root;
        EXPECT_EQ(fs::status(below).permissions() & fs::perms::all, fs::perms::owner_all) << root;
    }
    fs::remove_all(below);
    const std::string own = Site().Root + "/own/cache";
    Site().WriteIni("[MAIN]\nCacheFolder=" + own + "\n[WEB]\nSafe_File_Download=0\n");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=2").Header("Content-Type"), "image/jpeg");
    EXPECT_FALSE(CachedPage(own, "report.pdf", "00002.pdf").empty());
    EXPECT_FALSE(fs::exists(below));
    fs::remove_all(Site().Root + "/own");
}

namespace {

// The files named name in the cache below root.
std::vector<std::string> CacheFiles(const std::string& root, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == name) found.push_back(entry.path());
    return found;
}

// The header block without its Date line, which tells only when it was sent.
std::string HeadersBesideDate(const std::string& headers) {
    std::string kept;
    size_t at = 0;
    while (at < headers.size()) {
        size_t end = headers.find('\n', at);
        end = end == std::string::npos ? headers.size() : end + 1;
        if (strncasecmp(headers.c_str() + at, "Date:", 5) != 0) kept += headers.substr(at, end - at);
        at = end;
    }
    return kept;
}

}  // namespace

// The cache knows a document by its real path and identity, and a page by its
// number: every spelling of one page is one copy, rendered once; documents of
// one size and modification time whose names differ in letter case, or only
// in characters that windows-1251 lacks, each answer their own page.
TEST_F(Download, PageCacheKnowsADocumentByItsRealPathAndAPageByItsNumber) {
    const std::string cache = Site().Root + "/cache";
    fs::remove_all(cache);
    WriteFile(Site().Db + "/big.pdf", MakePdf({"big page one", "big page two"}));
    const std::string spellings[] = {
        "IMAGE_FILE_NAME=big.pdf&FILE_PAGE=1",
        "IMAGE_FILE_NAME=" + Site().Db + "/big.pdf&FILE_PAGE=1",
        "IMAGE_FILE_NAME=" + Site().Db + "/./big.pdf&FILE_PAGE=1",
        "IMAGE_FILE_NAME=" + Site().Db + "/././big.pdf&FILE_PAGE=1",
        "IMAGE_FILE_NAME=" + Site().Db + "//big.pdf&FILE_PAGE=01",
        "IMAGE_FILE_NAME=" + Site().Root + "/cgi/../db/big.pdf&FILE_PAGE=000001",
    };
    std::string first;
    for (const std::string& query : spellings) {
        const THttpReply reply = Ask(query);
        ASSERT_EQ(reply.Header("Content-Type"), "image/jpeg") << query;
        if (first.empty()) first = reply.Body;
        EXPECT_EQ(reply.Body, first) << query;
    }
    EXPECT_EQ(CacheFiles(cache, "00001.pdf").size(), 1u);
    EXPECT_EQ(CacheFiles(cache, "00001.200.jpg").size(), 1u);
    EXPECT_EQ(CacheFiles(cache, "render.lock").size(), 1u);
    fs::remove(Site().Db + "/big.pdf");

    const std::pair<std::string, std::string> apart[] = {{"rep.pdf", "REP.pdf"}, {"日本.pdf", "中国.pdf"}};
    for (const auto& [one, other] : apart) {
        WriteFile(Site().Db + "/" + one, MakePdf({"SECRET ALPHA ONE"}));
        WriteFile(Site().Db + "/" + other, MakePdf({"PUBLIC BRAVO TWO"}));
        ASSERT_EQ(fs::file_size(Site().Db + "/" + one), fs::file_size(Site().Db + "/" + other));
        fs::last_write_time(Site().Db + "/" + other, fs::last_write_time(Site().Db + "/" + one));
        const THttpReply first = Ask("IMAGE_FILE_NAME=" + Escaped(one) + "&FILE_PAGE=1");
        const THttpReply second = Ask("IMAGE_FILE_NAME=" + Escaped(other) + "&FILE_PAGE=1");
        ASSERT_EQ(first.Header("Content-Type"), "image/jpeg") << one;
        ASSERT_EQ(second.Header("Content-Type"), "image/jpeg") << other;
        EXPECT_NE(first.Body, second.Body) << one;
        const std::string kept[] = {CachedPage(cache, one, "00001.pdf"), CachedPage(cache, other, "00001.pdf")};
        ASSERT_FALSE(kept[0].empty() || kept[1].empty()) << one;
        EXPECT_NE(ProgramOutput({"pdftotext", kept[0], "-"}, Site().Root + "/text.out").find("SECRET ALPHA ONE"),
                  std::string::npos);
        EXPECT_NE(ProgramOutput({"pdftotext", kept[1], "-"}, Site().Root + "/text.out").find("PUBLIC BRAVO TWO"),
                  std::string::npos);
        fs::remove(Site().Db + "/" + one);
        fs::remove(Site().Db + "/" + other);
    }
}

// [FullText] TextCacheMaxBytes bounds what the cache keeps; the page is
// answered all the same.
TEST_F(Download, PageCacheKeepsToItsBound) {
    const std::string cache = Site().Root + "/cache";
    fs::remove_all(cache);
    Site().WriteIni("[WEB]\nSafe_File_Download=0\n[FullText]\nTextCacheRootPath=" + cache +
                    "\nTextCacheMaxBytes=1\n");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=3").Header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(CacheFiles(cache, "00003.pdf").empty());
    EXPECT_TRUE(CacheFiles(cache, "00003.200.jpg").empty());
    Ini("");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=3").Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(CacheFiles(cache, "00003.200.jpg").size(), 1u);
}

// A page that another request is rendering past the request's wait answers
// that the server is busy (status 503, to be asked again), not that the file
// is missing.
TEST_F(Download, APageHeldByAnotherRenderAnswersBusy) {
    const std::string cache = Site().Root + "/cache";
    fs::remove_all(cache);
    ASSERT_EQ(Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=1").Header("Content-Type"), "image/jpeg");
    const std::string folder = fs::path(CachedPage(cache, "report.pdf", "00001.pdf")).parent_path();
    // The lock of page 3, held as a render holds it.
    const int fd = ::open((folder + "/render.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << folder;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 3;
    range.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
    // A short request time: the wait ends with it.
    Site().WriteIni("[MAIN]\nCGITimeOut=3\n[WEB]\nSafe_File_Download=0\n[FullText]\nTextCacheRootPath=" + cache + "\n");
    const THttpReply busy = Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=3");
    ::close(fd);
    EXPECT_EQ(busy.Status, 503);
    EXPECT_EQ(busy.Header("Retry-After"), std::to_string(tolma::gateway::kRenderWaitMs / 1000));
    EXPECT_NE(busy.Body.find("SERVER BUSY, TRY AGAIN LATER"), std::string::npos) << busy.Body;
    EXPECT_EQ(busy.Body.find("FILE NOT EXISTS"), std::string::npos);
    const THttpReply made = Ask("IMAGE_FILE_NAME=report.pdf&FILE_PAGE=3");
    EXPECT_EQ(made.Status, 200);
    EXPECT_EQ(made.Header("Content-Type"), "image/jpeg");
}

// A file in a permitted folder that the gateway cannot read answers byte for
// byte as a missing one (the Date header aside): a client cannot tell that
// it exists.
TEST_F(Download, UnreadableFilesAnswerAsMissingOnes) {
    if (::geteuid() == 0 && ::getpwnam("www-data") == nullptr)
        GTEST_SKIP() << "the gateway runs as root, which reads every file";
    const std::string names[] = {"closed.txt", "closed.pdf", "closed.htm"};
    const std::string queries[] = {"IMAGE_FILE_NAME=closed.txt", "IMAGE_FILE_NAME=closed.txt&IMAGE_FILE_DOWNLOAD=1",
                                   "IMAGE_FILE_NAME=closed.htm", "IMAGE_FILE_NAME=closed.pdf",
                                   "IMAGE_FILE_NAME=closed.pdf&FILE_PAGE=1"};
    std::vector<THttpReply> missing;
    for (const std::string& query : queries) missing.push_back(Ask(query));
    for (const std::string& name : names) {
        const std::string path = Site().Db + "/" + name;
        WriteFile(path, name == "closed.pdf" ? MakePdf({"root only note"}) : "root only note");
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }
    for (size_t i = 0; i < std::size(queries); ++i) {
        const THttpReply reply = Ask(queries[i]);
        EXPECT_EQ(reply.Status, missing[i].Status) << queries[i];
        EXPECT_EQ(HeadersBesideDate(reply.Headers), HeadersBesideDate(missing[i].Headers)) << queries[i];
        EXPECT_EQ(reply.Body, missing[i].Body) << queries[i];
        EXPECT_NE(reply.Body.find("FILE NOT EXISTS"), std::string::npos) << queries[i];
    }
    for (const std::string& name : names) fs::remove(Site().Db + "/" + name);
}

TEST_F(Download, PageImageMarksTheHitsOfTheSearch) {
    THttpReply reply = Ask("IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&SHOW_SELECTION=1&FT_REQUEST=war");
    ASSERT_EQ(reply.Header("Content-Type"), "image/jpeg");
    tolma::gateway::TRgbImage image;
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(reply.Body, 1000000, image));
    EXPECT_TRUE(IsRed(image, 60, 42));
    EXPECT_TRUE(IsRed(image, 15, 41));
    EXPECT_FALSE(IsRed(image, 60, 30));
    EXPECT_FALSE(IsRed(image, 150, 42));
    EXPECT_FALSE(IsRed(image, 150, 82));
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(
        Ask("IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&SHOW_SELECTION=1&FT_REQUEST=%D0%B2%D0%BE%D0%B9%D0%BD%D1%8B")
            .Body,
        1000000, image));
    EXPECT_TRUE(IsRed(image, 150, 82));
    EXPECT_FALSE(IsRed(image, 60, 42));
    // Another record's page, or a word not on it: nothing is marked.
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(
        Ask("IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=1&SHOW_SELECTION=1&FT_REQUEST=war").Body, 1000000, image));
    EXPECT_EQ(RedPixels(image), 0);
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(
        Ask("IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&SHOW_SELECTION=1&FT_REQUEST=peace").Body, 1000000, image));
    EXPECT_EQ(RedPixels(image), 0);
    // The marks are looked up under FT_PREFIX, K= unless the request says otherwise.
    ASSERT_TRUE(tolma::gateway::DecodeJpeg(
        Ask("IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&SHOW_SELECTION=1&FT_REQUEST=war&FT_PREFIX=T=").Body, 1000000,
        image));
    EXPECT_EQ(RedPixels(image), 0);
}

// The words of a page image are looked up within the request's search
// budget: under an empty FT_PREFIX a "$" reaches every term of the
// dictionary (K=WAR, then K=ВОЙНА, in dictionary order), and no more terms
// than MaxTruncationTerms, postings than MaxSearchPostings, work than
// MaxSearchWork are read; the same "$" a thousand times is one word.
TEST_F(Download, PageImageLookupsStayWithinTheSearchBudget) {
    const std::string query = "IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&SHOW_SELECTION=1&S21All=K%3DWAR&FT_PREFIX=&"
                              "FT_REQUEST=";
    std::string dollars = "%24";  // pieces separated by "+" itself: a "+" of the form is a blank
    for (int n = 1; n < 1000; ++n) dollars += "%2B%24";
    struct Case {
        const char* ini;
        bool war, voina;  // their boxes underlined
    } cases[] = {
        {"", true, true},
        {"[MAIN]\nMaxTruncationTerms=1\n", true, false},
        {"[MAIN]\nMaxSearchPostings=1\n", true, false},  // one posting read, K=WAR's
        {"[MAIN]\nMaxSearchWork=2\n", true, false},      // one key and its posting
    };
    for (const Case& c : cases) {
        Site().WriteIni(std::string(c.ini) + "[WEB]\nSafe_File_Download=0\n");
        tolma::gateway::TRgbImage image;
        const THttpReply reply = Ask(query + dollars);
        ASSERT_TRUE(tolma::gateway::DecodeJpeg(reply.Body, 1000000, image)) << c.ini;
        EXPECT_EQ(IsRed(image, 60, 42), c.war) << c.ini;
        EXPECT_EQ(IsRed(image, 150, 82), c.voina) << c.ini;
    }
}

// The word boxes' look-ups counted: over 300 terms K=T000 .. K=T299 (term n
// with one posting, of record n % 5 + 1), each word's walk is one scan: a
// term reached costs a key and a unit of work (its first look-up, and each
// step on, the step past the last match included), a posting read a posting
// and a unit; each different word is looked up once, at most MaxQueryWords
// of them.
TEST(DownloadHelpers, WordBoxLookupsAreCountedAgainstTheBudget) {
    const fs::path folder = fs::temp_directory_path() / ("tolma_word_boxes_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<std::pair<std::string, std::vector<int32_t>>> terms;
    for (int n = 0; n < 300; ++n) {
        char term[16];
        std::snprintf(term, sizeof term, "K=T%03d", n);
        terms.push_back({term, {n % 5 + 1}});
    }
    const std::string base = (folder / "WORDS").string();
    MakeDatabase(base, std::vector<TRecordFields>(5, TRecordFields{{1, "x"}}), terms);
    TDbSpace* space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    ASSERT_EQ(Tolmainitterm(space, base.c_str()), 0);
    struct Case {
        const char* what;
        const char* words;
        int64_t perScan, keys, postings, work, queryWords;  // bounds, 0: none
        int64_t keysRead, postingsRead;
        size_t boxes;
        bool cut;
    } cases[] = {
        {"every T term", "T$", 0, 0, 0, 0, 0, 301, 300, 60, false},
        {"one term", "T002", 0, 0, 0, 0, 0, 1, 1, 1, false},
        {"truncation bound", "T$", 50, 0, 0, 0, 0, 50, 50, 10, true},
        {"two words of three", "T0$+T1$+T2$", 0, 0, 0, 0, 2, 202, 200, 40, true},
        {"a word repeated is one", "T0$+ t0$ +T0$+T1$", 0, 0, 0, 0, 2, 202, 200, 40, false},
        {"keys of the whole search", "T0$+T1$", 0, 150, 0, 0, 0, 150, 149, 30, true},
        {"postings", "T$", 0, 0, 10, 0, 0, 11, 10, 2, true},
        {"work", "T$", 0, 0, 0, 21, 0, 11, 10, 2, true},
    };
    for (const Case& c : cases) {
        tolma::TSearchBudget budget;
        budget.MaxKeysPerScan = c.perScan;
        budget.MaxKeys = c.keys;
        budget.MaxPostings = c.postings;
        budget.MaxWork = c.work;
        budget.MaxQueryWords = c.queryWords;
        std::vector<std::string> boxes;
        tolma::gateway::CollectTermPostings(space, c.words, "K=", "+", boxes, 3, &budget);
        EXPECT_EQ(budget.KeysRead, c.keysRead) << c.what;
        EXPECT_EQ(budget.PostingsRead, c.postingsRead) << c.what;
        EXPECT_EQ(budget.Work, c.keysRead + c.postingsRead) << c.what;
        EXPECT_EQ(boxes.size(), c.boxes) << c.what;
        EXPECT_EQ(budget.Cut, c.cut) << c.what;
    }
    // Without a budget every word is looked up.
    std::vector<std::string> boxes;
    tolma::gateway::CollectTermPostings(space, "T0$+T1$+T2$", "K=", "+", boxes, 3);
    EXPECT_EQ(boxes.size(), 60u);
    Tolmaclose(space);
    fs::remove_all(folder);
}

namespace {

// "x<first> x<first+1> ..." n words, and what they become as words to mark.
std::string Numbered(int first, int n, std::vector<std::string>* marked = nullptr) {
    std::string text;
    for (int i = first; i < first + n; ++i) {
        text += "x" + std::to_string(i) + " ";
        if (marked != nullptr) marked->push_back("X" + std::to_string(i));
    }
    return text;
}

}  // namespace

// The words a document page marks: each once, in the request's order, no
// more than MaxFullTextWords; and found in one pass over the request (a
// hundred times the words take about a hundred times as long, never the ten
// thousand times of comparing each with every word kept).
TEST(DownloadHelpers, PageMarkingWordsAreEachOnceAndBounded) {
    tolma::TMemIni web;
    tolma::gateway::TResponse response;
    std::vector<std::string> trace;
    tolma::gateway::TRequestState state(web, response, trace);
    state.Main = Tolmainit();
    // Letters, digits and every byte of a multi-byte character make words.
    for (int c = 1; c < 256; ++c)
        state.Main->AlphabetTable[c - 1] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
    std::vector<std::string> five;
    Numbered(100, 5, &five);
    struct Case {
        std::string request;
        int64_t most;
        std::vector<std::string> words;
    } cases[] = {
        {Numbered(100, 5) + Numbered(100, 5) + Numbered(102, 2), 0, five},
        {Numbered(100, 5) + Numbered(100, 5), 3, {five[0], five[1], five[2]}},
        {"an x100 of x100", 0, {"X100"}},  // words of the minimum length or less are not marked
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        state.SearchBudget.MaxQueryWords = c.most;
        EXPECT_EQ(tolma::gateway::HighlightWords(state, c.request), c.words) << c.request;
    }
    state.SearchBudget.MaxQueryWords = 0;
    const auto seconds = [&](size_t n) {
        const std::string request = Numbered(10000, static_cast<int>(n)) + Numbered(10000, static_cast<int>(n));
        const test_support::TCpuTimer timer;
        const std::vector<std::string> words = tolma::gateway::HighlightWords(state, request);
        const double spent = timer.Seconds();
        EXPECT_EQ(words.size(), n);
        return spent;
    };
    const auto [small, large] = test_support::LeastSecondsOfThree(seconds, 300, 30000);
    // 100 times the words: about 100 times the time when linear, 10,000 times
    // when quadratic; a busy machine's caches alone have given 1,050 times.
    EXPECT_LT(large, 3000 * small) << "300 words " << small << " s, 30,000 words " << large << " s";
    // The default bound keeps 1,000 of them.
    state.SearchBudget.MaxQueryWords = 1000;
    EXPECT_EQ(tolma::gateway::HighlightWords(state, Numbered(10000, 26000)).size(), 1000u);
}

TEST_F(Download, BinaryResourcesComeBackByteIdentical) {
    THttpReply reply = Site().Get("C21COM=3&I21DBN=BOOKS&BINARY_RESOURCE_MFN=5");
    EXPECT_EQ(reply.Body, "AB\r\nC");
    EXPECT_EQ(reply.Header("Content-Type"), "Image");
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"\"");
    reply = Site().Get("C21COM=3&I21DBN=BOOKS&BINARY_RESOURCE_MFN=5&BINARY_RESOURCE_OCC=2");
    EXPECT_EQ(reply.Body, resource_);
    reply = Site().Get("C21COM=3&I21DBN=BOOKS&BINARY_RESOURCE_MFN=99");
    EXPECT_NE(reply.Body.find("Error read binary resourse"), std::string::npos);
}

namespace {

// The interface addresses of the host (IPv4), for requests that try to
// reach services listening on all interfaces.
std::vector<std::string> OwnIpv4Addresses() {
    std::vector<std::string> own;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return own;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr, text, sizeof text);
        own.push_back(text);
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace

TEST_F(Download, UrlNamesAreFetchedOnlyFromOutwardHosts) {
    // A server on every interface stands in for the services of the host.
    const std::string body = "GIF89a-fetched";
    std::atomic<int> connections{0};
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t length = sizeof any;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    std::thread server([&] {
        for (int client; (client = ::accept(listener, nullptr, nullptr)) >= 0; ::close(client)) {
            ++connections;
            ReadAvailable(client, 100);
            WriteAll(client, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    });
    const std::string port = std::to_string(ntohs(any.sin_port));
    std::vector<std::string> hosts = {"127.0.0.1", "localhost", "0.0.0.0", "2130706433", "0x7f.1",
                                      "%5B::ffff:127.0.0.1%5D", "%5B::1%5D", "127.1.2.3"};
    for (const std::string& own : OwnIpv4Addresses()) hosts.push_back(own);
    for (const std::string& host : hosts) {
        const THttpReply reply = Ask("IMAGE_FILE_NAME=http://" + host + ":" + port + "/a.gif");
        EXPECT_EQ(reply.Body.find("fetched"), std::string::npos) << host;
        EXPECT_NE(reply.Body.find("FILE NOT EXISTS"), std::string::npos) << host;
        EXPECT_NE(reply.Status, 301) << host;
        EXPECT_EQ(reply.Header("Location"), "") << host;
    }
    EXPECT_EQ(connections.load(), 0);
    // A site whose documents lie on its own network opens the fetch to it.
    Ini("ALLOW_PRIVATE_FETCH=1");
    THttpReply reply = Ask("IMAGE_FILE_NAME=http://127.0.0.1:" + port + "/a.gif");
    EXPECT_EQ(reply.Body, body);
    EXPECT_EQ(reply.Header("Content-Type"), "image/gif");
    reply = Ask("IMAGE_FILE_NAME=file:///etc/passwd");
    EXPECT_EQ(reply.Body.find("root:"), std::string::npos);
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
}

TEST_F(Download, FailedFetchRedirectsOnlyToListedHosts) {
    // Nothing listens on the port: every fetch fails.
    const std::string port = std::to_string(UnusedLoopbackPort());
    const std::string listed = "http://127.0.0.1:" + port + "/phish.gif";
    struct TCase {
        std::string Ini, Name, Location;
    };
    const TCase cases[] = {
        {"", listed, ""},
        {"[Redirect]\nREDIRECT_HOSTS=other.example", listed, ""},
        {"[Redirect]\nREDIRECT_HOSTS=other.example; 127.0.0.1", listed, listed},
        {"[Redirect]\nREDIRECT_HOSTS=127.0.0.1\nURL_CODE=KOI8-R", listed, ""},
        // Authorities that browsers may read as another host are never sent on.
        {"[Redirect]\nREDIRECT_HOSTS=127.0.0.1", "http://evil.example%5C@127.0.0.1:" + port + "/x.gif", ""},
        {"[Redirect]\nREDIRECT_HOSTS=127.0.0.1", "http://127.0.0.1:" + port + "@evil.example/x.gif", ""},
        {"[Redirect]\nREDIRECT_HOSTS=127.0.0.1", "http://127.0.0.1.evil.example:" + port + "/x.gif", ""},
    };
    for (const TCase& test : cases) {
        Site().WriteIni(test.Ini + "\n[WEB]\nSafe_File_Download=0\n");
        const THttpReply reply = Ask("IMAGE_FILE_NAME=" + test.Name);
        EXPECT_EQ(reply.Header("Location"), test.Location) << test.Ini << " " << test.Name;
        EXPECT_EQ(reply.Status, test.Location.empty() ? 200 : 301) << test.Ini << " " << test.Name;
        if (test.Location.empty()) {
            EXPECT_NE(reply.Body.find("FILE NOT EXISTS"), std::string::npos) << test.Name;
        }
    }
}

TEST_F(Download, FetchedUrlsAreCappedInSize) {
    const std::string big = "GIF89a" + std::string(5000, 'x');
    WriteFile(Site().Static + "/big.gif", big);
    const std::string url = "http://127.0.0.1:" + std::to_string(Site().Port) + "/big.gif";
    struct TCase {
        const char* Cap;
        bool Served;
    };
    for (const TCase& test : {TCase{"1000", false}, TCase{"5006", true}, TCase{"100000", true}}) {
        Ini(std::string("ALLOW_PRIVATE_FETCH=1\nFETCH_MAX_BYTES=") + test.Cap);
        const THttpReply reply = Ask("IMAGE_FILE_NAME=" + url);
        EXPECT_EQ(reply.Body == big, test.Served) << test.Cap;
        if (!test.Served) {
            EXPECT_EQ(reply.Body.find("xxxx"), std::string::npos) << test.Cap;
        }
    }
}

TEST_F(Download, FetchedPagesAreNeverServedAsOurOwnPages) {
    // A page fetched from elsewhere would run its scripts as the catalogue's.
    WriteFile(Site().Static + "/other.html", "<script>steal()</script>");
    WriteFile(Site().Static + "/other.gif", "GIF89a-other");
    Ini("ALLOW_PRIVATE_FETCH=1");
    const std::string base = "http://127.0.0.1:" + std::to_string(Site().Port);
    struct TCase {
        const char* Name;
        const char* Type;
    };
    for (const TCase& test : {TCase{"/other.html", "text/plain"}, TCase{"/other.gif", "image/gif"}}) {
        const THttpReply reply = Ask("IMAGE_FILE_NAME=" + base + test.Name);
        EXPECT_EQ(reply.Body, ReadFile(Site().Static + test.Name)) << test.Name;
        EXPECT_EQ(reply.Header("Content-Type"), test.Type) << test.Name;
        EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << test.Name;
    }
}

TEST_F(Download, FetchChecksTheAddressItConnectsTo) {
    // The check made before the fetch resolves the name once; the address
    // actually connected to is checked again, so a name that resolves anew
    // to a private address is refused too.
    WriteFile(Site().Static + "/connect.gif", "GIF89a-connect");
    const std::string file = Site().Root + "/connect.out";
    const std::string port = std::to_string(Site().Port);
    for (const std::string host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
        const std::string url = "http://" + host + ":" + port + "/connect.gif";
        EXPECT_FALSE(tolma::gateway::DownloadUrlToFile(url, file, false, 1000, false)) << host;
        EXPECT_FALSE(fs::exists(file)) << host;
    }
    EXPECT_TRUE(tolma::gateway::DownloadUrlToFile("http://127.0.0.1:" + port + "/connect.gif", file, false, 1000, true));
    EXPECT_EQ(ReadFile(file), "GIF89a-connect");
    fs::remove(file);
}

TEST(DownloadHelpers, PageNumbersAndMemberNames) {
    using tolma::gateway::DjvuPageNumber;
    EXPECT_EQ(DjvuPageNumber("BOOK__0012.djvu", "__"), 12);
    EXPECT_EQ(DjvuPageNumber("BOOK__0000.djvu", "__"), 0);
    EXPECT_EQ(DjvuPageNumber("book.djvu", "__"), 0);
    EXPECT_EQ(DjvuPageNumber("B__1; rm x.djvu", "__"), 0);
    EXPECT_EQ(tolma::gateway::PageNumberText("7"), "00007");
    EXPECT_EQ(tolma::gateway::PageNumberText("12345678"), "12345678");
    EXPECT_EQ(tolma::gateway::PageNumberText("1 2"), "");
    // A page is its number, however many zeros lead it.
    const std::pair<std::string, std::string> numbers[] = {
        {"000001", "00001"}, {"01", "00001"}, {"00000000012345678", "12345678"}, {"000", ""}, {"1234567890", ""}};
    for (const auto& [text, page] : numbers) EXPECT_EQ(tolma::gateway::PageNumberText(text), page) << text;
    const std::vector<std::pair<std::string, bool>> members = {
        {"a.jpg", true}, {"sub\\a.jpg", true}, {"../a", false},  {"sub/../../a", false}, {"\\a", false},
        {"/a", false},   {"C:a", false},       {"a*.jpg", false}, {"", false},           {"a\nb", false}};
    for (const auto& [member, safe] : members) EXPECT_EQ(tolma::gateway::IsSafeMemberName(member), safe) << member;
    EXPECT_EQ(tolma::gateway::FetchableUrl("www.example.org/a.gif"), "http://www.example.org/a.gif");
    EXPECT_EQ(tolma::gateway::FetchableUrl("ftp://example.org/a"), "");
    EXPECT_EQ(tolma::gateway::FetchableUrl("http://a.org/x\r\nSet-Cookie: y"), "");
    const std::vector<std::pair<std::string, std::string>> hosts = {
        {"http://Example.ORG/a", "example.org"}, {"https://example.org:8443/a?b#c", "example.org"},
        {"http://example.org./", "example.org"}, {"http://example.org", "example.org"},
        {"http://u@example.org/", ""},           {"http://example.org\\@evil/", ""},
        {"http://[::1]/", ""},                   {"http://example.org:80x/", ""},
        {"http://ex%61mple.org/", ""},           {"http://:80/", ""}};
    for (const auto& [url, host] : hosts) EXPECT_EQ(tolma::gateway::PlainUrlHost(url), host) << url;
    EXPECT_TRUE(tolma::gateway::IsRedirectHost("http://Docs.example.org/a", "a.org; docs.example.org"));
    EXPECT_TRUE(tolma::gateway::IsRedirectHost("http://a.org/a", "a.org,b.org"));
    EXPECT_FALSE(tolma::gateway::IsRedirectHost("http://docs.example.org/a", "example.org"));
    EXPECT_FALSE(tolma::gateway::IsRedirectHost("http://a.org/a", ""));
}

TEST(DownloadHelpers, UnderlineAndImageKinds) {
    tolma::gateway::TRgbImage image = WhiteImage(200, 100);
    tolma::gateway::UnderlineBox(image, "10,20,110,40");
    for (int y = 38; y <= 46; ++y) EXPECT_EQ(IsRed(image, 60, y), y >= 40 && y <= 43) << y;
    EXPECT_TRUE(IsRed(image, 10, 42));
    EXPECT_TRUE(IsRed(image, 110, 42));
    EXPECT_FALSE(IsRed(image, 111, 42));
    char folder[] = "/tmp/tolma_mark_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string png = std::string(folder) + "/a.png";
    WriteFile(png, "not really a png");
    std::string stream;
    EXPECT_EQ(tolma::gateway::MarkSelections(png, stream, {"1,2,3,4"}, 1000000), -1);
    EXPECT_EQ(stream, "not really a png");
    fs::remove_all(folder);
}

namespace {

// A white GIF of the given size with a two-colour palette (white, black).
void WriteWhiteGif(const std::string& path, int width, int height) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colors[2] = {{255, 255, 255}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(2, colors);
    EGifPutScreenDesc(gif, width, height, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifByteType> row(static_cast<size_t>(width), 0);
    for (int y = 0; y < height; ++y) EGifPutLine(gif, row.data(), width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

// The RGB colour of pixel (x, y) of a GIF held in bytes.
GifColorType GifPixel(const std::string& path, int x, int y) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    GifColorType color{0, 0, 0};
    if (gif != nullptr && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& frame = gif->SavedImages[0];
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        color = map->Colors[frame.RasterBits[static_cast<size_t>(y) * frame.ImageDesc.Width + x]];
    }
    DGifCloseFile(gif, &error);
    return color;
}

}  // namespace

TEST(DownloadHelpers, GifPagesAreMarkedInTheirOwnFormat) {
    char folder[] = "/tmp/tolma_gif_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string page = std::string(folder) + "/page.gif", marked = std::string(folder) + "/marked.gif";
    WriteWhiteGif(page, 200, 100);
    std::string stream = "x";  // written from the stream's current end
    ASSERT_EQ(tolma::gateway::MarkSelections(page, stream, {"10,20,110,40"}, 1000000), 0);
    EXPECT_EQ(stream.substr(0, 4), "xGIF");
    WriteFile(marked, stream.substr(1));
    const GifColorType on = GifPixel(marked, 60, 42), off = GifPixel(marked, 60, 30);
    EXPECT_EQ(on.Red, 255);
    EXPECT_EQ(on.Green, 0);
    EXPECT_EQ(off.Green, 255);
    // Too many pixels for the cap: refused, nothing written.
    stream.clear();
    EXPECT_THROW(tolma::gateway::MarkSelections(page, stream, {}, 1000), std::runtime_error);
    EXPECT_TRUE(stream.empty());
    fs::remove_all(folder);
}

TEST(DownloadHelpers, ProgramsRunWithoutShellAndAreKilledAtTheirTimeLimit) {
    EXPECT_EQ(RunProgram({{"true"}, "", "", 5000}), 0);
    EXPECT_EQ(RunProgram({{"false"}, "", "", 5000}), 1);
    EXPECT_EQ(RunProgram({{"no-such-program-here"}, "", "", 5000}), -1);
    // An argument is one argument: nothing of it is run by a shell.
    char folder[] = "/tmp/tolma_run_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/out";
    EXPECT_EQ(RunProgram({{"echo", "a; touch " + std::string(folder) + "/owned"}, folder, out, 5000}), 0);
    EXPECT_EQ(ReadFile(out), "a; touch " + std::string(folder) + "/owned\n");
    EXPECT_FALSE(fs::exists(std::string(folder) + "/owned"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram({{"sleep", "30"}, "", "", 300}), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The time-out path kills what is still running.
    std::atomic<bool> ended{false};
    std::thread killer([&ended] {
        while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tolma::gateway::KillLivePrograms();
        }
    });
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram({{"sleep", "30"}, "", "", 20000}), -2);
    ended = true;
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(5));
    killer.join();
    fs::remove_all(folder);
}

// The request's deadline bounds every outside program, whatever its own
// time limit; past it none starts. Without one the programs' own limits hold.
TEST(DownloadHelpers, ProgramsStopAtTheRequestsDeadline) {
    using tolma::gateway::MonotonicMs;
    using tolma::gateway::SetProgramDeadline;
    char folder[] = "/tmp/tolma_deadline_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string made = std::string(folder) + "/made";
    SetProgramDeadline(MonotonicMs() + 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram({{"sleep", "30"}, "", "", 100000}), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(RunProgram({{"touch", made}, "", "", 5000}), -2);
    EXPECT_FALSE(fs::exists(made));
    SetProgramDeadline(0);
    EXPECT_EQ(RunProgram({{"touch", made}, "", "", 5000}), 0);
    EXPECT_TRUE(fs::exists(made));
    fs::remove_all(folder);
}

TEST(DownloadHelpers, PageSizeFromThePdfReport) {
    struct Case {
        const char* report;
        bool found;
        double width, height;
    } cases[] = {
        {"Pages:           1\nPage    1 size:  300 x 200 pts\nPage    1 rot:   0\n", true, 300, 200},
        {"Page size:       612.5 x 792 pts (letter)\n", true, 612.5, 792},
        {"Pages:           1\nEncrypted:       no\n", false, 0, 0},
        {"Page    1 size:  300 by 200 pts\n", false, 0, 0},
        {"Page    1 size:  300 x \n", false, 0, 0},
    };
    for (const Case& c : cases) {
        double width = 0, height = 0;
        EXPECT_EQ(tolma::gateway::ParsePageSize(c.report, width, height), c.found) << c.report;
        if (!c.found) continue;
        EXPECT_EQ(width, c.width) << c.report;
        EXPECT_EQ(height, c.height) << c.report;
    }
}

// Word boxes cost pdftotext a long time on a page of many text objects: they
// are read only when the request has words to mark. Without words the page
// is still measured, and refused when too large to render.
TEST(DownloadHelpers, WordBoxesAreReadOnlyForWordsToMark) {
    char folder[] = "/tmp/tolma_boxes_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root = folder;
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/private");
    // A pdftotext ahead of the real one on the search path notes each call.
    WriteFile(root + "/bin/pdftotext", "#!/bin/sh\necho called >> " + root + "/calls\nexec /usr/bin/pdftotext \"$@\"\n");
    fs::permissions(root + "/bin/pdftotext", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string previous = path == nullptr ? "" : path;
    ::setenv("PATH", (root + "/bin:" + previous).c_str(), 1);
    WriteFile(root + "/page.pdf", MakePdf({"charlie three"}));
    tolma::gateway::TPdfPageSettings settings;
    settings.ImageFolder = root + "/private/";
    settings.MaxPagePixels = 60000000;
    const auto render = [&](const std::string& name, const std::vector<std::string>& words) {
        return tolma::gateway::RenderPdfPageMarked(root + "/page.pdf", root + "/" + name, 200, words, settings);
    };
    EXPECT_EQ(render("none.bmp", {}), 0);
    EXPECT_EQ(render("blank.bmp", {""}), 0);
    EXPECT_FALSE(fs::exists(root + "/calls"));
    EXPECT_NEAR(DecodeBmp24(ReadFile(root + "/none.bmp")).Width, 300 * 200 / 72, 1);
    EXPECT_EQ(render("word.bmp", {"charlie"}), 0);
    EXPECT_EQ(ReadFile(root + "/calls"), "called\n");
    EXPECT_GT(RedPixels(DecodeBmp24(ReadFile(root + "/word.bmp"))), 100);
    settings.MaxPagePixels = 1000;
    EXPECT_EQ(render("large.bmp", {}), -3);
    EXPECT_FALSE(fs::exists(root + "/large.bmp"));
    ::setenv("PATH", previous.c_str(), 1);
    EXPECT_TRUE(fs::is_empty(root + "/private"));
    fs::remove_all(root);
}

TEST(DownloadHelpers, RequestFoldersGoAtTheEndAndOnTimeOut) {
    std::string first, second;
    {
        tolma::gateway::TRequestFolder folder;
        first = folder.Path();
        WriteFile(first + "a.jpg", "x");
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_FALSE(fs::exists(first));
    tolma::gateway::TRequestFolder live;
    second = live.Path();
    WriteFile(second + "page.djvu", "x");
    tolma::gateway::RemoveLiveRequestFolders();  // what the time-out path calls before it ends the process
    EXPECT_FALSE(fs::exists(second));
}

// A gateway killed during a render leaves its request folder; a later
// request that makes a folder removes the folders of gateways that are gone,
// and only those: not a live gateway's (its lock held), not one just made,
// not a link, not another name.
TEST(DownloadHelpers, ALaterRequestRemovesTheFoldersOfGatewaysThatAreGone) {
    char made[] = "/tmp/tolma_leftovers_XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string base = made;
    auto plant = [&](const std::string& name, bool old) {
        const std::string folder = base + "/" + name;
        fs::create_directories(folder + "/sub");
        WriteFile(folder + "/copy.pdf", std::string(4096, 'x'));
        WriteFile(folder + "/sub/page.jpg", "x");
        if (old) {
            const struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
        }
        return folder;
    };
    const std::string gone = plant("cgitolma_Gone01", true);
    const std::string young = plant("cgitolma_Young1", false);
    const std::string other = plant("cgitolma_long_name", true);
    const std::string target = plant("kept_target", true);
    fs::create_directory_symlink(target, base + "/cgitolma_Link01");
    // A live gateway's folder: another process holds its lock.
    const std::string live = plant("cgitolma_Live01", true);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // Its old mtime came back with the planting; the lock is what keeps it.
    EXPECT_EQ(tolma::gateway::RemoveLeftoverRequestFolders(base), 1);
    EXPECT_FALSE(fs::exists(gone));
    for (const std::string& kept : {young, other, live, target + "/copy.pdf"}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(base + "/cgitolma_Link01"));
    // Once its gateway is gone, the live one's folder goes too.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(tolma::gateway::RemoveLeftoverRequestFolders(base), 1);
    EXPECT_FALSE(fs::exists(live));
    // A request's own folder holds its lock while the request lives, so a
    // second request (another gateway) leaves it alone.
    const char* before = std::getenv("TMPDIR");
    const std::string previous = before == nullptr ? "" : before;
    ::setenv("TMPDIR", base.c_str(), 1);
    {
        tolma::gateway::TRequestFolder folder;
        const std::string path = folder.Path();
        const struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const pid_t other_gateway = ::fork();
        ASSERT_GE(other_gateway, 0);
        if (other_gateway == 0) _exit(tolma::gateway::RemoveLeftoverRequestFolders(base));
        int status = 0;
        ::waitpid(other_gateway, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::exists(path));
        // The planted leftover of a gone gateway goes when a request makes its folder.
        const std::string another = plant("cgitolma_Gone02", true);
        tolma::gateway::TRequestFolder second;
        second.Path();
        EXPECT_FALSE(fs::exists(another));
        EXPECT_TRUE(fs::exists(path));
    }
    if (before == nullptr) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", previous.c_str(), 1);
    fs::remove_all(base);
}

TEST_F(Download, HtmlPagesGetTheirBaseAddress) {
    fs::create_directories(Site().Db + "/docs/sub");
    WriteFile(Site().Db + "/docs/sub/a.htm", "<html>page</html>");
    WriteFile(Site().Cgi + "/webdirs.mnu", "http://example.org/docs/\r\n" + Site().Db + "/docs/\r\n");
    const THttpReply reply = Ask("IMAGE_FILE_NAME=docs%5Csub%5Ca.htm");
    fs::remove(Site().Cgi + "/webdirs.mnu");
    EXPECT_EQ(reply.Body, "<BASE href=\"http://example.org/docs/sub/\">\r\n<html>page</html>\r\n");
    EXPECT_EQ(Ask("IMAGE_FILE_NAME=docs%5Csub%5Ca.htm").Body, "<html>page</html>");
}

TEST_F(Download, HtmlPagesHighlightTheRequestWordsInTheirOwnCharset) {
    fs::create_directories(Site().Db + "/docs");
    WriteFile(Site().Cgi + "/webdirs.mnu", "http://example.org/docs/\r\n" + Site().Db + "/docs/\r\n");
    const std::string mark = "<b><font color=red>";
    const std::string end = "</font></b>";
    auto koi8 = [](std::string text) {
        tolma::Cp1251ToKoi8(text.data(), text.size());
        return text;
    };
    const std::string war = "FT_REQUEST=%D0%B2%D0%BE%D0%B9%D0%BD%D1%8B";  // the plural form: matched by its stem
    struct TCase {
        std::string File, Page, Query, Charset, Body;
    } cases[] = {
        {"utf.htm", "<meta charset=utf-8>Мир и война", war + "&S21COLORTERMS=1", "utf-8",
         "<meta charset=utf-8>Мир и " + mark + "войн" + end + "а"},
        {"ansi.htm", tolma::Utf8ToAnsi("<p>Война <b class=\"война\">и</b> мир"), war + "&S21COLORTERMS=1",
         "windows-1251", tolma::Utf8ToAnsi("<p>" + mark + "Войн" + end + "а <b class=\"война\">и</b> мир")},
        {"koi.htm", koi8(tolma::Utf8ToAnsi("<meta charset=koi8-r>Мир и война")), war + "&S21COLORTERMS=1",
         "koi8-r", koi8(tolma::Utf8ToAnsi("<meta charset=koi8-r>Мир и " + mark + "войн" + end + "а"))},
        // Highlighting only when asked for, with a request, and not for an attachment.
        {"utf.htm", "<meta charset=utf-8>Мир и война", war, "", "<meta charset=utf-8>Мир и война"},
        {"utf.htm", "<meta charset=utf-8>Мир и война", "S21COLORTERMS=1", "", "<meta charset=utf-8>Мир и война"},
        {"utf.htm", "<meta charset=utf-8>Мир и война", war + "&S21COLORTERMS=1&IMAGE_FILE_DOWNLOAD=1", "",
         "<meta charset=utf-8>Мир и война"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File + " " + c.Query);
        WriteFile(Site().Db + "/docs/" + c.File, c.Page);
        const THttpReply reply = Ask("IMAGE_FILE_NAME=docs%5C" + c.File + "&" + c.Query);
        EXPECT_EQ(reply.Body, "<BASE href=\"http://example.org/docs/\">\r\n" + c.Body + "\r\n");
        if (!c.Charset.empty()) {
            EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=" + c.Charset);
        }
    }
    fs::remove(Site().Cgi + "/webdirs.mnu");
}

TEST_F(Download, PageImageMarksTheHitTermsOfTheSearchExpression) {
    // The expression's terms mark their words; the full-text request adds its own.
    struct TCase {
        std::string Query;
        bool War, Voyna;  // WAR marked at 60,42; ВОЙНА at 150,82
    } cases[] = {
        {"S21All=war", true, false},
        {"S21All=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0&FT_REQUEST=war", true, true},
        {"S21All=peace", false, false},
        // Without hit terms, the request's words and phrases (quotes dropped),
        // cut to their stems and truncated; words up to MIN_COLOR_COUNT bytes are left out.
        {"FT_REQUEST=%22war%22", true, false},
        {"FT_REQUEST=wa", false, false},
        {"FT_REQUEST=%D0%B2%D0%BE%D0%B9%D0%BD%D0%BE%D0%B9", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Query);
        tolma::gateway::TRgbImage image;
        ASSERT_TRUE(tolma::gateway::DecodeJpeg(
            Ask("IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&SHOW_SELECTION=1&" + c.Query).Body, 1000000, image));
        EXPECT_EQ(IsRed(image, 60, 42), c.War);
        EXPECT_EQ(IsRed(image, 150, 82), c.Voyna);
        if (!c.War && !c.Voyna) {
            EXPECT_EQ(RedPixels(image), 0);
        }
    }
}
