/*
 * Rewrites a finished fragmented MP4 in place into a progressive one. It walks the file's
 * top-level boxes and reads the fragmented movie header into a tree of boxes. It matches the
 * caller's recorded samples against each media data box in turn to find chunk offsets, then
 * rebuilds the header with durations and full sample tables. The new header replaces the old one
 * and the free box after it when it fits, and is appended after the last box otherwise; the media
 * data never moves, so the offsets stay true. Fragment headers, and an old header left in place,
 * are retyped to free so readers skip them.
 */
#include "progressive_layout.h"

#include "capture/output_file.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace capture::ffmpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Largest value a 32-bit box field can hold. Anything above it needs 64-bit times or offsets.
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

Error layout_error(const std::string& what) {
    return make_error(ErrorKind::platform_call, "cannot complete the MP4 file: " + what);
}

// Big-endian helpers: put appends to the end, while set overwrites four or eight bytes already
// there.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t(get32(p)) << 32 | get32(p + 4); }
void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
void put64(Bytes& out, std::uint64_t v) {
    put32(out, std::uint32_t(v >> 32));
    put32(out, std::uint32_t(v));
}
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
void set64(Bytes& out, std::size_t at, std::uint64_t v) {
    set32(out, at, std::uint32_t(v >> 32));
    set32(out, at + 4, std::uint32_t(v));
}

// Reads exactly size bytes. Reaching the end of the file first is an error, since every caller
// reads inside a box it has already measured.
std::expected<void, Error> read_at(int fd, std::uint64_t at, std::uint8_t* to, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, to + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error(errno));
        if (n == 0) return std::unexpected(layout_error("the file ends inside a box"));
        done += std::size_t(n);
    }
    return {};
}

std::expected<void, Error> write_at(int fd, std::uint64_t at, const std::uint8_t* from, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, from + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        // A pwrite that writes nothing is reported as ENOSPC, so the loop cannot spin.
        if (n <= 0) return std::unexpected(io_error(n < 0 ? errno : ENOSPC));
        done += std::size_t(n);
    }
    return {};
}

std::expected<void, Error> retype(int fd, std::uint64_t box_at, std::string_view type) {
    // Overwrites only the four type bytes and keeps the size. The box still spans the same bytes,
    // but its contents are skipped.
    return write_at(fd, box_at + 4, reinterpret_cast<const std::uint8_t*>(type.data()), 4);
}

// A box of the file's top level: where it starts, its whole size and its header's size.
struct TopBox {
    std::string type;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    std::uint32_t header = 8;
};

