/*
 * Checks where API keys end up under each keyring state: no bus, a bus with no Secret Service, a
 * working keyring and a locked one. A store starts undecided, and its first answered operation
 * settles it on the keyring or the fallback file; the tests read that through choice(), the
 * returned errors and the log. Tests without a bus change the environment before they build a
 * store. The two that need a bus rerun themselves in a child process with its own session, and the
 * parent run only judges the child's result.
 */
#include "core/secrets.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/secrets_file.h"
#include "support/freed_memory.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
// libsecret has a C type named SecretError too: the tests live in the store's namespace.
namespace cw::secrets {

namespace {

// Matched as a substring of captured log lines, so a rewording in the store makes the counts below
// drop to 0.
constexpr const char* kSwitch = "The system keyring does not exist here: the API keys move to the fallback store.";

// No session bus can be found or started from here.
void cut_off_the_bus(const fs::path& runtime_dir) {
    // GLib looks for a bus in this variable, then for a socket named bus in the runtime directory,
    // and can autolaunch one through the X11 display. All three routes have to be closed, so
    // runtime_dir must hold no such socket.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
}

// Folds a failed call and an absent key into the same nullopt, so a test that must tell them apart
// checks the result first. The text is copied because callers pass a temporary result whose key
// dies with it.
std::optional<std::string> value_of(const GetResult& r) {
    if (!r || !r.value()) return std::nullopt;
    return std::string(r.value()->view());
}

}  // namespace

// Keyring text for the unreachable and locked kinds shows up only as ***, while the store's own
// wording, such as kNoSuchEntry, is printed in full.
TEST(SecretError, DisplayTexts) {
    struct Case {
        SecretError e;
        const char* text;
    };
    const Case cases[] = {
        {SecretError::unreachable("Cannot autolaunch D-Bus"), "the system keyring cannot be reached: ***"},
        {SecretError::locked("Prompt dismissed"), "the system keyring is locked or did not answer: ***"},
        {SecretError::refused(kNoSuchEntry), "the system keyring refused the operation: no such entry"},
        {SecretError::no_provider(), "no provider name"},
        {SecretError::file_unusable("cannot be opened (permission denied)"),
         "the encrypted key file cannot be used: cannot be opened (permission denied)"},
        {SecretError::damaged(), "the encrypted key file is damaged or was not written on this machine"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
    EXPECT_EQ(fmt::format("{}", SecretError::no_provider()), "no provider name");
}

// The kind steers the store as well as the message: an unreachable keyring lets the fallback file
// take over, a locked one makes the operation fail with the store still undecided.
TEST(SecretStore, KeyringFailuresMapped) {
    struct Case {
        GError* e;
        KeyringStep step;
        SecretError::Kind kind;
    };
    // Timeouts and unknown methods count as Locked, not Unreachable, so they don't trigger the
    // switch to the file. The error built from a D-Bus name carries that name as a prefix in its
    // message, and the prefix has to survive in the detail too.
    Case cases[] = {
        {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Cannot autolaunch D-Bus without X11 $DISPLAY"),
         KeyringStep::Call, SecretError::Kind::Unreachable},
        {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Could not connect: No such file or directory"),
         KeyringStep::Connect, SecretError::Kind::Unreachable},
        {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "The name is not activatable"),
         KeyringStep::Call, SecretError::Kind::Unreachable},
        {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "no owner"), KeyringStep::Call,
         SecretError::Kind::Unreachable},
        {g_dbus_error_new_for_dbus_error("org.freedesktop.DBus.Error.NameHasNoOwner", "no owner"), KeyringStep::Call,
         SecretError::Kind::Unreachable},
        {g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "Cannot create an item in a locked collection"),
         KeyringStep::Call, SecretError::Kind::Locked},
        {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"), KeyringStep::Call,
         SecretError::Kind::Locked},
        {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Object does not exist"), KeyringStep::Call,
         SecretError::Kind::Locked},
        {g_error_new_literal(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, "No such item"), KeyringStep::Call,
         SecretError::Kind::Refused},
    };
    for (auto& c : cases) {
        // keyring_error only borrows the GError: its message is read again below and it is freed
        // at the end of the turn. The checks are EXPECT, not ASSERT, so a mismatch still reaches
        // that free.
        SecretError s = keyring_error(c.e, c.step);
        EXPECT_EQ(s.kind, c.kind) << c.e->message;
        if (s.kind != SecretError::Kind::Refused) {
            EXPECT_EQ(s.detail, c.e->message) << "the detail is kept";
        }
        g_error_free(c.e);
    }
}

