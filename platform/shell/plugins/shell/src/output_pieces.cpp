/*
 * Splits buffered pipe bytes into pieces, carrying unterminated bytes over in pending_ across
 * refills.
 */
#include "shell/output_pieces.h"

#include <algorithm>
#include <utility>

namespace shell::sidecar {

void OutputPieces::filled(std::size_t count) {
    begin_ = 0;
    // A count past the buffer is clamped to its size.
    end_ = std::min(count, buffer_.size());
}

std::optional<Bytes> OutputPieces::next_piece() {
    if (!holds_bytes()) return std::nullopt;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
    const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    auto terminator = std::find(first, last, std::uint8_t{'\n'});
    // A line feed anywhere among the held bytes wins over an earlier carriage return; e.g. held
    // "a\rb\n" gives one piece.
    if (terminator == last) terminator = std::find(first, last, std::uint8_t{'\r'});
    if (terminator == last) {
        pending_.insert(pending_.end(), first, last);
        begin_ = end_;
        return std::nullopt;
    }
    pending_.insert(pending_.end(), first, terminator + 1);
    begin_ = static_cast<std::size_t>(terminator + 1 - buffer_.begin());
    // Moves pending_ out and leaves it empty for the next piece.
    return std::exchange(pending_, {});
}

std::optional<Bytes> OutputPieces::finish() {
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
}

}  // namespace shell::sidecar
