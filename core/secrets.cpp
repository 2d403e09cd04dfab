/*
 * Reads, writes and deletes API keys through libsecret's blocking calls and decides whether the
 * keyring or the key file serves them. Each KeyringVault operation checks the name, opens the
 * service anew, and turns a GError into a SecretError through keyring_error. SecretStore sends its
 * three operations through run, which tries the keyring first and remembers the choice for the
 * life of the store. The error kind steers that choice: Unreachable moves to the file, while
 * Locked leaves it open for the next call.
 */
#include "core/secrets.h"

#include <libsecret/secret.h>

#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/secrets_file.h"
#include "core/session_bus.h"
#include "core/utf8.h"

namespace cw::secrets {

namespace {

constexpr const char* kTarget = "clipwright_core::secrets";

// Built once, on first use, and valid until the program ends. The zeroed attributes after the
// first two mark the end of the list for libsecret.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "org.freedesktop.Secret.Generic";
        // Lookups match on the two attributes alone, so an entry stored under another schema name
        // is found as well.
        x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

// Frees the error on every way out of a function. keyring_error copies the text it needs before
// the box is destroyed.
struct GErrorBox {
    GError* e = nullptr;
    ~GErrorBox() { g_clear_error(&e); }
};

// Owns the list and one reference to each item in it. A move leaves the source null, so the items
// are released once; a null list is simply an empty one.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(ItemList&& o) noexcept : items(std::exchange(o.items, nullptr)) {}
    ItemList& operator=(ItemList&&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Owns the reference that open_service hands out.
struct ServiceRef {
    SecretService* svc = nullptr;
    ~ServiceRef() {
        if (svc) g_object_unref(svc);
    }
};

// The name travels as a C string, so "a\0b" would address the entry "a"; D-Bus strings must also
// be valid UTF-8.
bool usable_name(std::string_view id) {
    return utf8::is_valid(id) && id.find('\0') == std::string_view::npos;
}

// The session bus and the Secret Service proxy, or the failure mapped.
Result<SecretService*, SecretError> open_service() {
    // Without a named bus GLib would autolaunch one, and its keyring daemon with it, both
    // outliving the program: the keyring is unreachable and the encrypted key file serves.
    if (!session_bus::available())
        return cw::err(SecretError::unreachable("no session bus: DBUS_SESSION_BUS_ADDRESS is not set"));
    GErrorBox err;
    // Connecting to the bus as a separate step tells a missing bus from a failing service: an
    // error here is mapped with KeyringStep::Connect and becomes Unreachable.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
    if (!bus) return cw::err(keyring_error(err.e, KeyringStep::Connect));
    g_object_unref(bus);
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!svc) return cw::err(keyring_error(err.e));
    return svc;
}

// The caller must unref the table. The final null ends the argument list.
GHashTable* attributes_of(const std::string& id) {
    return secret_attributes_build(schema(), "service", kService, "username", id.c_str(), nullptr);
}

// Every entry of this provider, unlocked where the service lets us.
Result<ItemList, SecretError> find(SecretService* svc, const std::string& id, bool load_secrets) {
    GErrorBox err;
    GHashTable* attrs = attributes_of(id);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    ItemList list;
    list.items = secret_service_search_sync(svc, schema(), attrs, static_cast<SecretSearchFlags>(flags), nullptr, &err.e);
    g_hash_table_unref(attrs);
    // A null list also means that nothing matched, so the error and not the list tells a failure.
    if (err.e) return cw::err(keyring_error(err.e));
    // One entry that stayed locked fails the whole search, so callers never act on a partly usable
    // list.
    for (GList* l = list.items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return cw::err(SecretError::locked("the entry is locked"));
    ItemList out;
    std::swap(out.items, list.items);
    return out;
}

}  // namespace

std::string SecretError::message() const {
    switch (kind) {
        case Kind::Unreachable: return "the system keyring cannot be reached: ***";
        case Kind::Locked: return "the system keyring is locked or did not answer: ***";
        case Kind::Refused: return "the system keyring refused the operation: " + detail;
        case Kind::NoProvider: return "no provider name";
        case Kind::FileUnusable: return "the encrypted key file cannot be used: " + detail;
        case Kind::Damaged: return "the encrypted key file is damaged or was not written on this machine";
    }
    return {};
}

// The specific cases come first. What is left, a timeout for example, becomes Locked, so
// SecretStore::run neither moves to the file nor fixes its choice because of it.
SecretError keyring_error(const GError* e, KeyringStep step) {
    if (!e) return SecretError::locked("unknown failure");
    std::string text = e->message ? e->message : "";
    if (step == KeyringStep::Connect) return SecretError::unreachable(text);
    // Nobody owns the service's name on the bus, which means that no keyring service is there.
    if (e->domain == G_DBUS_ERROR &&
        (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return SecretError::unreachable(text);
    // Looks for the same two conditions by their D-Bus names, in case the domain and code above
    // did not show them. The returned string is ours to free.
    if (gchar* remote = g_dbus_error_get_remote_error(e)) {
        std::string name = remote;
        g_free(remote);
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
            return SecretError::unreachable(text);
    }
    // GLib's answer when it has no bus address and may not start a bus itself.
    if (e->domain == G_IO_ERROR && text.find("autolaunch") != std::string::npos) return SecretError::unreachable(text);
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) return SecretError::refused(kNoSuchEntry);
    return SecretError::locked(text);
}

// No entry is a success with an empty optional; an error means that the answer is not known.
GetResult KeyringVault::get(std::string_view provider) {
    if (!usable_name(provider)) return cw::err(SecretError::refused(kInvalidName));
    auto svc = open_service();
    if (!svc) return cw::err(std::move(svc).error());
    ServiceRef ref{svc.value()};
    auto found = find(ref.svc, std::string(provider), true);
    if (!found) return cw::err(std::move(found).error());
    GList* items = found->items;
    if (!items) return std::optional<ApiKey>();
    // Nothing tells which of several entries holds the right key, so none is chosen.
    if (items->next) return cw::err(SecretError::refused(kSeveralEntries));
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
    if (!value) return cw::err(SecretError::locked("the entry's secret was not handed out"));
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    // The view takes its length from the service and points into value, so value must not be
    // released before the text has been checked and copied.
    std::string_view text(bytes ? bytes : "", bytes ? len : 0);
    if (!utf8::is_valid(text)) {
        secret_value_unref(value);
        return cw::err(SecretError::refused(kNotUtf8));
    }
    // ApiKey makes its own copy, which allows the release on the next line.
    ApiKey key(text);
    secret_value_unref(value);
    return std::optional<ApiKey>(std::move(key));
}

DoneResult KeyringVault::set(std::string_view provider, const ApiKey& key) {
    if (!usable_name(provider)) return cw::err(SecretError::refused(kInvalidName));
    auto svc = open_service();
    if (!svc) return cw::err(std::move(svc).error());
    ServiceRef ref{svc.value()};
    std::string id(provider);
    std::string label = "Clipwright API key for " + id;
    SecretValue* value = secret_value_new(key.view().data(), static_cast<gssize>(key.size()), "text/plain");
    GHashTable* attrs = attributes_of(id);
    GErrorBox err;
    // An entry with the same attributes in the default collection is updated, so setting a key
    // again replaces it.
    gboolean ok = secret_service_store_sync(ref.svc, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                            nullptr, &err.e);
    // Both are released before the result is tested, which covers the failure path too.
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    if (!ok) return cw::err(keyring_error(err.e));
    return {};
}

DoneResult KeyringVault::delete_(std::string_view provider) {
    if (!usable_name(provider)) return cw::err(SecretError::refused(kInvalidName));
    auto svc = open_service();
    if (!svc) return cw::err(std::move(svc).error());
    ServiceRef ref{svc.value()};
    // The secrets are not loaded, since deleting needs only the items.
    auto found = find(ref.svc, std::string(provider), false);
    if (!found) return cw::err(std::move(found).error());
    // Deletes every match, so it also clears the duplicates that get refuses. No match at all is a
    // success. An error part way leaves the earlier entries deleted.
    for (GList* l = found->items; l; l = l->next) {
        GErrorBox err;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err.e)) {
            // The entry vanished between the search and the deletion, which is the wanted outcome.
            if (err.e && err.e->domain == SECRET_ERROR && err.e->code == SECRET_ERROR_NO_SUCH_OBJECT) continue;
            return cw::err(keyring_error(err.e));
        }
    }
    return {};
}

SecretStore SecretStore::system() {
    auto data = paths::data_dir();
    if (!data) return SecretStore(std::nullopt);
    return SecretStore(*data / "keys.v2.dat");
}

// A mutex and an atomic cannot be moved, so Decision lives on the heap and a move of the store
// passes only its pointer. A moved-from store has no Decision and must not be used.
SecretStore::SecretStore(std::optional<std::filesystem::path> key_file)
    : primary_(std::make_unique<KeyringVault>()), decision_(std::make_unique<Decision>()) {
    if (key_file) fallback_ = std::make_unique<secrets_file::EncryptedFile>(std::move(*key_file));
}

SecretStore::SecretStore(SecretStore&&) noexcept = default;
SecretStore& SecretStore::operator=(SecretStore&&) noexcept = default;
SecretStore::~SecretStore() = default;

// Reads without the mutex, so it can return Unknown while the first operation is still running.
SecretStore::Choice SecretStore::choice() const { return decision_->copy.load(std::memory_order_acquire); }

// Runs op on the chosen vault and makes the choice on the way if it is still open. op may run
// twice, first on the keyring and then on the fallback, so it must not use up what it captures.
template <class R, class Op>
R SecretStore::run(std::string_view provider, Op op) {
    std::string_view id = utf8::trim(provider);
    if (id.empty()) return cw::err(SecretError::no_provider());
    auto on = [&](Choice c) -> R {
        if (c == Choice::Fallback && fallback_) return op(*fallback_, id);
        return op(*primary_, id);
    };
    // Once the choice is made, calls take this path without the mutex and can run in parallel.
    Choice seen = decision_->copy.load(std::memory_order_acquire);
    if (seen != Choice::Unknown) return on(seen);

    // Held during the keyring call, so threads that arrive together wait for one decision. The
    // second test then serves those that waited.
    std::lock_guard lock(decision_->mutex);
    if (decision_->choice != Choice::Unknown) return on(decision_->choice);
    auto decide = [&](Choice c) {
        decision_->choice = c;
        decision_->copy.store(c, std::memory_order_release);
    };
    R r = op(*primary_, id);
    if (!r) {
        SecretError::Kind kind = r.error().kind;
        if (kind == SecretError::Kind::Unreachable) {
            // Without a fallback the choice stays open, and the next call tries the keyring again.
            if (!fallback_) return r;
            log::warn(kTarget, "The system keyring does not exist here: the API keys move to the fallback store.");
            decide(Choice::Fallback);
            return op(*fallback_, id);
        }
        if (kind == SecretError::Kind::Locked) return r;
    }
    // Reached after a success, and after a failure such as Refused for several matching entries;
    // from then on the key file is not consulted.
    decide(Choice::Keyring);
    return r;
}

GetResult SecretStore::get(std::string_view provider) {
    return run<GetResult>(provider, [](Vault& v, std::string_view id) { return v.get(id); });
}

DoneResult SecretStore::set(std::string_view provider, const ApiKey& key) {
    // Capturing the key by reference is enough, since run has finished with op when it returns.
    return run<DoneResult>(provider, [&](Vault& v, std::string_view id) { return v.set(id, key); });
}

DoneResult SecretStore::delete_(std::string_view provider) {
    return run<DoneResult>(provider, [](Vault& v, std::string_view id) { return v.delete_(id); });
}

}  // namespace cw::secrets
