#include "identity_query.h"

#include "code_texts.h"

namespace quno::tool {

IdentifyAnswer askIdentity(QUNOInstrument* instrument) {
    if (instrument == nullptr) instrument = QUNODefaultInstrument();
    IdentifyAnswer answer;
    int32_t state = QUNO_STATE_CLOSED;
    if (QUNOInstrumentGetState(instrument, &state) != QUNO_STATUS_OK) return answer;
    // A block kept from before a loss or a restart tells what the instrument ran then, not
    // what answers now.
    if (state != QUNO_STATE_OPEN && state != QUNO_STATE_BURNING) return answer;
    answer.result = QUNOInstrumentGetInfoBlock(instrument, answer.infoBlock.data());
    return answer;
}

std::string identifyFailure(const IdentifyAnswer& answer) {
    return answer.ok() ? "" : statusMessage(answer.result);
}

}  // namespace quno::tool
