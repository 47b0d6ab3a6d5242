/*
 * Tests the asset server end to end over loopback: two servers with different scopes start once
 * per suite, and the tests reach them with the curl program through fetch or with raw sockets
 * through Socket. The shared clip is 300000 bytes under the private home's videos folder, and its
 * name holds spaces and non-ASCII characters, so every request exercises URL encoding. fetch
 * reuses two fixed temporary files, so its calls must not overlap. Descriptor counts from
 * /proc/self/fd check that idle and closed connections are let go.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asset_server.h"
#include "detail/answer_bytes.h"
#include "private_home.h"
#include "shell/request_bodies.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::private_home;

// status stays 0 when curl printed no code.
struct Response {
    int status = 0;
    std::string headers;
    std::string body;
};

// Wraps the text in single quotes for the shell that popen runs; each embedded quote becomes '\''
// (close, escaped quote, reopen), so a path with spaces or quotes stays one argument.
std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One request with curl; the headers and the body come back separately.
Response fetch(const std::string& url, const std::string& extra = "") {
    const fs::path folder = private_home().root();
    const fs::path head = folder / "head.txt";
    const fs::path body = folder / "body.bin";
    // -s silences progress, -g stops curl from treating brackets and braces in the URL as globs,
    // -D and -o split headers from body, and -w prints only the status code to the pipe; `extra`
    // goes in unquoted, so callers pass text already shaped for the shell.
    const std::string command = std::string(CURL_PROGRAM) + " -s -g " + extra + " -D " + shell_quote(head.string()) +
                                " -o " + shell_quote(body.string()) + " -w '%{http_code}' " + shell_quote(url);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 64> code{};
    Response response;
    // curl prints 000 when no response came, which atoi turns into 0.
    if (pipe && std::fgets(code.data(), code.size(), pipe.get()) != nullptr) response.status = std::atoi(code.data());
    auto slurp = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    response.headers = slurp(head);
    response.body = slurp(body);
    // Removing both files keeps a later fetch whose curl writes nothing from reading this
    // response's headers or body.
    fs::remove(head);
    fs::remove(body);
    return response;
}

// Percent-encodes the whole absolute path, slashes included, so it travels as one URL segment that
// the server decodes back to the path; e.g. "/a b" becomes "%2Fa%20b".
std::string encoded(const fs::path& path) {
    gchar* escaped = g_uri_escape_string(path.c_str(), "-_.!~*'()", FALSE);
    std::string text = escaped;
    g_free(escaped);
    return text;
}

// Matches a whole header line up to its CRLF, so "Content-Length: 3" does not match
// "Content-Length: 30".
bool has_header(const Response& response, const std::string& line) {
    return response.headers.find(line + "\r\n") != std::string::npos;
}

class AssetServerTest : public ::testing::Test {
protected:
    // The byte pattern changes with the offset, so a range served from the wrong offset shows as a
    // content mismatch; content_ keeps the file as read back for comparisons.
    static void SetUpTestSuite() {
        const auto& home = private_home();
        clip_ = home.videos() / "MarrowFin Clips" / "Clip 1 – ä.mp4";
        fs::create_directories(clip_.parent_path());
        std::ofstream out(clip_, std::ios::binary);
        for (int i = 0; i < 300000; ++i) out.put(static_cast<char>(i * 31 + 7));
        out.close();
        std::ifstream in(clip_, std::ios::binary);
        content_ = std::string(std::istreambuf_iterator<char>(in), {});
        const shell::FolderOwner owner{"com.marrowfin.reelkeeper", {}};
        everything_ = std::move(*shell::gtk::AssetServer::start(shell::gtk::asset_scope({"**"}, owner)));
        videos_only_ = std::move(*shell::gtk::AssetServer::start(shell::gtk::asset_scope({"$VIDEO/**"}, owner)));
    }
    // Stops both servers at the end of the suite instead of leaving them to static destruction at
    // exit.
    static void TearDownTestSuite() {
        everything_.reset();
        videos_only_.reset();
    }

    static std::string url_of(const shell::gtk::AssetServer& server, const fs::path& path) {
        return server.base_address() + encoded(path);
    }

    static inline fs::path clip_;
    static inline std::string content_;
    static inline std::unique_ptr<shell::gtk::AssetServer> everything_;
    static inline std::unique_ptr<shell::gtk::AssetServer> videos_only_;
};

TEST_F(AssetServerTest, ListensOnLoopbackWithAToken) {
    EXPECT_GT(everything_->port(), 0);
    // Each server gets its own port and its own token.
    EXPECT_NE(everything_->port(), videos_only_->port());
    EXPECT_EQ(everything_->token().size(), 48u);
    EXPECT_NE(everything_->token(), videos_only_->token());
    EXPECT_EQ(everything_->base_address(),
              "http://127.0.0.1:" + std::to_string(everything_->port()) + "/" + everything_->token() + "/");
}

TEST_F(AssetServerTest, ServesTheWholeFileWithItsType) {
    auto response = fetch(url_of(*everything_, clip_));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(has_header(response, "Content-Type: video/mp4")) << response.headers;
    EXPECT_TRUE(has_header(response, "Accept-Ranges: bytes")) << response.headers;
    EXPECT_TRUE(has_header(response, "Content-Length: " + std::to_string(content_.size()))) << response.headers;
    EXPECT_EQ(response.body.size(), content_.size());
    // A plain == inside EXPECT_TRUE keeps a failure from printing 300000 bytes.
    EXPECT_TRUE(response.body == content_);
}

TEST_F(AssetServerTest, AnswersByteRanges) {
    const std::string size = std::to_string(content_.size());
    struct Case {
        std::string range;
        std::size_t start;
        std::size_t length;
    };
    // For the 300000-byte clip: "299990-" runs to the end, 10 bytes; "-10" is the last 10 bytes,
    // starting at 299990; "299000-999999" is cut at the file's end, 1000 bytes.
    const Case cases[] = {
        {"100-199", 100, 100},           {"0-0", 0, 1}, {"299990-", 299990, 10}, {"-10", content_.size() - 10, 10},
        {"299000-999999", 299000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        auto response = fetch(url_of(*everything_, clip_), "-H 'Range: bytes=" + c.range + "'");
        EXPECT_EQ(response.status, 206);
        const std::string last = std::to_string(c.start + c.length - 1);
        EXPECT_TRUE(has_header(response, "Content-Range: bytes " + std::to_string(c.start) + "-" + last + "/" + size))
            << response.headers;
        EXPECT_TRUE(response.body == content_.substr(c.start, c.length));
    }
    auto beyond = fetch(url_of(*everything_, clip_), "-H 'Range: bytes=" + size + "-'");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(has_header(beyond, "Content-Range: bytes */" + size)) << beyond.headers;
}

