/*
 * Works out the answer to an HTTP Range header for a file of known size. Reader is a cursor over
 * the text after the unit. answer_range reads one spec at a time, either a suffix "-N" or "first-"
 * with an optional last byte, and clips each one to the file. The first spec that covers a byte
 * becomes the part, a second one turns the answer into the whole file, and specs lying wholly past
 * the end are skipped.
 */
#include "asset_range.h"

#include <strings.h>
#include <cstddef>
#include <limits>
#include <optional>

namespace shell::gtk {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Returning '\0' past the end lets callers test for digits, '-' or ',' without a bounds check.
    // done() is the real end test.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool done() const { return at_ >= text_.size(); }
    void skip() { ++at_; }
    void skip_spaces() {
        while (peek() == ' ') ++at_;
    }
    // Decimal digits; nothing when there are none or the value passes the largest file offset.
    std::optional<std::int64_t> number() {
        constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        if (peek() < '0' || peek() > '9') return std::nullopt;
        std::int64_t value = 0;
        while (peek() >= '0' && peek() <= '9') {
            const int digit = peek() - '0';
            // The limit is tested before multiplying, so value * 10 + digit can never pass the
            // int64 maximum.
            if (value > (largest - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
            ++at_;
        }
        return value;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

RangeAnswer answer_range(std::string_view header, std::int64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() || strncasecmp(header.data(), unit.data(), unit.size()) != 0) return WholeFile{};
    Reader reader(header.substr(unit.size()));
    std::optional<FilePart> found;
    std::int64_t covered = 0;
    for (;;) {
        std::int64_t start = 0;
        std::int64_t end = 0;  // one past the last byte
        reader.skip_spaces();
        if (reader.peek() == '-') {
            reader.skip();
            auto suffix = reader.number();
            if (!suffix) return RangeNotSatisfiable{};
            // A suffix at least as long as the file starts at byte 0. With size 1000, "-200" gives
            // 800..1000 and "-5000" gives 0..1000.
            start = *suffix < size ? size - *suffix : 0;
            end = size;
        } else {
            auto first = reader.number();
            if (!first) return RangeNotSatisfiable{};
            start = *first;
            reader.skip_spaces();
            if (reader.peek() != '-') return RangeNotSatisfiable{};
            reader.skip();
            reader.skip_spaces();
            if (reader.peek() == ',' || reader.done()) {
                end = size;
            } else {
                auto last = reader.number();
                if (!last) return RangeNotSatisfiable{};
                // The last byte is inclusive, so end is one past it. A last byte past the file is
                // clipped: with size 1000, "0-4999" ends at 1000.
                end = *last >= size ? size : *last + 1;
            }
        }
        reader.skip_spaces();
        if (reader.peek() != ',' && !reader.done()) return RangeNotSatisfiable{};
        if (start < end) {
            // Several parts would need a multipart body: the whole file serves them all.
            if (found) return WholeFile{};
            found = FilePart{start, end - start};
            covered += end - start;
        } else if (start == 0) {
            return WholeFile{};
        }
        if (reader.done()) break;
        // This skips the comma. A trailing or doubled comma leaves no number for the next spec, so
        // the header is refused.
        reader.skip();
    }
    if (!found) return RangeNotSatisfiable{};
    if (covered > size) return WholeFile{};
    return *found;
}

}  // namespace shell::gtk
