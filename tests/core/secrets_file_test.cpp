/*
 * Checks the encrypted key file along its whole path: a machine id becomes keys, a table of API
 * keys becomes JSON, and the JSON becomes an encrypted, tagged file that has to read back. The
 * fixture gives each test its own directory with a machine id file and a key file path, and
 * several vaults on that path must see each other's writes. Other tests call the helpers
 * underneath directly: keystream, key derivation, id reading, setting aside and the JSON reader.
 * Error texts are compared word for word, so a changed message has to be changed here too. The log
 * capture is shared, so tests that count its lines clear it first.
 */
#include "core/secrets_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "core/utf8.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;
using namespace cw::secrets_file;
using secrets::SecretError;

namespace {

// Already in the form read_machine_id returns, 32 lower-case hexadecimal digits without a line
// end, so tests can compare against it and derive keys from it directly.
constexpr const char* kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";
constexpr const char* kDamaged = "the encrypted key file is damaged or was not written on this machine";

// The mode is set by chmod after writing, so the umask has no say in it. The default is 0600
// because a key file that the group or others can read is refused.
void write(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
    test::write_bytes(p, bytes);
    chmod(p.c_str(), mode);
}

// The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and sticky,
// so a result compares directly with a value such as 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

struct KeyFile : ::testing::Test {
    test::TempDir dir{"cw-keys"};
    fs::path id_file = dir.path() / "machine-id";
    // Neither folder above the file exists at first: the first set has to create both, and their
    // modes are checked.
    fs::path file = dir.path() / "data" / "Clipwright" / "keys.v2.dat";

    // The id file is readable by everyone on purpose; the rule against readable files concerns the
    // key file only. The line end has to be trimmed by the reader.
    void SetUp() override { write(id_file, std::string(kMachineId) + "\n", 0644); }
    EncryptedFile vault() { return EncryptedFile(file, {id_file, dir.path() / "absent"}); }
};

// For reads that should succeed: an error is recorded as a test failure and then gives nullopt,
// the same as a key that is not stored. Tests that expect a refusal call get themselves. The text
// is copied out because the view ends with the key it belongs to.
std::optional<std::string> got(EncryptedFile& v, std::string_view id) {
    auto r = v.get(id);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    if (!r || !r.value()) return std::nullopt;
    return std::string(r.value()->view());
}

}  // namespace

TEST_F(KeyFile, MissingFileThenSetGetReplaceDelete) {
    auto v = vault();
    // Reading a missing file means "no key", not an error, and must not create the file.
    EXPECT_EQ(got(v, "openai"), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(v.delete_("openai")) << "deleting a key never stored succeeds";

    ASSERT_TRUE(v.set("openai", secrets::ApiKey("sk-one")));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file.parent_path().parent_path()), 0700u);
    // The quotes and the line feed have to survive the escaping into JSON and back.
    ASSERT_TRUE(v.set("anthropic", secrets::ApiKey("sk-two \"quoted\"\n")));
    ASSERT_TRUE(v.set("openai", secrets::ApiKey("sk-three")));

    auto other = vault();  // a second object reads what the first wrote
    EXPECT_EQ(got(other, "openai"), "sk-three");
    EXPECT_EQ(got(other, "anthropic"), "sk-two \"quoted\"\n");
    EXPECT_EQ(got(other, "gemini"), std::nullopt);

    ASSERT_TRUE(v.delete_("openai"));
    EXPECT_EQ(got(v, "openai"), std::nullopt);
    EXPECT_EQ(got(v, "anthropic"), "sk-two \"quoted\"\n");
    ASSERT_TRUE(v.delete_("anthropic"));
    EXPECT_FALSE(fs::exists(file)) << "removing the last key removes the file";
    EXPECT_EQ(test::entry_names(file.parent_path()), std::vector<std::string>{}) << "no temporary file left";
}

