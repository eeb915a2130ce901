// An answer however late is never taken for another request's: after a failed exchange the
// link is out of step, and the next exchange gets it back (identify, the held block, a quiet
// line) before it sends its request. Against an instrument that answers in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "link/frame_kinds.h"
#include "support/eventually.h"
#include "support/exchange_rounds.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

using namespace rounds;
using FaultKind = sim::AnswerFault::Kind;
using Bytes = std::vector<uint8_t>;

// A port that passes everything on and keeps, in order, what went out and what came in.
class CapturingPort final : public platform::SerialPort {
public:
    struct Transfer {
        bool write;
        Bytes bytes;
    };

    explicit CapturingPort(std::unique_ptr<platform::SerialPort> inner)
        : inner_(std::move(inner)) {}

    void setTimeouts(const platform::PortTimeouts& timeouts) override {
        inner_->setTimeouts(timeouts);
    }
    void setQueueSizes(uint32_t in, uint32_t out) override { inner_->setQueueSizes(in, out); }
    void purge() override { inner_->purge(); }
    void discardInput() override { inner_->discardInput(); }
    int write(const uint8_t* data, int length) override {
        const int cut = cutNextWriteTo_.exchange(-1);
        const int n = inner_->write(data, cut >= 0 && cut < length ? cut : length);
        keep(true, data, n);
        return n;
    }
    // The next write takes only its first `bytes` bytes, as a port whose driver gave up.
    void cutNextWriteTo(int bytes) { cutNextWriteTo_.store(bytes); }
    int read(uint8_t* buffer, int length) override {
        const int n = inner_->read(buffer, length);
        keep(false, buffer, n);
        return n;
    }

    std::size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_.size();
    }
    std::vector<Transfer> since(std::size_t from) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return {log_.begin() + static_cast<std::ptrdiff_t>(std::min(from, log_.size())),
                log_.end()};
    }

private:
    void keep(bool write, const uint8_t* data, int n) {
        if (n <= 0) return;
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back({write, Bytes(data, data + n)});
    }

    std::unique_ptr<platform::SerialPort> inner_;
    std::atomic<int> cutNextWriteTo_{-1};
    mutable std::mutex mutex_;
    std::vector<Transfer> log_;
};

bool isBlockFrame(const Bytes& frame) {
    std::size_t length = 0;
    const frames::FrameKind* kind = frames::recogniseHead(frame.data(), frame.size(), length);
    return kind != nullptr && std::string(kind->handler) == "block";
}

// The instrument starts each block answer with the 8-byte header of its frame: every whole
// block answer read must start with the header of the block frame written last.
bool blockAnswersWereTheirOwn(const std::vector<CapturingPort::Transfer>& transfers) {
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        if (!transfers[i].write || !isBlockFrame(transfers[i].bytes)) continue;
        Bytes answer;
        for (std::size_t j = i + 1; j < transfers.size() && !transfers[j].write; ++j)
            answer.insert(answer.end(), transfers[j].bytes.begin(), transfers[j].bytes.end());
        if (answer.size() < frames::kBlockReplySize) continue;  // the exchange failed
        if (!std::equal(transfers[i].bytes.begin(),
                        transfers[i].bytes.begin() + frames::kBlockHeaderSize, answer.begin()))
            return false;
    }
    return true;
}

struct ResyncKind {
    const char* name;
    const char* frameKind;
    uint32_t answerMs;
    Outcome (*run)(sim::Instrument&, uint8_t round);
};

// The instrument's name for a kind and its answer time, as the table of frame kinds has them.
constexpr ResyncKind kindOf(const char* name, frames::KindId kind,
                            Outcome (*run)(sim::Instrument&, uint8_t)) {
    return {name, frames::frameKind(kind).handler, frames::frameKind(kind).answerMs, run};
}

