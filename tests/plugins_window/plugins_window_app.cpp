// An application on the real window shell with the real fs and store plugins, the path module and the
// asset server, checked against the program's own permission table. Its page walks through the calls the
// clip library makes (or, with --bench, times the bridge) and prints one JSON line per step.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_context.h"
#include "embedded_page_file.h"
#include "shell/builder.h"
#include "shell/fatal.h"
#include "shell/plugins.h"

namespace {

using reelkeeper::test::brotli;
using shell::Json;

// Each report call becomes one printed line, and its step name is the key the test looks up. The
// outside directory sits beside the clips folder and must be refused by every fs call. The two
// note calls run together: the first carries a 4 MiB pad (4 << 20 characters), the second is tiny,
// and noted must still list them as [1, 2].
constexpr const char* clip_library_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Plugins Test Page</title></head><body>
<script type="module">
import { invoke } from './core.js';
import { readDir, rename, remove, exists, readFile } from './fs.js';
import { videoDir } from './path.js';
import { assetUrl } from './asset.js';

const report = (step, detail) => invoke('report', { step, detail });
const failure = (e) => ({ rejected: e });
const names = (entries) => entries.map((e) => e.name).sort();
const once = (target, event) => new Promise((resolve) => target.addEventListener(event, resolve, { once: true }));
const within = (ms, promise) => Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject('timed out'), ms))]);

(async () => {
  const clips = (await videoDir()) + '/MarrowFin Clips';
  const outside = (await invoke('plugin:path|resolve_directory', { directory: 21 })) + '/outside';
  await report('listed', names(await readDir(clips)));
  await rename(clips + '/a.mp4', clips + '/b.mp4');
  await report('renamed', names(await readDir(clips)));
  await report('rename_out', await rename(clips + '/b.mp4', outside + '/b.mp4').catch(failure));
  await remove(clips + '/b.mp4');
  await report('removed', { left: names(await readDir(clips)), exists: await exists(clips + '/b.mp4') });
  await report('remove_out', await remove(outside + '/keep.txt').catch(failure));
  await report('list_out', await readDir(outside).catch(failure));
  const bytes = await readFile(clips + '/clip.mp4');
  await report('read', { uint8: bytes instanceof Uint8Array, size: bytes.length, box: String.fromCharCode(...bytes.subarray(4, 8)) });

  const video = document.createElement('video');
  video.preload = 'metadata';
  video.src = assetUrl(clips + '/clip.mp4');
  document.body.appendChild(video);
  const played = await within(30000, (async () => {
    await once(video, 'loadedmetadata');
    const duration = video.duration;
    video.currentTime = duration / 2;
    await once(video, 'seeked');
    return { duration, seekedTo: video.currentTime, error: video.error && video.error.code };
  })()).catch((e) => ({ failed: String(e), error: video.error && video.error.message, src: video.src }));
  await report('video', played);
  // A call large enough to be parsed aside, and a small one sent right behind it.
  await Promise.all([invoke('note', { n: 1, pad: 'x'.repeat(4 << 20) }), invoke('note', { n: 2 })]);
  await report('order', await invoke('noted', {}));
  await report('done', {});
})().catch((e) => report('failed', String(e)));
</script></body></html>
)HTML";

// Four figures are measured. smallCallMs is the mean of 300 basename round trips. readFileMs is
// the median of five reads, reads[2] after sorting. curlMs is the asset server's time as seen by
// curl. storeSetMs is the time to set one 100 MiB string in the store. The main-thread watch runs
// across the set and the save, and storeHoldMs is the longest main-thread wait it saw.
constexpr const char* bench_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Plugins Bench Page</title></head><body>
<script type="module">
import { invoke } from './core.js';
import { readFile } from './fs.js';
import { videoDir } from './path.js';
import { assetUrl } from './asset.js';
import { openStore } from './store.js';

const report = (step, detail) => invoke('report', { step, detail });
(async () => {
  const big = (await videoDir()) + '/bench.bin';
  const rounds = 300;
  let start = performance.now();
  for (let i = 0; i < rounds; ++i) await invoke('plugin:path|basename', { path: '/a/b.mp4' });
  const small = (performance.now() - start) / rounds;
  const reads = [];
  let size = 0;
  for (let i = 0; i < 5; ++i) {
    start = performance.now();
    size = (await readFile(big)).length;
    reads.push(performance.now() - start);
  }
  reads.sort((a, b) => a - b);
  const curlMs = await invoke('time_download', { url: assetUrl(big) });
  const store = await openStore('bench-store.json');
  const value = 'x'.repeat(100 * 1024 * 1024);
  await invoke('watch_main_thread', {});
  start = performance.now();
  await store.set('big', value);
  const storeSetMs = performance.now() - start;
  await store.save();
  const storeHoldMs = await invoke('longest_main_thread_hold', {});
  await report('bench', { smallCallMs: small, readFileMs: reads[2], curlMs, size, storeSetMs, storeHoldMs });
  await report('done', {});
})().catch((e) => report('failed', String(e)));
</script></body></html>
)HTML";

