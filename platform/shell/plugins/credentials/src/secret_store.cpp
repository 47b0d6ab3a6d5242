#include "secret_store.h"

#include <libsecret/secret.h>

namespace shell::plugins {
namespace {

// Items are found by the schema name and these two attributes, never by their label.
const SecretSchema* token_schema() {
    static const SecretSchema schema = {
        "com.marrowfin.reelkeeper.Credential",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string failure_text(GError* error) {
    std::string text = "credential store: ";
    text += error != nullptr && error->message != nullptr ? error->message : "unknown failure";
    g_clear_error(&error);
    return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> lookup_secret(const std::string& application,
                                                                     const std::string& key) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "application", application.c_str(),
                                                "key", key.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(failure_text(error));
    if (secret == nullptr) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret kept
    return value;
}

std::expected<void, std::string> store_secret(const std::string& application, const std::string& key,
                                              const std::string& secret) {
    GError* error = nullptr;
    const std::string label = "MarrowFin Reelkeeper: " + key;
    const gboolean stored = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), nullptr, &error, "application",
                                                       application.c_str(), "key", key.c_str(), nullptr);
    if (!stored || error != nullptr) return std::unexpected(failure_text(error));
    return {};
}

std::expected<void, std::string> clear_secret(const std::string& application, const std::string& key) {
    GError* error = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &error, "application", application.c_str(), "key",
                               key.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(failure_text(error));
    return {};
}

}  // namespace shell::plugins
