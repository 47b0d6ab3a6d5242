/*
 * Tests the HTTP plugin end to end against a loopback server, driving its commands as the page
 * would and checking each answer, each error text and what the server received. A request body is
 * first posted to shell::request_bodies() under a name. "fetch" takes that name and size together
 * with a URL, which is checked against the permission scope, and answers a request rid.
 * "fetch_send" answers the status, headers and a body rid, and "fetch_read_body" answers binary
 * pieces until a null marks the end. The fixture owns one server, one FakeApp and one plugin per
 * test, and subclasses swap the server's handler to test redirects and stalled responses.
 * EndlessServer and settled measure how far the client reads ahead of the page.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <shell/plugins.h>
#include <shell/request_bodies.h>

#include "fake_app.h"
#include "loopback_http_server.h"
#include "plugin_call.h"

namespace {

using reelkeeper::test::call_plugin;
using reelkeeper::test::CallAnswer;
using reelkeeper::test::FakeApp;
using reelkeeper::test::LoopbackHttpServer;
using reelkeeper::test::PlannedResponse;
using reelkeeper::test::SeenRequest;
using shell::Json;

std::string random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so a failing comparison can be reproduced.
    // The cast keeps only the low 8 bits of each 32-bit draw.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A piece of a response body as the page receives it: raw bytes.
std::string decoded(const Json& piece) {
    // A piece that is not binary fails the test, but the caller still gets an empty string, so
    // read_all can go on and report everything else.
    EXPECT_TRUE(piece.is_binary()) << piece.dump();
    if (!piece.is_binary()) return {};
    const auto& bytes = piece.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// Bytes as the page posts them before the call: handed out in small pieces, like a stream.
class TextBody final : public shell::BodySource {
public:
    explicit TextBody(std::string text) : text_(std::move(text)) {}
    std::expected<std::size_t, shell::Error> read(std::span<std::uint8_t> into) override {
        // Each call hands out at most 70000 bytes, fewer if the buffer or the remaining text is
        // smaller, and 0 once the text is used up. For example, 150000 bytes read through a
        // 65536-byte buffer come out as 65536, 65536, 18928, then 0.
        const std::size_t n = std::min({into.size(), text_.size() - at_, std::size_t{70000}});
        std::copy_n(text_.data() + at_, n, into.data());
        at_ += n;
        return n;
    }

private:
    std::string text_;
    // Offset of the next byte to hand out. It never passes text_.size(), because n is capped by
    // the remainder.
    std::size_t at_ = 0;
};

// The "body" argument of a fetch whose bytes were posted under a fresh name.
Json posted(std::string bytes, std::optional<std::size_t> announced = std::nullopt) {
    // The process-wide counter means no two posted bodies share a name, even across tests that
    // leave bodies in the registry.
    static std::atomic<int> count{0};
    const std::string name = "test-body-" + std::to_string(++count);
    // announced lets a test claim a size other than the real one. For example,
    // posted(std::string(20, 'x'), 5) announces 5 bytes while holding 20, which the size-mismatch
    // tests rely on.
    const std::size_t size = announced.value_or(bytes.size());
    // The registry takes ownership of the source before "fetch" runs, and "fetch" finds it by
    // name.
    shell::request_bodies().put(name, std::make_unique<TextBody>(std::move(bytes)));
    return Json{{"name", name}, {"size", size}};
}

// Each test gets a fresh server, app and plugin. The default handler answers every request with
// 201, an X-Test header and a 15-byte JSON body. Subclasses pass their own handler through the
// constructor.
class HttpPluginTest : public ::testing::Test {
protected:
    explicit HttpPluginTest(
        LoopbackHttpServer::Handler handler =
            [](const SeenRequest&) {
                return PlannedResponse{201, "Created", {{"X-Test", "yes"}}, "{\"clip_id\": 42}", "", false};
            })
        : server_(std::move(handler)) {}

    shell::ResolvedPermission grant() const {
        // The scope allows only URLs under /api/clips/ on this server's base URL, and the last
        // list, which holds denied scopes, is empty.
        return {"http:default", Json::array({Json{{"url", server_.base_url() + "/api/clips/*"}}}), Json::array()};
    }
    CallAnswer call(const std::string& command, Json args, std::optional<shell::ResolvedPermission> with = {}) {
        // Without an explicit permission grant() is used. An engaged but empty
        // ResolvedPermission{} is how a test checks a permission that allows nothing.
        return call_plugin(*plugin_, app_, command, std::move(args), with ? with : grant());
    }
    Json ok(const std::string& command, Json args) {
        auto answer = call(command, std::move(args));
        EXPECT_TRUE(answer.ok()) << command << ": " << answer.error.value_or("");
        // On failure this returns a null Json instead of stopping, so later expectations still run
        // and show what else went wrong.
        return answer.value.value_or(Json());
    }
    // The whole body, read the way the page reads it. Notes whether the body was still held at the
    // moment its last read was answered.
    std::string read_all(const Json& body_rid) {
        // The loop reads the body the way the page does: each round builds a fresh recorder and a
        // NotesHeldBody sink around it. It then sends "fetch_read_body" through plugin_->handle
        // directly, since call_plugin gives no way to put that sink in between.
        std::string body;
        for (;;) {
            auto recorder = std::make_shared<reelkeeper::test::ReplyRecorder>();
            auto sink = std::make_shared<NotesHeldBody>(*app_, body_rid.get<shell::ResourceTable::Id>(), recorder);
            shell::Invoke read{"fetch_read_body", Json{{"rid", body_rid}}, shell::Reply(sink),
                               shell::WebviewRef("main", app_), grant()};
            // handle must claim the command as its own. Otherwise no answer would come and
            // wait_for_answer would have nothing to wait for.
            EXPECT_TRUE(plugin_->handle("fetch_read_body", read));
            auto piece = reelkeeper::test::wait_for_answer(*recorder);
            EXPECT_TRUE(piece.ok()) << piece.error.value_or("");
            // A null value marks the end of the body. Only this final answer's held flag is kept,
            // since the earlier reads are expected to find the body still held.
            if (!piece.ok() || piece.value->is_null()) {
                body_held_at_last_answer_ = sink->held_when_answered();
                return body;
            }
            body += decoded(*piece.value);
        }
    }

    // Notes whether the body is still held at the moment a read is answered, then passes the
    // answer on.
    class NotesHeldBody final : public shell::Reply::Sink {
    public:
        NotesHeldBody(FakeApp& app, shell::ResourceTable::Id rid, std::shared_ptr<shell::Reply::Sink> next)
            : app_(app), rid_(rid), next_(std::move(next)) {}
        void resolve(Json value) override {
            // The resource table is checked at the very moment the answer is given, before it is
            // passed on. So a plugin that frees the body only after answering leaves held_ true.
            held_ = app_.resources().get<shell::Resource>(rid_) != nullptr;
            next_->resolve(std::move(value));
        }
        // A rejection is passed on without a check, so held_ keeps the value of the last resolve,
        // or false if there was none.
        void reject(std::string error) override { next_->reject(std::move(error)); }
        bool held_when_answered() const { return held_; }

    private:
        // A plain reference: the sink must not outlive the fixture's app, which read_all ensures
        // by waiting for each answer before the sink goes.
        FakeApp& app_;
        shell::ResourceTable::Id rid_;
        std::shared_ptr<shell::Reply::Sink> next_;
        // Atomic, since resolve and held_when_answered may run on different threads.
        std::atomic<bool> held_{false};
    };

    // Declared first, so the server is built before and destroyed after the app and the plugin,
    // and it keeps listening while a transfer is being torn down.
    LoopbackHttpServer server_;
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_http();
    // Written by read_all and checked after it returns.
    bool body_held_at_last_answer_ = false;
};

TEST_F(HttpPluginTest, RequestInScopeAnswersStatusHeadersAndBody) {
    const std::string url = server_.base_url() + "/api/clips/upload";
    // Headers travel as a list of [name, value] pairs, and the body as the name and size returned
    // by posted.
    const Json rid = ok(
        "fetch",
        {{"method", "POST"},
         {"url", url},
         {"headers",
          Json::parse(R"([["Authorization", "Bearer t0ken"], ["Content-Type", "multipart/form-data; boundary=xyz"]])")},
         {"body", posted("--xyz\r\nbody\r\n--xyz--\r\n")}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 201);
    EXPECT_EQ(head["statusText"], "Created");
    EXPECT_EQ(head["url"], url);
    // Headers come back as a list of pairs, so the exact ["X-Test", "yes"] element is searched
    // for, not a key.
    EXPECT_NE(std::find(head["headers"].begin(), head["headers"].end(), Json::array({"X-Test", "yes"})),
              head["headers"].end())
        << head["headers"].dump();
    EXPECT_EQ(read_all(head["rid"]), "{\"clip_id\": 42}");
    // If the body were still in the table when its final null answer arrived, a read issued right
    // after could still find it. This checks it was released first.
    EXPECT_FALSE(body_held_at_last_answer_)
        << "the body was still held when its last read was answered, so a read right after could find it";
    // dump() turns the numeric rid into its text. For example, rid 7 gives "response body 7 does
    // not exist".
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).error,
              "response body " + head["rid"].dump() + " does not exist");

    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/clips/upload");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(seen[0].header("Content-Type"), "multipart/form-data; boundary=xyz");
    EXPECT_EQ(seen[0].body, "--xyz\r\nbody\r\n--xyz--\r\n");
    // header returns an optional, so EXPECT_FALSE checks that no Expect header reached the server.
    EXPECT_FALSE(seen[0].header("Expect"));
}

TEST_F(HttpPluginTest, PostWithoutBodyCarriesNoContentType) {
    // A null body on a POST: the request should carry Content-Length 0 and no Content-Type.
    const Json rid =
        ok("fetch", {{"method", "POST"}, {"url", server_.base_url() + "/api/clips/42/publish"}, {"body", nullptr}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 201);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    // The message is built only when the expectation fails, that is when the header exists, so the
    // dereference only happens when there is a value.
    EXPECT_FALSE(seen[0].header("Content-Type")) << *seen[0].header("Content-Type");
}

TEST_F(HttpPluginTest, AddressOutsideTheScopeIsRefusedWithItsText) {
    const std::string base = server_.base_url();
    shell::ResolvedPermission with_deny = grant();
    with_deny.deny_scopes.push_back({{"url", base + "/api/clips/secret*"}});
    // std::nullopt means the default grant(). The cases cover the following: another path and
    // another host, dot segments (plain and percent-encoded with %2e, %2f and %5c) that climb out
    // of /api/clips/, a deny scope that wins over the allow, an empty permission, a file URL under
    // a "*" allow, and text that is no URL at all.
    const std::vector<std::pair<std::string, std::optional<shell::ResolvedPermission>>> refused = {
        {base + "/api/other", std::nullopt},
        {"http://127.0.0.2:" + std::to_string(server_.port()) + "/api/clips/x", std::nullopt},
        {base + "/api/clips/../../admin", std::nullopt},
        {base + "/api/clips/%2e%2e/x/../../../admin", std::nullopt},
        {base + "/api/clips/%2e%2e/admin", std::nullopt},
        {base + "/api/clips/%2E%2e%2fadmin", std::nullopt},
        {base + "/api/clips/..%2fadmin", std::nullopt},
        {base + "/api/clips/..%2F..%2Fadmin", std::nullopt},
        {base + "/api/clips/..%5cadmin", std::nullopt},
        {base + "/api/clips/secret/1", with_deny},
        {base + "/api/clips/1", shell::ResolvedPermission{}},
        {"file:///etc/passwd", shell::ResolvedPermission{"x", Json::parse(R"([{"url": "*"}])"), Json::array()}},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, with] : refused) {
        EXPECT_EQ(call("fetch", {{"method", "GET"}, {"url", url}}, with).error,
                  "url not allowed on the configured scope: " + url);
    }
    // Every refusal happens in "fetch" itself, so nothing reaches the server.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpPluginTest, SomeMegabytesOfBodyCrossBothWays) {
    // Eight MiB plus 5 bytes, so the size is not a round multiple of any buffer along the way.
    const std::string upload = random_bytes(8 * 1024 * 1024 + 5);
    const Json rid =
        ok("fetch", {{"method", "PUT"}, {"url", server_.base_url() + "/api/clips/upload"}, {"body", posted(upload)}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    // The default handler's body {"clip_id": 42} is 15 bytes long.
    EXPECT_EQ(read_all(head["rid"]).size(), 15u);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    // EXPECT_TRUE on == instead of EXPECT_EQ, so a failure prints the size and not megabytes of
    // bytes.
    EXPECT_TRUE(seen[0].body == upload) << "body of " << seen[0].body.size() << " bytes differs";
}

TEST_F(HttpPluginTest, AddressGoesOutNormalised) {
    // No "method" key, so the plugin's default is used. Traced: %7e becomes ~, ./ is dropped,
    // x/%2E./ cancels out, %41 becomes A, which gives /api/clips/~user/Ab, still inside the grant.
    const Json rid = ok("fetch", {{"url", server_.base_url() + "/api/clips/%7euser/./x/%2E./%41b"}});
    ok("fetch_send", {{"rid", rid}});
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/clips/~user/Ab");
}

// The framing and the connection belong to the client: a page that could set them could end its
// request early and send a second one in its body.
TEST_F(HttpPluginTest, HeadersTheClientOwnsAreRefused) {
    const std::string url = server_.base_url() + "/api/clips/upload";
    const std::string smuggled = "GET /api/admin-smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    // Names are matched without regard to case, as "content-length" shows. Each header carries "0"
    // or "chunked", and the body holds a whole second request, but the error text repeats the name
    // as it was given.
    for (const std::string name : {"Content-Length", "content-length", "Host", "Transfer-Encoding", "Connection", "TE",
                                   "Upgrade", "Expect", "Keep-Alive", "Trailer"}) {
        const Json headers = Json::array({Json::array({name, name == "Content-Length" ? "0" : "chunked"})});
        EXPECT_EQ(
            call("fetch", {{"method", "POST"}, {"url", url}, {"headers", headers}, {"body", posted(smuggled)}}).error,
            "invalid args `headers` for command `fetch`: header `" + name + "` is set by the HTTP client itself");
    }
    // All of them are refused in "fetch", before any connection is made.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpPluginTest, BodyThatDiffersFromItsAnnouncedSizeFailsTheRequest) {
    const std::string url = server_.base_url() + "/api/clips/upload";
    // One size is shorter than the 20 real bytes and one is longer. Both fail at "fetch_send", and
    // the error names the announced size.
    for (const std::size_t announced : {std::size_t{5}, std::size_t{50}}) {
        const Json rid =
            ok("fetch", {{"method", "POST"}, {"url", url}, {"body", posted(std::string(20, 'x'), announced)}});
        EXPECT_EQ(call("fetch_send", {{"rid", rid}}).error,
                  "the request body does not have its announced size of " + std::to_string(announced) + " bytes");
    }
    // A request may have reached the server, but never with the full 20 bytes. With no requests,
    // the loop checks nothing and passes.
    for (const auto& seen : server_.requests())
        EXPECT_NE(seen.body.size(), 20u) << "a cut or padded body arrived whole";
}

TEST_F(HttpPluginTest, ConnectionFailureIsCurlsPlainText) {
    // A port that was free a moment ago: nobody listens there.
    std::uint16_t closed_port = 0;
    {
        // The server lives only for this block, so its port is freed and no longer listened on
        // when the URL is built.
        LoopbackHttpServer gone([](const SeenRequest&) { return PlannedResponse{}; });
        closed_port = gone.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api/clips/upload";
    // The port wildcard is needed because grant() names only the fixture server's port.
    shell::ResolvedPermission scope{"http:default", Json::array({Json{{"url", "http://127.0.0.1:*/api/clips/*"}}}),
                                    Json::array()};
    // If "fetch" fails, the rid is null and the following send fails with a text, which the check
    // below then shows.
    const Json rid = call("fetch", {{"url", url}}, scope).value.value_or(Json());
    const auto error = call("fetch_send", {{"rid", rid}}, scope).error.value_or("");
    // Only the start is compared, since the rest of the client's connection message can vary.
    EXPECT_TRUE(error.starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(closed_port))) << error;
}

TEST_F(HttpPluginTest, InvalidArgumentsAreNamed) {
    const std::string url = server_.base_url() + "/api/clips/x";
    // Each bad argument is named: a CRLF inside a header value, a method with a space, a body that
    // is a string, a name never posted, and an unknown request rid.
    EXPECT_EQ(call("fetch", {{"url", url}, {"headers", Json::parse(R"([["X-A", "1\r\nX-B: 2"]])")}}).error,
              "invalid args `headers` for command `fetch`: invalid value of header `X-A`");
    EXPECT_EQ(call("fetch", {{"url", url}, {"method", "GET /x"}}).error,
              "invalid args `method` for command `fetch`: expected an HTTP method");
    EXPECT_EQ(call("fetch", {{"url", url}, {"body", "@@@"}}).error,
              "invalid args `body` for command `fetch`: expected the name and size of a posted body");
    EXPECT_EQ(call("fetch", {{"url", url}, {"body", {{"name", "never-posted"}, {"size", 3}}}}).error,
              "invalid args `body` for command `fetch`: no body was posted under `never-posted`");
    EXPECT_EQ(call("fetch_send", {{"rid", 123456}}).error, "request 123456 does not exist");
}

// A posted body whose bytes cannot be read.
class FailingBody final : public shell::BodySource {
public:
    // Every read fails, so the failure shows only once "fetch_send" starts reading the body.
    std::expected<std::size_t, shell::Error> read(std::span<std::uint8_t>) override {
        return std::unexpected(shell::make_error(shell::ErrorKind::other, "the page's file is gone"));
    }
};

// Every kind of failure the page can meet when it builds and sends a request, with the exact text
// it reads; a failed "fetch" answers at once, a failed "fetch_send" when the transfer ends.
TEST_F(HttpPluginTest, FailureTextsThePageReceives) {
    const std::string url = server_.base_url() + "/api/clips/x";
    // Registered under a fixed name and used by the "unreadable" case below.
    shell::request_bodies().put("unreadable", std::make_unique<FailingBody>());
    const struct {
        // The arguments for "fetch". If that call succeeds, "fetch_send" is called with the rid it
        // answers.
        Json fetch;  // sent with "fetch_send" when the fetch is taken
        std::string text;
    } cases[] = {
        {{{"url", server_.base_url() + "/api/other"}},
         "url not allowed on the configured scope: " + server_.base_url() + "/api/other"},
        {{{"url", "ftp://127.0.0.1/api/clips/x"}},
         "url not allowed on the configured scope: ftp://127.0.0.1/api/clips/x"},
        {Json::object(), "invalid args `url` for command `fetch`: command fetch missing required key url"},
        {{{"url", url}, {"headers", Json::parse(R"([["a b", "1"]])")}},
         "invalid args `headers` for command `fetch`: invalid header name `a b`"},
        {{{"url", url}, {"headers", Json::parse(R"([["Host", "elsewhere"]])")}},
         "invalid args `headers` for command `fetch`: header `Host` is set by the HTTP client itself"},
        {{{"url", url}, {"body", {{"name", "never-posted"}, {"size", 3}}}},
         "invalid args `body` for command `fetch`: no body was posted under `never-posted`"},
        {{{"method", "POST"}, {"url", url}, {"body", {{"name", "unreadable"}, {"size", 3}}}},
         "the request body could not be read: the page's file is gone"},
        {{{"method", "POST"}, {"url", url}, {"body", posted("abc", 5)}},
         "the request body does not have its announced size of 5 bytes"},
    };
    for (const auto& c : cases) {
        auto answer = call("fetch", c.fetch);
        // After a successful fetch the answer is replaced by the send's answer, so each case's
        // text is compared with whichever step failed.
        if (answer.ok()) answer = call("fetch_send", {{"rid", *answer.value}});
        EXPECT_EQ(answer.error, c.text) << c.fetch.dump();
    }
    for (const auto& [command, text] : std::initializer_list<std::pair<const char*, std::string>>{
             {"fetch_send", "request 123456 does not exist"},
             {"fetch_read_body", "response body 123456 does not exist"}})
        EXPECT_EQ(call(command, {{"rid", 123456}}).error, text) << command;
    // A rid given as a string is refused as an argument before any lookup.
    EXPECT_EQ(call("fetch_cancel", {{"rid", "x"}}).error,
              "invalid args `rid` for command `fetch_cancel`: expected a resource id");
}

// Redirects within the scope are followed; one that leads out of it ends the request before
// anything is sent there.
class RedirectTest : public HttpPluginTest {
protected:
    RedirectTest()
        : HttpPluginTest([](const SeenRequest& request) {
              const std::string host = request.header("Host").value_or("");
              const std::string port = host.substr(host.find(':') + 1);
              // moved stays in scope, away leaves for /api/other, far goes to another host, and
              // twice is a chain whose second hop, via away, leaves the scope.
              const std::map<std::string, std::string> moves = {
                  {"/api/clips/moved", "/api/clips/here"},
                  {"/api/clips/away", "/api/other"},
                  {"/api/clips/far", "http://127.0.0.2:" + port + "/api/clips/x"},
                  {"/api/clips/twice", "/api/clips/away"},
              };
              if (const auto move = moves.find(request.target); move != moves.end())
                  return PlannedResponse{302, "Found", {{"Location", move->second}}, "", "", false};
              return PlannedResponse{200, "OK", {}, "arrived at " + request.target, "", false};
          }) {}
};

TEST_F(RedirectTest, IsFollowedOnlyWithinTheScope) {
    // The first "fetch" answers a rid that is sent at once. The head's url is where the redirect
    // ended, not where the request started.
    const Json head = ok("fetch_send", {{"rid", ok("fetch", {{"url", server_.base_url() + "/api/clips/moved"}})}});
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["url"], server_.base_url() + "/api/clips/here");
    EXPECT_EQ(read_all(head["rid"]), "arrived at /api/clips/here");

    const std::string port = std::to_string(server_.port());
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/api/clips/away", server_.base_url() + "/api/other"},
        {"/api/clips/far", "http://127.0.0.2:" + port + "/api/clips/x"},
        {"/api/clips/twice", server_.base_url() + "/api/other"},
    };
    for (const auto& [start, target] : refused) {
        const Json rid = ok("fetch", {{"url", server_.base_url() + start}});
        // The error names the first target out of scope. For example, twice fails naming
        // /api/other, the target of its second hop.
        EXPECT_EQ(call("fetch_send", {{"rid", rid}}).error, "url not allowed on the configured scope: " + target)
            << start;
    }
    // No request ever reached a path outside /api/clips/, so a refused hop is never sent.
    for (const auto& seen : server_.requests()) EXPECT_TRUE(seen.target.starts_with("/api/clips/")) << seen.target;
}

class HeldResponseTest : public HttpPluginTest {
protected:
    HeldResponseTest()
        : HttpPluginTest([](const SeenRequest& request) {
              // Every response is held back, and for a path ending in /half a first part of the
              // body goes out before the wait.
              PlannedResponse response{200, "OK", {}, "never sent", "", true};
              response.hold = true;
              if (request.target.ends_with("/half")) response.first_part = "first part";
              return response;
          }) {}
};

TEST_F(HeldResponseTest, CancelEndsAWaitingSend) {
    const Json rid = ok("fetch", {{"url", server_.base_url() + "/api/clips/held"}});
    // Headers are answered only with the first body byte, so this send waits.
    auto sent = reelkeeper::test::send_to_plugin(*plugin_, app_, "fetch_send", Json{{"rid", rid}}, grant());
    while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Nothing arrives within 50 ms, which shows the send is still pending.
    EXPECT_FALSE(sent->wait(std::chrono::milliseconds(50)).has_value());
    // The same request cannot be sent twice while the first send is waiting.
    EXPECT_EQ(call("fetch_send", {{"rid", rid}}).error, "request " + rid.dump() + " was already sent");
    EXPECT_EQ(ok("fetch_cancel", {{"rid", rid}}), nullptr);
    EXPECT_EQ(reelkeeper::test::wait_for_answer(*sent).error, "Request cancelled");
    EXPECT_EQ(ok("fetch_cancel", {{"rid", rid}}), nullptr) << "cancelling again is no fault";
}

// A server that never answers, or stops half-way, fails the transfer after the plugin's limit.
TEST_F(HeldResponseTest, TransferWithoutProgressFailsWithAClearText) {
    const auto limit = std::chrono::milliseconds(300);
    // The plugin is rebuilt with a 300 ms limit, which replaces the fixture's plugin. The error
    // text names the limit in milliseconds.
    plugin_ = shell::plugins::make_http(limit);
    const std::string expected = "the transfer made no progress for 300 ms";
    EXPECT_EQ(call("fetch_send", {{"rid", ok("fetch", {{"url", server_.base_url() + "/api/clips/held"}})}}).error,
              expected);

    const Json head = ok("fetch_send", {{"rid", ok("fetch", {{"url", server_.base_url() + "/api/clips/half"}})}});
    CallAnswer piece;
    // The first part arrives in successful pieces. Reading goes on until one read fails with the
    // stall error.
    do piece = call("fetch_read_body", {{"rid", head["rid"]}});
    while (piece.ok());
    EXPECT_EQ(piece.error, expected);
}

TEST_F(HeldResponseTest, CancelledBodyEndsAWaitingRead) {
    const Json rid = ok("fetch", {{"url", server_.base_url() + "/api/clips/half"}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    std::string first;
    while (first.size() < 10) first += decoded(ok("fetch_read_body", {{"rid", head["rid"]}}));
    EXPECT_EQ(first, "first part");
    auto waiting =
        reelkeeper::test::send_to_plugin(*plugin_, app_, "fetch_read_body", Json{{"rid", head["rid"]}}, grant());
    // Only one read of a body may wait at a time.
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).error, "the body is already being read");
    EXPECT_EQ(ok("fetch_cancel_body", {{"rid", head["rid"]}}), nullptr);
    EXPECT_EQ(reelkeeper::test::wait_for_answer(*waiting).error, "Request cancelled");
    // After the cancel the body rid is gone from the table.
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).error,
              "response body " + head["rid"].dump() + " does not exist");
}

// Answers one request with a 1 GB body, sending as fast as the client takes it, and counts what
// went out.
class EndlessServer {
public:
    EndlessServer() {
        // The address is zeroed, so sin_port is 0 and the kernel picks a free port, which
        // getsockname then reads back.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The serving thread handles one connection, so the server answers exactly one request.
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdowns wake a thread blocked in accept, recv or send, so join returns. The
        // descriptors are closed only after the join, so the thread never uses a closed one.
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        if (connection_ >= 0) ::close(connection_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t sent() const { return sent_; }

    // 2^30 bytes, 1073741824, which is far more than any read-ahead window.
    static constexpr std::uint64_t size = std::uint64_t{1} << 30;

private:
    void serve() {
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0) return;
        std::string request;
        char buffer[4096];
        // Bytes are read until the blank line that ends the request headers, and the request
        // itself is discarded.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::recv(connection_, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE,
        // so the thread simply returns.
        if (::send(connection_, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
        const std::string piece(64 * 1024, 'b');
        while (sent_ < size) {
            const auto put = ::send(connection_, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (put <= 0) return;
            // The count covers bytes the kernel accepted, including those still in the socket
            // buffers of either end, not only what the client has read.
            sent_ += static_cast<std::uint64_t>(put);
        }
    }

    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// How far `count` gets before it stops growing (or reaches `beyond`), polled, not timed.
std::uint64_t settled(const std::function<std::uint64_t()>& count, std::uint64_t beyond) {
    // The count is polled every 100 ms. Polling stops after ten unchanged readings in a row (about
    // a second with no growth), once the count reaches beyond, or after 60 s. For example, a count
    // stuck at 40 MiB for ten polls returns 40 MiB.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t last = count();
    int unchanged = 0;
    while (unchanged < 10 && last < beyond && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint64_t now = count();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
    }
    return last;
}

// A body the page never reads to the end is held by the application; it must not hold the
// application in turn, or neither is ever freed.
TEST_F(HttpPluginTest, UnreadBodyLetsTheApplicationGo) {
    const Json rid = ok("fetch", {{"url", server_.base_url() + "/api/clips/1"}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    ASSERT_TRUE(head.contains("rid")) << head.dump();
    // The weak pointer watches the app without keeping it alive once the fixture's own pointer is
    // reset.
    const std::weak_ptr<FakeApp> watched = app_;
    app_.reset();
    // The transfer holds the application until it has ended, on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waiting up to 30 s, since the transfer lets the app go only when it ends on its own thread.
    while (!watched.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(watched.expired()) << "the unread body still holds the application";
}

// The plugin may go while a transfer is still ending on the client's thread: that thread must
// never be the one left to take the client down, or it would wait for itself. Each round gives
// the race another chance; before the mend about one round in twenty-five aborted the program.
TEST_F(HttpPluginTest, APluginLetGoAsItsTransferEndsTakesTheClientDownOnItsOwnThread) {
    // Each round destroys the plugin right after its send is answered, while the transfer may
    // still be ending, so the race gets 200 chances.
    for (int round = 0; round < 200; ++round) {
        auto plugin = shell::plugins::make_http();
        const CallAnswer rid =
            call_plugin(*plugin, app_, "fetch", {{"url", server_.base_url() + "/api/clips/1"}}, grant());
        ASSERT_TRUE(rid.ok()) << rid.error.value_or("");
        const CallAnswer head = call_plugin(*plugin, app_, "fetch_send", {{"rid", *rid.value}}, grant());
        ASSERT_TRUE(head.ok()) << head.error.value_or("");
        plugin.reset();
    }
}

// A body the page does not read is read ahead only a few MB; the client then waits for the page.
TEST(HttpResponseBody, IsReadAheadOnlyAsFarAsTheWindowUntilThePageReadsOn) {
    EndlessServer server;
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_http();
    // The grant allows every path on the endless server, whose port differs from the fixture's.
    const shell::ResolvedPermission grant{"http:default", Json::array({Json{{"url", server.base_url() + "/*"}}}),
                                          Json::array()};
    auto call = [&](const std::string& command, Json args) {
        return call_plugin(*plugin, app, command, std::move(args), grant);
    };
    const CallAnswer rid = call("fetch", {{"url", server.base_url() + "/big"}});
    ASSERT_TRUE(rid.ok()) << rid.error.value_or("");
    const CallAnswer head = call("fetch_send", {{"rid", *rid.value}});
    ASSERT_TRUE(head.ok()) << head.error.value_or("");
    const Json body = (*head.value)["rid"];

    // The window, the socket buffers of both ends and a little more; far below the whole body.
    constexpr std::uint64_t bound = 48 * 1024 * 1024;
    // Nothing is read yet, so the count stops once the client's window and the socket buffers are
    // full.
    const std::uint64_t held = settled([&] { return server.sent(); }, EndlessServer::size);
    EXPECT_LT(held, bound);

    const CallAnswer piece = call("fetch_read_body", {{"rid", body}});
    ASSERT_TRUE(piece.ok()) << piece.error.value_or("");
    // A single read answers at most 5 MiB, even with far more buffered.
    EXPECT_LE(decoded(*piece.value).size(), 5u * 1024 * 1024);
    // With held + 1 as the bound, settled returns as soon as the count grows, instead of waiting a
    // whole second of no change.
    EXPECT_GT(settled([&] { return server.sent(); }, held + 1), held) << "reading did not let the transfer go on";
    // Cancelling the body answers null, and the rest of the gigabyte is never read.
    EXPECT_EQ(call("fetch_cancel_body", {{"rid", body}}).value, Json(nullptr));
}

}  // namespace
