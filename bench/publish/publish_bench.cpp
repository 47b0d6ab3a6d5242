// Publishing a 60 MB clip through the real page against a loopback service, against curl
// uploading the same file to the same service (`curl -F video=@clip.mp4`); the program's peak
// resident size meanwhile; the page's worst bridge answer and timer delay; and the program's growth
// while a 1 GB answer goes unread.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "private_home.h"
#include "xvfb_display.h"

namespace fs = std::filesystem;

int main() {
    // 62,914,560 bytes.
    constexpr std::uintmax_t clip_size = 60 * 1024 * 1024;
    const auto& home = reelkeeper::test::private_home();
    const fs::path clips = home.videos() / "MarrowFin Clips";
    fs::create_directories(clips);
    const fs::path clip = clips / "clip.mp4";
    {
        // The scope closes the stream, so the whole clip is flushed before the scenario reads it.
        std::ofstream out(clip, std::ios::binary);
        // A fixed seed, so every run writes the same bytes.
        std::mt19937_64 random(7);
        // clip_size / 8 writes of 8 bytes each, 7,864,320 of them, give exactly clip_size bytes.
        for (std::uintmax_t i = 0; i < clip_size / 8; ++i) {
            const auto word = random();
            out.write(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }
    reelkeeper::test::XvfbDisplay display(1280, 800);
    const auto report_file = home.root() / "bench-report.json";
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    const auto& root = home.root();
    const std::string command =
        std::string(REELKEEPER_WITH_KEYRING) + " env HOME=" + quoted(root) +
        " XDG_CONFIG_HOME=" + quoted(home.config()) + " XDG_DATA_HOME=" + quoted(root / ".local/share") +
        " XDG_CACHE_HOME=" + quoted(root / ".cache") + " WEBKIT_WEBDRIVER=" + REELKEEPER_WEBKIT_WEBDRIVER + " " +
        REELKEEPER_NODE + " " + REELKEEPER_PUBLISH_SCENARIO + " " + REELKEEPER_PROGRAM + " " + quoted(report_file) +
        " " + quoted(clip) + " " + std::to_string(REELKEEPER_SERVICE_PORT) + " --bench";
    // The exit status is ignored; success is judged only from the report below.
    display.run(command);
    std::ifstream in(report_file);
    const auto report = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    // Needs a parsed object without an error entry and with a curl time; otherwise prints the
    // report, or "no report", and exits with 1.
    if (!report.is_object() || report.contains("error") || !report.contains("curlMs")) {
        std::cerr << "the scenario gave no figures: " << (report.is_object() ? report.dump(2) : "no report") << "\n";
        return 1;
    }
    const double page_ms = report["publishMs"].get<double>();
    const double curl_ms = report["curlMs"].get<double>();
    // The RSS figures are in kB, so dividing by 1024 gives MB.
    const double mb = 1024.0;
    const auto& rss = report["rssKb"];
    // e.g. before 80,000 kB and peak 200,000 kB give 120,000 / 1024 = 117.2 MB.
    const double growth = (rss["peak"]["program"].get<double>() - rss["before"]["program"].get<double>()) / mb;
    const double web_growth = (rss["peak"]["children"].get<double>() - rss["before"]["children"].get<double>()) / mb;
    std::printf("outcome:                          %s\n", report["status"].get<std::string>().c_str());
    std::printf("upload + publish through the page: %8.0f ms (from the title prompt's answer)\n", page_ms);
    // Only uploads whose source is the page are broken down; the curl uploads are left out.
    for (const auto& upload : report["uploads"])
        if (upload["from"] == "page")
            std::printf("  of which until the first byte:   %8.0f ms, receiving: %.0f ms\n",
                        upload["firstByteAfterAnswerMs"].get<double>(), upload["receiveMs"].get<double>());
    std::printf("curl -F video=@clip.mp4:           %8.0f ms (median of 3)\n", curl_ms);
    // e.g. 900 ms against 600 ms prints 1.50.
    std::printf("page / curl:                       %8.2f (goal <= 2)\n", page_ms / curl_ms);
    // Converts the growth back to bytes and divides by the clip size; e.g. 120 MB gives 120 *
    // 1048576 / 62914560 = 2.00.
    std::printf("program peak RSS growth:           %8.1f MB = %.2f x the clip (goal <= 3)\n", growth,
                growth * mb * 1024 / static_cast<double>(clip_size));
    std::printf("web view processes' peak growth:   %8.1f MB\n", web_growth);
    std::printf("worst greet answer:                %8.1f ms of %d (goal <= 250)\n",
                report["worst"]["greetMs"].get<double>(), report["worst"]["greets"].get<int>());
    std::printf("worst 50 ms timer delay:           %8.1f ms of %d turns (goal <= 250)\n",
                report["worst"]["timerLateMs"].get<double>(), report["worst"]["ticks"].get<int>());
    // sentBytes is divided by 1024 twice to give MB; the RSS growth is a kB difference divided
    // once.
    const auto& unread = report["unread"];
    std::printf(
        "unread 1 GB answer: %.1f MB sent, program growth %.1f MB (goal < 50)\n",
        unread["sentBytes"].get<double>() / mb / mb,
        (unread["rssKb"]["after"]["program"].get<double>() - unread["rssKb"]["before"]["program"].get<double>()) / mb);
    return 0;
}
