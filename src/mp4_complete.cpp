/*
 * Checks whether an open file is a finished MP4 by walking its top-level boxes with positioned
 * reads. Each box gives a size, and the walk steps from box to box by that size. It fails on any
 * box shorter than its own header or reaching past the end, and succeeds only when it has seen a
 * moov box. An empty file has no boxes and so counts as incomplete.
 */
#include "mp4_complete.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>

namespace reelkeeper {
namespace {

// Most significant byte first: the bytes 00 00 01 00 give 256.
std::uint64_t big_endian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

bool mp4_is_complete(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto end = static_cast<std::uint64_t>(info.st_size);
    bool movie_header = false;
    std::uint64_t at = 0;
    while (at < end) {
        unsigned char header[16];
        // Sixteen bytes fit both the plain eight-byte header and the extended one.
        if (end - at < 8 || ::pread(fd, header, 8, static_cast<off_t>(at)) != 8) return false;
        std::uint64_t size = big_endian(header, 4);
        std::uint64_t header_size = 8;
        // A size of 1 means the real size is the 64-bit value that follows the type.
        if (size == 1) {
            if (end - at < 16 || ::pread(fd, header + 8, 8, static_cast<off_t>(at + 8)) != 8) return false;
            size = big_endian(header + 8, 8);
            header_size = 16;
        } else if (size == 0) {
            size = end - at;  // up to the end: what a writer leaves while it still writes
        }
        // Without this check a size below the header, such as 4, could make the walk stand still
        // or step backwards.
        if (size < header_size || size > end - at) return false;
        if (std::memcmp(header + 4, "moov", 4) == 0) movie_header = true;
        at += size;
    }
    return movie_header;
}

}  // namespace reelkeeper
