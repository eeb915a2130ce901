/* A host program built against the installed package: it links the shared library and
 * checks the version export against QUNO_VERSION_NUMBER, which its build gives. */
#include <quno_sdk.h>
#include <stdio.h>

int main(void) {
    const uint32_t version = (uint32_t)QUNOGetVersion();
    printf("quno_sdk %u.%u.%u.%u\n", version >> 24, (version >> 16) & 0xFFu, (version >> 8) & 0xFFu,
           version & 0xFFu);
    return version == (uint32_t)QUNO_VERSION_NUMBER ? 0 : 1;
}
