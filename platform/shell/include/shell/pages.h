#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One entry of the page-file table made at build time: the file's path below the page build's
// output folder ("/index.html") and the whole file as one Brotli stream.
struct PageFile {
    std::string_view key;
    std::span<const std::uint8_t> data;
};

enum class CspHashKind { script, style };

struct CspHash {
    CspHashKind kind;
    std::string value;  // "'sha256-<base64>'"
};

struct PageScriptHashes {
    std::vector<CspHash> global;
    std::map<std::string, std::vector<CspHash>, std::less<>> per_page;
};

// The embedded page files behind the two read-only operations the shell serves them with.
// Nothing is cached: every lookup decodes its entry anew into a fresh buffer.
class PageFiles {
public:
    PageFiles() = default;
    PageFiles(std::span<const PageFile> table, PageScriptHashes hashes);

    // The decoded bytes of the entry, or nothing when no entry has this key or it does not decode.
    std::optional<std::vector<std::uint8_t>> find_page_file(std::string_view key) const;

    // The page's own hashes followed by the global ones.
    std::vector<CspHash> page_script_hashes(std::string_view key) const;

    std::span<const PageFile> table() const { return table_; }

private:
    std::span<const PageFile> table_;
    PageScriptHashes hashes_;
};

// A content type for a served path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace shell
