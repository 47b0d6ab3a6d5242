/*
 * Reads a pipe in a loop: it delivers every complete piece held, then reads again into the emptied
 * buffer, until end of file or an error.
 */
#include "shell/pipe_reader.h"

#include <memory>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/output_pieces.h"

namespace shell::sidecar {

asio::awaitable<std::optional<Error>> read_pieces(asio::readable_pipe& pipe, PieceSink deliver) {
    auto pieces = std::make_unique<OutputPieces>();
    for (;;) {
        while (std::optional<Bytes> piece = pieces->next_piece()) {
            Bytes bytes = std::move(*piece);
            const bool more = co_await deliver(std::move(bytes));
            if (!more) co_return std::nullopt;
        }
        const auto space = pieces->read_space();
        auto [error, count] = co_await pipe.async_read_some(asio::buffer(space.data(), space.size()),
                                                            asio::experimental::as_tuple(asio::use_awaitable));
        if (error) {
            // On any read error, end of file included, the unterminated rest is delivered first,
            // so a final line without a line feed is not lost.
            if (std::optional<Bytes> rest = pieces->finish()) {
                Bytes bytes = std::move(*rest);
                const bool more = co_await deliver(std::move(bytes));
                if (!more) co_return std::nullopt;
            }
            // End of file is a normal finish; any other error is reported as pipe_read with the
            // system code and message.
            if (error == asio::error::eof) co_return std::nullopt;
            Error failed{ErrorKind::pipe_read, error.value(), error.message(), nullptr};
            co_return failed;
        }
        pieces->filled(count);
    }
}

}  // namespace shell::sidecar
