/*
 * Serves the page's store commands. load and get_store turn a name into a file and a resource
 * number. The other commands find the StoreFile by number and change its entries on the main
 * thread. File reads and writes are posted to the disk_ strand, so they run one after another in
 * call order. A load's result is added to the resource table back on the main thread, where open_
 * maps each file to its number.
 */
#include "shell/store_plugin.h"

#include <string>
#include <utility>

#include <asio/post.hpp>

#include "atomic_file.h"
#include "shell/app.h"
#include "shell/base_folders.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "store_file.h"
#include "store_path.h"

namespace shell::plugins {
namespace {

Error not_open(ResourceTable::Id rid) { return make_error(ErrorKind::store_not_open, std::to_string(rid)); }

// Only the defaults are taken; the store has no other settings.
std::expected<Json, Error> defaults_of(const PluginArgs& args) {
    auto options = args.object("options");
    if (!options) return std::unexpected(args_error(options.error()));
    Json defaults = Json::object();
    // Any key in options other than defaults is refused. A null defaults leaves the empty object,
    // so {"defaults": null} and {} give the same store.
    for (const auto& [key, value] : options->items()) {
        if (key != "defaults")
            return std::unexpected(args_error(args.invalid("options", "unknown option `" + key + "`")));
        if (!value.is_null() && !value.is_object())
            return std::unexpected(args_error(args.invalid("options", "`defaults` must be an object")));
        if (value.is_object()) defaults = value;
    }
    return defaults;
}

// Entries become [key, value] pairs in the order items() walks them; {"a":1} gives [["a",1]].
Json entry_list(const Json& entries) {
    Json list = Json::array();
    for (const auto& [key, value] : entries.items()) list.push_back(Json::array({key, value}));
    return list;
}

}  // namespace

StorePlugin::StorePlugin(std::optional<std::filesystem::path> data_folder) : data_folder_(std::move(data_folder)) {}

// Must run before any load, reload or save, because those dereference disk_, which is only set
// here. A folder given to the constructor is kept.
void StorePlugin::initialize(AppHandle& app) {
    if (!data_folder_)
        data_folder_ = base_folder_path(
            BaseFolder::app_data,
            {app.context().config.identifier, app.executable_path().value_or(std::filesystem::path())});
    disk_.emplace(asio::make_strand(app.runtime().executor()));
}

bool StorePlugin::handle(std::string_view command, Invoke& call) {
    if (command == "load") load(call, command);
    else if (command == "get_store") get_store(call, command);
    else if (command == "set" || command == "get" || command == "has" || command == "delete" || command == "clear" ||
             command == "reset" || command == "keys" || command == "values" || command == "entries" ||
             command == "length" || command == "reload" || command == "save" || command == "kept_aside")
        with_store(call, command);
    else return false;
    return true;
}

std::optional<ResourceTable::Id> StorePlugin::open_store_of(ResourceTable& table,
                                                            const std::filesystem::path& file) const {
    auto it = open_.find(file);
    if (it == open_.end()) return std::nullopt;
    // A store the page closed is gone from the table; its number is not handed out again.
    auto store = table.get<StoreFile>(it->second);
    if (!store || store->file() != file) return std::nullopt;
    return it->second;
}

void StorePlugin::load(Invoke& call, std::string_view command) {
    const PluginArgs args(command, call.payload);
    auto name = args.text("path");
    if (!name) return call.reply.reject(args_error(name.error()));
    auto defaults = defaults_of(args);
    if (!defaults) return call.reply.reject(defaults.error());
    if (!data_folder_) return call.reply.reject(make_error(ErrorKind::no_data_folder));
    auto file = store_file_path(*data_folder_, *name);
    if (!file) return call.reply.reject(file.error());

    AppHandle& app = call.webview.app();
    // A second load of an open file answers the same store, so the page never holds two copies
    // of one file that overwrite each other.
    if (auto rid = open_store_of(app.resources(), *file)) return call.reply.resolve(*rid);

    // The disk task holds the app by shared pointer and the reply by value, so both are still
    // there when it runs.
    asio::post(*disk_, [this, app = call.webview.app_shared(), reply = call.reply, file = std::move(*file),
                        defaults = std::move(*defaults)]() mutable {
        // A damaged file does not reject the load, because it is moved aside first. Only a failed
        // read or rename rejects.
        auto opened = open_store_entries(file, defaults);
        if (!opened) return reply.reject(opened.error());
        app->run_on_main_thread([this, app, reply, file = std::move(file), defaults = std::move(defaults),
                                 opened = std::move(*opened)]() mutable {
            ResourceTable& table = app->resources();
            // Checked again because a second load of the same file may have been posted before the
            // first was added. The second then answers the first's number, and its own read is
            // dropped.
            if (auto rid = open_store_of(table, file)) return reply.resolve(*rid);
            const auto rid = table.add(std::make_shared<StoreFile>(file, std::move(defaults), std::move(opened.entries),
                                                                   std::move(opened.kept_aside)));
            // Overwrites any entry left by a store the page closed, since open_store_of found none
            // open.
            open_[file] = rid;
            reply.resolve(rid);
        });
    });
}

// Never reads the disk: answers the number of an already open store for that name, or null.
void StorePlugin::get_store(Invoke& call, std::string_view command) {
    auto name = PluginArgs(command, call.payload).text("path");
    if (!name) return call.reply.reject(args_error(name.error()));
    if (!data_folder_) return call.reply.reject(make_error(ErrorKind::no_data_folder));
    auto file = store_file_path(*data_folder_, *name);
    if (!file) return call.reply.reject(file.error());
    auto rid = open_store_of(call.webview.app().resources(), *file);
    call.reply.resolve(rid ? Json(*rid) : Json(nullptr));
}

void StorePlugin::with_store(Invoke& call, std::string_view command) {
    const PluginArgs args(command, call.payload);
    auto rid = args.resource_id();
    if (!rid) return call.reply.reject(args_error(rid.error()));
    auto store = call.webview.app().resources().get<StoreFile>(*rid);
    if (!store) return call.reply.reject(not_open(*rid));
    Json& entries = store->entries();

    if (command == "reload") return reload(call, store);
    if (command == "save") return save(call, store);
    // clear empties the entries and reset returns them to the load's defaults; neither touches the
    // file until a save.
    if (command == "clear") {
        entries = Json::object();
        return call.reply.resolve(nullptr);
    }
    if (command == "reset") {
        entries = store->defaults();
        return call.reply.resolve(nullptr);
    }
    if (command == "keys" || command == "values") {
        Json list = Json::array();
        for (const auto& [key, value] : entries.items()) list.push_back(command == "keys" ? Json(key) : value);
        return call.reply.resolve(std::move(list));
    }
    if (command == "entries") return call.reply.resolve(entry_list(entries));
    if (command == "kept_aside")
        return call.reply.resolve(store->kept_aside() ? Json(store->kept_aside()->string()) : Json(nullptr));
    if (command == "length") return call.reply.resolve(entries.size());

    // Only get, has, delete and set reach this point, and they all need a key.
    auto key = args.text("key");
    if (!key) return call.reply.reject(args_error(key.error()));
    const auto found = entries.find(*key);
    const bool exists = found != entries.end();
    // get answers a pair so that a stored null can be told from a missing key: [null, true] versus
    // [null, false].
    if (command == "get") return call.reply.resolve(Json::array({exists ? *found : Json(nullptr), exists}));
    if (command == "has") return call.reply.resolve(exists);
    if (command == "delete") {
        // Deleting a missing key is not an error; the reply says whether anything was removed.
        if (exists) entries.erase(found);
        return call.reply.resolve(exists);
    }
    // set
    auto value = args.value("value");
    if (!value) return call.reply.reject(args_error(value.error()));
    // Replaces the value of an existing key or adds a new one. The file changes only on save.
    entries[*key] = **value;
    call.reply.resolve(nullptr);
}

// The read runs on disk_ after any save posted earlier, so it sees that save's file; with no file
// it gives the defaults. Unlike load, a damaged file rejects the reload and leaves the entries as
// they were.
void StorePlugin::reload(Invoke& call, const std::shared_ptr<StoreFile>& store) {
    asio::post(*disk_, [app = call.webview.app_shared(), reply = call.reply, store] {
        auto entries = read_store_entries(store->file(), store->defaults());
        if (!entries) return reply.reject(entries.error());
        app->run_on_main_thread([reply, store, entries = std::move(*entries)]() mutable {
            store->entries() = std::move(entries);
            reply.resolve(nullptr);
        });
    });
}

void StorePlugin::save(Invoke& call, const std::shared_ptr<StoreFile>& store) {
    // The entries are taken now, so a set that follows before the write is not part of this save;
    // their text, which takes far longer than the copy for a large value, is made off the main thread.
    asio::post(*disk_, [reply = call.reply, file = store->file(), entries = store->entries()] {
        // A failed write leaves the earlier file as it was and rejects with the error.
        auto written = replace_file_atomically(file, store_file_text(entries));
        if (!written) return reply.reject(written.error());
        reply.resolve(nullptr);
    });
}

// Built without a folder, so initialize picks the app data folder.
std::unique_ptr<Plugin> make_store() { return std::make_unique<StorePlugin>(); }

}  // namespace shell::plugins
