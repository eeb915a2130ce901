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

/* The constants serve C as they are: as array initialisers and in constant expressions. */
static const uint8_t identifyRequest[QUNO_IDENTIFY_REQUEST_SIZE] = QUNO_IDENTIFY_REQUEST_BYTES;
static const uint8_t imageMarker[QUNO_IMAGE_MARKER_SIZE] = QUNO_IMAGE_MARKER_BYTES;
static const char infoSignature[QUNO_INFO_SIGNATURE_SIZE + 1] = QUNO_INFO_SIGNATURE;
typedef char quno_image_bound_check[QUNO_IMAGE_MAX_SIZE == 0x1F0000 ? 1 : -1];

int quno_header_c99_check(void) {
    ConnectionCallback connection = onConnection;
    ProgressCallback progress = onProgress;
    BurnCallback burn = onBurn;
    bool (*connect)(int32_t, uint32_t) = QUNOConnect;
    (void)connection;
    (void)progress;
    (void)burn;
    (void)connect;
    (void)identifyRequest;
    (void)imageMarker;
    (void)infoSignature;
    return QUNOGetVersion() == QUNO_VERSION_NUMBER;
}
