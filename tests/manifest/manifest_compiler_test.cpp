// The manifest is checked when the program is built: a faulty one fails the build and says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The ordered JSON type keeps keys in file order when an edited copy is written back.
Json load(const fs::path& path) {
    std::ifstream in(path);
    return Json::parse(in);
}

// Reads the whole file as text; an unopenable file gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Outcome of one compiler run: its exit status, everything it wrote to standard error, and whether
// the output source exists afterwards.
struct CompilerRun {
    int exit_code;
    std::string errors;
    bool wrote_output;
};

class ManifestCompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the random seed and the test name, so tests in one run do not
        // share a folder. remove_all first clears anything left by an earlier run with the same
        // seed.
        dir_ = fs::temp_directory_path() /
               ("manifest_compiler_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the compiler on the real manifest after `change` has edited a copy of it.
    CompilerRun compile(const std::function<void(Json& app, Json& capability)>& change,
                        const std::string& raw_app = {}) {
        Json app = load(fs::path(REELKEEPER_SOURCE_DIR) / "manifest/app.json");
        Json capability = load(fs::path(REELKEEPER_SOURCE_DIR) / "manifest/capabilities/main.json");
        // The build puts its service address in; here it is a fixed one.
        std::string configured = capability.dump(2);
        // Each pass searches again from the start, and the loop ends because the replacement text
        // contains no placeholder.
        for (std::size_t at; (at = configured.find("@REELKEEPER_SERVICE_URL@")) != std::string::npos;)
            configured.replace(at, std::string_view("@REELKEEPER_SERVICE_URL@").size(), "https://clips.example");
        // Reparsing hands change a capability with a real address in it, as the build would.
        capability = Json::parse(configured);
        change(app, capability);
        // A non-empty raw_app is written verbatim instead of the edited app, so unparsable text
        // can be tested.
        std::ofstream(dir_ / "app.json") << (raw_app.empty() ? app.dump(2) : raw_app);
        std::ofstream(dir_ / "main.json") << capability.dump(2);
        const fs::path output = dir_ / "out.cpp";
        // Argument order: compiler, source folder, output file, app manifest, permission folder,
        // capability file. Each argument is single-quoted for the shell, and standard error is
        // sent to errors.txt.
        const std::string command = std::string("'") + MANIFEST_COMPILER + "' '" + REELKEEPER_SOURCE_DIR + "' '" +
                                    output.string() + "' '" + (dir_ / "app.json").string() + "' '" +
                                    permissions_.string() + "' '" + (dir_ / "main.json").string() + "' 2> '" +
                                    (dir_ / "errors.txt").string() + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status here; WEXITSTATUS takes the process's exit code out of
        // it.
        return {WEXITSTATUS(status), read_text(dir_ / "errors.txt"), fs::exists(output)};
    }

    fs::path dir_;
    // Points at the committed permission manifests unless a test redirects it to a copy before
    // calling compile.
    fs::path permissions_ = fs::path(REELKEEPER_SOURCE_DIR) / "manifest/permissions";
};

TEST_F(ManifestCompilerTest, TheManifestAsCommittedCompiles) {
    // A change that edits nothing checks the committed manifest itself.
    const auto run = compile([](Json&, Json&) {});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_TRUE(run.wrote_output);
}

