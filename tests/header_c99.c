/* The public header is plain C99: this file must compile as C. */
#include "quno_sdk.h"

static void QUNO_CALL onConnection(int32_t connected) { (void)connected; }
static void QUNO_CALL onProgress(uint32_t done, uint32_t total) {
    (void)done;
    (void)total;
}
static void QUNO_STDCALL onBurn(int32_t stage, int32_t value) {
    (void)stage;
    (void)value;
}

int quno_header_c99_check(void) {
    ConnectionCallback connection = onConnection;
    ProgressCallback progress = onProgress;
    BurnCallback burn = onBurn;
    bool (*connect)(int32_t, uint32_t) = QUNOConnect;
    (void)connection;
    (void)progress;
    (void)burn;
    (void)connect;
    return QUNOGetVersion() == QUNO_VERSION_NUMBER;
}
