#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace reelkeeper::test {

inline std::string quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and answers what it wrote to its standard output.
inline std::string command_output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

// ffprobe's JSON answer for a file; discarded (is_discarded()) when ffprobe gave none.
inline nlohmann::json ffprobe_json(const std::string& args, const std::string& path) {
    return nlohmann::json::parse(command_output("ffprobe -v error " + args + " -of json " + quoted(path)), nullptr,
                                 false);
}

struct VideoInfo {
    std::string codec;
    double duration = 0;
    std::vector<double> frame_times;  // presentation times of the video packets, ascending
};

inline VideoInfo probe_video(const std::string& path) {
    VideoInfo info;
    const auto json = nlohmann::json::parse(
        command_output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name:format=duration "
                       "-show_entries packet=pts_time -of json " +
                       quoted(path)),
        nullptr, false);
    if (json.is_discarded()) return info;
    if (json.contains("streams") && !json["streams"].empty()) info.codec = json["streams"][0].value("codec_name", "");
    if (json.contains("format")) info.duration = std::stod(json["format"].value("duration", std::string("0")));
    if (json.contains("packets"))
        for (const auto& packet : json["packets"])
            if (packet.contains("pts_time"))
                info.frame_times.push_back(std::stod(packet["pts_time"].get<std::string>()));
    std::sort(info.frame_times.begin(), info.frame_times.end());
    return info;
}

// Frames keep their own times through the decode, so none is dropped or repeated to fill the
// nominal rate.
inline const char* const keep_frame_times = " -fps_mode passthrough";

// The MD5 of every decoded picture, in presentation order.
inline std::vector<std::string> frame_hashes(const std::string& path) {
    std::vector<std::string> hashes;
    std::istringstream lines(command_output("ffmpeg -nostdin -v error -i " + quoted(path) + keep_frame_times +
                                            " -f framemd5 - 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// Whatever a full decode reports at warning level or above (decoder errors, timestamp faults).
inline std::string decode_complaints(const std::string& path) {
    return command_output("ffmpeg -nostdin -v warning -i " + quoted(path) + " -f null - 2>&1");
}

// The types of a file's top-level boxes, in file order ("ftyp", "moov", "mdat", ...).
inline std::vector<std::string> top_level_boxes(const std::string& path) {
    std::vector<std::string> types;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        unsigned char head[16] = {};
        const auto at = in.tellg();
        if (!in.read(reinterpret_cast<char*>(head), 8)) break;
        std::uint64_t size = std::uint64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        if (size == 1 && in.read(reinterpret_cast<char*>(head + 8), 8)) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
        }
        types.emplace_back(reinterpret_cast<const char*>(head) + 4, 4);
        if (size < 8) break;
        in.seekg(at + std::streamoff(size));
    }
    return types;
}

// The duration GStreamer's discoverer reads, in seconds; negative when it reads none. Its plugin
// registry stays in `scratch`, away from the user's cache.
inline double discovered_seconds(const std::string& path, const std::string& scratch) {
    const std::string out = command_output("GST_REGISTRY=" + quoted(scratch + "/gst-registry.bin") +
                                           " gst-discoverer-1.0 " + quoted(path) + " 2>&1");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))"))) return -1;
    return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
}

}  // namespace reelkeeper::test
