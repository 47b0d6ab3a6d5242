/*
 * Checks read_pieces against real pipes. read_all writes the data into a pipe, closes the write
 * end and runs the reader coroutine on an io_context until it finishes, collecting every piece the
 * sink receives. The tests pin how the reader's 8192-byte buffer decides between carriage return
 * and line feed, and that a line longer than the buffer still comes out whole. They also check
 * that a sink answering false ends reading with std::nullopt even though the write end is still
 * open.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "shell/pipe_reader.h"

namespace {

// Writes all of `data` into a fresh pipe and closes it before reading starts, so every read
// takes as much as the reader's buffer holds.
std::vector<std::string> read_all(const std::string& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole string is written before any reader exists, so it must fit in the pipe's kernel
    // buffer or the write would block. The largest here is 20004 bytes.
    EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);

    asio::io_context io;
    asio::readable_pipe pipe(io, fds[0]);
    std::vector<std::string> pieces;
    auto done = asio::co_spawn(io,
                               shell::sidecar::read_pieces(pipe,
                                                           [&](shell::Bytes piece) -> asio::awaitable<bool> {
                                                               pieces.emplace_back(piece.begin(), piece.end());
                                                               co_return true;
                                                           }),
                               asio::use_future);
    io.run();
    // std::nullopt from the coroutine means reading ended without an error.
    EXPECT_EQ(done.get(), std::nullopt);
    return pieces;
}

TEST(PipeReader, ReadsThroughAnEightKilobyteBuffer) {
    const std::string almost(8191, 'x');
    // With 8191 x's, the \r is the last byte of a full 8192-byte read and no line feed is held, so
    // it ends the piece. With 8192 x's, the \r falls into the next read beside the \n, the line
    // feed wins, and everything is one piece.
    EXPECT_EQ(read_all(almost + "\ry\n"), (std::vector<std::string>{almost + "\r", "y\n"}));

    const std::string full(8192, 'x');
    EXPECT_EQ(read_all(full + "\ry\n"), (std::vector<std::string>{full + "\ry\n"}));

    const std::string long_line(20000, 'z');
    // Twenty thousand bytes take three buffer reads, yet they come out as one piece ending at the
    // line feed.
    EXPECT_EQ(read_all(long_line + "\nend"), (std::vector<std::string>{long_line + "\n", "end"}));
}

TEST(PipeReader, StopsWhenTheSinkDeclines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "a\nb\nc\n", 6), 6);
    asio::io_context io;
    asio::readable_pipe pipe(io, fds[0]);
    int taken = 0;
    // ++taken < 2 is true for the first piece and false for the second, so the reader stops after
    // two pieces and "c\n" is never handed over.
    auto done = asio::co_spawn(
        io, shell::sidecar::read_pieces(pipe, [&](shell::Bytes) -> asio::awaitable<bool> { co_return ++taken < 2; }),
        asio::use_future);
    io.run();  // would block on the open write end if the reader went on
    EXPECT_EQ(done.get(), std::nullopt);
    EXPECT_EQ(taken, 2);
    ::close(fds[1]);
}

}  // namespace