// The median time curl takes to fetch the address whole. The asset server has a thread of its own,
// so the main thread may wait here.
double download_ms(const std::string& url) {
    // One entry per run, five runs, so the median below is times[2].
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        // CURL_PROGRAM comes from the build. The -w option makes curl print only the total time in
        // seconds.
        const std::string command = std::string(CURL_PROGRAM) + " -s -o /dev/null -w '%{time_total}' '" + url + "'";
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        // A missing pipe or unreadable output leaves -1 s, which becomes -1000 ms. After sorting,
        // that sorts to the front, so one or two failed runs still leave a real median.
        if (pipe != nullptr && std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        if (pipe != nullptr) pclose(pipe);
        times.push_back(seconds * 1000);
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// How long work posted to the main thread waits before it runs, at its longest while watched: a
// thread posts a probe, waits for it to run, and posts the next after 2 ms.
class MainThreadWatch {
public:
    // stop() first, so at most one watching thread runs at a time. The thread keeps a reference to
    // app, so app must outlive the watch.
    void start(shell::AppHandle& app) {
        stop();
        running_ = true;
        thread_ = std::thread([this, &app] {
            while (running_) {
                const auto posted = std::chrono::steady_clock::now();
                // The promise is shared so the posted task can keep it alive even though it runs
                // on another thread.
                auto ran = std::make_shared<std::promise<void>>();
                app.run_on_main_thread([ran] { ran->set_value(); });
                // The time measured runs from posting to running, which is how long the main
                // thread kept queued work waiting.
                ran->get_future().wait();
                // Only the watching thread writes longest_, so the separate load and store lose no
                // update. stop() reads it only after the join.
                longest_ = std::max(
                    longest_.load(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // Off the main thread: the watching thread may be waiting for it.
    double stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        // exchange(0) returns the longest wait and resets it, so the next watch starts from zero.
        return longest_.exchange(0);
    }

private:
    std::atomic<bool> running_ = false;
    std::atomic<double> longest_ = 0;
    std::thread thread_;
};

// Globals shared by every call of handle. noted keeps the n values in the order the note calls
// were handled.
MainThreadWatch main_thread_watch;
std::vector<int> noted;

// Answers the page's own commands and returns false for any command it does not know.
bool handle(shell::Invoke& call) {
    // A payload that is not JSON is treated as an empty object, so each args.value below falls
    // back to its default.
    const Json args = std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : Json::object();
    if (call.command == "time_download") {
        call.reply.resolve(download_ms(args.value("url", "")));
        return true;
    }
    if (call.command == "note" || call.command == "noted") {
        // A note without n records 0.
        if (call.command == "note") noted.push_back(args.value("n", 0));
        call.reply.resolve(call.command == "note" ? Json(nullptr) : Json(noted));
        return true;
    }
    if (call.command == "watch_main_thread") {
        main_thread_watch.start(call.webview.app());
        call.reply.resolve(nullptr);
        return true;
    }
    if (call.command == "longest_main_thread_hold") {
        // stop() joins the watcher, and the watcher may be waiting on a main-thread probe. The
        // reply is therefore copied into a detached thread, and handle returns without answering
        // yet.
        std::thread([reply = call.reply] { reply.resolve(main_thread_watch.stop()); }).detach();
        return true;
    }
    if (call.command != "report") return false;
    // std::endl flushes, so the reading test gets each line as soon as it is printed.
    std::cout << args.dump() << std::endl;
    call.reply.resolve(nullptr);
    const std::string step = args.value("step", "");
    // Both done and failed end the program with status 0, so the test judges the run only by the
    // printed steps.
    if (step == "done" || step == "failed") call.webview.app().exit(0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Only an exact --bench as the first argument selects the bench page.
    const bool bench = argc > 1 && std::string_view(argv[1]) == "--bench";
    // The files and the table are static, so they live for the rest of the program.
    static std::vector<std::vector<std::uint8_t>> files;
    static std::vector<shell::PageFile> table;
    // files[0] is the page and files[1..5] are the modules in the order of modules[]. keys[]
    // follows the same order, so files[i] is served under keys[i].
    files.push_back(brotli(bench ? bench_page : clip_library_page));
    const char* modules[] = {"core.js", "fs.js", "path.js", "asset.js", "store.js"};
    for (const char* module : modules)
        files.push_back(brotli(reelkeeper::test::file_text(std::string(SHELL_JS_DIR) + "/" + module)));
    static const std::string keys[] = {"/index.html", "/core.js", "/fs.js", "/path.js", "/asset.js", "/store.js"};
    for (std::size_t i = 0; i < files.size(); ++i) table.push_back({keys[i], files[i]});

    shell::AppContext context;
    context.config.product_name = "Plugins Test";
    context.config.identifier = "com.marrowfin.reelkeeper.test";
    context.config.version = *shell::SemVer::parse("0.1.0");
    // The asset protocol is on with the scope "**", so assetUrl works for any path on the page.
    context.config.security.asset_protocol = {true, {"**"}};
    shell::WindowConfig main;
    main.label = "main";
    main.title = "Plugins Test Window";
    // The window stays hidden. The test runs it on a virtual X display.
    main.visible = false;
    context.config.windows.push_back(main);
    context.page_files = shell::PageFiles(table, {});
    // The program's own permission table: window "main"'s grants and scopes.
    context.permissions = reelkeeper::build_app_context({}).permissions;

    auto builder = shell::Builder::default_builder();
    builder.plugin(shell::plugins::make_fs()).plugin(shell::plugins::make_store()).invoke_handler(handle);
    auto outcome = std::move(builder).run(std::move(context));
    std::cerr << "the application could not be built: " << outcome.error() << std::endl;
    return 1;
}