// Lists the boxes that tile the file from offset 0 to its end. A size of 1 means a 64-bit size in
// the next eight bytes and a 16-byte header. A size of 0 means the box runs to the end of the
// file. Any box smaller than its own header, or running past the end, fails the walk, so the boxes
// returned cover the file exactly.
std::expected<std::vector<TopBox>, Error> top_level_boxes(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return std::unexpected(io_error(errno));
    std::vector<TopBox> boxes;
    for (std::uint64_t at = 0; at < std::uint64_t(end);) {
        std::array<std::uint8_t, 16> head{};
        if (std::uint64_t(end) - at < 8) return std::unexpected(layout_error("a truncated box"));
        // Near the end of the file fewer than 16 bytes may be left; only a 64-bit size needs all
        // of them.
        const std::size_t wanted = std::min<std::uint64_t>(head.size(), std::uint64_t(end) - at);
        if (auto read = read_at(fd, at, head.data(), wanted); !read) return std::unexpected(read.error());
        TopBox box{std::string(reinterpret_cast<const char*>(head.data()) + 4, 4), at, get32(head.data()), 8};
        if (box.size == 1) {
            if (wanted < 16) return std::unexpected(layout_error("a truncated box"));
            box.size = get64(head.data() + 8);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = std::uint64_t(end) - at;
        }
        if (box.size < box.header || box.size > std::uint64_t(end) - at)
            return std::unexpected(layout_error("a box of impossible size"));
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

// A box of the movie header, parsed as far as it is rewritten.
struct Box {
    std::string type;
    Bytes body;                 // everything after the header, for a leaf
    std::vector<Box> children;  // for a container
    // Only the types that is_container names are split into children. Every other box keeps its
    // bytes in body untouched, including containers of other kinds.
    bool container = false;
};

bool is_container(std::string_view type) {
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl";
}

// Applies the same size rules as top_level_boxes to a buffer, and recursively inside container
// boxes. Any size that runs past the enclosing box fails the whole parse.
std::expected<std::vector<Box>, Error> parse_boxes(const std::uint8_t* p, std::size_t size) {
    std::vector<Box> boxes;
    for (std::size_t at = 0; at < size;) {
        if (size - at < 8) return std::unexpected(layout_error("a truncated header box"));
        std::uint64_t box_size = get32(p + at);
        std::size_t header = 8;
        if (box_size == 1) {
            if (size - at < 16) return std::unexpected(layout_error("a truncated header box"));
            box_size = get64(p + at + 8);
            header = 16;
        } else if (box_size == 0) {
            box_size = size - at;
        }
        if (box_size < header || box_size > size - at)
            return std::unexpected(layout_error("a header box of impossible size"));
        Box box{std::string(reinterpret_cast<const char*>(p + at + 4), 4), {}, {}, false};
        box.container = is_container(box.type);
        if (box.container) {
            auto children = parse_boxes(p + at + header, std::size_t(box_size) - header);
            if (!children) return std::unexpected(children.error());
            box.children = std::move(*children);
        } else {
            box.body.assign(p + at + header, p + at + box_size);
        }
        boxes.push_back(std::move(box));
        at += std::size_t(box_size);
    }
    return boxes;
}

void serialise(const Box& box, Bytes& out) {
    // Always writes a 32-bit size and an 8-byte header, and fills in the size once the body or
    // children are in. A box read with a 16-byte header comes out with 8.
    const std::size_t start = out.size();
    put32(out, 0);
    out.insert(out.end(), box.type.begin(), box.type.end());
    if (box.container)
        for (const Box& child : box.children) serialise(child, out);
    else out.insert(out.end(), box.body.begin(), box.body.end());
    set32(out, start, std::uint32_t(out.size() - start));
}

// Returns the first child of that type, or null.
Box* child(Box& parent, std::string_view type) {
    for (Box& box : parent.children)
        if (box.type == type) return &box;
    return nullptr;
}

Box leaf(std::string type, Bytes body) { return Box{std::move(type), std::move(body), {}, false}; }

// Header boxes with times (mvhd, mdhd, tkhd): version 0 keeps 32-bit times, version 1 64-bit
// ones; `fields_before_duration` is the number of 32-bit fields between the modification time
// and the duration.
std::expected<void, Error> set_duration(Box& box, std::uint64_t duration, std::size_t fields_before_duration) {
    Bytes& b = box.body;
    // In version 0 the duration follows version and flags (4 bytes), creation (4), modification
    // (4) and the other fields. For mvhd, with one field between, it starts at byte 16.
    const std::size_t v0_duration = 12 + 4 * fields_before_duration;
    if (b.size() < v0_duration + 4) return std::unexpected(layout_error("a short " + box.type));
    // A duration past 32 bits turns a version 0 box into version 1. Creation and modification
    // times widen to 64 bits, the fields between are copied, and an 8-byte placeholder takes the
    // duration's place before the rest of the body.
    if (b[0] == 0 && duration > u32_max) {
        Bytes wide(b.begin(), b.begin() + 4);
        wide[0] = 1;
        put64(wide, get32(b.data() + 4));
        put64(wide, get32(b.data() + 8));
        wide.insert(wide.end(), b.begin() + 12, b.begin() + std::ptrdiff_t(v0_duration));
        put64(wide, 0);
        wide.insert(wide.end(), b.begin() + std::ptrdiff_t(v0_duration + 4), b.end());
        b = std::move(wide);
    }
    if (b[0] == 1) {
        // Version 1 times are 8 bytes each, so the duration sits 8 bytes further on: at byte 24
        // for mvhd.
        const std::size_t at = 20 + 4 * fields_before_duration;
        if (b.size() < at + 8) return std::unexpected(layout_error("a short " + box.type));
        set64(b, at, duration);
    } else {
        set32(b, v0_duration, std::uint32_t(duration));
    }
    return {};
}

std::uint32_t timescale_of(const Box& box) {
    const Bytes& b = box.body;
    // The time scale follows the modification time: byte 12 in version 0, byte 20 in version 1. An
    // empty body yields 0, which the caller rejects.
    return b.empty() ? 0 : get32(b.data() + (b[0] == 1 ? 20 : 12));
}

struct Chunk {
    // File offset of the first sample byte in one media data box; samples counts how many samples
    // follow it there.
    std::uint64_t offset = 0;
    std::uint32_t samples = 0;
};

// The samples lie in the fragments' media boxes one after the other, in decoding order.
std::expected<std::vector<Chunk>, Error> chunks_of(const std::vector<TopBox>& boxes,
                                                   const std::vector<WrittenSample>& samples) {
    // Samples are handed out in order, and each mdat takes as many as fill its payload exactly.
    // Example: a 1500-byte payload takes samples of 1000 and 500 bytes, while sizes 1000 and 700
    // overshoot to 1700 and fail. An mdat with no payload gets no chunk, and samples left over
    // after the last mdat are an error.
    std::vector<Chunk> chunks;
    std::size_t next = 0;
    for (const TopBox& box : boxes) {
        if (box.type != "mdat") continue;
        const std::uint64_t payload = box.size - box.header;
        Chunk chunk{box.at + box.header, 0};
        std::uint64_t filled = 0;
        while (filled < payload && next < samples.size()) {
            filled += samples[next++].size;
            ++chunk.samples;
        }
        if (filled != payload) return std::unexpected(layout_error("the media data does not match the samples"));
        if (chunk.samples > 0) chunks.push_back(chunk);
    }
    if (next != samples.size()) return std::unexpected(layout_error("samples missing from the media data"));
    return chunks;
}

Bytes full_box_body(std::uint32_t entries) {
    // Start of every sample table's body: version 0, no flags, then the entry count.
    Bytes body(4, 0);  // version 0, no flags
    put32(body, entries);
    return body;
}

Box time_to_sample(const std::vector<WrittenSample>& samples) {
    // Each run of equal durations becomes one entry. Example: durations 3000, 3000 and 6000 give
    // (2, 3000) and (1, 6000).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // count, duration
    for (const auto& sample : samples) {
        if (!runs.empty() && runs.back().second == sample.duration) ++runs.back().first;
        else runs.emplace_back(1, sample.duration);
    }
    Bytes body = full_box_body(std::uint32_t(runs.size()));
    for (const auto& [count, duration] : runs) {
        put32(body, count);
        put32(body, duration);
    }
    return leaf("stts", std::move(body));
}

Box sync_samples(const std::vector<WrittenSample>& samples) {
    Bytes numbers;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].keyframe) {
            // Sample numbers in this table are 1-based.
            put32(numbers, std::uint32_t(i + 1));
            ++count;
        }
    Bytes body = full_box_body(count);
    body.insert(body.end(), numbers.begin(), numbers.end());
    return leaf("stss", std::move(body));
}

