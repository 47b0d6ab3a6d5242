// Makes the embedded page-file table from the page build's output folder:
//   page_table_gen <dist-folder> <output.cpp>
// Every file becomes one Brotli stream keyed by "/" + its path below the folder; every script
// gets its SHA-256 source expression among the global hashes.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../support/generated_source.h"
#include "brotli_compress.h"
#include "script_hash.h"

namespace fs = std::filesystem;
using namespace reelkeeper::tools;

namespace {

constexpr std::string_view tool = "page_table_gen";

struct Entry {
    std::string key;
    fs::path file;
};

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

std::string generate(const std::vector<Entry>& entries, std::string& error) {
    std::string arrays;
    std::string table = "constexpr shell::PageFile table[] = {\n";
    std::string hashes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const auto content = read_file(entry.file);
        if (!content) {
            error = "cannot read " + entry.file.string();
            return {};
        }
        const auto compressed = brotli_compress(*content);
        if (!compressed) {
            error = "Brotli compression failed for " + entry.file.string();
            return {};
        }
        const std::string name = "page_" + std::to_string(i);
        arrays += "// " + entry.key + ": " + std::to_string(content->size()) + " bytes, stored " +
                  std::to_string(compressed->size()) + "\n";
        arrays += cpp_byte_array(name, *compressed);
        table += "    {" + cpp_string_literal(entry.key) + ", " + name + "},\n";
        if (is_script(entry.key)) {
            const auto hash = sha256_source_expression(*content);
            if (!hash) {
                error = "SHA-256 failed for " + entry.file.string();
                return {};
            }
            hashes += "        {shell::CspHashKind::script, " + cpp_string_literal(*hash) + "},\n";
        }
    }
    table += "};\n";
    if (hashes.empty()) {
        error = "the page build holds no script";
        return {};
    }

    return "// Generated from the page build by page_table_gen. Do not edit.\n"
           "#include \"reelkeeper/embedded_pages.h\"\n\n"
           "namespace reelkeeper {\n"
           "namespace {\n\n" +
           arrays + "\n" + table +
           "\n}  // namespace\n\n"
           "std::span<const shell::PageFile> embedded_page_table() {\n"
           "    return table;\n"
           "}\n\n"
           "shell::PageScriptHashes embedded_script_hashes() {\n"
           "    shell::PageScriptHashes hashes;\n"
           "    hashes.global = {\n" +
           hashes +
           "    };\n"
           "    return hashes;\n"
           "}\n\n"
           "}  // namespace reelkeeper\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return fail(tool, "usage: page_table_gen <dist-folder> <output.cpp>");
    }
    const fs::path dist = argv[1];
    std::error_code error_code;
    if (!fs::is_directory(dist, error_code)) {
        return fail(tool, "no page build at " + dist.string());
    }

    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(dist, error_code); !error_code && it != fs::end(it);
         it.increment(error_code)) {
        if (it->is_regular_file(error_code)) {
            entries.push_back({"/" + fs::relative(it->path(), dist).generic_string(), it->path()});
        }
    }
    if (error_code) {
        return fail(tool, "cannot list " + dist.string() + ": " + error_code.message());
    }
    if (entries.empty()) {
        return fail(tool, "the page build at " + dist.string() + " is empty");
    }
    // Sorted keys make the output independent of the directory order, so an unchanged page
    // build gives an unchanged source.
    std::ranges::sort(entries, {}, &Entry::key);

    std::string error;
    const std::string source = generate(entries, error);
    if (source.empty()) {
        return fail(tool, error);
    }
    if (!write_if_changed(argv[2], source)) {
        return fail(tool, std::string("cannot write ") + argv[2]);
    }
    return 0;
}