TEST_F(ManifestCompilerTest, FaultsFailTheBuildWithTheirPlace) {
    using Change = std::function<void(Json&, Json&)>;
    // Each case makes one edit and lists messages that must all appear in standard error, each
    // naming the place of the fault, such as windows[0].width.
    const std::pair<Change, std::vector<std::string>> cases[] = {
        {[](Json& app, Json&) {
             auto& window = app["windows"][0];
             // Renaming the key gives two faults: the required name is now missing and the new
             // name is unknown.
             window["zoom_hotkey_enabled"] = window["zoom_hotkeys_enabled"];
             window.erase("zoom_hotkeys_enabled");
         },
         {"windows[0].zoom_hotkeys_enabled: missing", "windows[0].zoom_hotkey_enabled: unknown setting"}},
        {[](Json& app, Json&) { app["windows"][0]["width"] = "1000"; }, {"windows[0].width: expected a number"}},
        {[](Json& app, Json&) { app["windows"][0]["theme"] = 3; }, {"windows[0].theme: expected a text or null"}},
        {[](Json& app, Json&) { app["windows"].push_back(app["windows"][0]); },
         {"windows[1].label: \"main\" is defined twice"}},
        {[](Json& app, Json&) { app["product"]["version"] = "0.1"; }, {"\"0.1\" is not a semantic version"}},
        {[](Json& app, Json&) { app["product"]["version"] = "0.01.0"; }, {"\"0.01.0\" is not a semantic version"}},
        {[](Json& app, Json&) { app["product"]["identifier"] = "reelkeeper"; }, {"not in reverse-domain form"}},
        {[](Json& app, Json&) { app["page"]["dev_server_url"] = "localhost:5173"; }, {"is not an http address"}},
        {[](Json& app, Json&) { app["packaging"]["icons"][0] = "icons/missing.png"; },
         {"\"icons/missing.png\" is not a file of the source tree"}},
        {[](Json& app, Json&) { app["packaging"]["sidecars"][0] = "../ffmpeg"; },
         {"\"../ffmpeg\" is not a relative path inside the tree"}},
        {[](Json& app, Json&) { app["security"].erase("asset_protocol"); }, {"security.asset_protocol: missing"}},
        {[](Json&, Json& capability) { capability["windows"] = Json::array({"settings"}); },
         {"no window is labelled \"settings\""}},
        {[](Json&, Json& capability) { capability["permissions"] = Json::array({"fs_read"}); },
         {"\"fs_read\" is not a permission identifier"}},
        {[](Json&, Json& capability) {
             capability["permissions"] = Json::array({"fs:default", "fs:default"});
         },
         {"\"fs:default\" is granted twice"}},
        {[](Json&, Json& capability) { capability["permissions"] = Json::array({"fs:allow-copy-file"}); },
         {"\"fs:allow-copy-file\" is not a permission of \"fs\""}},
        {[](Json&, Json& capability) { capability["permissions"] = Json::array({"clipboard:default"}); },
         {"no permission manifest has the key \"clipboard\""}},
        {[](Json&, Json& capability) {
             capability["permissions"] =
                 Json::array({Json{{"identifier", "http:default"},
                                   {"allow", Json::array({{{"url", "@REELKEEPER_SERVICE_URL@/api/*"}}})}}});
         },
         {"\"url\" is not an address pattern"}},
        {[](Json&, Json& capability) {
             capability["permissions"] = Json::array(
                 {Json{{"identifier", "fs:scope-video-recursive"}, {"allow", Json::array({{{"path", "$VIDEO/**"}}})}}});
         },
         {"brings a scope but grants no command"}},
    };
    // Every case must exit nonzero and leave no out.cpp. Any out.cpp is removed after each case so
    // it cannot affect the next one.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [change, messages] = cases[i];
        const auto run = compile(change);
        EXPECT_NE(run.exit_code, 0) << "case " << i;
        EXPECT_FALSE(run.wrote_output) << "case " << i;
        for (const auto& message : messages) {
            EXPECT_NE(run.errors.find(message), std::string::npos) << "case " << i << ": " << run.errors;
        }
        fs::remove(dir_ / "out.cpp");
    }
}