Box sample_to_chunk(const std::vector<Chunk>& chunks) {
    Bytes entries;
    std::uint32_t count = 0;
    std::optional<std::uint32_t> last;
    // An entry is written only where the number of samples per chunk changes, and readers carry it
    // forward to later chunks. Example: chunks of 30, 30 and 12 samples give (1, 30) and (3, 12).
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (last == chunks[i].samples) continue;
        last = chunks[i].samples;
        put32(entries, std::uint32_t(i + 1));
        put32(entries, chunks[i].samples);
        put32(entries, 1);  // the one sample description
        ++count;
    }
    Bytes body = full_box_body(count);
    body.insert(body.end(), entries.begin(), entries.end());
    return leaf("stsc", std::move(body));
}

Box sample_sizes(const std::vector<WrittenSample>& samples) {
    Bytes body(4, 0);
    put32(body, 0);  // sizes differ: one entry each
    put32(body, std::uint32_t(samples.size()));
    for (const auto& sample : samples) put32(body, sample.size);
    return leaf("stsz", std::move(body));
}

Box chunk_offsets(const std::vector<Chunk>& chunks) {
    // Chunks come in file order, so the last offset is the largest. If it needs 64 bits, the whole
    // table uses co64.
    const bool wide = !chunks.empty() && chunks.back().offset > u32_max;
    Bytes body = full_box_body(std::uint32_t(chunks.size()));
    for (const auto& chunk : chunks) {
        if (wide) put64(body, chunk.offset);
        else put32(body, std::uint32_t(chunk.offset));
    }
    return leaf(wide ? "co64" : "stco", std::move(body));
}

bool is_sample_table(std::string_view type) {
    // Covers every sample table the fragmented header may carry. All of them are dropped before
    // the new ones go in, and ctts is not rebuilt.
    return type == "stts" || type == "ctts" || type == "stss" || type == "stsc" || type == "stsz" || type == "stco" ||
           type == "co64";
}

