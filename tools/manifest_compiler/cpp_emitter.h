#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeeper::tools {

// C++ expressions for manifest values, and the constant arrays that spans of them point into.
class CppEmitter {
public:
    static std::string text(std::string_view value);
    static std::string number(double value);
    static std::string flag(bool value);
    static std::string optional_text(const std::optional<std::string>& value);
    static std::string optional_number(std::optional<double> value);
    static std::string optional_flag(std::optional<bool> value);
    // A std::string holding every byte of `value`, NULs included.
    static std::string owned_text(std::string_view value);
    static std::string optional_owned_text(const std::optional<std::string>& value);

    // Defines `constexpr <type> <prefix>_<n>[] = {...};` and returns its name, or "{}" for an
    // empty list (a zero-length array is not valid C++; an empty span says the same).
    std::string array(std::string_view type, std::string_view prefix, const std::vector<std::string>& initializers);
    std::string text_array(std::string_view prefix, const std::vector<std::string>& texts);

    const std::string& definitions() const { return definitions_; }

private:
    std::string definitions_;
    int counter_ = 0;
};

}  // namespace reelkeeper::tools
