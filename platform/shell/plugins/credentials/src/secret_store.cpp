/*
 * Reads, writes and removes one application's secrets through libsecret's synchronous password
 * calls, finding each item by a fixed schema with application and key attributes. On failure it
 * asks the session bus directly whether a Secret Service is running or can be started. An absent
 * service is then reported as its own error kind, not with whatever message libsecret gave.
 */
#include "secret_store.h"

#include <libsecret/secret.h>

namespace shell::plugins {
namespace {

// Items are found by the schema name and these two attributes, never by their label.
const SecretSchema* token_schema() {
    // The schema is static so that it lasts the whole process, since libsecret receives its
    // address. The entry with a null name ends the attribute list, and the trailing zero fields
    // fill the struct's reserved members.
    static const SecretSchema schema = {"com.marrowfin.reelkeeper.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

constexpr const char* secret_service_name = "org.freedesktop.secrets";

// Calls a method of the message bus itself, with the default timeout. It answers null when the
// call fails or the reply has a type other than answer_type.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* arguments, const char* answer_type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, arguments, G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                       nullptr, nullptr);
}

bool service_running(GDBusConnection* bus) {
    // A failed query counts as "not running"; g_autoptr frees the answer on every return.
    g_autoptr(GVariant) answer = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", secret_service_name), "(b)");
    if (answer == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    return owned;
}

bool service_startable(GDBusConnection* bus) {
    // Lists the names the bus can start on demand; the scan stops at the first match.
    g_autoptr(GVariant) answer = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
    if (answer == nullptr) return false;
    g_autoptr(GVariantIter) names = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(answer, "(as)", &names);
    while (!found && g_variant_iter_next(names, "&s", &name)) found = g_str_equal(name, secret_service_name);
    return found;
}

// Whether the session bus has a Secret Service running or one it can start.
bool secret_service_on_session() {
    // A session with no reachable bus counts as having no service.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    return service_running(bus) || service_startable(bus);
}

// libsecret names a missing service in several ways (no bus, no name, no activation file).
Error failure(const GError* error) {
    // A failure is blamed on a missing service only when the bus shows none, running or startable.
    // Otherwise libsecret's message is passed on, or a fixed text when there is none.
    if (!secret_service_on_session()) return make_error(ErrorKind::no_secret_service);
    return make_error(ErrorKind::credential_store,
                      error != nullptr && error->message != nullptr ? error->message : "unknown failure");
}

}  // namespace

std::expected<std::optional<std::string>, Error> lookup_secret(const std::string& application, const std::string& key) {
    g_autoptr(GError) error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "application", application.c_str(),
                                                "key", key.c_str(), nullptr);
    // The error is checked before the result, since a failed lookup also returns null.
    if (error != nullptr) return std::unexpected(failure(error));
    // No error and no secret means there is no item for this key: the answer is an empty optional,
    // not a failure.
    if (secret == nullptr) return std::nullopt;
    // The text is copied out before libsecret's buffer is freed.
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret kept
    return value;
}

std::expected<void, Error> store_secret(const std::string& application, const std::string& key,
                                        const std::string& secret) {
    g_autoptr(GError) error = nullptr;
    // The label is a fixed prefix plus the key; lookups never use it.
    const std::string label = "MarrowFin Reelkeeper: " + key;
    const gboolean stored =
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &error, "application", application.c_str(), "key", key.c_str(), nullptr);
    // Either a false result or a set error counts as failure, and failure(error) copes with a null
    // error.
    if (!stored || error != nullptr) return std::unexpected(failure(error));
    return {};
}

std::expected<void, Error> clear_secret(const std::string& application, const std::string& key) {
    g_autoptr(GError) error = nullptr;
    // Clearing a key that has no item is not an error; only a reported GError fails the call.
    secret_password_clear_sync(token_schema(), nullptr, &error, "application", application.c_str(), "key", key.c_str(),
                               nullptr);
    if (error != nullptr) return std::unexpected(failure(error));
    return {};
}

}  // namespace shell::plugins
