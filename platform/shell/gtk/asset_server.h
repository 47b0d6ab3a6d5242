#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/path_scope.h"

namespace shell::gtk {

// The asset protocol: a loopback HTTP server that lets the web view's media player read local
// files the asset scope allows. It listens on 127.0.0.1 on a port of its own choosing and answers
// only addresses whose first segment is a random token of this process; GET and HEAD, with byte
// ranges, streamed piece by piece on a thread of its own, so neither the main loop nor memory
// holds a whole file.
class AssetServer {
public:
    static std::expected<std::unique_ptr<AssetServer>, std::string> start(PathScope scope);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:<port>/<token>/": a file's address is this and its percent-encoded path.
    std::string base_address() const;

    struct State;

private:
    explicit AssetServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The asset scope of the manifest, glob patterns of readable paths, as path scope entries.
PathScope asset_scope(const std::vector<std::string>& patterns, const FolderOwner& owner);

}  // namespace shell::gtk