// The fragmented file's own movie header, made into a full one for the samples and chunks.
std::expected<Bytes, Error> full_movie_header(Box moov, const std::vector<WrittenSample>& samples,
                                              const std::vector<Chunk>& chunks) {
    // mvex marks a movie as fragmented. Without it, readers take the sample tables built here as
    // the whole movie.
    std::erase_if(moov.children, [](const Box& box) { return box.type == "mvex"; });
    Box* mvhd = child(moov, "mvhd");
    // Only the first track is rebuilt.
    Box* trak = child(moov, "trak");
    Box* tkhd = trak ? child(*trak, "tkhd") : nullptr;
    Box* mdia = trak ? child(*trak, "mdia") : nullptr;
    Box* mdhd = mdia ? child(*mdia, "mdhd") : nullptr;
    Box* minf = mdia ? child(*mdia, "minf") : nullptr;
    Box* stbl = minf ? child(*minf, "stbl") : nullptr;
    if (!mvhd || !tkhd || !mdhd || !stbl) return std::unexpected(layout_error("the movie header lacks a box"));
    const std::uint32_t track_scale = timescale_of(*mdhd);
    if (track_scale == 0) return std::unexpected(layout_error("a time scale of zero"));

    // The movie counts time as finely as its track: readers that join files by the movie's
    // duration (ffmpeg's concat) then place the next file exactly after the last sample.
    std::uint64_t duration = 0;
    // The recorded durations are in the track's time scale. Their sum becomes the duration of the
    // movie, the track and the media alike.
    for (const auto& sample : samples) duration += sample.duration;
    for (auto set :
         {set_duration(*mvhd, duration, 1), set_duration(*tkhd, duration, 2), set_duration(*mdhd, duration, 1)})
        if (!set) return std::unexpected(set.error());
    // This runs after set_duration, which may have widened mvhd to version 1 and moved its time
    // scale from byte 12 to 20. Setting the movie's time scale to the track's makes the one sum
    // correct for mvhd and tkhd, which count in the movie's time scale.
    set32(mvhd->body, mvhd->body[0] == 1 ? 20 : 12, track_scale);

    std::erase_if(stbl->children, [](const Box& box) { return is_sample_table(box.type); });
    stbl->children.push_back(time_to_sample(samples));
    stbl->children.push_back(sync_samples(samples));
    stbl->children.push_back(sample_to_chunk(chunks));
    stbl->children.push_back(sample_sizes(samples));
    stbl->children.push_back(chunk_offsets(chunks));
    Bytes out;
    serialise(moov, out);
    return out;
}

Bytes free_header(std::uint64_t size) {
    // Builds only the header of a free box; the bytes it covers are left as they are on disk.
    Bytes out;
    put32(out, std::uint32_t(size));
    out.insert(out.end(), {'f', 'r', 'e', 'e'});
    return out;
}

}  // namespace

std::expected<void, Error> make_progressive(int fd, const std::vector<WrittenSample>& samples) {
    auto boxes = top_level_boxes(fd);
    if (!boxes) return std::unexpected(boxes.error());
    const auto moov_at = std::ranges::find(*boxes, std::string("moov"), &TopBox::type);
    if (moov_at == boxes->end()) return std::unexpected(layout_error("no movie header"));
    const TopBox& old_moov = *moov_at;

    // Only the body is read; the moov box itself is rebuilt around the parsed children.
    Bytes raw(old_moov.size - old_moov.header);
    if (auto read = read_at(fd, old_moov.at + old_moov.header, raw.data(), raw.size()); !read)
        return std::unexpected(read.error());
    auto parsed = parse_boxes(raw.data(), raw.size());
    if (!parsed) return std::unexpected(parsed.error());
    Box moov{"moov", {}, std::move(*parsed), true};

    auto chunks = chunks_of(*boxes, samples);
    if (!chunks) return std::unexpected(chunks.error());
    auto header = full_movie_header(std::move(moov), samples, *chunks);
    if (!header) return std::unexpected(header.error());

    // The old header and the free space the writer left behind it.
    std::uint64_t room = old_moov.size;
    if (auto after = std::next(moov_at); after != boxes->end() && after->type == "free") room += after->size;
    const std::uint64_t left = room - std::min<std::uint64_t>(room, header->size());
    // The header goes to the front only if the rest of the room can be filled with a free box:
    // either nothing is left, or at least the box's 8-byte header, and no more than a 32-bit size
    // can state. Example: a room of 100000 and a 40000-byte header leave a free box of 60000,
    // while a room of 40005 would leave 5 and send the header to the end.
    const bool at_front = header->size() <= room && (left == 0 || left >= 8) && left <= u32_max;
    if (at_front) {
        if (left > 0) {
            const Bytes rest = free_header(left);
            header->insert(header->end(), rest.begin(), rest.end());
        }
        // The media data does not move either way, so the chunk offsets computed earlier stay
        // valid.
        if (auto written = write_at(fd, old_moov.at, header->data(), header->size()); !written) return written;
    } else {
        const TopBox& last = boxes->back();
        // Appended after the last box, which makes the file longer.
        if (auto written = write_at(fd, last.at + last.size, header->data(), header->size()); !written) return written;
    }
    // The fragments' headers would add their samples a second time.
    for (const TopBox& box : *boxes)
        if (box.type == "moof" || box.type == "mfra")
            if (auto done = retype(fd, box.at, "free"); !done) return done;
    // At the front the old header was overwritten. At the end it stays in place and is retyped, so
    // readers find only the new header.
    if (!at_front)
        if (auto done = retype(fd, old_moov.at, "free"); !done) return done;
    return {};
}

}  // namespace capture::ffmpeg