TEST_F(KeyFile, AStaleTemporaryFailsOneSetAndIsRemoved) {
    auto v = vault();
    ASSERT_TRUE(v.set("openai", secrets::ApiKey("sk-one")));
    const std::string before = test::read_bytes(file);
    // Foretells the temporary name the next set will use, from the process id and the counter's
    // present value. Another set between this line and the one below would move the counter on,
    // and the clash would not happen.
    fs::path stale = file.parent_path() / fmt::format("keys.v2.dat.{}.{}.tmp", getpid(), TEMPORARY_COUNTER.load());
    write(stale, "left by an earlier process");
    // The leftover is not written over: the set fails, the key file keeps its bytes, and the
    // leftover is cleared away so that the following set succeeds.
    auto r = v.set("openai", secrets::ApiKey("sk-two"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the encrypted key file cannot be used: cannot be written (file exists)");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(test::read_bytes(file), before);
    ASSERT_TRUE(v.set("openai", secrets::ApiKey("sk-two")));
    EXPECT_EQ(got(v, "openai"), "sk-two");
    EXPECT_EQ(test::entry_names(file.parent_path()), std::vector<std::string>{"keys.v2.dat"});
}

TEST_F(KeyFile, LayoutAndTag) {
    auto v = vault();
    ASSERT_TRUE(v.set("openai", secrets::ApiKey("k1")));
    ASSERT_TRUE(v.set("anthropic", secrets::ApiKey("k2")));
    std::string first = test::read_bytes(file);
    // Sorted by id and without spaces: anthropic comes first although openai was stored first.
    const std::string json = R"({"anthropic":"k2","openai":"k1"})";
    // The 49 extra bytes are 1 leading byte, 16 of nonce and 32 of tag. With this JSON of 32 bytes
    // the file has 81: the nonce at 1 to 16, the ciphertext at 17 to 48, the tag at 49 to 80.
    ASSERT_EQ(first.size(), 49 + json.size());
    EXPECT_EQ(first[0], 2);

    const Keys* k = v.keys();
    ASSERT_NE(k, nullptr);
    std::array<unsigned char, 16> nonce{};
    std::memcpy(nonce.data(), first.data() + 1, 16);
    std::string plain = first.substr(17, json.size());
    // Encryption and decryption are the same step, so applying the keystream to the ciphertext
    // gives the JSON back.
    apply_keystream(*k, nonce, std::span(reinterpret_cast<unsigned char*>(plain.data()), plain.size()));
    EXPECT_EQ(plain, json);

    // The tag is PBKDF2 with one iteration keyed by the authentication key over the bytes before it.
    std::array<unsigned char, 32> expected{};
    // The input is everything but the last 32 bytes, so the leading byte and the nonce are covered
    // as well as the ciphertext.
    ASSERT_TRUE(pbkdf2_sha256(k->authentication,
                              std::span(reinterpret_cast<const unsigned char*>(first.data()), first.size() - 32), 1,
                              expected));
    EXPECT_EQ(first.substr(first.size() - 32), std::string(reinterpret_cast<char*>(expected.data()), 32));

    // The stored value does not change, yet the nonce must: under the same key, a repeated nonce
    // would repeat the keystream.
    ASSERT_TRUE(v.set("anthropic", secrets::ApiKey("k2")));
    EXPECT_NE(test::read_bytes(file).substr(1, 16), first.substr(1, 16)) << "a new nonce for every write";
}

TEST(KeyFileCipher, CounterWrapsAt128Bits) {
    Keys k;
    // Gives the bytes 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so no value overflows a byte.
    for (int i = 0; i < 32; ++i) k.encryption[i] = static_cast<unsigned char>(i * 7 + 1);
    std::array<unsigned char, 16> nonce;
    nonce.fill(0xff);
    // 40 bytes need two full 16-byte blocks and 8 bytes of a third, so the cut-off last block is
    // covered too.
    std::array<unsigned char, 40> data{};
    apply_keystream(k, nonce, data);  // zeros in: the keystream out

    // Keystream blocks: AES(ff..ff), AES(00..00), AES(00..01), the last one partial.
    unsigned char counters[48] = {};
    std::memset(counters, 0xff, 16);
    // Index 47 is the last byte of the third block: the counter is big-endian, and the carry out
    // of its top byte is lost, which makes the second block all zeros.
    counters[47] = 1;
    unsigned char expected[48];
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB encrypts each counter block by itself, so this gives the expected keystream without
    // using the counting code under test.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, k.encryption.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected, &len, counters, 48);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(std::memcmp(data.data(), expected, data.size()), 0);
}

TEST(KeyFileCipher, DerivationAgreesWithOpensslKdf) {
    // Asks the openssl command line program for the same derivation as an independent second
    // opinion. The password option is passed whole, as "pass:" with text or "hexpass:" with
    // hexadecimal bytes. Error output is merged in, so a failing command shows its message in the
    // mismatch.
    auto openssl = [](const std::string& pass_opt, std::string_view salt, unsigned iter) {
        std::string cmd = fmt::format(
            "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt '{}' -kdfopt 'salt:{}' -kdfopt iter:{} PBKDF2 2>&1",
            pass_opt, salt, iter);
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        // The program prints bytes as AB:CD with a line end; without the separators and in lower
        // case, the text has the form that hex() gives.
        out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ':' || c == '\n'; }), out.end());
        return utf8::ascii_lower(out);
    };
    auto hex = [](std::span<const unsigned char> b) {
        std::string s;
        for (unsigned char c : b) s += fmt::format("{:02x}", c);
        return s;
    };
    std::array<unsigned char, 32> master{};
    // The password is the id's 32 characters as text, not the 16 bytes they would spell.
    ASSERT_TRUE(pbkdf2_sha256(std::span(reinterpret_cast<const unsigned char*>(kMachineId), 32),
                              std::span(reinterpret_cast<const unsigned char*>(kDerivation.salt.data()),
                                        kDerivation.salt.size()),
                              kDerivation.iterations, master));
    EXPECT_EQ(hex(master), openssl(std::string("pass:") + kMachineId, kDerivation.salt, kDerivation.iterations));
    // Two stages: the id and the salt give the master key with the full iteration count, then one
    // iteration over the master key with a different label as salt gives each of the two keys.
    Keys k = derive_keys(kMachineId);
    // The master key is raw bytes that may include zero, so it goes to the command line in
    // hexadecimal.
    EXPECT_EQ(hex(k.encryption), openssl("hexpass:" + hex(master), kDerivation.encryption_label, 1));
    EXPECT_EQ(hex(k.authentication), openssl("hexpass:" + hex(master), kDerivation.authentication_label, 1));
}