TEST(SecretStore, BlankProviderReachesNoStore) {
    test::TempDir dir{"cw-secrets"};
    cut_off_the_bus(dir.path());
    SecretStore store(dir.path() / "keys.v2.dat");
    // U+3000 is the ideographic space, so blank covers Unicode whitespace and not just ASCII.
    for (const char* id : {"", "   ", "\t\u3000\n"}) {
        EXPECT_EQ(store.get(id).error().message(), "no provider name");
        EXPECT_EQ(store.set(id, ApiKey("k")).error().message(), "no provider name");
        EXPECT_EQ(store.delete_(id).error().message(), "no provider name");
    }
    // Still Unknown after nine calls with no bus: the name is checked before a backend is picked,
    // otherwise the first call would have switched to the file.
    EXPECT_EQ(store.choice(), SecretStore::Choice::Unknown) << "nothing was asked";
    EXPECT_FALSE(fs::exists(dir.path() / "keys.v2.dat"));
}

TEST(SecretStore, WithoutABusTheFileTakesOver) {
    test::log_capture().clear();
    test::TempDir dir{"cw-secrets"};
    cut_off_the_bus(dir.path());
    fs::path file = dir.path() / "data" / "keys.v2.dat";
    {
        // Seeds the file through its own class, in a scope that ends before the store opens the
        // same path. The data folder doesn't exist yet, so set() has to create it.
        secrets_file::EncryptedFile seed(file);
        ASSERT_TRUE(seed.set("openai", ApiKey("sk-from-file")));
    }
    SecretStore store(file);
    // The padded name finds the entry seeded as "openai", so names are trimmed before lookup.
    auto r = store.get(" openai ");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(value_of(r), "sk-from-file");
    EXPECT_EQ(store.choice(), SecretStore::Choice::Fallback);
    EXPECT_EQ(test::log_capture().count_containing(kSwitch), 1u);

    ASSERT_TRUE(store.set("anthropic", ApiKey("sk-two")));
    EXPECT_EQ(value_of(store.get("anthropic")), "sk-two");
    ASSERT_TRUE(store.delete_("openai"));
    // Deleting a key that was never there is a success, in the file as in the keyring.
    ASSERT_TRUE(store.delete_("never-stored"));
    EXPECT_EQ(value_of(store.get("openai")), std::nullopt);
    EXPECT_EQ(test::log_capture().count_containing(kSwitch), 1u) << "the switch is logged once";
    // Counts everything logged under this target, so the five operations after the switch must add
    // no message of any kind.
    EXPECT_EQ(static_cast<int>(test::log_capture().messages("clipwright_core::secrets").size()), 1);

    // A store without a fallback keeps failing and never decides.
    SecretStore bare(std::nullopt);
    EXPECT_FALSE(bare.has_fallback());
    // The second turn shows that a failure isn't remembered as a decision: the keyring is tried
    // again and the kind stays Unreachable.
    for (int i = 0; i < 2; ++i) {
        auto g = bare.get("openai");
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error().kind, SecretError::Kind::Unreachable);
        EXPECT_EQ(bare.choice(), SecretStore::Choice::Unknown);
    }
}

TEST(SecretStore, SystemStoreUsesTheDataFolder) {
    test::TempDir dir{"cw-secrets"};
    cut_off_the_bus(dir.path());
    // Set before system() is called, so the path it works out lies in the temporary folder and not
    // among the user's own data.
    setenv("XDG_DATA_HOME", (dir.path() / "share").c_str(), 1);
    SecretStore store = SecretStore::system();
    EXPECT_TRUE(store.has_fallback());
    ASSERT_TRUE(store.set("openai", ApiKey("sk-x")));
    EXPECT_TRUE(fs::exists(dir.path() / "share" / "Clipwright" / "keys.v2.dat"));
}

using test::expect_inner_pass;
using test::inside_session;
using test::rerun_in_session;

// A session bus where nothing provides the Secret Service: the file takes over.
TEST(SecretStore, BusWithoutSecretService) {
    // The parent run starts the child and returns; only the child, inside the session, gets to the
    // store checks below.
    if (!inside_session()) {
        // The configuration names no service directories, so the bus can't activate a Secret
        // Service on demand. Connecting works, but the call finds no owner for the name.
        const char* config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        auto r = rerun_in_session("", config);
        if (r.status == -1) CW_SKIP() << "no D-Bus session could be started:\n" << r.output;
        expect_inner_pass(r);
        return;
    }
    test::log_capture().clear();
    test::TempDir dir{"cw-secrets"};
    SecretStore store(dir.path() / "keys.v2.dat");
    // Here a write is the first operation, so the switch must also carry the key over to the file
    // and not just serve reads.
    ASSERT_TRUE(store.set("openai", ApiKey("sk-file")));
    EXPECT_EQ(store.choice(), SecretStore::Choice::Fallback);
    EXPECT_EQ(value_of(store.get("openai")), "sk-file");
    EXPECT_TRUE(fs::exists(dir.path() / "keys.v2.dat"));
    EXPECT_EQ(test::log_capture().count_containing(kSwitch), 1u);
}