const ResyncKind kBlockRead = kindOf("BlockRead", frames::KindId::BlockRead, blockReadRound);
const ResyncKind kResyncKinds[] = {
    kBlockRead,
    kindOf("BlockWriteAck", frames::KindId::BlockWrite, blockWriteRound),
    kindOf("Readout", frames::KindId::Readout,
           [](sim::Instrument& i, uint8_t r) { return readoutRound(i, r, 64); }),
    kindOf("LcmStop", frames::KindId::LcmStop, lcmStopRound),
};

// The library's port on a simulated instrument, as discovery leaves it: the instrument's
// information block held, the link in step. The instrument takes 10 ms for each request that
// queued up behind a late answer.
class SimulatedLink {
public:
    SimulatedLink() {
        sim_.instrument().setAnswerSpacing(std::chrono::milliseconds(10));
        sim_.instrument().withState([](sim::InstrumentState& s) {
            for (uint32_t a = kReadBase; a < kReadBase + 32 * 256; ++a)
                s.flash.poke(a, flashPattern(a));
        });
        std::unique_ptr<platform::SerialPort> inner =
            platform::current().openSerialPort(sim_.path());
        if (inner) {
            port_ = std::make_shared<CapturingPort>(std::move(inner));
            sim_.install(port_);
        }
    }

    bool opened() const { return port_ != nullptr; }
    sim::Instrument& instrument() { return sim_.instrument(); }
    CapturingPort& port() { return *port_; }

    // One call, judged: a success whose content is its own, but that read a block answer
    // meant for another frame, is wrong too.
    Outcome call(const ResyncKind& kind, uint8_t round) {
        const std::size_t from = port_->count();
        const Outcome outcome = kind.run(sim_.instrument(), round);
        if (outcome == Outcome::Right && !blockAnswersWereTheirOwn(port_->since(from)))
            return Outcome::Wrong;
        return outcome;
    }

    // Calls `kind` with rounds from `round` on until one is right, at most `calls` times;
    // none may be wrong. Returns how many it took (calls + 1 when none was right).
    int callUntilRight(const ResyncKind& kind, uint8_t round, int calls) {
        for (int i = 1; i <= calls; ++i) {
            const Outcome outcome = call(kind, static_cast<uint8_t>(round + i));
            EXPECT_STRNE(name(outcome), name(Outcome::Wrong)) << "call " << i;
            if (outcome == Outcome::Right) return i;
        }
        return calls + 1;
    }

    bool outOfStep() const {
        const std::optional<LinkStep> step = state().port.linkStep(*port_);
        return step && step->outOfStep;
    }

    // Every frame of `kind` received so far has had its answer sent.
    bool allAnswered(const char* kind) {
        for (const sim::ReceivedFrame& frame : sim_.instrument().framesOfKind(kind))
            if (!frame.answerSent) return false;
        return true;
    }

    std::size_t identifyFrames() { return sim_.instrument().framesOfKind("identify").size(); }

    // The link works for another exchange afterwards: a read of a piece not read before.
    void expectInStepAfterwards() {
        EXPECT_STREQ(name(call(kBlockRead, 200)), name(Outcome::Right)) << "a read afterwards";
        EXPECT_FALSE(outOfStep());
    }

private:
    testing::SimulatedPort sim_;
    std::shared_ptr<CapturingPort> port_;
};

// ---- A table of late answers -----------------------------------------------------------

enum class Retry { AtOnce, AfterThePause };

struct ResyncLateCase {
    const ResyncKind* kind;
    double answerTimesLate;
    Retry retry;
};

void PrintTo(const ResyncLateCase& c, std::ostream* os) { *os << c.kind->name; }

class LateAnswers : public ::testing::TestWithParam<ResyncLateCase> {};