TEST_F(KeyFile, MachineIdCandidates) {
    struct Case {
        const char* content;
        bool usable;
    };
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda", false},     // 31 characters
        {"3d1219c7c4c5404aaa1f6d2a48adfdag", false},    // not hexadecimal
        {"3d1219c7c4c5404aaa1f6d2a48adfda44", false},   // 33
        {"\xff\xfe", false},                            // not UTF-8
        {"  3D1219C7C4C5404AAA1F6D2A48ADFDA4 \n", true},  // trimmed, upper case
    };
    for (const auto& c : cases) {
        write(id_file, c.content);
        auto id = read_machine_id({id_file});
        EXPECT_EQ(id.has_value(), c.usable) << c.content;
        // The one accepted spelling comes back trimmed and in lower case, equal to kMachineId.
        if (id) {
            EXPECT_EQ(*id, kMachineId);
        }
    }
    // The first usable candidate wins; a bad first one is skipped.
    write(id_file, "short");
    fs::path second = dir.path() / "second-id";
    write(second, std::string(kMachineId) + "\n");
    // A candidate that does not exist is passed over just like one with bad content.
    EXPECT_EQ(read_machine_id({dir.path() / "absent", id_file, second}), kMachineId);

    // An upper-case id derives the keys of its lower-case form: a file written under one reads under the other.
    write(id_file, "3D1219C7C4C5404AAA1F6D2A48ADFDA4");
    ASSERT_TRUE(vault().set("openai", secrets::ApiKey("sk-upper")));
    write(id_file, kMachineId);
    auto lower = vault();
    EXPECT_EQ(got(lower, "openai"), "sk-upper");
}