TEST_F(AssetServerTest, HeadAnswersTheHeadersAlone) {
    auto response = fetch(url_of(*everything_, clip_), "-I");
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(has_header(response, "Content-Length: " + std::to_string(content_.size()))) << response.headers;
    // With -I curl writes the headers where the body would go: nothing else arrived.
    EXPECT_EQ(response.body, response.headers);
}

TEST_F(AssetServerTest, RefusesWhatItMustNotServe) {
    const auto& home = private_home();
    const fs::path outside = home.root() / "outside.mp4";
    std::ofstream(outside) << "secret";
    // A file outside the videos folder and a symlink inside it that leads there show that the
    // narrow scope judges the link's target.
    fs::create_symlink(outside, home.videos() / "leads-out.mp4");
    const std::string base = everything_->base_address();
    const std::string root = "http://127.0.0.1:" + std::to_string(everything_->port()) + "/";
    struct Case {
        std::string url;
        int status;
    };
    // 403 covers a wrong, shortened or missing token, a relative name and a path the scope
    // refuses; 404 covers a valid token with no file behind it: empty, missing or a folder.
    const Case cases[] = {
        {root + "wrong-token/" + encoded(clip_), 403},
        {root + everything_->token().substr(1) + "/" + encoded(clip_), 403},
        {root, 403},
        {root + encoded(clip_), 403},
        {base, 404},
        {base + encoded(home.videos() / "missing.mp4"), 404},
        {base + encoded(home.videos()), 404},
        {base + "relative.mp4", 403},
        {url_of(*videos_only_, outside), 403},
        {url_of(*videos_only_, home.videos() / "leads-out.mp4"), 403},
        // A ".." segment is refused by the HTTP layer before the scope is asked.
        {url_of(*videos_only_, home.videos() / ".." / "outside.mp4"), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(fetch(c.url).status, c.status);
    }
    // The same clip through the narrow server succeeds, so the refusals above come from the scope,
    // not from the file.
    EXPECT_EQ(fetch(url_of(*videos_only_, clip_)).status, 200);
    // A name that only contains ".." within one segment is served; only a whole ".." segment is
    // refused.
    std::ofstream(home.videos() / "my..clip.mp4") << "dots";
    EXPECT_EQ(fetch(url_of(*videos_only_, home.videos() / "my..clip.mp4")).body, "dots");
    // POST to a file path gets 405 Method Not Allowed.
    EXPECT_EQ(fetch(url_of(*everything_, clip_), "-X POST").status, 405);
}

TEST_F(AssetServerTest, HandsOutAnswerBytesOnceToThePageOnly) {
    // put stores the bytes and returns the name they are fetched by.
    const std::string name = shell::detail::answer_bytes().put(shell::Bytes{'a', 0, 'b'});
    const std::string root = "http://127.0.0.1:" + std::to_string(everything_->port()) + "/";
    // The wrong token is refused without using up the bytes, since the fetch below still gets
    // them.
    EXPECT_EQ(fetch(root + "wrong/.answer-bytes/" + name).status, 403);
    auto answer = fetch(everything_->base_address() + ".answer-bytes/" + name);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string("a\0b", 3));
    // The header names the app's page origin, so that page's scripts may read the answer.
    EXPECT_TRUE(has_header(answer, "Access-Control-Allow-Origin: reelkeeper://localhost")) << answer.headers;
    // A second fetch of the same name finds nothing: the bytes are handed out once.
    EXPECT_EQ(fetch(everything_->base_address() + ".answer-bytes/" + name).status, 404);
    // Files carry no such header: other origins' pages cannot read them.
    EXPECT_EQ(fetch(url_of(*everything_, clip_)).headers.find("Access-Control"), std::string::npos);
}

