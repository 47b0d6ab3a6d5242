#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace reelkeeper::tools {

using Json = nlohmann::ordered_json;

// Every fault found in the manifest; all are reported, not only the first.
class Problems {
public:
    void add(std::string problem) { list_.push_back(std::move(problem)); }
    bool empty() const { return list_.empty(); }
    const std::vector<std::string>& list() const { return list_; }

private:
    std::vector<std::string> list_;
};

// Reads one JSON object where every key must be known: each read key is required (null stands
// for "not set" where a value is optional), and finish() reports any key nobody read, so a
// misspelt setting fails the build instead of silently taking a default.
class StrictObject {
public:
    StrictObject(const Json& value, std::string where, Problems& problems);

    std::string text(std::string_view key);
    std::optional<std::string> optional_text(std::string_view key);
    double number(std::string_view key);
    std::optional<double> optional_number(std::string_view key);
    bool flag(std::string_view key);
    std::optional<bool> optional_flag(std::string_view key);
    std::vector<std::string> text_list(std::string_view key);
    std::vector<Json> array(std::string_view key);
    StrictObject object(std::string_view key);
    // A key that may be left out; nothing when it is.
    std::optional<Json> optional_raw(std::string_view key);

    std::string where(std::string_view key) const;
    void finish();

private:
    const Json* take(std::string_view key);
    template <typename Test>
    const Json* take_as(std::string_view key, std::string_view kind, Test is_kind, bool nullable);

    Json value_;
    std::string where_;
    Problems* problems_;
    std::set<std::string, std::less<>> read_;
};

}  // namespace reelkeeper::tools
