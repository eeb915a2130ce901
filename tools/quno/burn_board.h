// The lines of `quno firmware burn --all` on a terminal that redraws: one for each
// instrument, rewritten in place as reports come from the burning threads, and notes printed
// above them that a redraw leaves standing.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quno::cli {

class BurnBoard {
public:
    // `shown` false (or a terminal that cannot redraw): nothing is drawn.
    BurnBoard(std::size_t lines, bool shown);

    bool shown() const { return shown_; }

    // Line `index` is `text` from now on.
    void set(std::size_t index, const std::string& text);

    // `note` (ending with a newline) above the lines, which are drawn again below it.
    void note(const std::string& note);

private:
    void draw();  // with mutex_ held

    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool shown_;
    bool drawn_ = false;
};

}  // namespace quno::cli