TEST_F(KeyFile, NoMachineIdRefusesEveryOperation) {
    test::log_capture().clear();
    write(id_file, "not an id");
    EncryptedFile v(file, {id_file, dir.path() / "absent"});
    EXPECT_EQ(v.keys(), nullptr);
    auto g = v.get("openai");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), "the encrypted key file cannot be used: no valid machine id on this system");
    EXPECT_FALSE(v.set("openai", secrets::ApiKey("x")));
    EXPECT_FALSE(v.delete_("openai"));
    EncryptedFile again(file, {id_file});
    EXPECT_EQ(again.keys(), nullptr);
    // Two objects and five calls leave one line: the notice is not repeated per object or per
    // operation.
    EXPECT_EQ(test::log_capture().count_containing(
                  "No valid machine id on this system: the encrypted key file is not used."),
              1u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(KeyFile, DamagedFilesAreRefusedThenSetAside) {
    test::log_capture().clear();
    // Begins with "sk-", as does the key stored later, so the search at the end of the test finds
    // either of them in a log line.
    const std::string secret = "sk-secret-never-logged-123";
    auto v = vault();
    ASSERT_TRUE(v.set("openai", secrets::ApiKey(secret)));
    const std::string good = test::read_bytes(file);

    // 48 bytes is one short of the 49 that even an empty text would need; the second sample
    // carries 1 in place of the leading 2.
    std::vector<std::string> bad = {good.substr(0, 48), std::string(1, '\1') + good.substr(1)};
    // One offset or more in each part of the file: 0 is the leading byte, 5 the nonce, 17 and 30
    // the ciphertext, the last byte the tag. Flipping the lowest and the highest bit of each gives
    // ten samples, twelve with the two above.
    for (std::size_t pos : {std::size_t(0), std::size_t(5), std::size_t(17), std::size_t(30), good.size() - 1}) {
        for (int bit : {0, 7}) {
            std::string flipped = good;
            flipped[pos] = static_cast<char>(flipped[pos] ^ (1 << bit));
            bad.push_back(flipped);
        }
    }
    for (const auto& bytes : bad) {
        write(file, bytes);
        auto r = v.get("openai");
        ASSERT_FALSE(r);
        // Too short, wrong leading byte or wrong tag: the message is the same for each.
        EXPECT_EQ(r.error().message(), kDamaged);
        EXPECT_FALSE(v.delete_("openai")) << "delete leaves a damaged file alone";
        EXPECT_EQ(test::read_bytes(file), bytes);
    }

    // The next set keeps the damaged file aside and starts a new table.
    std::string flipped = good;
    // Offset 20 is the fourth byte of the ciphertext, so the length and the leading byte still
    // look right and the damage has to be caught by the tag.
    flipped[20] ^= 0x10;
    write(file, flipped);
    ASSERT_TRUE(v.set("gemini", secrets::ApiKey("sk-new")));
    EXPECT_EQ(got(v, "gemini"), "sk-new");
    // The new table starts empty, so the earlier key is gone from it; its bytes remain only in the
    // copy set aside.
    EXPECT_EQ(got(v, "openai"), std::nullopt);
    std::vector<std::string> names = test::entry_names(file.parent_path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "keys.v2.dat");
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(keys\.v2\.dat\.unreadable-\d+)"))) << names[1];
    EXPECT_EQ(test::read_bytes(file.parent_path() / names[1]), flipped);
    EXPECT_EQ(test::log_capture().count_containing(
                  "The encrypted key file no longer decrypts: it is set aside and the keys are saved anew."),
              1u);

    // Covers the lines logged about the damage too: no message may contain key text.
    for (const auto& r : test::log_capture().records()) EXPECT_EQ(r.message.find("sk-"), std::string::npos) << r.message;
}

TEST_F(KeyFile, OversizedFileIsUnusableAndKept) {
    auto v = vault();
    // Shows that the machine id works, so the refusal below can only come from the size.
    ASSERT_TRUE(v.keys());
    fs::create_directories(file.parent_path());
    // One byte over the limit of 65536.
    write(file, std::string(65537, 'x'));
    auto r = v.get("openai");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the encrypted key file cannot be used: larger than 65536 bytes");
    // Unlike a damaged file, one that is too large is not set aside to make room: the set fails
    // and the folder keeps its single entry.
    EXPECT_FALSE(v.set("openai", secrets::ApiKey("k")));
    EXPECT_EQ(test::entry_names(file.parent_path()), std::vector<std::string>{"keys.v2.dat"});
    EXPECT_EQ(test::read_bytes(file).size(), 65537u);
}

TEST_F(KeyFile, TooManyKeysForTheFile) {
    auto v = vault();
    ASSERT_TRUE(v.set("a", secrets::ApiKey(std::string(40000, 'a'))));
    // Either key would fit alone, but 40000 + 30000 = 70000 characters exceed 65536. The refused
    // set leaves the stored table as it was.
    auto r = v.set("b", secrets::ApiKey(std::string(30000, 'b')));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the encrypted key file cannot be used: the keys would exceed 65536 bytes");
    EXPECT_EQ(got(v, "a"), std::string(40000, 'a'));
}

TEST_F(KeyFile, AFileOthersCanReadOrOwnIsRefused) {
    test::log_capture().clear();
    auto v = vault();
    ASSERT_TRUE(v.set("openai", secrets::ApiKey("sk-private")));
    const std::string bytes = test::read_bytes(file);
    struct Case {
        mode_t mode;
        bool refused;
    };
    // 0640 opens the file to the group only and 0604 to others only, so either read bit is enough
    // for a refusal. 0400 passes: the rule is about who else can read, not about the owner's write
    // bit.
    for (Case c : {Case{0644, true}, Case{0640, true}, Case{0604, true}, Case{0600, false}, Case{0400, false}}) {
        chmod(file.c_str(), c.mode);
        auto r = v.get("openai");
        EXPECT_EQ(!r, c.refused) << std::oct << c.mode;
        if (c.refused) {
            EXPECT_EQ(r.error().message(), "the encrypted key file cannot be used: other users can read it");
            // Writing is refused as well, so a set cannot be used to replace a file that get
            // rejects.
            EXPECT_FALSE(v.set("openai", secrets::ApiKey("sk-replaced")));
            EXPECT_EQ(test::read_bytes(file), bytes) << "a refused file is left as it is";
        }
    }
    EXPECT_GE(test::log_capture().count_containing("can be read by other users"), 3u);
    // Private again, so what follows can only be refused because of the owner.
    chmod(file.c_str(), 0600);

    // The checks of the mode have run by now; without root only the part about ownership is left
    // out.
    if (geteuid() != 0) CW_SKIP() << "giving the file to another user needs root";
    ASSERT_EQ(chown(file.c_str(), 54321, 54321), 0);
    auto r = v.get("openai");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the encrypted key file cannot be used: it belongs to another user");
    EXPECT_FALSE(v.set("openai", secrets::ApiKey("sk-replaced")));
    EXPECT_EQ(test::read_bytes(file), bytes);
    // One line from the get and one from the set.
    EXPECT_EQ(test::log_capture().count_containing("belongs to another user"), 2u);
}

TEST_F(KeyFile, SetAsideNamesAndPurge) {
    fs::path folder = dir.path();
    fs::path f = folder / "keys.v2.dat";
    long long now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    // The plain names of the next few seconds are taken: the copy gets "-1".
    for (long long s = now; s < now + 4; ++s) write(folder / fmt::format("keys.v2.dat.unreadable-{}", s), "old");
    write(f, "damaged");
    auto copy = set_aside(f);
    ASSERT_TRUE(copy) << copy.error().message();
    std::smatch m;
    std::string name = copy->filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(keys\.v2\.dat\.unreadable-(\d+)-1)"))) << name;
    // The clock may have moved on since now was read, so the second is taken from the name and
    // only bounded from below.
    long long secs = std::stoll(m[1]);
    EXPECT_GE(secs, now);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(test::read_bytes(*copy), "damaged");

    // Of the older copies only the two newest stay, besides the new one; other names are untouched.
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    std::set<std::string> older;
    for (long long s = now; s < now + 4; ++s) {
        std::string n = fmt::format("keys.v2.dat.unreadable-{}", s);
        if (left.count(n)) older.insert(n);
    }
    // Plain copies exist for now to now + 3, and the two highest numbers stay. The new copy is
    // kept besides them, even if its own second is lower, for example now with "-1".
    EXPECT_EQ(older, (std::set<std::string>{fmt::format("keys.v2.dat.unreadable-{}", now + 2),
                                            fmt::format("keys.v2.dat.unreadable-{}", now + 3)}));
    EXPECT_TRUE(left.count(name));

    // Ordering by both numbers; foreign names stay.
    test::TempDir d2{"cw-keys"};
    // This file is never created: the purge works from its folder and name.
    fs::path g = d2.path() / "keys.v2.dat";
    // Newest first, the valid ones are 101, 100-10, 100-2, 100 and 99-50, so 101 and 100-10 stay.
    // Compared as text, 100-2 would beat 100-10. The last name is 2^64, one more than 64 bits can
    // hold, and is left alone like "abc" and "100-x".
    for (std::string n : {"100", "100-2", "100-10", "99-50", "101", "abc", "100-x", "18446744073709551616"})
        write(d2.path() / ("keys.v2.dat.unreadable-" + n), "");
    write(d2.path() / "other.unreadable-5", "");
    write(d2.path() / "keys.v2.dat.unreadable-7", "");  // the one to keep
    // With 7 as its number this copy would be the oldest; it stays because it is named here, and
    // it does not use up one of the two places.
    purge_set_aside(g, d2.path() / "keys.v2.dat.unreadable-7");
    std::set<std::string> rest;
    for (auto& e : fs::directory_iterator(d2.path())) rest.insert(e.path().filename().string());
    EXPECT_EQ(rest, (std::set<std::string>{"keys.v2.dat.unreadable-7", "keys.v2.dat.unreadable-101",
                                           "keys.v2.dat.unreadable-100-10", "keys.v2.dat.unreadable-abc",
                                           "keys.v2.dat.unreadable-100-x",
                                           "keys.v2.dat.unreadable-18446744073709551616", "other.unreadable-5"}));
}

TEST_F(KeyFile, SecondSetAsideInOneSecondAndAllNamesTaken) {
    fs::path f = dir.path() / "keys.v2.dat";
    write(f, "one");
    auto a = set_aside(f);
    write(f, "two");
    auto b = set_aside(f);
    ASSERT_TRUE(a && b);
    std::string an = a->filename().string(), bn = b->filename().string();
    // Within one second, the second copy takes the first one's name with "-1" added.
    if (bn != an + "-1") {
        // The clock moved on between the two: then the second one is a plain name as well.
        EXPECT_TRUE(std::regex_match(bn, std::regex(R"(keys\.v2\.dat\.unreadable-\d+)"))) << bn;
    }
    // Whichever name was chosen, neither copy may replace the other.
    EXPECT_EQ(test::read_bytes(*a), "one");
    EXPECT_EQ(test::read_bytes(*b), "two");
}

TEST_F(KeyFile, ConcurrentWritersLoseNoKey) {
    // Two objects on one path, so a lock held inside one object would not be enough: a set
    // rewrites the whole table, and two overlapping ones could each drop the other's key.
    auto first = vault();
    auto second = vault();
    ASSERT_TRUE(first.keys() && second.keys());
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads use the first object and even ones the second, three threads on each.
            EncryptedFile& v = t % 2 ? first : second;
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(v.set(fmt::format("p{}-{}", t, i), secrets::ApiKey(fmt::format("k{}-{}", t, i))));
        });
    }
    for (auto& th : threads) th.join();
    // A new object has to find all 6 * 4 = 24 keys in the file itself.
    auto reader = vault();
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got(reader, fmt::format("p{}-{}", t, i)), fmt::format("k{}-{}", t, i));
}

