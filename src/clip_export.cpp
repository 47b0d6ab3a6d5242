#include "clip_export.h"

#include "capture_windows.h"
#include "concat_list.h"
#include "export_leftovers.h"
#include "ffmpeg_concat.h"
#include "folders.h"
#include "output_files.h"
#include "paths.h"

#include <shell/runtime.h>
#include <unistd.h>

namespace reelkeeper {
namespace {

constexpr int CUT_WAIT_TESTS = 50;
constexpr auto CUT_WAIT_SLEEP = std::chrono::milliseconds(100);

// What the list looked like before the cut request. A full list keeps its length when the cut
// segment comes in, so its newest path tells the change.
struct ListMark {
    std::size_t length = 0;
    std::string newest;
};

ListMark mark(SegmentList::Locked& list) {
    return {list.paths().size(), list.paths().empty() ? std::string() : list.paths().back()};
}

bool changed_since(SegmentList::Locked& list, const ListMark& before) {
    if (list.paths().size() > before.length) return true;
    return !list.paths().empty() && list.paths().back() != before.newest;
}

// A save from its running test to its end: it takes the segments it exports, either from the list
// or as a stop handed them over, and keeps them on disk until it is over.
class SegmentClaim {
public:
    explicit SegmentClaim(SegmentList& list) : list_(list) { list_.lock().claims().insert(&claim_); }
    SegmentClaim(const SegmentClaim&) = delete;
    SegmentClaim& operator=(const SegmentClaim&) = delete;
    ~SegmentClaim() {
        {
            auto locked = list_.lock();
            settle(locked);
        }
        list_.release(paths_);
    }

    // Read only under the list's lock, which the caller shows by passing its view.
    bool handed_over(const SegmentList::Locked&) const { return claim_.handed_over.has_value(); }

    const std::vector<std::string>& take() {
        auto locked = list_.lock();
        if (!settle(locked)) paths_ = locked.hold_all();
        return paths_;
    }

private:
    // Leaves the claims; answers whether a stop had handed segments over, now in `paths_`.
    bool settle(SegmentList::Locked& locked) {
        if (locked.claims().erase(&claim_) == 0) return true;
        if (!claim_.handed_over) return false;
        paths_ = std::move(*claim_.handed_over);
        return true;
    }

    SegmentList& list_;
    ExportClaim claim_;
    std::vector<std::string> paths_;
};

// Removes the export's own folder, the list and any unfinished clip in it, in every outcome. It
// holds the folder's lock meanwhile, so no other run takes it for one that a kill left behind.
class PrivateFolder {
public:
    explicit PrivateFolder(std::string path) : path_(std::move(path)), lock_(lock_export_folder(path_)) {}
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        remove_private_folder(path_);
        if (lock_ >= 0) ::close(lock_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_;
};

// Asks the running capture to close its segment and waits a bounded time for it to be listed.
asio::awaitable<void> wait_for_cut(ReplayBufferState& state, const SegmentClaim& claim) {
    SegmentList& list = *state.segments;
    ListMark before;
    {
        auto locked = list.lock();
        before = mark(locked);
    }
    state.cut_requested->exchange(true);
    for (int test = 0; test < CUT_WAIT_TESTS; ++test) {
        {
            auto locked = list.lock();
            if (changed_since(locked, before) || claim.handed_over(locked)) co_return;
        }
        co_await shell::sleep_for(CUT_WAIT_SLEEP);
    }
}

}  // namespace

nlohmann::json to_json(const ClipSaved& clip) { return nlohmann::json{{"output_path", clip.output_path}}; }

asio::awaitable<std::expected<ClipSaved, std::string>> save_replay_clip(shell::AppHandle& app, ReplayBufferState& state,
                                                                        std::string output_dir) {
    bool capture_ended = false;
    std::optional<SegmentClaim> claim;
    {
        std::lock_guard slot(state.mutex);
        if (!state.capture) co_return std::unexpected(std::string("Replay-Buffer läuft nicht."));
        capture_ended = capture_has_ended(*state.capture);
        // Under the slot's lock: a stop either came before the test or sees the claim.
        claim.emplace(*state.segments);
    }
    if (auto refused = refuse_folder(output_dir, NO_OUTPUT_DIR_TEXT, RELATIVE_OUTPUT_DIR_TEXT); !refused.empty())
        co_return std::unexpected(std::move(refused));
    // Exports run one after another, so they never race for a name.
    ExportQueue::Turn turn = co_await state.exports.wait_turn();

    // An ended capture takes no cut: what it listed is all there is.
    if (!capture_ended) co_await wait_for_cut(state, *claim);

    const std::vector<std::string>& segments = claim->take();
    // What a killed export left here is finished first, in this save's turn.
    finish_abandoned_exports(output_dir);
    if (segments.empty()) co_return std::unexpected(std::string("Noch kein Material im Replay-Buffer."));

    if (auto made = create_dir_all(output_dir); !made) co_return std::unexpected(std::move(made.error()));
    auto stamp = unix_seconds_now();
    if (!stamp) co_return std::unexpected(std::move(stamp.error()));
    const std::string seconds = std::to_string(*stamp);

    // ffmpeg writes into a folder of ours beside the clip, so it never meets a file of the user's
    // and a broken run leaves nothing behind; the finished clip then takes the first free name.
    auto work = make_private_folder(output_dir);
    if (!work) co_return std::unexpected(std::move(work.error()));
    const PrivateFolder work_folder(std::move(*work));
    const std::string stem = "MarrowFin-Replay_" + seconds;
    const std::string list_path = join_path(work_folder.path(), "concat_" + seconds + ".txt");
    const std::string unfinished_clip = join_path(work_folder.path(), stem + ".mp4");

    if (auto written = write_concat_list(list_path, segments); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    std::expected<FfmpegRun, std::string> run = co_await run_ffmpeg_concat(app, list_path, unfinished_clip);
    if (!run) co_return std::unexpected(std::move(run.error()));
    if (!run->success()) co_return std::unexpected("ffmpeg-Fehler beim Zusammenfuegen: " + run->failure_text());
    auto clip_path = move_to_free_name(unfinished_clip, output_dir, stem);
    if (!clip_path) co_return std::unexpected(std::move(clip_path.error()));

    ClipSaved clip{std::move(*clip_path)};
    app.emit(REPLAY_CLIP_SAVED_EVENT, to_json(clip));
    co_return clip;
}

}  // namespace reelkeeper