// The GTK shell has no means to act on these; a value other than the one it behaves as would do
// nothing at run time, so the build refuses it.
TEST_F(ManifestCompilerTest, WindowSettingsTheShellCannotActOnKeepTheirOneValue) {
    // Each setting is paired with a value the shell cannot act on. The expected message ends with
    // value.dump(), so theme is reported with its quotes as "dark".
    const std::pair<const char*, Json> refused[] = {
        {"shadow", false},
        {"general_autofill_enabled", false},
        {"allow_link_preview", false},
        {"transparent", true},
        {"content_protected", true},
        {"incognito", true},
        {"zoom_hotkeys_enabled", true},
        {"browser_extensions_enabled", true},
        {"use_https_scheme", true},
        {"hidden_title", true},
        {"theme", "dark"},
    };
    for (const auto& [name, value] : refused) {
        // The lambda captures name and value by reference, which works because compile calls it
        // before returning.
        const auto run = compile([&](Json& app, Json&) { app["windows"][0][name] = value; });
        EXPECT_NE(run.exit_code, 0) << name;
        EXPECT_FALSE(run.wrote_output) << name;
        const std::string message = std::string("windows[0].") + name + ": the shell cannot act on " + value.dump();
        EXPECT_NE(run.errors.find(message), std::string::npos) << name << ": " << run.errors;
        fs::remove(dir_ / "out.cpp");
    }
    // Settings the shell acts on take any value of their type.
    const auto run = compile([](Json& app, Json&) {
        auto& window = app["windows"][0];
        window["always_on_top"] = true;
        window["user_agent"] = "Probe/1";
    });
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::string source = read_text(dir_ / "out.cpp");
    // The generated source uses designated initializers.
    EXPECT_NE(source.find(".always_on_top = true,"), std::string::npos) << source;
    // A text is emitted together with its byte length: Probe/1 is 7 bytes.
    EXPECT_NE(source.find(".user_agent = std::optional<std::string>(std::string(\"Probe/1\", 7)),"), std::string::npos)
        << source;
}

TEST_F(ManifestCompilerTest, ScopedPermissionEntriesCompile) {
    const auto run = compile([](Json&, Json& capability) {
        // Besides a plain identifier string, a permission can be an object with an identifier and
        // its own allow entries.
        capability["permissions"] =
            Json::array({"core:default",
                         Json{{"identifier", "fs:allow-read-dir"}, {"allow", Json::array({{{"path", "$VIDEO/**"}}})}}});
    });
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::string source = read_text(dir_ / "out.cpp");
    // The allow entries appear in the output as compact JSON inside an escaped C++ string literal.
    EXPECT_NE(source.find(R"([{\"path\":\"$VIDEO/**\"}])"), std::string::npos) << source;
}

TEST_F(ManifestCompilerTest, FaultyPermissionManifestsFailTheBuild) {
    using Change = std::function<void(Json & fs_manifest)>;
    // Each case damages the fs permission manifest in one way and gives the message that must
    // appear.
    const std::pair<Change, std::string> cases[] = {
        {[](Json& m) { m["sets"][0]["members"].push_back("create-app-specific-dirs"); },
         "\"fs:create-app-specific-dirs\" contains itself"},
        {[](Json& m) { m["permissions"].push_back(m["permissions"][0]); }, "\"allow-mkdir\" is defined twice"},
        {[](Json& m) { m["permissions"][0]["allow_commands"].push_back("Read Dir"); },
         "\"Read Dir\" is not a command name"},
        {[](Json& m) {
             // A scope path must begin with a variable such as $VIDEO, so an absolute /home path
             // fails.
             m["permissions"].push_back({{"identifier", "scope-home"}, {"allow_scope", {{{"path", "/home/**"}}}}});
         },
         "\"path\" must start with a path variable"},
        {[](Json& m) { m["default"].push_back("allow-everything"); },
         "\"fs:allow-everything\" is not a permission of \"fs\""},
        {[](Json& m) { m["permissions"][0]["commands"] = Json::array({"mkdir"}); },
         "permissions[0].commands: unknown setting"},
    };
    // compile reads a copy of the permission folder, leaving the committed manifests untouched.
    // The copy is remade for each case, so one case's damage does not carry into the next.
    permissions_ = dir_ / "permissions";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fs::remove_all(permissions_);
        fs::copy(fs::path(REELKEEPER_SOURCE_DIR) / "manifest/permissions", permissions_);
        Json manifest = load(permissions_ / "fs.json");
        cases[i].first(manifest);
        std::ofstream(permissions_ / "fs.json") << manifest.dump(2);
        const auto run = compile([](Json&, Json&) {});
        EXPECT_NE(run.exit_code, 0) << "case " << i;
        EXPECT_NE(run.errors.find(cases[i].second), std::string::npos) << "case " << i << ": " << run.errors;
    }
}

TEST_F(ManifestCompilerTest, UnreadableJsonNamesTheFile) {
    // The truncated text is written as app.json; the error must name that file.
    const auto run = compile([](Json&, Json&) {}, "{ \"product\": ");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.errors.find("app.json"), std::string::npos) << run.errors;
}

}  // namespace
