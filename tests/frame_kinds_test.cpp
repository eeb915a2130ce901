// The table of frame kinds against the frames the library builds: each is told as its kind,
// is as long as the table says and is not claimed before it has all come; and against the
// simulated instrument, which logs each under the table's name and answers it with as many
// bytes as the table says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame_kinds.h"
#include "sim/instrument.h"
#include "support/frame_bytes.h"

namespace quno::frames {
namespace {

// The information block of `identified` as the host writes it back after a burn.
Bytes writeBackOf(Bytes identified) {
    DeviceInfoBlock block;
    std::copy(identified.begin(), identified.end(), block.bytes.begin());
    return bytesOf(infoBlockWriteBack(block, 4, 2).bytes);
}

Bytes signedBlock() {
    Bytes block(kInfoBlockSize, 0x00);
    std::copy(kInstrumentSignature.begin(), kInstrumentSignature.end(),
              block.begin() + DeviceInfoBlock::kSignatureOffset);
    return block;
}

// A request of `kind` as the library builds it.
Bytes built(KindId kind) {
    const uint8_t data[32] = {9, 8, 7};
    switch (kind) {
        case KindId::Identify: return bytesOf(identifyRequest());
        case KindId::Rejection: return {kRejectionByte};
        case KindId::Readout: return {kReadoutRequest};
        case KindId::BlockRead: return bytesOf(blockReadFrame(kSerialFlash, 0x1234, 32));
        case KindId::BlockWrite: return bytesOf(blockWriteFrame(kMemoryMap, 0x300000, data, 5));
        case KindId::BlockErase:
            return bytesOf(blockEraseFrame(kSerialFlash, 0x8000, kEraseUnit32K));
        case KindId::StartProgramming: return bytesOf(startProgrammingCommand());
        case KindId::Restart: return bytesOf(restartCommand());
        case KindId::ProgramWrite: return bytesOf(programWriteFrame(7, data));
        case KindId::ProgramRead: return bytesOf(programReadFrame(7));
        case KindId::LcmStart: return bytesOf(lcmFrame(true));
        case KindId::LcmStop: return bytesOf(lcmFrame(false));
        case KindId::InfoWriteBack: return writeBackOf(signedBlock());
        case KindId::Settings: return bytesOf(settingsFrame(1, 2, 3, 4, 5, 6));
    }
    return {};
}

TEST(FrameKinds, EveryRequestTheLibraryBuildsIsItsKindOnceItHasAllCome) {
    for (const FrameKind& kind : kFrameKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes request = built(kind.id);
        EXPECT_EQ(kindOfRequest(request.data(), request.size()), &kind);
        EXPECT_GE(request.size(), kind.requestMin);
        EXPECT_LE(request.size(), kind.requestMax);
        for (std::size_t n = 1; n < request.size(); ++n)
            EXPECT_EQ(kind.recognise(request.data(), n), kNeedMoreBytes) << n << " bytes";
        // Followed by another request, it still ends where it ends.
        Bytes stream = request;
        stream.push_back(kReadoutRequest);
        std::size_t length = 0;
        EXPECT_EQ(recogniseHead(stream.data(), stream.size(), length), &kind);
        EXPECT_EQ(length, request.size());
        EXPECT_EQ(kindNamed(kind.name), &kind);
    }
}

TEST(FrameKinds, AWrittenBackBlockIsToldWhateverShorterRequestItStartsLike) {
    for (const Bytes& start :
         {Bytes{kReadoutRequest}, Bytes{kRejectionByte}, Bytes{kLcmCode, kLcmStart},
          Bytes{kBlockFrameCode, 'Q', 'F', 'R'}, Bytes{'F', 'W', 'P', 'S'}}) {
        Bytes block = signedBlock();
        std::copy(start.begin(), start.end(), block.begin());
        const Bytes request = writeBackOf(block);
        SCOPED_TRACE(static_cast<int>(request[0]));
        EXPECT_EQ(kindOfRequest(request.data(), request.size()), &frameKind(KindId::InfoWriteBack));
    }
    EXPECT_EQ(kindOfRequest(nullptr, 0), nullptr);
    const Bytes raw = {0x77, 0x01};
    EXPECT_EQ(kindOfRequest(raw.data(), raw.size()), nullptr);
}

bool bootLoaderKind(KindId kind) {
    return kind == KindId::ProgramWrite || kind == KindId::ProgramRead || kind == KindId::Restart;
}

TEST(FrameKinds, TheSimulatedInstrumentNamesAndAnswersEachRequestAsTheTableSays) {
    for (const FrameKind& kind : kFrameKinds) {
        SCOPED_TRACE(kind.name);
        sim::InstrumentState state;
        if (bootLoaderKind(kind.id)) state.mode = sim::Mode::Programming;
        const auto instrument = sim::makeInstrument(state);
        const Bytes own(state.infoBlock.begin(), state.infoBlock.end());
        const Bytes request = kind.id == KindId::InfoWriteBack ? writeBackOf(own) : built(kind.id);
        // Byte by byte, as a slow line brings it: nothing is claimed before the last.
        const auto now = sim::Clock::now();
        std::vector<sim::Answer> answers;
        for (uint8_t byte : request)
            for (sim::Answer& answer : instrument->receive(&byte, 1, now))
                answers.push_back(std::move(answer));
        const std::vector<sim::ReceivedFrame> log = instrument->frameLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, kind.handler);
        EXPECT_EQ(log[0].bytes, request);
        // Its answer, of the instrument's own making, is as long as the table says.
        if (kind.answerSize == 0) {
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(kind.answerMs, 0u);
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_GE(answers[0].bytes.size(), kind.answerMinimum);
        EXPECT_LE(answers[0].bytes.size(), kind.answerSize);
        EXPECT_GT(kind.answerMs, 0u);
    }
}

}  // namespace
}  // namespace quno::frames
