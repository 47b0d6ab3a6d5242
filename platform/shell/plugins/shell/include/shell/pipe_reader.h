#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/readable_pipe.hpp>

#include "shell/error.h"
#include "shell/invoke.h"

namespace shell::sidecar {

// Receives one piece; answers false to stop reading.
using PieceSink = std::function<asio::awaitable<bool>(Bytes piece)>;

// Reads `pipe` to its end through an 8192-byte buffer and hands over each piece (see
// OutputPieces), the rest at the end included. Answers a pipe_read error when a read failed.
asio::awaitable<std::optional<Error>> read_pieces(asio::readable_pipe& pipe, PieceSink deliver);

}  // namespace shell::sidecar
