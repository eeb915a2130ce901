// A host program that loads a firmware image and burns whatever instrument it finds, as a
// production station runs one per instrument. Exit status 0 when the burn succeeded; the
// burn's result is printed. Run by the umockdev tests, under the testbed they inherit.
#include <cstdio>

#include "quno_sdk.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    int32_t version1 = 0, version2 = 0;
    const int32_t loaded = QUNOLoadBinFile(argv[1], &version1, &version2);
    if (loaded <= 0) {
        std::fprintf(stderr, "load: %d\n", static_cast<int>(loaded));
        return 3;
    }
    const int32_t result = QUNOBurnBinFile(nullptr);
    std::printf("burn: %d\n", static_cast<int>(result));
    return result == QUNO_BURN_OK ? 0 : 1;
}