TEST_F(AssetServerTest, SeeksInABigFileWithoutReadingItWhole) {
    const fs::path big = private_home().videos() / "big.mp4";
    const long long size = 500LL * 1024 * 1024;
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking past the end before writing makes a 500 MiB file whose first bytes read as
        // zeros, so the last 8 bytes are four zeros followed by "tail".
        out.seekp(size - 4);
        out.write("tail", 4);
    }
    auto response = fetch(url_of(*everything_, big), "-H 'Range: bytes=" + std::to_string(size - 8) + "-'");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, std::string("\0\0\0\0tail", 8));
    // Removes the big file so it does not stay in the videos folder for later tests.
    fs::remove(big);
}

// Raw connections, for what curl hides: idle clients, closed keep-alive connections, counts.
class Socket {
public:
    // A failed connect closes the socket and leaves fd_ at -1, which connected() reports.
    explicit Socket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Moving leaves the source at -1 so only one object closes the descriptor; the idle test's
    // vector needs this to grow.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A short or failed write fails the test, though ASSERT_EQ here returns only from send itself.
    void send(const std::string& text) const { ASSERT_EQ(::write(fd_, text.data(), text.size()), std::ssize(text)); }
    // At least `count` bytes, or what came within 15 s.
    std::string read_at_least(std::size_t count) const {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd wait{fd_, POLLIN, 0};
            // Polls in 100 ms steps so the deadline is rechecked while nothing arrives; a read of
            // 0 or an error stops early with what came.
            if (::poll(&wait, 1, 100) <= 0) continue;
            char piece[4096];
            const ssize_t n = ::read(fd_, piece, sizeof piece);
            if (n <= 0) break;
            got.append(piece, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Everything until the server closes, or until `deadline` passes; nothing read means closed.
    std::string read_until_closed(std::chrono::seconds deadline) const {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            char piece[4096];
            const ssize_t n = ::read(fd_, piece, sizeof piece);
            // End of stream or an error counts as closed; reaching the deadline instead appends
            // "<still open>", so a caller expecting a closed connection fails visibly.
            if (n <= 0) return got;
            got.append(piece, static_cast<std::size_t>(n));
        }
        return got + "<still open>";
    }

private:
    int fd_;
};

std::size_t open_descriptors() {
    // The count includes the descriptor the iterator itself opens, the same in every call, so
    // comparisons between counts are unaffected.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Polls until `done` holds or the deadline passes: the server closes on its own thread.
template <typename Done>
bool eventually(Done done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // done is checked before the deadline, so a condition already true passes at once; otherwise
    // it is rechecked every 50 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(AssetServerTest, AnswersRangesAsCommonWebServersDo) {
    const fs::path small = private_home().videos() / "thousand.mp4";
    std::ofstream(small, std::ios::binary) << std::string(1000, 'x');
    struct Case {
        std::string range;
        int status;  // what nginx 1.22 answered for the same file
        std::string content_range;
    };
    // On the 1000-byte file, e.g. "bytes=-5000" asks for more than there is and gets the whole
    // file as 0-999, while "bytes=-0" asks for nothing and gets 416.
    const Case cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000"},
        {"bytes=-5000", 206, "bytes 0-999/1000"},
        {"bytes=-1000", 206, "bytes 0-999/1000"},
        {"bytes=999-", 206, "bytes 999-999/1000"},
        {"bytes=0-1000", 206, "bytes 0-999/1000"},
        {"bytes=0-0,2000-3000", 206, "bytes 0-0/1000"},
        {"bytes= 0-5", 206, "bytes 0-5/1000"},
        {"bytes=-0", 416, "bytes */1000"},
        {"bytes=1000-", 416, "bytes */1000"},
        {"bytes=1000-2000", 416, "bytes */1000"},
        {"bytes=500-100", 416, "bytes */1000"},
        {"bytes=99999999999999999999-", 416, "bytes */1000"},
        {"bytes=0-99999999999999999999", 416, "bytes */1000"},
        {"bytes=-99999999999999999999", 416, "bytes */1000"},
        {"bytes=abc", 416, "bytes */1000"},
        {"bytes=-", 416, "bytes */1000"},
        {"bytes=5", 416, "bytes */1000"},
        {"bytes=0-5,abc", 416, "bytes */1000"},
        // Several ranges: nginx writes a multipart body; with one range at most it sends the file.
        {"bytes=0-1,5-9", 200, ""},
        {"items=0-5", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        auto response = fetch(url_of(*everything_, small), "-H 'Range: " + c.range + "'");
        EXPECT_EQ(response.status, c.status);
        // Cases with no Content-Range expect the full 1000 bytes and no Content-Range header.
        if (c.content_range.empty()) {
            EXPECT_EQ(response.headers.find("Content-Range"), std::string::npos) << response.headers;
            EXPECT_EQ(response.body.size(), 1000u);
        } else {
            EXPECT_TRUE(has_header(response, "Content-Range: " + c.content_range)) << response.headers;
        }
        if (c.status == 206) {
            const auto dash = c.content_range.find('-');
            // substr(6, …) skips "bytes "; for "bytes 999-999/1000" first is 999, stoll stops at
            // the '/' so last is 999, and the expected length is 1.
            const auto first = std::stoll(c.content_range.substr(6, dash - 6));
            const auto last = std::stoll(c.content_range.substr(dash + 1));
            EXPECT_TRUE(has_header(response, "Content-Length: " + std::to_string(last - first + 1)))
                << response.headers;
            EXPECT_EQ(response.body.size(), static_cast<std::size_t>(last - first + 1));
        }
    }
}

TEST_F(AssetServerTest, DecodesTheAddressOnce) {
    const std::string root = "http://127.0.0.1:" + std::to_string(everything_->port()) + "/";
    gchar* twice = g_uri_escape_string(encoded(clip_).c_str(), nullptr, FALSE);
    EXPECT_EQ(fetch(everything_->base_address() + twice).status, 403);  // a relative name, "%2F…"
    g_free(twice);
    std::string token_encoded;
    // Every token character written as %XX: the token must appear literally, so this form, equal
    // once decoded, is refused.
    for (unsigned char c : everything_->token()) {
        token_encoded += '%';
        token_encoded += "0123456789ABCDEF"[c / 16];
        token_encoded += "0123456789ABCDEF"[c % 16];
    }
    EXPECT_EQ(fetch(root + token_encoded + "/" + encoded(clip_)).status, 403);
    // A lone "%" and an encoded NUL byte are malformed and get 400; the query string on the last
    // request is ignored and the file is served.
    EXPECT_EQ(fetch(everything_->base_address() + encoded(clip_) + "%").status, 400);
    EXPECT_EQ(fetch(everything_->base_address() + encoded(clip_) + "%00").status, 400);
    EXPECT_EQ(fetch(url_of(*everything_, clip_) + "?t=1").status, 200);
}

TEST_F(AssetServerTest, IdleStrangersNeitherCrowdOutThePageNorStay) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft descriptor limit to at most 8192, room for 2000 client sockets, the server's
    // ends of them and curl's pipe; the test stops if fewer than 4096 are allowed.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, 4096u) << "the test needs room for its own 2000 client sockets";
    const std::size_t before = open_descriptors();
    std::vector<Socket> idle;
    for (int i = 0; i < 2000; ++i) idle.emplace_back(everything_->port());
    // The page still gets its file, and the server holds a bounded number of connections.
    auto response = fetch(url_of(*everything_, clip_), "-H 'Range: bytes=0-9'");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, content_.substr(0, 10));
    // The bound allows the 2000 client sockets plus 100 more, so the server keeps fewer than 100
    // of its own ends of them open.
    EXPECT_LT(open_descriptors(), before + idle.size() + 100);
    // A connection that sends nothing is closed within seconds.
    EXPECT_EQ(idle.back().read_until_closed(std::chrono::seconds(15)), "");
    idle.clear();
    // Once the clients close, the count must return to within 2 of the start.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before + 2; })) << open_descriptors() << " > " << before;
}

