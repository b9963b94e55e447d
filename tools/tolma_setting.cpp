// tolma_setting: the gateway's settings as the gateway itself reads them, for
// scripts (tools/serve.sh) that must agree with it. It is built from the
// gateway's own units: the server ini found, read and parsed by the code the
// gateway runs (byte-order mark, line ends, trimming, sections, letter case,
// first occurrence), paths resolved by the file lookup, parameter files read
// by the gateway's reader.
//
//   tolma_setting ini FOLDER                  the server ini of the gateway installed in FOLDER
//   tolma_setting get INI SECTION KEY         the value of KEY in SECTION
//   tolma_setting each INI KEY                the value of KEY in every section that holds it
//   tolma_setting path INI FOLDER VALUE       the file or folder VALUE names for that gateway
//   tolma_setting par INI FOLDER NAME         the folders of database NAME
//   tolma_setting body FOLDER                 the most bytes of a request body it takes
//
// A value is printed as one line. "get" exits 1 when the key is absent (the
// gateway then uses its default; a key present with an empty value prints an
// empty line and exits 0); "ini" and "par" exit 1 when the gateway finds no
// file. Exit 2: a wrong call, or a file that cannot be read (settings are
// read only from regular files: a FIFO or a device is refused at once).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "gateway/core/database_par.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/road/cgi_entry.h"

namespace {

constexpr const char* kUsage =
    "usage: tolma_setting ini FOLDER\n"
    "       tolma_setting get INI SECTION KEY\n"
    "       tolma_setting each INI KEY\n"
    "       tolma_setting path INI FOLDER VALUE\n"
    "       tolma_setting par INI FOLDER NAME\n"
    "       tolma_setting body FOLDER\n"
    "  reads the gateway's settings as the gateway installed in FOLDER reads them:\n"
    "  ini   the server ini it reads (tolma_server.ini, then webtolma_server.ini,\n"
    "        each by exact name, then letter case ignored; in FOLDER, then in the\n"
    "        system folder); exit 1 when there is none\n"
    "  get   the value of KEY in SECTION; exit 1 when absent\n"
    "  each  the value of KEY in each section that holds it, one a line\n"
    "  path  the file or folder that the setting VALUE names: \"\\\" as \"/\", a drive\n"
    "        letter as [MAIN] DataRoot, relative to FOLDER (the gateway's working\n"
    "        folder under tools/serve.sh), found as the gateway finds files\n"
    "  par   the master, inverted-file, format and document folders of database\n"
    "        NAME, one a line, each as \"path\" prints it, from its parameter file in\n"
    "        [MAIN] DATAPATH; exit 1 when the gateway reads no folders from it\n"
    "  body  the most bytes of a request body that the gateway takes ([MAIN]\n"
    "        MaxRequestBytes or its default, within the most it ever reads); a\n"
    "        web server in front of it refuses larger bodies\n";

void PrintLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// The server ini at path, read and parsed as the gateway's entry does.
bool LoadIni(const char* path, tolma::TMemIni& ini) {
    std::vector<std::string> lines;
    if (!tolma::gateway::ReadTextLines(path, lines)) {
        std::fprintf(stderr, "tolma_setting: there is no file %s\n", path);
        return false;
    }
    tolma::gateway::LoadGatewayIni(ini, std::move(lines));
    return true;
}

// folder with a trailing "/", as the gateway's own folder is known to it.
std::string ProgramFolder(std::string_view folder) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    return out;
}

// The gateway's working folder is its program's folder: relative settings
// are found there, as the web server starts it there. The drive-letter root
// is the ini's, as the gateway sets it.
bool EnterGatewayFolder(const tolma::TMemIni& ini, const char* folder) {
    if (::chdir(folder) != 0) {
        std::fprintf(stderr, "tolma_setting: cannot enter the folder %s\n", folder);
        return false;
    }
    tolma::SetDataRoot(ini.ReadString("MAIN", "DataRoot", ""));
    return true;
}

// A setting's file or folder as the gateway opens it, made absolute.
std::string GatewayPath(std::string_view value, std::string_view folder) {
    std::string path = tolma::ResolvePath(value);
    if (!path.empty() && path.front() != '/') path = ProgramFolder(folder) + path;
    return path;
}

int ShowIni(const char* folder) {
    std::string lastTried;
    const std::string found =
        tolma::gateway::FindServerIni(ProgramFolder(folder), tolma::SystemFolder(), lastTried);
    if (found.empty()) return 1;
    PrintLine(found);
    return 0;
}

// The bound of a request body of the gateway installed in folder: its
// server ini's, or the default when it has none (it then answers no request).
int ShowBodyBound(const char* folder) {
    std::string lastTried;
    const std::string found =
        tolma::gateway::FindServerIni(ProgramFolder(folder), tolma::SystemFolder(), lastTried);
    tolma::TMemIni ini;
    if (!found.empty() && !LoadIni(found.c_str(), ini)) return 2;
    const size_t bound = std::min(tolma::gateway::ReadRequestLimits(ini).MaxBytes, tolma::gateway::kMaxRequestBody);
    PrintLine(std::to_string(bound));
    return 0;
}

int ShowValue(const tolma::TMemIni& ini, const char* section, const char* key) {
    if (!ini.ValueExists(section, key)) return 1;
    PrintLine(ini.ReadString(section, key, ""));
    return 0;
}

int ShowEachValue(const tolma::TMemIni& ini, const char* key) {
    for (const tolma::TMemIni::Section& section : ini.Sections())
        if (ini.ValueExists(section.Name, key)) PrintLine(ini.ReadString(section.Name, key, ""));
    return 0;
}

// The folders as the request state reads them: DATAPATH (default: the CGI
// folder, [WEB] CGIPATH or the program's folder) and SYSPATH.
int ShowDatabaseFolders(const tolma::TMemIni& ini, const char* folder, const char* name) {
    std::string cgi = ini.ReadString("WEB", "CGIPATH", "");
    if (cgi.empty()) cgi = ProgramFolder(folder);
    const std::string data = ini.ReadString("MAIN", "DATAPATH", cgi);
    tolma::gateway::TParFolders folders;
    if (tolma::gateway::ReadDatabaseParFile(name, data, ini.ReadString("MAIN", "SYSPATH", ""), folders) != 0)
        return 1;
    for (const std::string* value :
         {&folders.MasterDir, &folders.InvertedDir, &folders.DatabaseDir, &folders.FileDir})
        PrintLine(GatewayPath(*value, folder));
    return 0;
}

int Run(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "ini" && argc == 3) return ShowIni(argv[2]);
    if (command == "body" && argc == 3) return ShowBodyBound(argv[2]);
    const bool known = (command == "get" && argc == 5) || (command == "each" && argc == 4) ||
                       ((command == "path" || command == "par") && argc == 5);
    if (!known) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    tolma::TMemIni ini;
    if (!LoadIni(argv[2], ini)) return 2;
    if (command == "get") return ShowValue(ini, argv[3], argv[4]);
    if (command == "each") return ShowEachValue(ini, argv[3]);
    if (!EnterGatewayFolder(ini, argv[3])) return 2;
    if (command == "path") {
        PrintLine(GatewayPath(argv[4], argv[3]));
        return 0;
    }
    return ShowDatabaseFolders(ini, argv[3], argv[4]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolma_setting: %s\n", error.what());
        return 2;
    }
}
