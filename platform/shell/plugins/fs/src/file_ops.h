#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/path_scope.h"

// The file work behind the fs commands, on paths the scope has allowed. Errors are the system's.
// What a path names may change between the scope's check and the work (a symlink swapped in), so
// files are opened first and the scope is held again on what was opened; such a path is refused
// as forbidden_path.
namespace shell::plugins::file_ops {

using Path = std::filesystem::path;
using Answer = std::expected<Json, Error>;

struct WriteOptions {
    bool append = false;
    bool create = true;
    bool create_new = false;
    bool truncate = true;
    bool read = false;
    bool write = true;
    unsigned mode = 0666;
};

Answer make_folder(const Path& path, bool recursive, unsigned mode);
// [{name, isFile, isDirectory, isSymlink}], kinds as the folder listing gives them: nothing is
// followed and no file is looked at one by one.
Answer list_folder(const Path& path);
// The whole file as a binary value.
Answer read_bytes(const Path& path, const PathScope& scope);
Answer read_text(const Path& path, const PathScope& scope);
Answer exists(const Path& path);
// A file written here never keeps a set-user or set-group bit.
Answer write_bytes(const Path& path, const Bytes& data, const WriteOptions& options, const PathScope& scope);
Answer remove(const Path& path, bool recursive);
// Never replaces a file that is already there.
Answer rename(const Path& from, const Path& to);

// Opens the file as the options say, for the open-file table.
std::expected<std::FILE*, Error> open_stream(const Path& path, const WriteOptions& options, const PathScope& scope);

}  // namespace shell::plugins::file_ops
