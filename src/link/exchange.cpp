#include "link/exchange.h"

#include "core/instrument.h"
#include "link/resync.h"

namespace quno {

namespace {

bool beforeDeadline(uint64_t deadline) { return platform::monotonicMicros() < deadline; }

// Widened before multiplying: in 32 bits the product would wrap above 4,294,967 ms, about 71
// minutes.
uint64_t deadlineAfter(uint32_t ms) { return platform::monotonicMicros() + uint64_t{ms} * 1000; }

}  // namespace

ExchangeResult sendRequest(const Link& link, const uint8_t* request, int size) {
    link.port.discardInput();
    if (link.port.write(request, size) != size) {
        // A request cut short may make the instrument take the next one's bytes for its rest.
        (void)putOutOfStep(link, 0, -1, 0);
        return {ExchangeStatus::NotSent, 0};
    }
    return {ExchangeStatus::Answered, 0};
}

ExchangeResult awaitAnswer(const Link& link, const AnswerBuffer& answer, uint32_t answerMs) {
    if (answer.size <= 0) return {ExchangeStatus::Answered, 0};
    // The port's clock bounds each read; this deadline only stops reading on after a read
    // that ended at the line's quiet interval with less than the minimum in.
    const uint64_t deadline = deadlineAfter(answerMs);
    int received = 0;
    for (;;) {
        const int n = link.port.read(answer.data + received, answer.size - received);
        if (n <= 0) break;
        received += n;
        if (received >= answer.minimum || received == answer.size || !beforeDeadline(deadline))
            break;
    }
    if (received >= answer.minimum) return {ExchangeStatus::Answered, received};
    if (!putOutOfStep(link, received, answer.minimum, answerMs)) drainLine(link.port, answerMs);
    return {ExchangeStatus::NotAnswered, received};
}

ExchangeResult exchange(const Link& link, const uint8_t* request, int requestSize,
                        const AnswerBuffer& answer, uint32_t answerMs) {
    if (!readyToSend(link)) return {ExchangeStatus::OutOfStep, 0};
    const ExchangeResult sent = sendRequest(link, request, requestSize);
    if (!sent.answered()) return sent;
    return awaitAnswer(link, answer, answerMs);
}

ExchangeResult exchange(Instrument& instrument, const uint8_t* request, int requestSize,
                        const AnswerBuffer& answer, uint32_t answerMs) {
    const PortSlot::PortRef port = instrument.port.acquire();
    if (!port) return {ExchangeStatus::NoPort, 0};
    return exchange(Link{*port, &instrument}, request, requestSize, answer, answerMs);
}

void drainLine(platform::SerialPort& port, uint32_t answerMs) {
    uint8_t discarded[64];
    // An answerMs of 100 gives a limit of 500 ms. It is tested between reads, so the last read may
    // overrun it by its own time-out.
    const uint64_t limit = deadlineAfter(answerMs * kDrainLimitAnswerTimes);
    while (port.read(discarded, static_cast<int>(sizeof discarded)) > 0 && beforeDeadline(limit)) {
    }
}

}  // namespace quno
