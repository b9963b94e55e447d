// cgitolma_64: the web gateway. The web server starts it once per request
// (CGI); "--version" prints the engine's version instead.
#include <cstdio>
#include <cstring>

#include "gateway/road/cgi_entry.h"
#include "include/tolma64.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        char version[32];
        TolmaDLLVersion(version, sizeof version - 1);
        std::printf("tolma64 %s\n", version);
        return 0;
    }
    return tolma::gateway::RunCgiRequest(tolma::gateway::ReadCgiInput());
}
