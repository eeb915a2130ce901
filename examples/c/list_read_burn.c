/*
 * list_read_burn: lists the attached QUNO instruments, opens two of them by serial number,
 * reads a measurement from each, and burns a firmware image into the first.
 *
 *   list_read_burn IMAGE [SERIAL-A SERIAL-B]
 *
 * Without serial numbers it takes the first two instruments listed that have one. Exits 0
 * when everything went through, 1 (with the library's words for the status) when a call
 * failed, 2 for a wrong command line.
 *
 * Only the public header and the shared library are needed:
 *   cc -std=c99 -Wall -Wextra list_read_burn.c -I<sdk>/include -L<sdk>/lib -lquno_sdk
 */
#include <quno_sdk.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How long an open waits for its instrument to be attached (it may be enumerating still). */
#define OPEN_WAIT_MS 5000u
/* Instruments listed at most; the library tells how many there are when more are attached. */
#define MAX_LISTED 16
/* Room for a serial number: the size of QUNOInstrumentInfo's `serial`. */
#define SERIAL_SIZE 128

/* Says what failed, in the library's words; returns 0, for main to give up. */
static int failed(const char* what, const char* subject, QUNOStatus status, const char* text) {
    fprintf(stderr, "%s %s failed: %s (status %d)\n", what, subject, text, (int)status);
    return 0;
}

static const char* stage_name(int32_t stage) {
    switch (stage) {
        case QUNO_STAGE_PREPARING: return "preparing";
        case QUNO_STAGE_WRITING: return "writing";
        case QUNO_STAGE_VERIFYING: return "verifying";
        case QUNO_STAGE_VERIFIED: return "verified";
        case QUNO_STAGE_RESTARTED: return "restarted";
        default: return "?";
    }
}

/* A burn reports many times a stage: one line as each stage begins is enough here. Called on
 * the burning thread while the burn holds the instrument, so it must not call the library
 * on that instrument. The outcome, reported last, is also what the burn returns. */
static void QUNO_CALL burn_report(void* user, int32_t stage, int32_t value) {
    int32_t* last_stage = (int32_t*)user;
    if (stage == QUNO_STAGE_OUTCOME || stage == *last_stage) return;
    *last_stage = stage;
    printf("  %s (%d%%)\n", stage_name(stage), (int)value);
    fflush(stdout);
}

/* Lists the attached instruments; fills `first` and `second`, where still empty, with the
 * first two serial numbers listed. */
static int list(char first[SERIAL_SIZE], char second[SERIAL_SIZE]) {
    QUNOInstrumentInfo entries[MAX_LISTED];
    int32_t count = 0;
    int32_t i;

    /* Each entry is a record that can grow: its size tells the library which version of it
     * this program was built with. */
    memset(entries, 0, sizeof entries);
    for (i = 0; i < MAX_LISTED; ++i) entries[i].size = sizeof entries[i];
    QUNOStatus status = QUNOListInstruments(entries, MAX_LISTED, &count);
    if (status != QUNO_STATUS_OK)
        return failed("listing", "the instruments", status, QUNOStatusText(status));

    printf("%d instrument(s) attached\n", (int)count);
    for (i = 0; i < count && i < MAX_LISTED; ++i) {
        const QUNOInstrumentInfo* entry = &entries[i];
        printf("  serial %-12s port %-16s location %s%s\n", entry->serial[0] ? entry->serial : "-",
               entry->port, entry->location[0] ? entry->location : "-",
               entry->inUse != QUNO_PORT_FREE ? " (in use)" : "");
        if (!entry->serial[0]) continue;
        if (!first[0])
            memcpy(first, entry->serial, SERIAL_SIZE);
        else if (!second[0])
            memcpy(second, entry->serial, SERIAL_SIZE);
    }
    return 1;
}

static int open_by_serial(const char* serial, QUNOInstrument** out) {
    /* Port and location left open: the serial number alone selects. */
    QUNOStatus status = QUNOOpenInstrument(NULL, serial, NULL, OPEN_WAIT_MS, out);
    if (status != QUNO_STATUS_OK) return failed("opening", serial, status, QUNOStatusText(status));
    printf("opened %s\n", serial);
    return 1;
}

static int read_value(QUNOInstrument* instrument, const char* serial) {
    int32_t mode = 0, status2 = 0, status3 = 0, status4 = 0, status5 = 0;
    double value = 0.0;
    QUNOStatus status =
        QUNOInstrumentReadValue(instrument, &mode, &status2, &status3, &status4, &status5, &value);
    if (status != QUNO_STATUS_OK) return failed("reading", serial, status, QUNOStatusText(status));
    /* The mode (status byte 1) sets the value's scale. */
    printf("%s: value %.3f (mode %d)\n", serial, value, (int)mode);
    return 1;
}

static int load_and_burn(QUNOInstrument* instrument, const char* serial, const char* image) {
    int32_t version1 = 0, version2 = 0;
    int32_t last_stage = -1;

    /* The image is held for this instrument alone, and its size rules follow this
     * instrument's firmware. A load's own failures share their numbers with the burn's
     * outcomes, so they have words of their own; the statuses of the handle have
     * QUNOStatusText's. */
    QUNOStatus status = QUNOInstrumentLoadBinFile(instrument, image, &version1, &version2);
    if (status != QUNO_STATUS_OK)
        return failed(
            "loading", image, status,
            status <= QUNO_STATUS_NO_DEVICE ? QUNOStatusText(status) : QUNOLoadResultText(status));
    printf("loaded %s: firmware %d.%d\n", image, (int)version1, (int)version2);

    /* Tens of seconds: the instrument programs and reads back each block, then restarts.
     * Burns of different instruments may run at once, each on a thread of its own. */
    printf("burning %s\n", serial);
    status = QUNOInstrumentBurnBinFile(instrument, burn_report, &last_stage);
    if (status != QUNO_STATUS_OK) return failed("burning", serial, status, QUNOStatusText(status));

    /* After success the instrument is open again, and has identified with its new
     * firmware. */
    QUNOInstrumentInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    status = QUNOInstrumentGetInfo(instrument, &info);
    if (status != QUNO_STATUS_OK) return failed("asking", serial, status, QUNOStatusText(status));
    printf("burn of %s: %s, firmware now %d.%d\n", serial, QUNOStatusText(QUNO_STATUS_OK),
           (int)info.firmware1, (int)info.firmware2);
    return 1;
}

int main(int argc, char** argv) {
    char first[SERIAL_SIZE] = "", second[SERIAL_SIZE] = "";
    QUNOInstrument* a = NULL;
    QUNOInstrument* b = NULL;

    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: %s IMAGE [SERIAL-A SERIAL-B]\n", argv[0]);
        return 2;
    }
    if (argc == 4) {
        snprintf(first, sizeof first, "%s", argv[2]);
        snprintf(second, sizeof second, "%s", argv[3]);
    }
    int ok = list(first, second);
    if (ok && !second[0]) {
        fprintf(stderr, "two instruments with a serial number are needed\n");
        ok = 0;
    }

    ok = ok && open_by_serial(first, &a) && open_by_serial(second, &b);
    ok = ok && read_value(a, first) && read_value(b, second);
    ok = ok && load_and_burn(a, first, argv[1]);

    /* Also after a failed burn, whose end may have closed the port: the close releases the
     * handle all the same. */
    if (a) QUNOCloseInstrument(a);
    if (b) QUNOCloseInstrument(b);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
