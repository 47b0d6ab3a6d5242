/*
 * End-to-end tests that run the real program under WebKitWebDriver, driven by the desktop client,
 * which reads a JSON list of steps and writes a report whose "steps" array holds one result per
 * step. The fixture starts a tray host and writes a shell wrapper that runs the program and
 * records its exit status in a file, so a test can check how the program ended once the client is
 * done. The tests cover clean exits during a recording and the replay buffer, a sidecar that must
 * die with the program, and how a hotkey, a notification, a link, a drop and the folder dialog
 * reach the desktop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "program_session.h"
#include "video_probe.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The real program started by WebKitWebDriver through a wrapper that notes its exit code, in an
// XEmbed tray, driven along a list of steps by the desktop client.
class DrivenProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // trayer_ keeps the tray host alive for the whole test, so the program has a tray for its
        // icon.
        trayer_ = session_.start_tray_host();
        std::filesystem::create_directories(work_);
        write_wrapper();
    }

    // The wrapper runs the program as a child rather than exec-ing it, so the shell is still there
    // to write $? once the program returns; the program's path is written into it, so it must be
    // rewritten whenever program_ changes.
    void write_wrapper() {
        wrapper_ = work_ / "program.sh";
        std::ofstream(wrapper_) << "#!/bin/sh\n"
                                << quoted(program_.string()) << " \"$@\"\necho $? > "
                                << quoted((work_ / "exit-code").string()) << "\n";
        std::filesystem::permissions(wrapper_, std::filesystem::perms::owner_all);
    }

    // The program from a folder of its own, beside a stand-in ffmpeg sidecar that notes its pid in
    // `pid_file` and then runs until it is ended.
    void use_long_running_sidecar(const std::filesystem::path& pid_file) {
        const auto folder = work_ / "bin";
        std::filesystem::create_directories(folder);
        program_ = folder / "marrowfin-reelkeeper";
        std::filesystem::create_hard_link(REELKEEPER_PROGRAM, program_);
        // exec keeps the shell's pid, so the pid written from $$ is that of the sleep standing in
        // for the running sidecar.
        std::ofstream(folder / "ffmpeg") << "#!/bin/sh\necho $$ > " << quoted(pid_file.string())
                                         << "\nexec sleep 600\n";
        std::filesystem::permissions(folder / "ffmpeg", std::filesystem::perms::owner_all);
        // The wrapper must now name the hard-linked program_.
        write_wrapper();
    }

    json run(const json& steps) {
        // The client gets the wrapper, the program, the steps file and the report path on its
        // command line.
        std::ofstream(work_ / "steps.json") << steps.dump();
        auto env = session_.program_env();
        env["WEBKIT_WEBDRIVER"] = REELKEEPER_WEBKIT_WEBDRIVER;
        env["REELKEEPER_X_TEST_CLIENT"] = REELKEEPER_X_TEST_CLIENT;
        ChildProcess client({REELKEEPER_NODE, REELKEEPER_DESKTOP_CLIENT, wrapper_.string(), program_.string(),
                             (work_ / "steps.json").string(), (work_ / "report.json").string()},
                            env);
        // A client that outlives 120 seconds gives no exit code and fails this expectation.
        EXPECT_EQ(client.wait_exit(120s), 0);
        std::ifstream in(work_ / "report.json");
        // With exceptions off, bad JSON parses to a discarded value and a missing file gives null;
        // neither is an object, so the check below fails with "no report" instead of throwing.
        json report = in ? json::parse(in, nullptr, false) : json();
        EXPECT_TRUE(report.is_object() && !report.contains("error"))
            << (report.is_object() ? report.value("error", "") + "\n" + report.value("driverLog", "") : "no report");
        return report;
    }

    // The program's exit code as its wrapper noted it.
    std::optional<int> exit_code() {
        const auto file = work_ / "exit-code";
        // The shell creates exit-code before echo writes the number, so the wait is for a
        // non-empty file; if none comes, the read below fails and nothing is returned.
        eventually(10000, [&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; });
        std::ifstream in(file);
        int code = -1;
        if (!(in >> code)) return std::nullopt;
        return code;
    }

    // The one MP4 the recording wrote, read whole: every packet decodes without an error.
    void expect_whole_recording(const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> files;
        // Exactly one file must be there, so a leftover partial file fails the test too.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        const auto info = probe_video(files[0].string());
        EXPECT_EQ(info.codec, "h264");
        // A still screen gives few frames: the file has what was captured, and all of it reads.
        EXPECT_FALSE(info.frame_times.empty());
        // With -v error and the null output, ffmpeg decodes the whole file and prints only errors;
        // 2>&1 brings them into the captured text, so an empty string means every packet decoded.
        EXPECT_EQ(command_output("ffmpeg -v error -i " + quoted(files[0].string()) + " -f null - 2>&1"), "");
    }

    // session_ is declared before work_, and members are built in declaration order, so
    // session_.home() is ready when work_ is initialised.
    ProgramSession session_;
    std::unique_ptr<ChildProcess> trayer_;
    std::filesystem::path work_ = session_.home() / "work";
    std::filesystem::path program_ = REELKEEPER_PROGRAM;
    std::filesystem::path wrapper_;
};

json start_recording(const std::filesystem::path& folder) {
    return {{"invoke", "start_recording"}, {"payload", {{"outputDir", folder.string()}}}};
}

// The program is given the time a loaded machine may need to end by itself.
json ended() { return {{"ended", 30000}}; }

TEST_F(DrivenProgram, QuittingFromTheTrayDuringARecordingExitsWithZeroAndCompletesTheFile) {
    const auto recordings = session_.home() / "recordings";
    // The sleep lets the recording run before the tray's quit entry ends the program; ended() then
    // waits for it to exit.
    const json report = run(json::array({start_recording(recordings), {{"sleep", 1500}}, {{"tray", "quit"}}, ended()}));
    // If the first step did not resolve, the recording never started and the exit checks would
    // prove nothing.
    ASSERT_TRUE(report["steps"][0].contains("resolved")) << report["steps"][0].dump();
    EXPECT_EQ(exit_code(), 0);
    expect_whole_recording(recordings);
}

TEST_F(DrivenProgram, SigtermDuringARecordingExitsWithZeroAndCompletesTheFile) {
    const auto recordings = session_.home() / "recordings";
    // Same path as the tray test, but SIGTERM ends the program.
    const json report =
        run(json::array({start_recording(recordings), {{"sleep", 1500}}, {{"signal", "SIGTERM"}}, ended()}));
    ASSERT_TRUE(report["steps"][0].contains("resolved")) << report["steps"][0].dump();
    EXPECT_EQ(exit_code(), 0);
    expect_whole_recording(recordings);
}

TEST_F(DrivenProgram, SigtermDuringTheReplayBufferExitsWithZeroAndLeavesNoSegment) {
    const auto segments = session_.home() / "segments";
    const json report = run(json::array({
        {{"invoke", "start_replay_buffer"}, {"payload", {{"bufferSeconds", 10}, {"segmentDir", segments.string()}}}},
        {{"sleep", 2000}},
        {{"signal", "SIGTERM"}},
        ended(),
    }));
    ASSERT_TRUE(report["steps"][0].contains("resolved")) << report["steps"][0].dump();
    EXPECT_EQ(exit_code(), 0);
    std::vector<std::string> left;
    // directory_iterator throws when the folder is missing, so the segment folder must still exist
    // after the run.
    for (const auto& entry : std::filesystem::directory_iterator(segments)) left.push_back(entry.path().filename());
    // The message is built only when the expectation fails, so left[0] is read only when at least
    // one file is left.
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
}

// A sidecar the page started ends with the program, whichever way the program is ended.
TEST_F(DrivenProgram, ASidecarStartedByThePageEndsWithTheProgram) {
    // Both ways of ending run in one test; every file a round depends on is removed first, so the
    // second round cannot pass on the first round's pid or exit code.
    for (const json& end : {json{{"tray", "quit"}}, json{{"signal", "SIGTERM"}}}) {
        SCOPED_TRACE(end.dump());
        // The program's cache folder lies in the page's scope, so the page sees when the sidecar runs.
        const auto pid_file = session_.home() / ".cache/com.marrowfin.reelkeeper/sidecar.pid";
        std::filesystem::create_directories(pid_file.parent_path());
        std::filesystem::remove(pid_file);
        std::filesystem::remove_all(work_ / "bin");
        std::filesystem::remove(work_ / "exit-code");
        use_long_running_sidecar(pid_file);
        const json report = run(json::array({
            {{"script", R"JS(
                const [file, done] = arguments;
                const invoke = window.__REELKEEPER__.invoke;
                invoke('plugin:shell|execute', { program: 'binaries/ffmpeg' });
                const end = Date.now() + 15000;
                const check = () => invoke('plugin:fs|exists', { path: file }).then((there) =>
                  there || Date.now() > end ? done(there) : setTimeout(check, 50), (e) => done('refused: ' + e));
                check();
            )JS"},
             {"args", {pid_file.string()}}},
            end,
            ended(),
        }));
        // Only a literal true passes: the sidecar ran and wrote its pid before the program was
        // ended.
        ASSERT_EQ(report["steps"][0], true) << report.dump();
        EXPECT_EQ(exit_code(), 0);
        std::ifstream in(pid_file);
        int pid = 0;
        ASSERT_TRUE(in >> pid);
        // The sidecar counts as ended when its /proc stat file is gone or its state, the field
        // after the command name's closing parenthesis, is Z, an ended process not yet reaped.
        EXPECT_TRUE(eventually(20000,
                               [&] {
                                   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                                   std::string line;
                                   return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
                               }))
            << "the sidecar " << pid << " outlived the program";
        ::kill(pid, SIGKILL);
    }
}

// The page's side of the desktop: the hotkey's channel, the Notifications interface, the link rule
// and a file dropped on the window, with a notification server and a stand-in browser.
TEST_F(DrivenProgram, HotkeyNotificationLinkAndDropReachTheDesktopAndLeaveThePageInPlace) {
    ChildProcess notifications({REELKEEPER_BUS_SERVICES, "notifications"});
    // Waiting for "ready" means the service owns its name before the page sends a notification.
    ASSERT_EQ(notifications.read_line(10s), "ready");
    // The session's default handler of https addresses notes what it was asked to open.
    const auto opened = work_ / "opened";
    const auto browser = work_ / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> " << quoted(opened.string()) << "\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(session_.home() / ".local/share/applications");
    std::ofstream(session_.home() / ".local/share/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::filesystem::create_directories(session_.home() / ".config");
    std::ofstream(session_.home() / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";

    // Results are read by index below: 0 the registration, 3 the hotkey events, 4 the permission
    // answer, 5 the link click, 7 and 10 the page address before and after the drop, 8 the drop
    // itself.
    const json report = run(json::array({
        {{"script", R"JS(
            const done = arguments[arguments.length - 1];
            const bridge = window.__REELKEEPER__;
            window.seen = [];
            const channel = bridge.registerCallback(({ message }) => window.seen.push(message));
            // The page registers its own hotkey at start-up, after dropping every shortcut: take
            // the key over only once that is done, so the page's start-up cannot drop this one.
            const pageHotkeyIn = () => bridge.invoke('plugin:global-shortcut|is_registered', { shortcut: 'Alt+C' })
              .then((yes) => yes || new Promise((later) => setTimeout(later, 100)).then(pageHotkeyIn));
            pageHotkeyIn()
              .then(() => bridge.invoke('plugin:global-shortcut|register', { shortcuts: ['Alt+C'], handler: channel }))
              .then(() => done('registered'), (e) => done('refused: ' + e));
        )JS"}},
        {{"keys", "alt+c"}},
        {{"keys", "Num_Lock alt+c Num_Lock"}},
        // The presses reach the page in their own time; a loaded machine may need seconds.
        {{"script", R"JS(
            const done = arguments[arguments.length - 1];
            const end = Date.now() + 15000;
            const check = () => (window.seen.length >= 4 || Date.now() > end ? done(window.seen) : setTimeout(check, 50));
            check();
        )JS"}},
        {{"script", R"JS(
            const done = arguments[arguments.length - 1];
            Notification.requestPermission().then((answer) => {
              new Notification('MarrowFin Reelkeeper', { body: 'Clip gespeichert!' });
              done(answer);
            }, (e) => done('refused: ' + e));
        )JS"}},
        {{"script", R"JS(
            const done = arguments[arguments.length - 1];
            const before = location.href;
            const link = document.createElement('a');
            link.href = 'https://clips.example/account/clip-token';
            link.target = '_blank';
            link.textContent = 'token';
            document.body.appendChild(link);
            const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
            link.dispatchEvent(click);
            setTimeout(() => done({ prevented: click.defaultPrevented, stayed: location.href === before }), 500);
        )JS"}},
        {{"tray", "open"}},
        {{"script", "arguments[arguments.length - 1](location.href);"}},
        {{"drop", "file:///etc/hostname"}},
        {{"sleep", 1000}},
        {{"script", "arguments[arguments.length - 1](location.href);"}},
    }));
    const auto& steps = report["steps"];
    // Fewer than eleven results means the client stopped early and the indexes below would point
    // at the wrong steps.
    ASSERT_EQ(steps.size(), 11u) << report.dump();
    EXPECT_EQ(steps[0], "registered");
    // Two presses give a press and a release each; the second press is typed between Num Lock
    // toggles and is expected to match Alt+C all the same.
    EXPECT_EQ(steps[3].size(), 4u) << steps[3].dump();
    // min keeps the loop inside the array when fewer than four events arrived.
    for (std::size_t i = 0; i < std::min<std::size_t>(steps[3].size(), 4); ++i) {
        EXPECT_EQ(steps[3][i]["shortcut"], "Alt+C");
        EXPECT_EQ(steps[3][i]["state"], i % 2 == 0 ? "Pressed" : "Released");
    }
    EXPECT_EQ(steps[4], "granted");
    // The service's first line for this notification carries its summary and body.
    EXPECT_EQ(notifications.read_line(5s), "notify MarrowFin Reelkeeper|Clip gespeichert!");
    EXPECT_EQ(steps[5], json({{"prevented", true}, {"stayed", true}}));
    EXPECT_TRUE(eventually(5000, [&] { return std::filesystem::exists(opened); })) << "the opener was not called";
    std::ifstream in(opened);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "https://clips.example/account/clip-token");
    EXPECT_EQ(steps[8], "finished") << "the drop was not taken by the window";
    EXPECT_EQ(steps[10], steps[7]) << "the drop replaced the page";
}

// The folder dialog is a window of its own over window "main", so the window manager keeps it
// there, and it says whose it is.
TEST_F(DrivenProgram, TheFolderDialogStandsOverWindowMainNamedWithTheProduct) {
    // The script does not wait on the dialog's promise and answers null at once, since the dialog
    // stays open until closed; the "dialog" step then looks for its window.
    const json report = run(json::array({
        {{"tray", "open"}},
        {{"script",
          "window.__REELKEEPER__.invoke('plugin:dialog|open', { options: { directory: true } });"
          "arguments[arguments.length - 1](null);"}},
        {{"dialog", 20000}},
    }));
    const auto& steps = report["steps"];
    ASSERT_EQ(steps.size(), 3u) << report.dump();
    // The expected title joins the dialog's own text and the product name with a dash.
    EXPECT_EQ(steps[2]["title"], "Ordner auswählen – MarrowFin Reelkeeper");
    EXPECT_EQ(steps[2]["owner"], steps[2]["main"]) << "the folder dialog is not owned by window main";
}

}  // namespace
}  // namespace reelkeeper::test
