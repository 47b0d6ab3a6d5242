/*
 * Serves the page's bundled files from a table of Brotli-compressed entries found by key,
 * decompressing the whole entry on every request. It also builds a page's CSP script hashes: the
 * page's own list first, then the global list. The table is only viewed as a span, so its storage
 * must outlive the PageFiles object.
 */
#include "shell/pages.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace shell {

namespace {

// Frees the decoder when the unique_ptr leaves scope, on every return path of brotli_decode.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One whole stream into a fresh buffer; a damaged or truncated stream, or bytes after its end,
// give nothing.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    // Null allocator arguments make the decoder use the library's default allocation.
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> output;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    // Each pass decodes until the decoder stops, then drains its internal output. The loop ends
    // only on success or on a result other than needing more output room.
    for (;;) {
        // No output buffer of ours: the decoder keeps its own and hands it over below.
        std::size_t available_out = 0;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        while (BrotliDecoderHasMoreOutput(state.get())) {
            std::size_t size = 0;
            const std::uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
            output.insert(output.end(), chunk, chunk + size);
        }
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Success with input left over means bytes follow the stream's end, and those are
            // refused.
            return available_in == 0 ? std::optional(std::move(output)) : std::nullopt;
        }
        // NEEDS_MORE_INPUT is refused here as well: all the input was given at once, so it means
        // the stream is truncated.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            return std::nullopt;
        }
    }
}

}  // namespace

PageFiles::PageFiles(std::span<const PageFile> table, PageScriptHashes hashes)
    : table_(table), hashes_(std::move(hashes)) {}

std::optional<std::vector<std::uint8_t>> PageFiles::find_page_file(std::string_view key) const {
    // A linear search by exact key; if keys repeat, the first matching entry wins.
    const auto entry = std::ranges::find(table_, key, &PageFile::key);
    if (entry == table_.end()) {
        return std::nullopt;
    }
    return brotli_decode(entry->data);
}

std::vector<CspHash> PageFiles::page_script_hashes(std::string_view key) const {
    std::vector<CspHash> result;
    // A page without its own entry gets only the global hashes. For example, own {a, b} and global
    // {g} give {a, b, g}.
    if (const auto own = hashes_.per_page.find(key); own != hashes_.per_page.end()) {
        result = own->second;
    }
    result.insert(result.end(), hashes_.global.begin(), hashes_.global.end());
    return result;
}

}  // namespace shell
