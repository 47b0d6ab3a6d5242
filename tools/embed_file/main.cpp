// Embeds one file as a byte array behind a function declared in a hand-written header:
//   embed_file <input> <output.cpp> <header to include> <qualified function name>
// The function returns std::span<const std::uint8_t> over the file's bytes.

#include <string>

#include "../support/generated_source.h"

using namespace reelkeeper::tools;

int main(int argc, char** argv) {
    constexpr std::string_view tool = "embed_file";
    if (argc != 5) {
        return fail(tool, "usage: embed_file <input> <output.cpp> <header> <qualified function name>");
    }
    const auto content = read_file(argv[1]);
    if (!content) {
        return fail(tool, std::string("cannot read ") + argv[1]);
    }
    const std::string source = std::string("// Generated from ") + argv[1] +
                               " by embed_file. Do not edit.\n"
                               "#include \"" +
                               argv[3] +
                               "\"\n\n"
                               "#include <cstdint>\n"
                               "#include <span>\n\n"
                               "namespace {\n" +
                               cpp_byte_array("embedded", *content) +
                               "}  // namespace\n\n"
                               "std::span<const std::uint8_t> " +
                               argv[4] +
                               "() {\n"
                               "    return {embedded, " +
                               std::to_string(content->size()) +
                               "};\n"
                               "}\n";
    if (!write_if_changed(argv[2], source)) {
        return fail(tool, std::string("cannot write ") + argv[2]);
    }
    return 0;
}