TEST_F(AssetServerTest, ClosesWhatTheClientClosed) {
    const std::size_t before = open_descriptors();
    const std::string request =
        "GET /" + everything_->token() + "/" + encoded(clip_) + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n";
    for (int i = 0; i < 500; ++i) {
        Socket client(everything_->port());
        ASSERT_TRUE(client.connected());
        client.send(request);
        // Reading at least 100 bytes is enough to see the status line of each answer.
        ASSERT_TRUE(client.read_at_least(100).starts_with("HTTP/1.1 206"));
    }
    // Every connection the client closed must be closed by the server too, or 500 descriptors
    // would pile up.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before + 2; })) << open_descriptors() << " > " << before;
    // A kept-alive connection answers one request after another; a stranger is cut off at its first line.
    Socket kept(everything_->port());
    // Two pipelined ranged requests and then one for the bare token path with Connection: close:
    // the answers hold two 206s and a 404, and the server ends the connection itself.
    kept.send(request + request + "GET /" + everything_->token() + "/ HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string answers = kept.read_until_closed(std::chrono::seconds(15));
    std::size_t partials = 0;
    for (auto at = answers.find("HTTP/1.1 206"); at != std::string::npos; at = answers.find("HTTP/1.1 206", at + 1))
        ++partials;
    EXPECT_EQ(partials, 2u) << answers;
    EXPECT_NE(answers.find("HTTP/1.1 404"), std::string::npos) << answers;
    Socket stranger(everything_->port());
    // Only the request line is sent, with no blank line ending the headers, and the 403 still
    // arrives before the connection closes.
    stranger.send("GET /not-the-token/x HTTP/1.1\r\n");
    EXPECT_TRUE(stranger.read_until_closed(std::chrono::seconds(15)).starts_with("HTTP/1.1 403"));
}

TEST_F(AssetServerTest, TakesABodyThePagePostsForTheCallThatFollows) {
    const fs::path body_file = private_home().root() / "posted.bin";
    std::ofstream(body_file, std::ios::binary) << content_;
    const std::string root = "http://127.0.0.1:" + std::to_string(everything_->port()) + "/";
    auto posted = fetch(everything_->base_address() + ".request-body/abc123",
                        "--data-binary @" + shell_quote(body_file.string()) + " -H 'Content-Type:'");
    EXPECT_EQ(posted.status, 200);
    EXPECT_TRUE(has_header(posted, "Access-Control-Allow-Origin: reelkeeper://localhost")) << posted.headers;
    // take hands the stored body out by the name given in the URL; it is read in 70000-byte pieces
    // until a read returns 0.
    auto body = shell::request_bodies().take("abc123");
    ASSERT_NE(body, nullptr);
    std::string read_back;
    std::vector<std::uint8_t> piece(70000);
    for (;;) {
        auto got = body->read(piece);
        ASSERT_TRUE(got) << got.error().text();
        if (*got == 0) break;
        read_back.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    EXPECT_TRUE(read_back == content_) << read_back.size();
    EXPECT_EQ(fetch(root + "wrong/.request-body/x", "--data-binary @" + shell_quote(body_file.string())).status, 403);
    // A chunked body carries no length, so it is refused with 411 Length Required and nothing is
    // stored under its name.
    EXPECT_EQ(fetch(everything_->base_address() + ".request-body/chunked",
                    "--data-binary @" + shell_quote(body_file.string()) + " -H 'Transfer-Encoding: chunked'")
                  .status,
              411);
    EXPECT_EQ(shell::request_bodies().take("chunked"), nullptr);
}

// A client that goes on sending after the refusal, as curl does with a body it has started,
// still reads the refusal: the server does not reset the connection under it.
TEST_F(AssetServerTest, ARefusedPostsClientReadsTheRefusalWhileItStillSends) {
    Socket client(everything_->port());
    ASSERT_TRUE(client.connected());
    // One chunk is 0x10000 bytes, its hex size line "10000"; after the pause the client sends four
    // more, and MSG_NOSIGNAL makes a reset an error instead of SIGPIPE.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    client.send("POST /" + everything_->token() + "/.request-body/late HTTP/1.1\r\nHost: x\r\n" +
                "Transfer-Encoding: chunked\r\n\r\n" + chunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(::send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL), std::ssize(chunk)) << errno;
    ::shutdown(client.fd(), SHUT_WR);
    EXPECT_TRUE(client.read_until_closed(std::chrono::seconds(15)).starts_with("HTTP/1.1 411"));
}

}  // namespace
