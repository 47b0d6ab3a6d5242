#include <gtest/gtest.h>
#include <glib.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "asset_server.h"
#include "detail/answer_bytes.h"
#include "private_home.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::private_home;

struct Response {
    int status = 0;
    std::string headers;
    std::string body;
};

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
    const std::string command = std::string(CURL_PROGRAM) + " -s -g " + extra + " -D " + shell_quote(head.string()) +
                                " -o " + shell_quote(body.string()) + " -w '%{http_code}' " + shell_quote(url);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 64> code{};
    Response response;
    if (pipe && std::fgets(code.data(), code.size(), pipe.get()) != nullptr) response.status = std::atoi(code.data());
    auto slurp = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    response.headers = slurp(head);
    response.body = slurp(body);
    fs::remove(head);
    fs::remove(body);
    return response;
}

std::string encoded(const fs::path& path) {
    gchar* escaped = g_uri_escape_string(path.c_str(), "-_.!~*'()", FALSE);
    std::string text = escaped;
    g_free(escaped);
    return text;
}

bool has_header(const Response& response, const std::string& line) {
    return response.headers.find(line + "\r\n") != std::string::npos;
}

class AssetServerTest : public ::testing::Test {
protected:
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
    EXPECT_TRUE(response.body == content_);
}

TEST_F(AssetServerTest, AnswersByteRanges) {
    const std::string size = std::to_string(content_.size());
    struct Case {
        std::string range;
        std::size_t start;
        std::size_t length;
    };
    const Case cases[] = {
        {"100-199", 100, 100},
        {"0-0", 0, 1},
        {"299990-", 299990, 10},
        {"-10", content_.size() - 10, 10},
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
    fs::create_symlink(outside, home.videos() / "leads-out.mp4");
    const std::string base = everything_->base_address();
    const std::string root = "http://127.0.0.1:" + std::to_string(everything_->port()) + "/";
    struct Case {
        std::string url;
        int status;
    };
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
    EXPECT_EQ(fetch(url_of(*videos_only_, clip_)).status, 200);
    std::ofstream(home.videos() / "my..clip.mp4") << "dots";
    EXPECT_EQ(fetch(url_of(*videos_only_, home.videos() / "my..clip.mp4")).body, "dots");
    EXPECT_EQ(fetch(url_of(*everything_, clip_), "-X POST").status, 405);
}

TEST_F(AssetServerTest, HandsOutAnswerBytesOnceToThePageOnly) {
    const std::string name = shell::detail::answer_bytes().put(shell::Bytes{'a', 0, 'b'});
    const std::string root = "http://127.0.0.1:" + std::to_string(everything_->port()) + "/";
    EXPECT_EQ(fetch(root + "wrong/.answer-bytes/" + name).status, 403);
    auto answer = fetch(everything_->base_address() + ".answer-bytes/" + name);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string("a\0b", 3));
    EXPECT_TRUE(has_header(answer, "Access-Control-Allow-Origin: reelkeeper://localhost")) << answer.headers;
    EXPECT_EQ(fetch(everything_->base_address() + ".answer-bytes/" + name).status, 404);
    // Files carry no such header: other origins' pages cannot read them.
    EXPECT_EQ(fetch(url_of(*everything_, clip_)).headers.find("Access-Control"), std::string::npos);
}

TEST_F(AssetServerTest, SeeksInABigFileWithoutReadingItWhole) {
    const fs::path big = private_home().videos() / "big.mp4";
    const long long size = 500LL * 1024 * 1024;
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(size - 4);
        out.write("tail", 4);
    }
    auto response = fetch(url_of(*everything_, big), "-H 'Range: bytes=" + std::to_string(size - 8) + "-'");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, std::string("\0\0\0\0tail", 8));
    fs::remove(big);
}

}  // namespace
