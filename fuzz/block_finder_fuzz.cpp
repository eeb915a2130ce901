// libFuzzer target for the resync's block finder (link/block_finder.h): a held information
// block, a stream of bytes read on and the sizes the reads come in. The finder is checked
// against the plain answer: the block is found by the read that completes its first whole
// occurrence in the stream, never before; everything before it is discarded (the first
// kShownBytes of it shown), what came after it in that read drained; without it, all is
// discarded. Reads of at most what it asks for end exactly with the block.
//
// Input: byte 0 chooses the alphabet (so that the stream repeats the block's bytes and its
// starts often) and whether the reads may be longer than asked; bytes 1-64 are the block; then
// each byte is one step: a read size (as a fraction of what is asked, or any), followed by
// either a literal byte or a piece of the block (offset, length) to append to the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/block_finder.h"

namespace {

using quno::BlockFinder;

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr std::size_t kBlock = quno::DeviceInfoBlock::kSize;
// Streams stay within a few times the shown bytes, so that cutting them short is reached.
constexpr std::size_t kStreamMax = 3 * BlockFinder::kShownBytes;

struct Input {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 + kBlock) return 0;
    Input input{data, size};
    const uint8_t mode = input.next();
    const unsigned alphabets[] = {2, 3, 16, 256};
    const unsigned alphabet = alphabets[mode & 3];
    const bool anyReadSize = (mode & 4) != 0;

    quno::DeviceInfoBlock reference;
    for (uint8_t& b : reference.bytes) b = static_cast<uint8_t>(input.next() % alphabet);

    // The stream and how it is cut into reads: read sizes are decided as the finder asks.
    std::vector<uint8_t> stream;
    std::vector<uint8_t> readSteps;
    while (input.more() && stream.size() < kStreamMax) {
        readSteps.push_back(input.next());
        const uint8_t step = input.next();
        if (step & 0x80) {
            const std::size_t from = input.next() % kBlock;
            const std::size_t length = 1 + input.next() % (kBlock - from);
            stream.insert(stream.end(), reference.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          reference.bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
        } else {
            stream.push_back(static_cast<uint8_t>(step % alphabet));
        }
    }
    const auto first =
        std::search(stream.begin(), stream.end(), reference.bytes.begin(), reference.bytes.end());
    const bool present = first != stream.end();
    const std::size_t blockAt = static_cast<std::size_t>(first - stream.begin());

    BlockFinder finder(reference);
    std::size_t fed = 0;
    bool found = false;
    for (std::size_t step = 0; fed < stream.size(); ++step) {
        const int wanted = finder.wanted();
        require(wanted >= 1 && wanted <= static_cast<int>(kBlock));
        const uint8_t pick = readSteps[step % readSteps.size()];
        // A read returns what came of what was asked: at least one byte (an empty read takes
        // nothing), at most all that was asked, or, where the port may give more, any count.
        std::size_t n =
            anyReadSize ? 1 + pick % (2 * kBlock) : 1 + pick % static_cast<std::size_t>(wanted);
        n = std::min(n, stream.size() - fed);
        found = finder.take(stream.data() + fed, static_cast<int>(n));
        fed += n;
        if (found) break;
        // Not yet: it has come whole nowhere in what was fed, and all but the last bytes that
        // could still start it are discarded.
        require(!present || fed < blockAt + kBlock);
        quno::trace::ResyncRecord record;
        finder.fill(record);
        require(record.discarded == fed - std::min(fed, kBlock - 1));
    }
    if (!found) finder.giveUp();

    quno::trace::ResyncRecord record;
    finder.fill(record);
    const std::size_t discarded = found ? blockAt : stream.size();
    require(found == present);
    require(record.discarded == discarded);
    require(record.shownCount == std::min(discarded, BlockFinder::kShownBytes));
    require(std::equal(record.shown, record.shown + record.shownCount, stream.begin()));
    if (found) {
        require(record.drained == fed - (blockAt + kBlock));
        if (!anyReadSize) require(record.drained == 0);
        // The quiet wait's bytes add to what came after the block.
        finder.drained(static_cast<int>(stream.size() - fed));
        finder.fill(record);
        require(record.drained == stream.size() - (blockAt + kBlock));
    } else {
        require(record.drained == 0);
    }
    return 0;
}
