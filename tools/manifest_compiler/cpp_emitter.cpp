/*
 * Turns manifest values into C++ source text. The static helpers each return one expression, such
 * as a string literal, a number or std::nullopt, with nothing kept between calls. array and
 * text_array also append a named constexpr array to definitions_ and return its name, so the
 * caller must make every array call before it pastes definitions() ahead of the code that uses
 * those names.
 */
#include "cpp_emitter.h"

#include <charconv>

#include "../support/generated_source.h"

namespace reelkeeper::tools {

std::string CppEmitter::text(std::string_view value) { return "std::string_view(" + cpp_string_literal(value) + ")"; }

std::string CppEmitter::owned_text(std::string_view value) {
    // The (pointer, size) constructor copies exactly that many bytes instead of stopping at the
    // first NUL.
    return "std::string(" + cpp_string_literal(value) + ", " + std::to_string(value.size()) + ")";
}

std::string CppEmitter::optional_owned_text(const std::optional<std::string>& value) {
    return value ? "std::optional<std::string>(" + owned_text(*value) + ")" : "std::nullopt";
}

// to_chars writes the shortest text that reads back to the same double: 1920.0 becomes "1920", so
// ".0" is appended to make a double literal "1920.0"; 0.5 and 1e+21 already hold a '.' or 'e' and
// stay as they are.
std::string CppEmitter::number(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

std::string CppEmitter::flag(bool value) { return value ? "true" : "false"; }

std::string CppEmitter::optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : "std::nullopt";
}

std::string CppEmitter::optional_number(std::optional<double> value) { return value ? number(*value) : "std::nullopt"; }

std::string CppEmitter::optional_flag(std::optional<bool> value) { return value ? flag(*value) : "std::nullopt"; }

std::string CppEmitter::array(std::string_view type, std::string_view prefix,
                              const std::vector<std::string>& initializers) {
    if (initializers.empty()) {
        return "{}";
    }
    // One counter serves every prefix, so names never clash: a non-empty asset_scope list and then
    // icons give asset_scope_0 and icons_1. Empty lists take no number.
    std::string name = std::string(prefix) + "_" + std::to_string(counter_++);
    definitions_ += "constexpr " + std::string(type) + " " + name + "[] = {\n";
    for (const auto& initializer : initializers) {
        definitions_ += "    " + initializer + ",\n";
    }
    definitions_ += "};\n\n";
    return name;
}

std::string CppEmitter::text_array(std::string_view prefix, const std::vector<std::string>& texts) {
    std::vector<std::string> initializers;
    for (const auto& value : texts) {
        initializers.push_back(text(value));
    }
    return array("std::string_view", prefix, initializers);
}

}  // namespace reelkeeper::tools
