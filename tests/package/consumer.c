/* A host program built against the installed package: it links the shared library and
 * checks the version export. */
#include <quno_sdk.h>
#include <stdio.h>

int main(void) {
    const uint32_t version = (uint32_t)QUNOGetVersion();
    printf("quno_sdk %u.%u.%u.%u\n", version >> 24, (version >> 16) & 0xFFu, (version >> 8) & 0xFFu,
           version & 0xFFu);
    return version == 0x01000100u ? 0 : 1;
}
