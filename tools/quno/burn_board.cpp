#include "burn_board.h"

#include <algorithm>
#include <cstdio>

#include "terminal.h"

namespace quno::cli {

BurnBoard::BurnBoard(std::size_t lines, bool shown)
    : lines_(lines), shown_(shown && terminalRedraws()) {}

void BurnBoard::set(std::size_t index, const std::string& text) {
    if (!shown_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (lines_[index] == text) return;
    lines_[index] = text;
    draw();
}

void BurnBoard::note(const std::string& note) {
    if (!shown_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Up over the lines, which the note takes the place of; cleared to the screen's end.
    const bool wasDrawn = drawn_;
    if (wasDrawn) std::fprintf(stderr, "\x1b[%uA\r\x1b[J", static_cast<unsigned>(lines_.size()));
    std::fputs(note.c_str(), stderr);
    drawn_ = false;
    if (wasDrawn) draw();
    std::fflush(stderr);
}

void BurnBoard::draw() {
    if (drawn_) std::fprintf(stderr, "\x1b[%uA", static_cast<unsigned>(lines_.size()));
    const auto width = static_cast<std::size_t>(std::max(terminalColumns() - 1, 10));
    for (const std::string& line : lines_)
        std::fprintf(stderr, "\r\x1b[K%s\n", line.substr(0, width).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace quno::cli
