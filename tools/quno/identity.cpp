#include "identity.h"

#include "exit_codes.h"
#include "identity_query.h"

namespace quno::cli {

Identity identityOf(QUNOInstrument* instrument) {
    const tool::IdentifyAnswer answer = tool::askIdentity(instrument);
    if (!answer.ok())
        throw CommandError(
            tool::statusCodeText(answer.result).exit,
            "the instrument's information block is not known: " + tool::identifyFailure(answer));
    const auto signature = answer.infoBlock.begin() + QUNO_INFO_SIGNATURE_OFFSET;
    return Identity{Bytes(answer.infoBlock.begin(), answer.infoBlock.end()),
                    std::string(signature, signature + QUNO_INFO_SIGNATURE_SIZE),
                    answer.firmware1(), answer.firmware2()};
}

}  // namespace quno::cli
