#pragma once

// Files the program writes into the user's folders: never replacing a file, never following a
// planted symlink.

#include <capture/error.h>

#include <cstdint>
#include <expected>
#include <string>

namespace reelkeeper {

// Whether a capture start failed because the encoder found its file name taken.
bool encoder_found_name_taken(const capture::Error& start_error);

// Anything under that name, a dangling symlink included.
bool name_taken(const std::string& path);

// "<stem>.mp4" for the first try, "<stem>-<n>.mp4" for try n from 2 on.
std::string numbered_file_name(const std::string& stem, std::uint32_t attempt);
inline constexpr std::uint32_t MAX_NAME_ATTEMPTS = 1000;

// Empty when `dir` is a usable absolute folder text, else the German refusal: `empty_text` for
// "", `relative_text` followed by the folder for a relative one.
std::string refuse_folder(const std::string& dir, const char* empty_text, const char* relative_text);

// A folder of ours inside `parent` (mode 0700, a fresh unpredictable name), for files that are
// not done yet; the system's text when it cannot be made.
std::expected<std::string, std::string> make_private_folder(const std::string& parent);
// Removes the folder and the plain files directly in it.
void remove_private_folder(const std::string& folder);

// Moves `from` into `dir` under the first free name of `stem` (see numbered_file_name) without
// replacing anything there; answers the new path or the system's text.
std::expected<std::string, std::string> move_to_free_name(const std::string& from, const std::string& dir,
                                                          const std::string& stem);

// Whether `path` still names a plain file.
bool plain_file_exists(const std::string& path);

}  // namespace reelkeeper
