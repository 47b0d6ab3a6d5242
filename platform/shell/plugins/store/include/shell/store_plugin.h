#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "shell/plugin.h"
#include "shell/resources.h"

namespace shell::plugins {

class StoreFile;

// Key-value stores, each kept in one JSON file below the app data folder and held by the page
// under a resource number. The files are read and written in call order on one strand of the
// runtime, so the last save of a quick run of saves is the one that stays on disk.
class StorePlugin final : public Plugin {
public:
    // Without a folder, the app data folder of the application's identifier.
    explicit StorePlugin(std::optional<std::filesystem::path> data_folder = std::nullopt);

    std::string_view name() const override { return "store"; }
    void initialize(AppHandle& app) override;
    bool handle(std::string_view command, Invoke& call) override;

private:
    using StoreCommand = void (StorePlugin::*)(Invoke&, std::string_view);

    void load(Invoke& call, std::string_view command);
    void get_store(Invoke& call, std::string_view command);
    void with_store(Invoke& call, std::string_view command);
    void reload(Invoke& call, const std::shared_ptr<StoreFile>& store);
    void save(Invoke& call, const std::shared_ptr<StoreFile>& store);

    // The open store of this file, if the page still holds one.
    std::optional<ResourceTable::Id> open_store_of(ResourceTable& table, const std::filesystem::path& file) const;

    std::optional<std::filesystem::path> data_folder_;
    std::optional<asio::strand<asio::any_io_executor>> disk_;
    std::map<std::filesystem::path, ResourceTable::Id> open_;  // main thread
};

}  // namespace shell::plugins