TEST_P(LateAnswers, AreNeverTakenForAnotherRequestsAndTheLinkComesBack) {
    const ResyncLateCase& c = GetParam();
    const auto delay =
        std::chrono::milliseconds(static_cast<int64_t>(c.answerTimesLate * c.kind->answerMs));
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    sim::AnswerFault late{FaultKind::Late, c.kind->frameKind};
    late.delay = delay;
    late.remaining = 1;
    link.instrument().addFault(late);

    EXPECT_STREQ(name(link.call(*c.kind, 1)), name(Outcome::Failed));
    EXPECT_TRUE(link.outOfStep());
    if (c.retry == Retry::AfterThePause) {
        // The host waits until the late answer has come: the next call is right at once.
        ASSERT_TRUE(testing::eventually([&] { return link.allAnswered(c.kind->frameKind); },
                                        delay + std::chrono::seconds(5)));
        EXPECT_EQ(link.callUntilRight(*c.kind, 10, 1), 1);
    } else {
        // Each call that gives up waits three answer times for the identify answer queued
        // behind the late one: ten answer times late are over within five calls.
        EXPECT_LE(link.callUntilRight(*c.kind, 10, 6), 5);
    }
    link.expectInStepAfterwards();
}

std::vector<ResyncLateCase> resyncLateCases() {
    std::vector<ResyncLateCase> cases;
    for (const ResyncKind& kind : kResyncKinds)
        for (double late : {1.5, 2.5, 4.0, 10.0})
            for (Retry retry : {Retry::AtOnce, Retry::AfterThePause})
                cases.push_back({&kind, late, retry});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(KindsLatenessAndRetries, LateAnswers,
                         ::testing::ValuesIn(resyncLateCases()), [](const auto& info) {
                             const ResyncLateCase& c = info.param;
                             const int tenths = static_cast<int>(c.answerTimesLate * 10);
                             return std::string(c.kind->name) + "_" + std::to_string(tenths / 10) +
                                    "_" + std::to_string(tenths % 10) + "AnswerTimesLate_" +
                                    (c.retry == Retry::AtOnce ? "RetriedAtOnce"
                                                              : "RetriedAfterThePause");
                         });

// ---- Answers that never come ------------------------------------------------------------

class DroppedRequest : public ::testing::TestWithParam<const ResyncKind*> {};

TEST_P(DroppedRequest, TheNextCallGetsTheLinkBackInStep) {
    const ResyncKind& kind = *GetParam();
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    sim::AnswerFault silent{FaultKind::Silent, kind.frameKind};
    silent.remaining = 1;
    link.instrument().addFault(silent);

    EXPECT_STREQ(name(link.call(kind, 1)), name(Outcome::Failed));
    EXPECT_TRUE(link.outOfStep());
    EXPECT_STREQ(name(link.call(kind, 2)), name(Outcome::Right));
    EXPECT_EQ(link.identifyFrames(), 1u) << "one resync";
    link.expectInStepAfterwards();
}

std::vector<const ResyncKind*> allResyncKinds() {
    std::vector<const ResyncKind*> kinds;
    for (const ResyncKind& kind : kResyncKinds) kinds.push_back(&kind);
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DroppedRequest, ::testing::ValuesIn(allResyncKinds()),
                         [](const auto& info) { return std::string(info.param->name); });

// ---- Requests that go out short ---------------------------------------------------------

// The instrument may take the next request's bytes for the rest of one cut short: the link is
// out of step, and the next call first gets it back (identify) before its own request.
TEST(ShortRequest, LeavesTheLinkOutOfStepAndTheNextCallGetsItBack) {
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    link.port().cutNextWriteTo(3);
    EXPECT_STREQ(name(link.call(kBlockRead, 1)), name(Outcome::Failed));
    EXPECT_TRUE(link.outOfStep());
    EXPECT_EQ(link.identifyFrames(), 0u);

    EXPECT_LE(link.callUntilRight(kBlockRead, 2, 3), 3);
    EXPECT_GE(link.identifyFrames(), 1u) << "the link was got back in step first";
    link.expectInStepAfterwards();
}

// ---- Several failures, several identify answers queued -----------------------------------

// The answer comes 8.5 answer times late; the calls made meanwhile give up one after the
// other (three answer times each), each leaving its identify request queued behind it. The
// instrument then works through them 20 ms apart, halfway through a resync: the first
// identify answer is an earlier resync's, and the rest must be drained before the request
// goes out.
TEST(LinkResync, SeveralFailuresInARowWithTheirIdentifyAnswersQueued) {
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    sim::AnswerFault late{FaultKind::Late, "block"};
    late.delay = std::chrono::milliseconds(850);
    late.remaining = 1;
    link.instrument().addFault(late);
    link.instrument().setAnswerSpacing(std::chrono::milliseconds(20));

    EXPECT_STREQ(name(link.call(kBlockRead, 1)), name(Outcome::Failed));
    const int calls = link.callUntilRight(kBlockRead, 10, 8);
    EXPECT_GE(calls, 3) << "at least two resyncs gave up before the answers came";
    EXPECT_LE(calls, 8);
    EXPECT_GE(link.identifyFrames(), 3u);
    link.expectInStepAfterwards();
}

// A resync whose own identify answer comes too late gives up, and the call fails without
// sending its request; then a burst: the late answers, the identify answer, bytes nobody
// asked for. The calls after it still never take a wrong answer, and the link comes back.
TEST(LinkResync, AResyncThatTimesOutFollowedByABurstOfLateAnswers) {
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    sim::AnswerFault lateBlock{FaultKind::Late, "block"};
    lateBlock.delay = std::chrono::milliseconds(250);
    lateBlock.remaining = 1;
    link.instrument().addFault(lateBlock);
    sim::AnswerFault lateIdentify{FaultKind::Late, "identify"};
    lateIdentify.delay = std::chrono::milliseconds(500);
    lateIdentify.remaining = 1;
    link.instrument().addFault(lateIdentify);

    EXPECT_STREQ(name(link.call(kBlockRead, 1)), name(Outcome::Failed));
    const std::size_t blockFrames = link.instrument().framesOfKind("block").size();
    EXPECT_STREQ(name(link.call(kBlockRead, 2)), name(Outcome::Failed));
    EXPECT_EQ(link.instrument().framesOfKind("block").size(), blockFrames)
        << "a call whose resync gave up sends no request";
    EXPECT_TRUE(link.outOfStep());

    // A block answer and the start of a readout answer nobody asked for.
    Bytes burst(frames::kBlockReplySize, 0x00);
    const Bytes header = {0x12, 'Q', 'F', 'R', 31, 0x00, 0x00, 0x40};
    std::copy(header.begin(), header.end(), burst.begin());
    burst.insert(burst.end(), {0x14, 0x01, 0x02});
    link.instrument().sendUnasked(burst);

    EXPECT_LE(link.callUntilRight(kBlockRead, 10, 6), 6);
    link.expectInStepAfterwards();
}

// A raw command while the link is out of step gets it back first, so that it never reads a
// late typed answer as its reply; in step, it leaves what is past its reply queued.
TEST(LinkResync, ARawCommandGetsTheLinkBackInStepFirst) {
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    link.instrument().withState([](sim::InstrumentState& s) { s.rawReply = {0x71, 0x72, 0x73}; });
    sim::AnswerFault late{FaultKind::Late, "block"};
    late.delay = std::chrono::milliseconds(150);
    late.remaining = 1;
    link.instrument().addFault(late);

    EXPECT_STREQ(name(link.call(kBlockRead, 1)), name(Outcome::Failed));
    ASSERT_TRUE(testing::eventually([&] { return link.allAnswered("block"); }));
    const uint8_t command[] = {0xE0, 0x01};
    uint8_t reply[3] = {};
    ASSERT_EQ(QUNOSendCommand(command, 2, reply, 3), QUNO_RESULT_OK);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x71, 0x72, 0x73}));
    EXPECT_EQ(link.identifyFrames(), 1u);
    EXPECT_FALSE(link.outOfStep());
}

// A healthy link sends nothing but the requests: no identify, whatever the exchange.
TEST(LinkResync, AHealthyLinkSendsNothingExtra) {
    SimulatedLink link;
    ASSERT_TRUE(link.opened());
    for (const ResyncKind& kind : kResyncKinds)
        EXPECT_STREQ(name(link.call(kind, 3)), name(Outcome::Right));
    EXPECT_EQ(link.identifyFrames(), 0u);
}

}  // namespace
}  // namespace quno
