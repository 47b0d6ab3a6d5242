// The command bridge against the asset server, in the real window on a private X server: the
// round trip of a small call, a 50 MB file read through "plugin:fs|read_file" against curl
// fetching the same file from the asset server, and the longest the main thread is held while the
// page sets and saves a 100 MB store value.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "private_home.h"
#include "xvfb_display.h"

int main() {
    using Json = nlohmann::json;
    const auto& home = reelkeeper::test::private_home();
    {
        std::ofstream out(home.videos() / "bench.bin", std::ios::binary);
        std::mt19937_64 random(7);
        for (int i = 0; i < 50 * 1024 * 1024 / 8; ++i) {
            const auto word = random();
            out.write(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }
    reelkeeper::test::XvfbDisplay display;
    const std::string command = "DISPLAY=" + display.name() + " timeout 300 " PLUGINS_WINDOW_APP " --bench 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    Json bench;
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        Json line = Json::parse(buffer, nullptr, false);
        if (line.is_object() && line.value("step", "") == "bench") bench = line["detail"];
        if (line.is_object() && line.value("step", "") == "failed") std::cerr << line.dump() << "\n";
    }
    if (pipe != nullptr) pclose(pipe);
    if (!bench.is_object()) {
        std::cerr << "the bench page gave no figures\n";
        return 1;
    }
    const double read_ms = bench["readFileMs"].get<double>();
    const double curl_ms = bench["curlMs"].get<double>();
    std::printf("small call round trip:         %8.3f ms\n", bench["smallCallMs"].get<double>());
    std::printf("read_file of %lld bytes:   %8.1f ms (median of 5)\n", bench["size"].get<long long>(), read_ms);
    std::printf("curl from the asset server:    %8.1f ms (median of 5)\n", curl_ms);
    std::printf("read_file / curl:              %8.2f\n", read_ms / curl_ms);
    std::printf("100 MB store value, set:       %8.1f ms\n", bench["storeSetMs"].get<double>());
    std::printf("  longest main-thread hold:    %8.1f ms (set and save)\n", bench["storeHoldMs"].get<double>());
    return 0;
}
