// The resync's search for the held information block in the bytes it reads on (link/resync.h).
// Internal to the link; a header of its own so that it can be driven without a port.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device_info_block.h"
#include "trace/link_events.h"

namespace quno {

// Finds the held block in the bytes read on, wherever it starts: the answers before it may be
// of any length, or the rest of an answer cut short.
class BlockFinder {
public:
    static constexpr int kBlockSize = static_cast<int>(DeviceInfoBlock::kSize);
    // The trace shows at most this many of the bytes a resync discarded.
    static constexpr std::size_t kShownBytes = 4096;

    // Keeps a reference to `reference`, which must outlive the finder.
    explicit BlockFinder(const DeviceInfoBlock& reference) : reference_(reference.bytes) {}

    // How many bytes to read next: those that complete the block when the bytes seen so far
    // end in its start, so that a read returns as soon as it has come.
    int wanted() const { return kBlockSize - static_cast<int>(partial()); }

    // Takes `n` bytes read; true once the block has come whole. Bytes before it are counted as
    // discarded (the first kShownBytes kept), bytes after it as drained.
    bool take(const uint8_t* data, int n) {
        tail_.insert(tail_.end(), data, data + n);
        const auto at =
            std::search(tail_.begin(), tail_.end(), reference_.begin(), reference_.end());
        if (at != tail_.end()) {
            keep(tail_.begin(), at);
            drained_ += static_cast<std::size_t>(tail_.end() - (at + kBlockSize));
            tail_.clear();
            return true;
        }
        // Only the last kBlockSize - 1 bytes can still be the start of the block.
        const std::size_t keepTail = std::min<std::size_t>(tail_.size(), kBlockSize - 1);
        keep(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keepTail));
        tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keepTail));
        return false;
    }

    // Without the block: what is left over counts as discarded too.
    void giveUp() {
        keep(tail_.begin(), tail_.end());
        tail_.clear();
    }

    void drained(int n) { drained_ += static_cast<std::size_t>(n); }

    void fill(trace::ResyncRecord& record) const {
        record.discarded = discarded_;
        record.shown = shown_.data();
        record.shownCount = shown_.size();
        record.drained = drained_;
    }

private:
    // The longest end of the bytes seen that is a start of the block.
    std::size_t partial() const {
        for (std::size_t k = std::min<std::size_t>(tail_.size(), kBlockSize - 1); k > 0; --k)
            if (std::equal(tail_.end() - static_cast<std::ptrdiff_t>(k), tail_.end(),
                           reference_.begin()))
                return k;
        return 0;
    }

    void keep(std::vector<uint8_t>::const_iterator from, std::vector<uint8_t>::const_iterator to) {
        discarded_ += static_cast<std::size_t>(to - from);
        const std::size_t room = kShownBytes - shown_.size();
        shown_.insert(shown_.end(), from,
                      from + static_cast<std::ptrdiff_t>(
                                 std::min<std::size_t>(room, static_cast<std::size_t>(to - from))));
    }

    const std::array<uint8_t, DeviceInfoBlock::kSize>& reference_;
    std::vector<uint8_t> tail_;
    std::vector<uint8_t> shown_;
    std::size_t discarded_ = 0;
    std::size_t drained_ = 0;
};

}  // namespace quno
