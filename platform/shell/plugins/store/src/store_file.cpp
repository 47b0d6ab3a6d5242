/*
 * Turns a store file's text into entries and entries back into text. Reading goes through
 * read_whole_file: when there is no file the defaults are used, and any content must parse as a
 * JSON object. read_store_entries reports other content as an error. open_store_entries instead
 * renames the bad file aside under a timestamped name and opens with the defaults. store_file_text
 * writes entries back with two-space indentation.
 */
#include "store_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>

#include <cerrno>
#include <utility>

#include "atomic_file.h"

namespace shell::plugins {
namespace {

enum class Fault { none, not_json, not_object };

// The parse runs without exceptions, so malformed text comes back as a discarded value, not a
// throw.
Fault fault_of(const Json& parsed) {
    if (parsed.is_discarded()) return Fault::not_json;
    if (!parsed.is_object()) return Fault::not_object;
    return Fault::none;
}

Error fault_error(Fault fault, const std::filesystem::path& file) {
    return make_error(fault == Fault::not_json ? ErrorKind::store_not_json : ErrorKind::store_not_object,
                      file.string());
}

// "<name>.defekt-<date>-<time>" beside the file, with a number added when that name is taken: an
// earlier damaged file is never replaced.
std::expected<std::filesystem::path, Error> keep_aside(const std::filesystem::path& file) {
    // The stamp is local time as YYYYMMDD-HHMMSS. A second damaged file in the same second gets
    // "-2" appended, the next "-3", and so on up to "-999"; after that EEXIST is returned.
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.string() + ".defekt-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path target = n == 1 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE makes the check for a taken name and the rename a single step, so a
        // file that appears under that name in between is not overwritten.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno != EEXIST) return std::unexpected(system_error(errno));
    }
    return std::unexpected(system_error(EEXIST));
}

}  // namespace

StoreFile::StoreFile(std::filesystem::path file, Json defaults, Json entries,
                     std::optional<std::filesystem::path> kept_aside)
    : file_(std::move(file)),
      defaults_(std::move(defaults)),
      entries_(std::move(entries)),
      kept_aside_(std::move(kept_aside)) {}

std::expected<Json, Error> read_store_entries(const std::filesystem::path& file, const Json& defaults) {
    auto content = read_whole_file(file);
    if (!content) return std::unexpected(content.error());
    if (!*content) return defaults;
    Json entries = Json::parse(**content, nullptr, false);
    if (const Fault fault = fault_of(entries); fault != Fault::none) return std::unexpected(fault_error(fault, file));
    return entries;
}

std::expected<OpenedEntries, Error> open_store_entries(const std::filesystem::path& file, const Json& defaults) {
    auto content = read_whole_file(file);
    if (!content) return std::unexpected(content.error());
    if (!*content) return OpenedEntries{defaults, std::nullopt};
    Json entries = Json::parse(**content, nullptr, false);
    if (fault_of(entries) == Fault::none) return OpenedEntries{std::move(entries), std::nullopt};
    auto kept = keep_aside(file);
    if (!kept) return std::unexpected(kept.error());
    // The store opens with the defaults, along with the path the damaged file now has, so the page
    // can ask for it through kept_aside.
    return OpenedEntries{defaults, std::move(*kept)};
}

// The replace handler turns invalid UTF-8 in strings into replacement characters instead of
// throwing, so a save does not fail on such text.
std::string store_file_text(const Json& entries) { return entries.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace shell::plugins
