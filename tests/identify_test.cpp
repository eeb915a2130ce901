// identifyInstrument against the simulator: the answers a device can give, as one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "link/identify.h"
#include "support/eventually.h"
#include "support/simulated_port.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

struct IdentifyCase {
    const char* name;
    sim::InfoBlock answer;
    std::vector<sim::AnswerFault> faults;
    int expected;
    // Bytes of the answer kept in DeviceInfoBlock, zeros after them; none: the block held
    // before stays (an answer without the signature is never kept).
    std::optional<std::size_t> keptBytes;
};

// Changes bytes 5 to 7 of a good block, so 'Z', 'K', 'R' must be refused on its last letter alone.
sim::InfoBlock withSignature(uint8_t a, uint8_t b, uint8_t c) {
    sim::InfoBlock block = sim::makeInfoBlock();
    block[5] = a;
    block[6] = b;
    block[7] = c;
    return block;
}

// The 0xEE filler makes the case fail if any byte outside 5 to 7 is judged.
sim::InfoBlock withOnlySignature() {
    sim::InfoBlock block{};
    block.fill(0xEE);
    block[5] = 'Z';
    block[6] = 'K';
    block[7] = 'Q';
    return block;
}

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(Identify, KeepsOnlyAnAnswerWithTheSignatureAndJudgesBySignatureAlone) {
    const IdentifyCase& c = GetParam();
    sim::InstrumentState initial;
    initial.infoBlock = c.answer;
    testing::SimulatedPort sim(initial);
    for (const auto& fault : c.faults) sim.instrument().addFault(fault);
    ASSERT_TRUE(sim.open());
    DeviceInfoBlock stale;
    stale.bytes.fill(0x99);
    state().deviceInfoBlock.set(stale);

    EXPECT_EQ(identifyInstrument(), c.expected);

    const DeviceInfoBlock kept = state().deviceInfoBlock.get();
    for (std::size_t i = 0; i < 64; ++i) {
        const uint8_t want = !c.keptBytes ? stale.bytes[i] : i < *c.keptBytes ? c.answer[i] : 0;
        ASSERT_EQ(kept.bytes[i], want) << "byte " << i;
    }
    EXPECT_EQ(sim.instrument().framesOfKind("identify").size(), 1u);
}

using Kind = sim::AnswerFault::Kind;
INSTANTIATE_TEST_SUITE_P(
    Answers, Identify,
    ::testing::Values(
        IdentifyCase{"Instrument", sim::makeInfoBlock(), {}, 1, 64},
        IdentifyCase{"OnlyTheSignatureMatters", withOnlySignature(), {}, 1, 64},
        IdentifyCase{"WrongSignature", withSignature('Z', 'K', 'R'), {}, 0, std::nullopt},
        IdentifyCase{"ShortAnswer", sim::makeInfoBlock(), {{Kind::Short, "identify", 40}}, 0, 40},
        IdentifyCase{"Silent", sim::makeInfoBlock(), {{Kind::Silent, "identify"}}, 0, std::nullopt},
        IdentifyCase{"LateAnswer",
                     sim::makeInfoBlock(),
                     {{Kind::Late, "identify", 0, std::chrono::milliseconds(250)}},
                     0,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With no port the block must stay as it was, unlike the silent device, which leaves zeros.
TEST(IdentifyWithoutPort, ReturnsZeroAndLeavesTheBlock) {
    state().port.close();
    DeviceInfoBlock before;
    before.bytes.fill(0x42);
    state().deviceInfoBlock.set(before);
    EXPECT_EQ(identifyInstrument(), 0);
    EXPECT_EQ(state().deviceInfoBlock.get().bytes, before.bytes);
}

TEST(IdentifyUnasked, BytesQueuedAheadOfTheRequestAreDiscarded) {
    testing::SimulatedPort sim;
    ASSERT_TRUE(sim.open());
    sim.instrument().sendUnasked({1, 2, 3});
    // The stray bytes must be queued before the request goes out; otherwise the discard is not
    // exercised. Taken as part of the answer, they would shift the signature from index 5 to 8.
    ASSERT_TRUE(testing::eventually([&] { return sim.driver().hostInputQueued() == 3; }));

    EXPECT_EQ(identifyInstrument(), 1);
    const sim::InfoBlock expected = sim::makeInfoBlock();
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), state().deviceInfoBlock.get().bytes.begin()));
}

}  // namespace
}  // namespace quno
