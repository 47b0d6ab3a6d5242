#include "xvfb_display.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace reelkeeper::test {
namespace {

// Display numbers come from one counter for the whole machine, so a number is not handed out
// again until the range wraps: a client left over from an ended test never reaches the next
// test's server. Our servers live above the low numbers that desktops and other tools take.
constexpr int FIRST_NUMBER = 1000;
constexpr int END_NUMBER = 60000;
constexpr const char* COUNTER_FILE = "/tmp/.reelkeeper-test-displays";

int next_display_number() {
    const int fd = open(COUNTER_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw std::runtime_error(std::string("cannot open ") + COUNTER_FILE + ": " + std::strerror(errno));
    flock(fd, LOCK_EX);
    char text[16] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    int number = got > 0 ? std::atoi(text) : 0;
    if (number < FIRST_NUMBER || number >= END_NUMBER) number = FIRST_NUMBER;
    const std::string next = std::to_string(number + 1 < END_NUMBER ? number + 1 : FIRST_NUMBER);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size()))
        throw std::runtime_error(std::string("cannot write ") + COUNTER_FILE);
    close(fd);  // also releases the lock
    return number;
}

// The pid of the server listening on display `number`, if one answers there.
pid_t server_on(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    pid_t peer = -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) peer = credentials.pid;
    }
    close(fd);
    return peer;
}

pid_t spawn_xvfb(int number, int width, int height) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const std::string display = ":" + std::to_string(number);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               "+extension", "RANDR", "+extension", "DAMAGE", "+extension", "MIT-SHM", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    using namespace std::chrono_literals;
    // A number some other server holds makes ours exit; then the next number is tried. Ours is
    // ready once the server answering on its socket is our own child.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int number = next_display_number();
        const pid_t pid = spawn_xvfb(number, width, height);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (server_on(number) == pid) {
                pid_ = pid;
                name_ = ":" + std::to_string(number);
                setenv("DISPLAY", name_.c_str(), 1);
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("Xvfb did not answer on display :" + std::to_string(number));
        }
    }
    throw std::runtime_error("Xvfb did not start (is the package xvfb installed?)");
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

int XvfbDisplay::run(const std::string& command) const {
    const std::string line = "DISPLAY=" + name_ + " " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace reelkeeper::test
