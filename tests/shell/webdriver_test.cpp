// An automation build lets WebKitWebDriver drive window "main" of an application on the shell.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "xvfb_display.h"

namespace {

using Json = nlohmann::json;

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back with
// getsockname and closes the socket so the driver can bind the same number.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The driver for the whole test binary, on the private display.
class Driver {
public:
    explicit Driver(int port) : port_(port) {
        // The child replaces itself with the WebDriver binary listening on the given port; 127 is
        // its exit status if exec fails.
        pid_ = fork();
        if (pid_ == 0) {
            const std::string flag = "--port=" + std::to_string(port);
            execlp(WEBKIT_WEBDRIVER, WEBKIT_WEBDRIVER, flag.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Only the parent holds a positive pid_; waiting after SIGTERM reaps the driver so no zombie
    // remains.
    ~Driver() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Sends one WebDriver HTTP request by running curl and returns the parsed answer. An answer
    // that is not JSON, or no answer at all as while the driver starts, comes back as a discarded
    // value because parse is called without exceptions.
    Json request(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        std::string command = "curl -s -m 60 -X " + method + " -H 'Content-Type: application/json' ";
        if (!body.is_null()) command += "--data-binary @- ";
        command += "http://127.0.0.1:" + std::to_string(port_) + path;
        // The body goes through a file so no quoting of the shell gets in its way.
        char name[] = "/tmp/webdriver-body-XXXXXX";
        const int fd = mkstemp(name);
        const std::string text = body.dump();
        if (write(fd, text.data(), text.size()) < 0) return nullptr;
        close(fd);
        command += std::string(" < ") + name;
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        if (pipe != nullptr) pclose(pipe);
        unlink(name);
        return Json::parse(out, nullptr, false);
    }

private:
    int port_;
    pid_t pid_ = -1;
};

TEST(ShellAutomation, WebDriverRunsScriptsInWindowMain) {
    reelkeeper::test::XvfbDisplay display;
    const Driver driver(free_port());

    const Json capabilities{
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", SHELL_WINDOW_TEST_APP}, {"args", Json::array({"--driven"})}}}}}}}};
    Json session;
    // Up to one hundred tries at 100 ms apart give the driver about ten seconds to start
    // listening.
    for (int attempt = 0; attempt < 100; ++attempt) {
        session = driver.request("POST", "/session", capabilities);
        if (!session.is_discarded()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the driver is still starting
    }
    ASSERT_TRUE(session.is_object()) << session.dump();
    // A missing sessionId yields an empty string, which the next assertion reports together with
    // the whole answer.
    const std::string id = session["value"].value("sessionId", "");
    ASSERT_FALSE(id.empty()) << session.dump();

    auto script = [&](const char* kind, const std::string& source) {
        return driver.request("POST", "/session/" + id + "/execute/" + kind,
                              Json{{"script", source}, {"args", Json::array()}})["value"];
    };
    EXPECT_EQ(script("sync", "return 1+1"), 2);
    EXPECT_EQ(script("sync", "return location.href"), "reelkeeper://localhost/index.html");
    // In async scripts the driver passes a completion callback as the last argument; the invoke
    // promise reports its value, or the rejection prefixed with 'rejected: ', through it.
    EXPECT_EQ(script("async",
                     "const done = arguments[0];"
                     "window.__REELKEEPER__.invoke('greet', {name: 'Ana'}).then(done, e => done('rejected: ' + e));"),
              "Hello, Ana!");
    driver.request("DELETE", "/session/" + id);
}

}  // namespace
