#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "shell/invoke.h"

namespace shell::sidecar {

// Cuts a pipe's output into pieces the way the runner reads it: through a buffer of 8192 bytes
// that is refilled only once it is empty. The search for a terminator covers only the bytes the
// buffer holds, so a carriage return ends a piece unless a line feed follows it there.
class OutputPieces {
public:
    static constexpr std::size_t buffer_size = 8192;

    // Room for the next read; only to be filled while no bytes are held.
    std::span<std::uint8_t> read_space() { return {buffer_.data(), buffer_.size()}; }
    // Marks the first `count` bytes of read_space() as read.
    void filled(std::size_t count);
    bool holds_bytes() const { return begin_ < end_; }

    // The next complete piece among the bytes held; bytes without a terminator are kept for the
    // piece that a later read completes.
    std::optional<Bytes> next_piece();
    // At the end of the output, once next_piece() gives nothing: what remains, if anything.
    std::optional<Bytes> finish();

private:
    std::array<std::uint8_t, buffer_size> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Bytes pending_;
};

}  // namespace shell::sidecar