// The keyring half runs inside its own D-Bus session with gnome-keyring-daemon (unlocked
// with an empty password), in a child run of this test program.
TEST(SecretStore, RealSecretService) {
    if (!inside_session()) {
        auto r = rerun_in_session(test::kKeyringSetup);
        // This status means the keyring setup failed in the child, which is a skip; other outcomes
        // go to expect_inner_pass.
        if (r.status == 77) CW_SKIP() << "gnome-keyring-daemon could not start a Secret Service:\n" << r.output;
        expect_inner_pass(r);
        return;
    }

    test::TempDir dir{"cw-secrets"};
    fs::path file = dir.path() / "keys.v2.dat";
    SecretStore store(file);
    // An absent key is a success holding an empty optional, and that answer is enough to settle
    // the store on the keyring.
    auto none = store.get("openai");
    ASSERT_TRUE(none) << none.error().message() << " / " << none.error().detail;
    EXPECT_FALSE(none.value().has_value());
    EXPECT_EQ(store.choice(), SecretStore::Choice::Keyring);

    ASSERT_TRUE(store.set("openai", ApiKey("sk-keyring-1")));
    ASSERT_TRUE(store.set("anthropic", ApiKey("sk-keyring-2")));
    // Trimmed to "openai", so it overwrites sk-keyring-1 and leaves the "anthropic" entry alone.
    ASSERT_TRUE(store.set(" openai\t", ApiKey("sk-keyring-3")));
    EXPECT_EQ(value_of(store.get("openai")), "sk-keyring-3") << "a set replaces the entry";
    EXPECT_EQ(value_of(store.get("anthropic")), "sk-keyring-2");

    // Another store (as the key import has) sees the same entries under service "Clipwright".
    SecretStore other(std::nullopt);
    EXPECT_EQ(value_of(other.get("anthropic")), "sk-keyring-2");
    GError* e = nullptr;
    const SecretSchema* any = SECRET_SCHEMA_COMPAT_NETWORK;  // unused; attributes below are what matter
    (void)any;
    // Created without free functions: the table only borrows the string literals, so replacing an
    // entry or dropping the table frees no strings.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "Clipwright");
    g_hash_table_insert(attrs, (gpointer) "username", (gpointer) "openai");
    // With no schema, matching goes by the attributes alone. SECRET_SEARCH_ALL returns every match
    // instead of the first, so a length of 1 proves the second set replaced the item and made no
    // duplicate.
    GList* items = secret_service_search_sync(nullptr, nullptr, attrs,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &e);
    ASSERT_EQ(e, nullptr);
    ASSERT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);

    // A key read from the keyring leaves nothing in its released buffer.
    {
        // Held by unique_ptr so that reset() ends the key at a chosen moment; the watch must be
        // given the buffer's address before that.
        auto key = std::make_unique<ApiKey>(std::move(*store.get("openai").value()));
        ASSERT_EQ(key->view(), "sk-keyring-3");
        test::FreedWatch w("sk-keyring-3", key->c_str());
        key.reset();
        EXPECT_EQ(w.holding, 0);
    }

    // A stored secret that is not UTF-8.
    SecretValue* bin = secret_value_new("\xff\xfe\x01", 3, "application/octet-stream");
    // Stored directly through libsecret under the attributes the store searches by, so
    // store.get("binary") finds bytes that were never passed through ApiKey. 0xff can't occur in
    // UTF-8.
    g_hash_table_replace(attrs, (gpointer) "username", (gpointer) "binary");
    ASSERT_TRUE(secret_service_store_sync(nullptr, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "bin", bin, nullptr, &e));
    secret_value_unref(bin);
    auto b = store.get("binary");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "the system keyring refused the operation: the stored key is not UTF-8 text");

    ASSERT_TRUE(store.delete_("openai"));
    ASSERT_TRUE(store.delete_("openai")) << "deleting an absent key succeeds";
    EXPECT_EQ(value_of(store.get("openai")), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "keys in the keyring never reach the file";

    // A locked keyring: the operation fails and a fresh store stays undecided.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &e);
    ASSERT_TRUE(svc) << e->message;
    SecretCollection* coll = secret_collection_for_alias_sync(svc, "default", SECRET_COLLECTION_NONE, nullptr, &e);
    ASSERT_TRUE(coll);
    // A one-node list on the stack, enough for the lock call and with nothing to free.
    GList one = {coll, nullptr, nullptr};
    ASSERT_GE(secret_service_lock_sync(svc, &one, nullptr, nullptr, &e), 1);
    // A new store is needed because the first has already settled on the keyring. It is given a
    // file, yet a locked keyring must not send it there.
    SecretStore fresh(file);
    auto locked = fresh.get("anthropic");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "the system keyring is locked or did not answer: ***");
    EXPECT_EQ(fresh.choice(), SecretStore::Choice::Unknown);
    // Writing is the riskier case: falling back here would leave a key in the file while the
    // others sit in the keyring.
    auto refused = fresh.set("gemini", ApiKey("sk-g"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SecretError::Kind::Locked);
    EXPECT_EQ(fresh.choice(), SecretStore::Choice::Unknown);
    EXPECT_FALSE(fresh.delete_("anthropic"));
    EXPECT_FALSE(fs::exists(file));
    g_object_unref(coll);
    g_object_unref(svc);
    g_hash_table_unref(attrs);
}

}  // namespace cw::secrets
