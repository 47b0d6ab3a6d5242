/*
 * Parses semantic version text into major, minor, patch and optional pre-release and build parts,
 * and gives nullopt for any malformed piece. The build is split off at the first '+', then the
 * pre-release at the first '-' of what remains, and exactly three dot-separated numbers must be
 * left. Identifiers must be non-empty and use only [0-9A-Za-z-], and the leading-zero rule applies
 * only to all-digit pre-release identifiers.
 */
#include <cctype>
#include <charconv>
#include <limits>

#include "shell/context.h"

namespace shell {
namespace {

// The cast to unsigned char keeps negative char values from reaching isalnum.
bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }

bool all_digits(std::string_view text) {
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// A numeric part: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || !all_digits(text)) return std::nullopt;
    // "0" is accepted but "01" is rejected.
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out of range above the uint64 maximum, so "18446744073709551616" fails
    // the whole parse.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release carry no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part rejects doubled, leading or trailing dots, such as "alpha..1" or ".1".
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    // The build is split first because its identifiers may contain '-': "1.2.3-rc.1+build-5" gives
    // build "build-5", then pre-release "rc.1", then "1.2.3".
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        const std::string_view pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        version.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto number = parse_number(last ? text : text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        if (!last) text = text.substr(dot + 1);
    }
    return version;
}

}  // namespace shell
