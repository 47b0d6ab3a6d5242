// The recorder's rules that need no capture: bit rate, paths, time stamp, monitor choice and
// listing (over the fake backend's monitors).
#include "capture_windows.h"
#include "folders.h"
#include "fs_errors.h"

#include <capture/fake_backend.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>

namespace reelkeeper {
namespace {

using capture::fake::FakeBackend;
using capture::fake::FakeMonitor;

// Each case maps kilobits to bits by multiplying by 1000. 4294967 gives 4,294,967,000, which fits
// in 32 bits. 4294968 would give 4,294,968,000, which is more than 4,294,967,295, so it saturates
// at that maximum. Having no value gives the default of 8,000,000.
TEST(BitrateRule, KilobitsTimesThousandSaturatingWithDefault) {
    const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
        {std::nullopt, 8'000'000}, {0, 0},
        {8000, 8'000'000},         {4294967, 4'294'967'000},
        {4294968, 4294967295U},    {std::numeric_limits<std::uint32_t>::max(), 4294967295U},
    };
    // The message prints -1 for the case with no value, so a failure names which input broke.
    for (const auto& [kbps, bps] : cases) EXPECT_EQ(bitrate_bps(kbps), bps) << (kbps ? *kbps : -1);
}

TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
    EXPECT_EQ(join_path("/tmp/clips", "a.mp4"), "/tmp/clips/a.mp4");
    // A folder that already ends in a slash does not get a second one.
    EXPECT_EQ(join_path("/tmp/clips/", "a.mp4"), "/tmp/clips/a.mp4");
    EXPECT_EQ(join_path("clips", "a.mp4"), "clips/a.mp4");
}

TEST(UnixSeconds, FollowsTheSystemClock) {
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto now = unix_seconds_now();
    ASSERT_TRUE(now);
    EXPECT_GE(static_cast<long long>(*now), before);
    // One second of slack covers the clock ticking over between the test's reading and the
    // function's.
    EXPECT_LE(static_cast<long long>(*now), before + 1);
}

TEST(FsErrorText, SystemMessageWithTheCode) {
    EXPECT_EQ(fs_error_text(2), "No such file or directory (os error 2)");
    // /proc/version is a file, so creating a folder under it fails with ENOTDIR, whose number is
    // 20.
    EXPECT_EQ(create_dir_all("/proc/version/sub").error(), "Not a directory (os error 20)");
}

TEST(CreateDirAll, AnswersWhatTheFolderCreationItselfSays) {
    const auto base = std::filesystem::temp_directory_path() / ("create_dir_all_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    std::ofstream(base / "file") << "x";

    EXPECT_TRUE(create_dir_all((base / "a" / "b" / "c").string()));
    // A trailing slash is accepted, and the folders are really created.
    EXPECT_TRUE(create_dir_all((base / "d" / "e").string() + "/"));
    EXPECT_TRUE(std::filesystem::is_directory(base / "d" / "e"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(create_dir_all(base.string()));
    // A file where the folder should be is refused as the system refuses it, not as a non-folder.
    EXPECT_EQ(create_dir_all((base / "file").string()).error(), "File exists (os error 17)");
    EXPECT_EQ(create_dir_all((base / "file" / "sub").string()).error(), "Not a directory (os error 20)");
    std::filesystem::remove_all(base);
}

// Each test installs its own fake backend, and TearDown clears the selection, so later tests do
// not see this fake.
class MonitorsOnFake : public ::testing::Test {
protected:
    void SetUp() override { capture::select_backend(fake_); }
    void TearDown() override { capture::select_backend(nullptr); }

    // Builds a 1280x720 monitor at horizontal position x, with the given device name and optional
    // friendly name.
    static FakeMonitor monitor(std::string name, std::int32_t x, std::optional<std::string> friendly) {
        FakeMonitor m;
        m.device_name = std::move(name);
        m.x = x;
        m.width = 1280;
        m.height = 720;
        m.friendly_name = std::move(friendly);
        return m;
    }

    std::shared_ptr<FakeBackend> fake_ = std::make_shared<FakeBackend>();
};

TEST_F(MonitorsOnFake, ListsInOrderWithFallbackNamesAndThePrimaryWhereverItStands) {
    auto second = monitor("B", 0, "");
    second.width = 1920;
    second.height = 1080;
    // A lies left of the origin and B starts at 0, so B is the primary even though it is listed
    // second. C has no friendly name and falls back to "Monitor 3", its index plus one. B's empty
    // friendly name stays empty.
    fake_->set_monitors({monitor("A", -1280, "DELL P2419H"), second, monitor("C", 1920, std::nullopt)});
    const auto list = list_monitors();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3U);
    EXPECT_EQ((*list)[0], (MonitorInfo{0, "DELL P2419H", 1280, 720, false}));
    EXPECT_EQ((*list)[1], (MonitorInfo{1, "", 1920, 1080, true}));
    EXPECT_EQ((*list)[2], (MonitorInfo{2, "Monitor 3", 1280, 720, false}));
    // A second listing gives the same result, so the listing is stable between calls.
    EXPECT_EQ(list_monitors(), list);

    // Choosing no index picks the primary, which is index 1 here.
    EXPECT_EQ(choose_monitor(std::nullopt), choose_monitor(1));
    EXPECT_EQ(choose_monitor(0), capture::enumerate_monitors()->front());
    // Both indices just past the end and the largest 64-bit value give the same not-found error.
    for (const std::uint64_t beyond : {std::uint64_t{3}, std::uint64_t{4}, std::numeric_limits<std::uint64_t>::max()})
        EXPECT_EQ(choose_monitor(beyond).error().text(), "Failed to find the specified monitor.") << beyond;
}

TEST_F(MonitorsOnFake, AnUnreadableDeviceNameEndsTheListingAndNoMonitorAtTheOriginMeansNoPrimary) {
    auto primary = monitor("A", 0, "Main");
    primary.device_name_fails = true;
    fake_->set_monitors({primary});
    const auto list = list_monitors();
    // The size is read through the device name, so that monitor ends the listing.
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "Failed to get monitor information.");

    // Nothing sits at x = 0, so no monitor is marked primary, and choosing the default then fails.
    fake_->set_monitors({monitor("A", 100, "Main")});  // nothing at the origin
    const auto none = list_monitors();
    ASSERT_TRUE(none);
    EXPECT_FALSE((*none)[0].is_primary);
    EXPECT_EQ(choose_monitor(std::nullopt).error().text(), "Failed to find the specified monitor.");
}

TEST_F(MonitorsOnFake, FailuresThatEndTheListing) {
    auto unreadable = monitor("B", 1280, "Side");
    unreadable.size_fails = true;
    fake_->set_monitors({monitor("A", 0, "Main"), unreadable});
    // A size read failing on the second monitor fails the whole listing, even though the first
    // monitor was fine.
    EXPECT_EQ(list_monitors().error(), "Failed to get the monitor's display settings.");

    fake_->fail_enumeration("the server said no");
    // The enumeration's own text follows a fixed prefix, both for listing and for choosing.
    EXPECT_EQ(list_monitors().error(), "A Windows API call failed: the server said no");
    EXPECT_EQ(choose_monitor(0).error().text(), "A Windows API call failed: the server said no");
}

}  // namespace
}  // namespace reelkeeper
