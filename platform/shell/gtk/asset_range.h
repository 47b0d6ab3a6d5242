#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace shell::gtk {

struct WholeFile {};
struct FilePart {
    std::int64_t start;
    std::int64_t length;
};
struct RangeNotSatisfiable {};

using RangeAnswer = std::variant<WholeFile, FilePart, RangeNotSatisfiable>;

// What a Range header asks of a file of `size` bytes, answered the way common web servers do: a
// header of another unit, or several ranges, get the whole file; a malformed or unreachable range,
// or a number past 2^63, is not satisfiable; a suffix longer than the file is the whole file as a
// part.
RangeAnswer answer_range(std::string_view header, std::int64_t size);

}  // namespace shell::gtk
