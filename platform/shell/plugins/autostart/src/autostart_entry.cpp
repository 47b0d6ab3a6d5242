/*
 * Builds and manages the XDG autostart desktop entry. It finds the entry's file under the user's
 * config folder and writes the entry text, with the program path quoted and escaped for the Exec
 * key. It installs the entry by writing a fresh temporary file in the same folder and renaming it
 * over the entry, so readers see either the old entry or the whole new one; disabling removes the
 * file.
 */
#include "shell/autostart_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace shell::autostart {
namespace {

// One line of an entry cannot hold a line break; the file's own escapes stand for them.
std::string string_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            // A backslash is doubled so that it cannot be read as the start of one of the escapes
            // below.
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path entry_path(std::string_view product_name) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // XDG_CONFIG_HOME counts only when it is an absolute path; when it is relative or unset,
    // HOME/.config is used. With neither, base stays empty and the result is the relative path
    // autostart/<name>.desktop.
    if (config != nullptr && *config == '/') base = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr) base = std::filesystem::path(home) / ".config";
    return base / "autostart" / (std::string(product_name) + ".desktop");
}

std::string exec_value(const std::filesystem::path& program) {
    std::string quoted = "\"";
    for (char c : program.string()) {
        // Inside double quotes these four characters keep a special meaning, so each gets a
        // backslash. The quoted value is then string-escaped, which doubles that backslash: /a$b
        // becomes "/a\$b" when quoted and "/a\\$b" in the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        // For example, "50%" becomes "50%%".
        if (c == '%') quoted += '%';  // a lone % would start a field code
    }
    quoted += '"';
    return string_escaped(quoted);
}

std::string entry_text(std::string_view product_name, const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           string_escaped(product_name) +
           "\n"
           "Exec=" +
           exec_value(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool is_enabled(const std::filesystem::path& entry) {
    struct stat info {};
    // lstat does not follow links, so only a regular file at the entry's own path counts as
    // enabled; a symbolic link there answers false.
    return lstat(entry.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, Error> enable(const std::filesystem::path& entry, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected(system_error(error.value()));
    std::random_device random;
    // The leading dot hides the temporary file, and the random suffix makes a clash unlikely; if a
    // file with that name already exists, O_EXCL makes the open fail.
    const auto temporary = entry.parent_path() / ("." + entry.filename().string() + "." + std::to_string(random()));
    // O_EXCL with O_NOFOLLOW refuses any existing file or link at that name, so the text lands
    // only in a file this call created.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_error(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried without counting anything as written.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            close(fd);
            unlink(temporary.c_str());
            return std::unexpected(system_error(code));
        }
        // After a partial write, writing goes on from where it stopped until every byte is out.
        written += static_cast<std::size_t>(n);
    }
    // rename swaps the entry in one step and replaces a link at the entry path rather than writing
    // through it. errno is read at once, before unlink can overwrite it.
    if (close(fd) != 0 || rename(temporary.c_str(), entry.c_str()) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        return std::unexpected(system_error(code));
    }
    return {};
}

std::expected<void, Error> disable(const std::filesystem::path& entry) {
    // A missing entry (ENOENT) counts as already disabled.
    if (unlink(entry.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error(errno));
    return {};
}

}  // namespace shell::autostart
