// cgitolma_64: the web gateway. For now it reports the engine's version.
#include <cstdio>

#include "tolma64.h"

int main() {
    char version[32];
    TolmaDLLVersion(version, sizeof version - 1);
    std::printf("tolma64 %s\n", version);
    return 0;
}