TEST(KeyFileTable, JsonFormAndReader) {
    Table t;
    // A quote, a backslash and a control character: the three kinds of character the writer has to
    // escape.
    t.put("openai", secrets::ApiKey("a\"b\\c\x01"));
    t.put("anthropic", secrets::ApiKey("é"));
    EXPECT_EQ(serialise(t), "{\"anthropic\":\"é\",\"openai\":\"a\\\"b\\\\c\\u0001\"}");
    auto back = parse_table(serialise(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entries, t.entries);

    auto parsed = parse_table(" {\"x\" : \"\\u00e9\\ud83d\\ude00\\n\", \"y\":\"\"} \n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->entries.at("x"), "é😀\n");
    EXPECT_EQ(parsed->entries.at("y"), "");
    EXPECT_TRUE(parse_table("{}"));
    // Strict about the rest: the top level must be an object, values must be strings, and a
    // trailing comma, text after the end, a lone surrogate or a raw control character rejects the
    // whole input.
    for (const char* bad : {"", "[]", "{\"a\":1}", "{\"a\":\"b\"} x", "{\"a\":\"b\",}", "{\"a\":\"\\ud800\"}",
                            "{\"a\":\"b\x01\"}", "{\"a\" \"b\"}", "{\"a\":\"b\"", "{\"a\":null}"})
        EXPECT_FALSE(parse_table(bad)) << bad;
    // Taking hands over the key and removes its entry, so a second take of the same id finds
    // nothing.
    auto taken = t.take("openai");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->view(), "a\"b\\c\x01");
    EXPECT_FALSE(t.take("openai"));
}
