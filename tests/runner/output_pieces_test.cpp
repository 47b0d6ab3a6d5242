#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/output_pieces.h"

namespace {

using shell::sidecar::OutputPieces;

// Feeds each read as the runner would (only once the held bytes are used up) and collects
// every piece, the rest at the end included.
std::vector<std::string> pieces_of(const std::vector<std::string>& reads) {
    OutputPieces pieces;
    std::vector<std::string> out;
    auto drain = [&] {
        while (auto piece = pieces.next_piece()) out.emplace_back(piece->begin(), piece->end());
    };
    for (const auto& read : reads) {
        drain();
        auto space = pieces.read_space();
        EXPECT_LE(read.size(), space.size());
        std::memcpy(space.data(), read.data(), read.size());
        pieces.filled(read.size());
    }
    drain();
    if (auto rest = pieces.finish()) out.emplace_back(rest->begin(), rest->end());
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> pieces;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OutputPiecesCases : public testing::TestWithParam<Case> {};

TEST_P(OutputPiecesCases, CutsWhereTheRunnerDoes) { EXPECT_EQ(pieces_of(GetParam().reads), GetParam().pieces); }

INSTANTIATE_TEST_SUITE_P(
    Terminators, OutputPiecesCases,
    testing::Values(
        Case{"line_feeds", {"one\ntwo\n"}, {"one\n", "two\n"}},
        Case{"carriage_return_alone", {"frame=1\rframe=2\r"}, {"frame=1\r", "frame=2\r"}},
        // A line feed anywhere among the held bytes wins over an earlier carriage return.
        Case{"line_feed_first", {"frame=1\rframe=2\n"}, {"frame=1\rframe=2\n"}},
        Case{"carriage_return_then_feed_in_next_read", {"frame=1\r", "frame=2\n"}, {"frame=1\r", "frame=2\n"}},
        Case{"crlf_kept_whole", {"warning\r\nnext\r\n"}, {"warning\r\n", "next\r\n"}},
        Case{"crlf_split_by_reads", {"warning\r", "\nnext\n"}, {"warning\r", "\n", "next\n"}},
        Case{"piece_spanning_reads", {"abc", "def", "ghi\nrest"}, {"abcdefghi\n", "rest"}},
        Case{"end_without_terminator", {"tail"}, {"tail"}}, Case{"nothing_at_all", {}, {}},
        Case{"empty_reads_give_nothing", {"", "x\n"}, {"x\n"}}),
    [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

TEST(OutputPieces, BufferBoundaryDecidesBetweenCarriageReturnAndLineFeed) {
    // A full buffer without a terminator joins the next read; there the line feed wins.
    const std::string full(OutputPieces::buffer_size, 'x');
    EXPECT_EQ(pieces_of({full, "\ry\n"}), (std::vector<std::string>{full + "\ry\n"}));
    // The carriage return is the last byte of a full buffer: with no line feed held, it ends the piece.
    const std::string almost(OutputPieces::buffer_size - 1, 'x');
    EXPECT_EQ(pieces_of({almost + "\r", "y\n"}), (std::vector<std::string>{almost + "\r", "y\n"}));
}

}  // namespace
