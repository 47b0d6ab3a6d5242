#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <shell/base64.h>
#include <shell/plugins.h>

#include "fake_app.h"
#include "loopback_http_server.h"
#include "plugin_call.h"

namespace {

using reelkeeper::test::call_plugin;
using reelkeeper::test::FakeApp;
using reelkeeper::test::LoopbackHttpServer;
using reelkeeper::test::PlannedResponse;
using reelkeeper::test::PluginAnswer;
using reelkeeper::test::SeenRequest;
using shell::Json;

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::string decoded(const Json& base64) {
    auto bytes = shell::decode_base64(base64.get<std::string>());
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class HttpPluginTest : public ::testing::Test {
protected:
    explicit HttpPluginTest(LoopbackHttpServer::Handler handler = [](const SeenRequest&) {
        return PlannedResponse{201, "Created", {{"X-Test", "yes"}}, "{\"clip_id\": 42}", "", false};
    })
        : server_(std::move(handler)) {}

    shell::ResolvedPermission grant() const {
        return {"http:default", Json::array({Json{{"url", server_.base_url() + "/api/clips/*"}}}), Json::array()};
    }
    PluginAnswer call(const std::string& command, Json args, std::optional<shell::ResolvedPermission> with = {}) {
        return call_plugin(*plugin_, app_, command, std::move(args), with ? with : grant());
    }
    Json ok(const std::string& command, Json args) {
        auto answer = call(command, std::move(args));
        EXPECT_TRUE(answer.ok()) << command << ": " << answer.error.value_or("");
        return answer.value.value_or(Json());
    }
    // The whole body, read the way the page reads it. Notes whether the body was still held at the
    // moment its last read was answered.
    std::string read_all(const Json& body_rid) {
        std::string body;
        for (;;) {
            auto sink = std::make_shared<LastReadSink>(*app_, body_rid.get<shell::ResourceTable::Id>());
            auto answer = sink->future();
            shell::Invoke read{"fetch_read_body", Json{{"rid", body_rid}}, shell::Reply(sink),
                               shell::WebviewRef("main", app_), grant()};
            EXPECT_TRUE(plugin_->handle("fetch_read_body", read));
            auto piece = reelkeeper::test::wait_for_answer(answer);
            EXPECT_TRUE(piece.ok()) << piece.error.value_or("");
            if (!piece.ok() || piece.value->is_null()) {
                body_held_at_last_answer_ = sink->held_when_answered();
                return body;
            }
            body += decoded(*piece.value);
        }
    }

    class LastReadSink final : public reelkeeper::test::FutureSink {
    public:
        LastReadSink(FakeApp& app, shell::ResourceTable::Id rid) : app_(app), rid_(rid) {}
        void resolve(Json value) override {
            held_ = app_.resources().get<shell::Resource>(rid_) != nullptr;
            FutureSink::resolve(std::move(value));
        }
        bool held_when_answered() const { return held_; }

    private:
        FakeApp& app_;
        shell::ResourceTable::Id rid_;
        std::atomic<bool> held_{false};
    };

    LoopbackHttpServer server_;
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_http();
    bool body_held_at_last_answer_ = false;
};

TEST_F(HttpPluginTest, RequestInScopeAnswersStatusHeadersAndBody) {
    const std::string url = server_.base_url() + "/api/clips/upload";
    const Json rid = ok("fetch", {{"method", "POST"},
                                  {"url", url},
                                  {"headers", Json::parse(R"([["Authorization", "Bearer t0ken"], ["Content-Type", "multipart/form-data; boundary=xyz"]])")},
                                  {"body", shell::encode_base64(std::string_view("--xyz\r\nbody\r\n--xyz--\r\n"))}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 201);
    EXPECT_EQ(head["statusText"], "Created");
    EXPECT_EQ(head["url"], url);
    EXPECT_NE(std::find(head["headers"].begin(), head["headers"].end(), Json::array({"X-Test", "yes"})), head["headers"].end())
        << head["headers"].dump();
    EXPECT_EQ(read_all(head["rid"]), "{\"clip_id\": 42}");
    EXPECT_FALSE(body_held_at_last_answer_)
        << "the body was still held when its last read was answered, so a read right after could find it";
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).error,
              "response body " + head["rid"].dump() + " does not exist");

    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/clips/upload");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(seen[0].header("Content-Type"), "multipart/form-data; boundary=xyz");
    EXPECT_EQ(seen[0].body, "--xyz\r\nbody\r\n--xyz--\r\n");
    EXPECT_FALSE(seen[0].header("Expect"));
}

TEST_F(HttpPluginTest, PostWithoutBodyCarriesNoContentType) {
    const Json rid = ok("fetch", {{"method", "POST"}, {"url", server_.base_url() + "/api/clips/42/publish"}, {"body", nullptr}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 201);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_FALSE(seen[0].header("Content-Type")) << *seen[0].header("Content-Type");
}

TEST_F(HttpPluginTest, AddressOutsideTheScopeIsRefusedWithItsText) {
    const std::string base = server_.base_url();
    shell::ResolvedPermission with_deny = grant();
    with_deny.deny_scopes.push_back({{"url", base + "/api/clips/secret*"}});
    const std::vector<std::pair<std::string, std::optional<shell::ResolvedPermission>>> refused = {
        {base + "/api/other", std::nullopt},
        {"http://127.0.0.2:" + std::to_string(server_.port()) + "/api/clips/x", std::nullopt},
        {base + "/api/clips/../../admin", std::nullopt},
        {base + "/api/clips/%2e%2e/x/../../../admin", std::nullopt},
        {base + "/api/clips/secret/1", with_deny},
        {base + "/api/clips/1", shell::ResolvedPermission{}},
        {"file:///etc/passwd", shell::ResolvedPermission{"x", Json::parse(R"([{"url": "*"}])"), Json::array()}},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, with] : refused) {
        EXPECT_EQ(call("fetch", {{"method", "GET"}, {"url", url}}, with).error,
                  "url not allowed on the configured scope: " + url);
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpPluginTest, SomeMegabytesOfBodyCrossBothWays) {
    const std::string upload = random_bytes(8 * 1024 * 1024 + 5);
    const Json rid = ok("fetch", {{"method", "PUT"}, {"url", server_.base_url() + "/api/clips/upload"},
                                  {"body", shell::encode_base64(upload)}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    EXPECT_EQ(read_all(head["rid"]).size(), 15u);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_TRUE(seen[0].body == upload) << "body of " << seen[0].body.size() << " bytes differs";
}

TEST_F(HttpPluginTest, ConnectionFailureIsCurlsPlainText) {
    // A port that was free a moment ago: nobody listens there.
    std::uint16_t closed_port = 0;
    { LoopbackHttpServer gone([](const SeenRequest&) { return PlannedResponse{}; }); closed_port = gone.port(); }
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api/clips/upload";
    shell::ResolvedPermission scope{"http:default", Json::array({Json{{"url", "http://127.0.0.1:*/api/clips/*"}}}), Json::array()};
    const Json rid = call("fetch", {{"url", url}}, scope).value.value_or(Json());
    const auto error = call("fetch_send", {{"rid", rid}}, scope).error.value_or("");
    EXPECT_TRUE(error.starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(closed_port))) << error;
}

TEST_F(HttpPluginTest, InvalidArgumentsAreNamed) {
    const std::string url = server_.base_url() + "/api/clips/x";
    EXPECT_EQ(call("fetch", {{"url", url}, {"headers", Json::parse(R"([["X-A", "1\r\nX-B: 2"]])")}}).error,
              "invalid args `headers` for command `fetch`: invalid value of header `X-A`");
    EXPECT_EQ(call("fetch", {{"url", url}, {"method", "GET /x"}}).error,
              "invalid args `method` for command `fetch`: expected an HTTP method");
    EXPECT_EQ(call("fetch", {{"url", url}, {"body", "@@@"}}).error,
              "invalid args `body` for command `fetch`: invalid base64 length");
    EXPECT_EQ(call("fetch_send", {{"rid", 123456}}).error, "request 123456 does not exist");
}

// Redirects within the scope are followed; one that leads out of it ends the request before
// anything is sent there.
class RedirectTest : public HttpPluginTest {
protected:
    RedirectTest()
        : HttpPluginTest([](const SeenRequest& request) {
              const std::string host = request.header("Host").value_or("");
              const std::string port = host.substr(host.find(':') + 1);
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
        EXPECT_EQ(call("fetch_send", {{"rid", rid}}).error, "url not allowed on the configured scope: " + target) << start;
    }
    for (const auto& seen : server_.requests()) EXPECT_TRUE(seen.target.starts_with("/api/clips/")) << seen.target;
}

class HeldResponseTest : public HttpPluginTest {
protected:
    HeldResponseTest()
        : HttpPluginTest([](const SeenRequest& request) {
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
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(call("fetch_send", {{"rid", rid}}).error, "request " + rid.dump() + " was already sent");
    EXPECT_EQ(ok("fetch_cancel", {{"rid", rid}}), nullptr);
    EXPECT_EQ(reelkeeper::test::wait_for_answer(sent).error, "Request cancelled");
    EXPECT_EQ(ok("fetch_cancel", {{"rid", rid}}), nullptr) << "cancelling again is no fault";
}

TEST_F(HeldResponseTest, CancelledBodyEndsAWaitingRead) {
    const Json rid = ok("fetch", {{"url", server_.base_url() + "/api/clips/half"}});
    const Json head = ok("fetch_send", {{"rid", rid}});
    std::string first;
    while (first.size() < 10) first += decoded(ok("fetch_read_body", {{"rid", head["rid"]}}));
    EXPECT_EQ(first, "first part");
    auto waiting = reelkeeper::test::send_to_plugin(*plugin_, app_, "fetch_read_body", Json{{"rid", head["rid"]}}, grant());
    EXPECT_EQ(ok("fetch_cancel_body", {{"rid", head["rid"]}}), nullptr);
    EXPECT_EQ(reelkeeper::test::wait_for_answer(waiting).error, "Request cancelled");
    EXPECT_EQ(call("fetch_read_body", {{"rid", head["rid"]}}).error,
              "response body " + head["rid"].dump() + " does not exist");
}

}  // namespace
