/*
 * Keeps provider keys in one encrypted file and reads, changes or deletes them by rewriting that
 * file whole. get, set and delete_ first obtain the derived keys, then load checks owner, mode,
 * size and tag before it decrypts and parses the JSON into a Table. Changes go back through save,
 * which serialises, encrypts, tags and replaces the file. set and delete_ hold FILE_LOCK from load
 * to save, so two threads cannot overwrite each other's change. A file reported as Damaged is
 * moved aside by set alone, while get and delete_ return the error.
 */
#include "core/secrets_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "core/fd.h"
#include "core/file_bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::secrets_file {

std::mutex FILE_LOCK;
std::atomic<std::uint64_t> TEMPORARY_COUNTER{0};
// This flag and SET_ASIDE_LOGGED are claimed with exchange(true): it returns the old value, so one
// thread sees false and logs, and several stores in the process give a single warning between
// them.
std::atomic<bool> NO_MACHINE_ID_LOGGED{false};
std::atomic<bool> SET_ASIDE_LOGGED{false};

namespace {

constexpr const char* kTarget = "clipwright_core::secrets_file";

// The system error's kind in lower-case words ("permission denied").
std::string kind_of(int e) { return utf8::ascii_lower(std::generic_category().message(e)); }
std::string with_kind(std::string_view text, int e) { return fmt::format("{} ({})", text, kind_of(e)); }

SecretError unusable(std::string_view text, int e) { return SecretError::file_unusable(with_kind(text, e)); }
// The file reader's own texts ("not a regular file") stand for the kind.
SecretError unusable(std::string_view text, const IoError& e) {
    // Three cases in order: the reader's own text, then the errno, then EIO when the error carries
    // neither, so the message never ends in the words for errno 0.
    if (!e.text.empty()) return SecretError::file_unusable(fmt::format("{} ({})", text, e.text));
    return unusable(text, e.raw_os_error() ? e.raw_os_error() : EIO);
}

using fd::Fd;

// Holds decrypted JSON and zeroes it on every way out of the scope, including the return taken
// when parsing fails. Only the current buffer is zeroed, so fill it with one assign: growing it
// step by step would free older plaintext buffers untouched.
struct Wiped {
    std::vector<unsigned char> bytes;
    ~Wiped() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// The errno of a failed write or flush; a write that accepted nothing counts as EIO.
int errno_of(const IoError& e) { return e.raw_os_error() ? e.raw_os_error() : EIO; }

// 16 bytes from /dev/urandom; 0 or the errno.
int random_nonce(std::array<unsigned char, kNonceBytes>& out) {
    Fd f(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return errno;
    std::size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until the nonce is full. End of file becomes ENODATA; without that case the loop would spin
    // for ever.
    while (got < out.size()) {
        ssize_t r = ::read(f.get(), out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return ENODATA;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

// mkdir -p with mode 0700 for every folder it creates.
int make_folders(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return 0;
    fs::path parent = folder.parent_path();
    // The recursion stops at the first folder that exists. The comparison with the folder itself
    // covers the root, whose parent path is the root again.
    if (!parent.empty() && parent != folder) {
        if (int e = make_folders(parent)) return e;
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return 0;
    // Another process may create the folder between the check above and mkdir; that counts as
    // success as long as the thing now there is a directory.
    if (errno == EEXIST && fs::is_directory(folder, ec)) return 0;
    return errno;
}

// A bare file name has an empty parent path, which cannot be opened as a directory, so it becomes
// ".".
fs::path folder_of(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void append_escaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

std::size_t escaped_size(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c == '"' || c == '\\') ? 2 : c < 0x20 ? 6 : 1;
    return n;
}

// A cursor over the text for the small part of JSON that parse_table needs. The methods advance i
// as they match, and a failed string or hex4 leaves it partway, so a failure must end the whole
// parse and not lead to another attempt.
struct Reader {
    std::string_view t;
    std::size_t i = 0;

    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    bool eat(char c) {
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    std::optional<unsigned> hex4() {
        if (i + 4 > t.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }
    // A JSON string into `out`, reserved up front so that no grown-out buffer is left behind.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        std::size_t end = i;
        while (end < t.size() && t[end] != '"') end += (t[end] == '\\') ? 2 : 1;
        if (end >= t.size()) return false;
        out.reserve(end - i);
        while (i < t.size()) {
            unsigned char c = static_cast<unsigned char>(t[i++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (i >= t.size()) return false;
            char e = t[i++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto u = hex4();
                    if (!u) return false;
                    char32_t cp = *u;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!eat('\\') || !eat('u')) return false;
                        auto lo = hex4();
                        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    utf8::append(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
};

}  // namespace

// OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
Keys::~Keys() {
    OPENSSL_cleanse(encryption.data(), encryption.size());
    OPENSSL_cleanse(authentication.data(), authentication.size());
}

Table::~Table() {
    for (auto& [id, key] : entries) secret_text::wipe(key);
}

// Written out because the default move would free the replaced strings without zeroing them. The
// self-check matters: without it, assigning a table to itself would wipe its own keys.
Table& Table::operator=(Table&& other) noexcept {
    if (this != &other) {
        for (auto& [id, key] : entries) secret_text::wipe(key);
        entries = std::move(other.entries);
    }
    return *this;
}

// Removes the entry as well as returning it. For get that touches only its temporary table;
// delete_ relies on it, since the remaining entries are what it saves. An unknown provider gives
// an empty optional and leaves the table as it was.
std::optional<ApiKey> Table::take(std::string_view provider) {
    auto it = entries.find(std::string(provider));
    if (it == entries.end()) return std::nullopt;
    ApiKey key(std::move(it->second));
    entries.erase(it);
    return key;
}

void Table::put(std::string_view provider, const ApiKey& key) {
    std::string& slot = entries[std::string(provider)];
    secret_text::wipe(slot);
    // The new value is built in a buffer reserved at its full size and then swapped in, so the
    // slot does not grow through intermediate buffers that would keep parts of the key.
    std::string fresh;
    fresh.reserve(key.size());
    fresh.assign(key.view());
    slot.swap(fresh);
}

// A candidate that cannot be read, is not valid UTF-8 or is not 32 hexadecimal digits is skipped
// and the next one tried. Trimming allows for the newline that normally ends such a file.
// Lower-casing matters because the text itself is the derivation password: the same id in capitals
// would otherwise give different keys.
std::optional<std::string> read_machine_id(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        auto read = file_bytes::read_whole(c, kMaxMachineIdBytes);
        if (!read) continue;
        std::string text = std::move(*read);
        if (!utf8::is_valid(text)) continue;
        std::string_view id = utf8::trim(text);
        if (id.size() != 32) continue;
        if (!std::all_of(id.begin(), id.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }))
            continue;
        return utf8::ascii_lower(id);
    }
    return std::nullopt;
}

bool pbkdf2_sha256(std::span<const unsigned char> password, std::span<const unsigned char> salt, unsigned iterations,
                   std::span<unsigned char> out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can be released at once
    // and the later returns have only the context to free.
    EVP_KDF_free(kdf);
    if (!ctx) return false;
    char digest[] = "SHA256";
    int pkcs5 = 1;  // plain PKCS #5: a 1-iteration derivation is part of the format
    // The parameters point at the caller's buffers and at the locals above instead of copying
    // them, so all of these must stay alive until the derive call returns. The casts only satisfy
    // the non-const signature; the inputs are read, not written.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<unsigned char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

namespace {
std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
}  // namespace

// The costly iterations run once, for the master key; each working key is then one cheap iteration
// over it with its own label, so the two differ although they share a source. Changing the salt, a
// label or the iteration count makes existing files fail their tag check in load, which reports
// them as Damaged.
Keys derive_keys(std::string_view machine_id, const Derivation& d) {
    std::array<unsigned char, 32> master{};
    Keys k;
    pbkdf2_sha256(bytes_of(machine_id), bytes_of(d.salt), d.iterations, master);
    pbkdf2_sha256(master, bytes_of(d.encryption_label), 1, k.encryption);
    pbkdf2_sha256(master, bytes_of(d.authentication_label), 1, k.authentication);
    OPENSSL_cleanse(master.data(), master.size());
    return k;
}

// Counter mode XORs the data with a keystream, so the same call encrypts in save and decrypts in
// load, in place and without changing the length. With 40 bytes, the counter blocks nonce, nonce+1
// and nonce+2 are used, the last for 8 bytes only.
void apply_keystream(const Keys& keys, const std::array<unsigned char, kNonceBytes>& nonce, std::span<unsigned char> data) {
    // OpenSSL's CTR mode counts the whole 16-byte block as one big-endian number.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, keys.encryption.data(), nonce.data());
    std::size_t done = 0;
    while (done < data.size()) {
        // The update call takes an int length, so large data goes in pieces of at most 1 MiB. The
        // context carries the counter from one piece to the next, so the split does not alter the
        // result.
        int piece = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20));
        EVP_EncryptUpdate(ctx, data.data() + done, &len, data.data() + done, piece);
        done += static_cast<std::size_t>(piece);
    }
    EVP_EncryptFinal_ex(ctx, data.data() + done, &len);
    EVP_CIPHER_CTX_free(ctx);
}

std::array<unsigned char, kTagBytes> tag_of(const Keys& keys, std::span<const unsigned char> bytes) {
    std::array<unsigned char, kTagBytes> tag{};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    // Appending this block index makes the tag equal to a one-iteration PBKDF2-HMAC-SHA-256 with
    // the authentication key as password and the bytes as salt. It is part of the file format:
    // without it, tags in existing files would no longer match.
    static const unsigned char block_index[4] = {0, 0, 0, 1};
    std::size_t out = 0;
    EVP_MAC_init(ctx, keys.authentication.data(), keys.authentication.size(), params);
    EVP_MAC_update(ctx, bytes.data(), bytes.size());
    EVP_MAC_update(ctx, block_index, sizeof block_index);
    EVP_MAC_final(ctx, tag.data(), &out, tag.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return tag;
}

std::string serialise(const Table& table) {
    std::size_t n = 2;
    // Each entry costs four quotes, a colon and a comma besides its text, and the 2 above is for
    // the braces. {"a":"b"} is 9 bytes against 10 reserved, as the first entry has no comma. Since
    // the buffer never has to grow, save can wipe the one copy of the plaintext.
    for (const auto& [id, key] : table.entries) n += escaped_size(id) + escaped_size(key) + 6;
    std::string out;
    out.reserve(n);
    out.push_back('{');
    bool first = true;
    for (const auto& [id, key] : table.entries) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        append_escaped(out, id);
        out.append("\":\"");
        append_escaped(out, key);
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

// Accepts one object whose values are all strings, with white space between tokens. Nested values,
// a trailing comma and anything after the closing brace make the whole parse fail; entries read by
// then are zeroed by the Table's destructor.
std::optional<Table> parse_table(std::string_view text) {
    Reader r{text};
    Table table;
    r.ws();
    if (!r.eat('{')) return std::nullopt;
    r.ws();
    if (!r.eat('}')) {
        for (;;) {
            std::string id;
            std::string key;
            r.ws();
            bool ok = r.string(id);
            r.ws();
            ok = ok && r.eat(':');
            r.ws();
            ok = ok && r.string(key);
            if (!ok) {
                secret_text::wipe(key);
                return std::nullopt;
            }
            // If an id occurs twice, the later value wins and the earlier one is wiped before it
            // is replaced.
            std::string& slot = table.entries[id];
            secret_text::wipe(slot);
            slot.swap(key);
            r.ws();
            if (r.eat(',')) continue;
            if (r.eat('}')) break;
            return std::nullopt;
        }
    }
    r.ws();
    if (r.i != text.size()) return std::nullopt;
    return table;
}

// The kind of error decides what set does next: Damaged lets it move the file aside and start
// anew, while file_unusable makes it stop and leave the file alone. Failures of access, ownership,
// mode or size must therefore not be reported as Damaged.
Result<Table, SecretError> EncryptedFile::load(const fs::path& file, const Keys& keys) {
    auto opened = file_bytes::open_regular(file, O_RDONLY);
    if (!opened) {
        // No file yet means no keys yet: get then finds nothing and the first set starts from an
        // empty table.
        if (opened.error().is(std::errc::no_such_file_or_directory)) return Table{};
        return err(unusable("cannot be opened", opened.error()));
    }
    Fd f = std::move(*opened);
    struct stat st {};
    // The checks use the open descriptor and not the path, so the file examined is the same one
    // that is read below, even if the path is replaced meanwhile.
    if (::fstat(f.get(), &st) != 0) return err(unusable("cannot be read", errno));
    // Anyone who can read the file can derive its keys: only a private file is trusted.
    if (st.st_uid != ::geteuid()) {
        log::warn(kTarget, "The encrypted key file {} belongs to another user: it is not used.", file.string());
        return err(SecretError::file_unusable("it belongs to another user"));
    }
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        log::warn(kTarget, "The encrypted key file {} can be read by other users (mode {:04o}): it is not used.",
                  file.string(), st.st_mode & 07777);
        return err(SecretError::file_unusable("other users can read it"));
    }

    auto read = file_bytes::read_fd(f.get(), kMaxFileBytes);
    if (!read) {
        if (read.error().is(std::errc::file_too_large))
            return err(SecretError::file_unusable(fmt::format("larger than {} bytes", kMaxFileBytes)));
        return err(unusable("cannot be read", read.error()));
    }
    const std::string& bytes = *read;
    std::vector<unsigned char> raw(bytes.begin(), bytes.end());
    // The size test must come first: it guarantees that raw[0] exists and that the subtraction
    // below cannot wrap. Another version byte also counts as Damaged.
    if (raw.size() < kMinFileBytes || raw[0] != kVersion) return err(SecretError::damaged());

    // In a 100-byte file the body is 68 bytes: the version at 0, the nonce at 1 to 16 and 51
    // encrypted bytes at 17 to 67. The tag fills 68 to 99.
    std::size_t body = raw.size() - kTagBytes;
    auto expected = tag_of(keys, std::span(raw.data(), body));
    // The tag is compared in constant time and before anything is decrypted, so altered bytes
    // never reach the parser. A file made under another machine id fails here too, because its
    // authentication key differs.
    if (CRYPTO_memcmp(expected.data(), raw.data() + body, kTagBytes) != 0) return err(SecretError::damaged());

    std::array<unsigned char, kNonceBytes> nonce{};
    std::copy_n(raw.begin() + 1, kNonceBytes, nonce.begin());
    Wiped plain;
    plain.bytes.assign(raw.begin() + 1 + kNonceBytes, raw.begin() + static_cast<std::ptrdiff_t>(body));
    apply_keystream(keys, nonce, plain.bytes);
    auto table = parse_table({reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size()});
    if (!table) return err(SecretError::damaged());
    return std::move(*table);
}

Result<void, SecretError> EncryptedFile::save(const fs::path& file, const Keys& keys, const Table& table) {
    std::string json = serialise(table);
    std::array<unsigned char, kNonceBytes> nonce{};
    // Each save needs a new nonce: the encryption key stays the same, and two tables under one
    // nonce would share a keystream, so that XORing the two files would reveal the XOR of their
    // contents.
    if (int e = random_nonce(nonce)) {
        secret_text::wipe(json);
        return err(unusable("no random source", e));
    }
    std::vector<unsigned char> out;
    // Room for the tag is included, as the plaintext is appended here before it is encrypted in
    // place; a reallocation in between would leave a readable copy in freed memory.
    out.reserve(1 + kNonceBytes + json.size() + kTagBytes);
    out.push_back(kVersion);
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), json.begin(), json.end());
    secret_text::wipe(json);
    apply_keystream(keys, nonce, std::span(out.data() + 1 + kNonceBytes, out.size() - 1 - kNonceBytes));
    // Computed after encryption and over the version, nonce and ciphertext, exactly the range that
    // load checks.
    auto tag = tag_of(keys, out);
    out.insert(out.end(), tag.begin(), tag.end());
    // The same limit as in load, so a table too large to be read back is refused while the old
    // file is still in place. It leaves 65536 - 49 = 65487 bytes for the JSON.
    if (out.size() > kMaxFileBytes)
        return err(SecretError::file_unusable(fmt::format("the keys would exceed {} bytes", kMaxFileBytes)));

    fs::path name = file.filename();
    if (name.empty() || name == "." || name == ".." || file.parent_path().empty())
        return err(unusable("cannot be written", EINVAL));
    fs::path folder = file.parent_path();
    if (int e = make_folders(folder)) return err(unusable("cannot be written", e));

    // The settings' durable replacement, private to this user and numbered by this file's own
    // counter: a failed step (the folder's sync included) is the save's failure.
    auto written = settings::write_atomic(
        file, {reinterpret_cast<const char*>(out.data()), out.size()}, {.mode = 0600, .counter = &TEMPORARY_COUNTER});
    if (!written) return err(unusable("cannot be written", errno_of(written.error())));
    return {};
}

// Collects the names first and deletes afterwards, so the folder is not changed while it is being
// listed. A file is touched only if its name parses in full as set_aside writes it: the prefix,
// seconds, and optionally a dash and a number. Failures are logged at most, as the set-aside
// itself has already succeeded.
void purge_set_aside(const fs::path& file, const fs::path& keep) {
    std::string prefix = utf8::lossy(file.filename().string()) + ".unreadable-";
    std::string keep_name = keep.filename().string();
    struct Copy {
        std::uint64_t secs, n;
        fs::path path;
    };
    std::vector<Copy> copies;
    auto number = [](std::string_view s, std::uint64_t& v) {
        if (s.empty() || s.size() > 20) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before multiplying. For 18446744073709551616, one above the
            // maximum, v is 1844674407370955161 at the last digit 6 and the bound is
            // 1844674407370955160, so the name is refused; with a last digit of 5 the bound equals
            // v and it passes.
            if (v > (UINT64_MAX - d) / 10) return false;
            v = v * 10 + d;
        }
        return true;
    };
    std::error_code ec;
    fs::directory_iterator it(folder_of(file), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == keep_name || !utf8::is_valid(name) || name.rfind(prefix, 0) != 0) continue;
        std::string_view rest = std::string_view(name).substr(prefix.size());
        std::size_t dash = rest.find('-');
        // A name without a second number keeps n = 0 and so counts as the oldest of its second.
        Copy c{0, 0, it->path()};
        if (!number(rest.substr(0, dash), c.secs)) continue;
        if (dash != std::string_view::npos && !number(rest.substr(dash + 1), c.n)) continue;
        copies.push_back(std::move(c));
    }
    // Newest first, compared as numbers: as text, "-10" would sort before "-9".
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.secs != b.secs ? a.secs > b.secs : a.n > b.n; });
    // The copy to keep was left out of the list, so up to three remain: that one and the two
    // newest others. It survives even if the clock went back and its stamp is the lowest.
    for (std::size_t i = 2; i < copies.size(); ++i) {
        if (::unlink(copies[i].path.c_str()) != 0)
            log::warn(kTarget, "A set-aside key file could not be removed ({}).", kind_of(errno));
    }
}

Result<fs::path, SecretError> set_aside(const fs::path& file) {
    std::string name = utf8::lossy(file.filename().string());
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative number, whose minus sign purge_set_aside would
    // take for the separator; zero keeps the name readable to it.
    long long secs = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
    fs::path folder = folder_of(file);
    std::optional<fs::path> copy;
    for (int n = 0; n <= 99 && !copy; ++n) {
        std::string stamp = n == 0 ? fmt::format("{}", secs) : fmt::format("{}-{}", secs, n);
        fs::path candidate = folder / fmt::format("{}.unreadable-{}", name, stamp);
        // link fails with EEXIST when the name is taken, where rename would silently replace an
        // earlier copy. A second call within the same second thus moves on to "-1", then "-2". The
        // original name is removed only once the copy's name exists, so the contents keep at least
        // one name throughout.
        if (::link(file.c_str(), candidate.c_str()) == 0) copy = candidate;
        else if (errno != EEXIST) return err(unusable("cannot be set aside", errno));
    }
    if (!copy) return err(SecretError::damaged());
    if (::unlink(file.c_str()) != 0) return err(unusable("cannot be set aside", errno));
    purge_set_aside(file, *copy);
    return *copy;
}

EncryptedFile::EncryptedFile(fs::path file, std::vector<fs::path> machine_id_candidates, Derivation derivation)
    : file_(std::move(file)), candidates_(std::move(machine_id_candidates)), derivation_(derivation) {}

// call_once also lets threads that arrive during the derivation wait for its result. A missing
// machine id counts as a completed run, so this object does not look for one again. keys_ is not
// changed afterwards, so the pointer stays valid as long as the object does.
const Keys* EncryptedFile::keys() {
    std::call_once(derive_once_, [&] {
        auto id = read_machine_id(candidates_);
        if (!id) {
            if (!NO_MACHINE_ID_LOGGED.exchange(true))
                log::warn(kTarget, "No valid machine id on this system: the encrypted key file is not used.");
            return;
        }
        keys_.emplace(derive_keys(*id, derivation_));
    });
    return keys_ ? &*keys_ : nullptr;
}

namespace {
SecretError no_machine_id() { return SecretError::file_unusable("no valid machine id on this system"); }
}  // namespace

secrets::GetResult EncryptedFile::get(std::string_view provider) {
    const Keys* k = keys();
    if (!k) return err(no_machine_id());
    auto table = load(file_, *k);
    if (!table) return err(std::move(table).error());
    return table->take(provider);
}

secrets::DoneResult EncryptedFile::set(std::string_view provider, const ApiKey& key) {
    const Keys* k = keys();
    if (!k) return err(no_machine_id());
    std::lock_guard lock(FILE_LOCK);
    auto loaded = load(file_, *k);
    Table table;
    if (loaded) {
        table = std::move(loaded.value());
    } else if (loaded.error().kind == SecretError::Kind::Damaged) {
        // The table stays empty here, so the new file will hold only the key being set; the
        // earlier contents remain in the copy. If the move fails, set stops before save and the
        // damaged file is not overwritten.
        auto copy = set_aside(file_);
        if (!copy) return err(std::move(copy).error());
        if (!SET_ASIDE_LOGGED.exchange(true))
            log::warn(kTarget, "The encrypted key file no longer decrypts: it is set aside and the keys are saved anew.");
    } else {
        return err(std::move(loaded).error());
    }
    table.put(provider, key);
    return save(file_, *k, table);
}

secrets::DoneResult EncryptedFile::delete_(std::string_view provider) {
    const Keys* k = keys();
    if (!k) return err(no_machine_id());
    std::lock_guard lock(FILE_LOCK);
    auto loaded = load(file_, *k);
    if (!loaded) return err(std::move(loaded).error());
    Table& table = loaded.value();
    std::optional<ApiKey> removed = table.take(provider);
    // With no entries left the file is removed instead of being saved as an empty object. This
    // also covers a file that never existed, since load returns an empty table for it, which is
    // why ENOENT counts as success.
    if (table.entries.empty()) {
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return err(unusable("cannot be removed", errno));
        return {};
    }
    // An unknown provider changes nothing, so the file is not rewritten and the call still
    // succeeds.
    if (removed) return save(file_, *k, table);
    return {};
}

}  // namespace cw::secrets_file
