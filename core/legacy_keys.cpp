/*
 * Copies API keys from an earlier settings file into the key store. start runs first_run on a
 * thread of its own; first_run finds the file and gives its bytes to import_keys, which first
 * gathers the usable keys and wipes the parsed document, and only then turns to the store. A
 * failing store ends the import without setting the flag, so a later start tries again, and keys
 * stored by then are found present and kept. A single unusable key is merely skipped.
 */
#include "core/legacy_keys.h"

#include <array>
#include <system_error>

#include "core/file_bytes.h"
#include "core/io_error.h"
#include "core/legacy.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::legacy_keys {

namespace {

constexpr const char* kTarget = "clipwright_core::legacy_keys";
constexpr std::string_view kDpapiPrefix = "dpapi:";

struct Row {
    const char* legacy_key;
    const char* provider;
};
// The order here is the order in which keys are stored and listed in the outcome.
constexpr std::array<Row, 4> kTable{{
    {"OpenAiApiKey", "openai"},
    {"AnthropicApiKey", "anthropic"},
    {"GeminiApiKey", "gemini"},
    {"GrokApiKey", "grok"},
}};

// Reaches the string values at every level but not the member names. The recursion is bounded by
// the nesting limit that legacy::parse sets.
void wipe_strings(nlohmann::json& j) {
    if (j.is_string()) {
        secret_text::wipe(j.get_ref<std::string&>());
    } else if (j.is_structured()) {
        for (auto& v : j) wipe_strings(v);
    }
}

// '=' gives -1 as well, which is how decode_base64 refuses padding in a wrong place.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The key of one legacy value, or the reason it cannot be used.
Result<secrets::ApiKey, std::string> key_of(std::string_view trimmed, const Unprotect& unprotect) {
    // A value without the prefix is taken as the key itself, in plain text.
    if (trimmed.substr(0, kDpapiPrefix.size()) != kDpapiPrefix) return secrets::ApiKey(trimmed);
    auto blob = decode_base64(utf8::trim(trimmed.substr(kDpapiPrefix.size())));
    if (!blob) return err(std::string("its base64 is not what the .NET version writes"));
    auto plain = unprotect(std::span(reinterpret_cast<const unsigned char*>(blob->data()), blob->size()));
    // Wiped before the result is looked at, so that the failing returns below leave no blob
    // behind.
    secret_text::wipe(*blob);
    if (!plain) return err(std::string("DPAPI-encrypted values are only decrypted under Windows"));
    if (!utf8::is_valid(*plain) || utf8::trim(*plain).empty()) {
        secret_text::wipe(*plain);
        return err(std::string("it does not hold a text key"));
    }
    return secrets::ApiKey(std::move(*plain));
}

Outcome failed(const char* reason) {
    Outcome o;
    o.kind = Outcome::Kind::Failed;
    o.reason = reason;
    return o;
}

}  // namespace

// Empty text decodes to an empty string, not to nothing.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is looked for in the last group only, and the third character counts only when
        // the fourth is '=' too. In "AA=A" pad stays 0, and the '=' then fails in sextet.
        if (last) pad = (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=');
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = sextet(text[i + k])) < 0) return std::nullopt;
        // Two padding signs leave one byte: 6 bits of the first character and the top 2 of the
        // second, whose low 4 must be zero. "QQ==" holds 16 and 16 and gives "A"; "QR==" has 17 in
        // second place and is refused.
        if (pad == 2 && (v[1] & 0x0f)) return std::nullopt;  // stray bits
        if (pad == 1 && (v[2] & 0x03)) return std::nullopt;
        unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

// It fails for any blob, so under first_run a value with the "dpapi:" prefix ends up in skipped.
std::optional<std::string> system_unprotect(std::span<const unsigned char>) { return std::nullopt; }

Outcome import_keys(std::string_view bytes, secrets::SecretStore& store, const Unprotect& unprotect) {
    legacy::Document doc = legacy::parse(bytes);
    Outcome out;
    out.kind = Outcome::Kind::Imported;
    // Gathered first so that the document is wiped before the store, which may block, is used.
    std::vector<std::pair<const char*, secrets::ApiKey>> found;
    for (const Row& row : kTable) {
        auto value = legacy::field(doc, row.legacy_key);
        if (!value || !value->is_string()) continue;
        std::string_view trimmed = utf8::trim(value->get_ref<const std::string&>());
        if (!trimmed.empty()) {
            auto key = key_of(trimmed, unprotect);
            if (key) {
                found.emplace_back(row.provider, std::move(key.value()));
            } else {
                log::warn(kTarget, "The API key of the .NET version for {} is not imported: {}.", row.provider,
                          key.error());
                // A skipped key does not make the outcome Failed: the import still counts as done
                // and is not repeated for it.
                out.skipped.push_back(row.provider);
            }
        }
        // field returned a copy, so this string and the document's own both need wiping. It comes
        // last because trimmed points into it.
        wipe_strings(*value);
    }
    wipe_strings(doc);

    for (auto& [provider, key] : found) {
        // Two layers: the outer result tells whether the store could be read, the inner optional
        // whether it holds a key.
        auto had = store.get(provider);
        if (!had) {
            log::warn(kTarget, "The API key store is not readable for {}: {}", provider, had.error().message());
            return failed(kStoreUnreadable);
        }
        if (had.value()) {
            out.present.push_back(provider);
            continue;
        }
        auto set = store.set(provider, key);
        if (!set) {
            log::warn(kTarget, "The API key of the .NET version for {} is not stored: {}", provider,
                      set.error().message());
            // The new outcome drops the list of keys stored so far, but those keys stay in the
            // store.
            return failed(kStoreRefused);
        }
        out.stored.push_back(provider);
    }
    log::info(kTarget, "API keys of the .NET version: {} stored, {} already present", out.stored.size(),
              out.present.size());
    return out;
}

Outcome first_run(settings::Settings& settings, const std::optional<fs::path>& settings_path,
                  const std::vector<fs::path>& legacy_folders, secrets::SecretStore& store) {
    if (settings.legacy_keys_imported) return Outcome{Outcome::Kind::AlreadyImported, {}, {}, {}, {}};
    std::optional<std::string> bytes;
    for (const fs::path& folder : legacy_folders) {
        fs::path file = folder / legacy::kFileName;
        auto read = file_bytes::read_whole(file, legacy::kMaxFileBytes, file_bytes::Secret::Yes);
        if (read) {
            bytes = std::move(read.value());
            break;
        }
        if (!read.error().is(std::errc::no_such_file_or_directory))
            log::warn(kTarget, "the .NET version's {} not readable ({}), its API keys not imported",
                      utf8::lossy(file.native()), read.error().message());
    }
    // Also the result when files exist but none could be read. The flag stays unset, so the next
    // call looks again.
    if (!bytes) return Outcome{Outcome::Kind::NoLegacyFile, {}, {}, {}, {}};

    Outcome outcome = import_keys(*bytes, store, system_unprotect);
    secret_text::wipe(*bytes);
    if (outcome.kind == Outcome::Kind::Imported) {
        // Set even when the file held no key, so that the file is not searched again.
        settings.legacy_keys_imported = true;
        if (settings_path) {
            if (auto saved = settings.save(*settings_path); !saved)
                log::warn(kTarget,
                          "the import of the .NET version's API keys could not be recorded ({}): tried again at the "
                          "next start",
                          saved.error().message());
        }
    } else if (outcome.kind == Outcome::Kind::Failed) {
        log::warn(kTarget, "API keys of the .NET version not imported yet ({}): tried again at the next start",
                  outcome.reason);
    }
    return outcome;
}

// The returned jthread joins when it is destroyed. The owner must by then have sent a repaint or
// closed the context channel, or the join waits on recv.
Result<std::jthread, IoError> start(settings::Settings settings, std::vector<fs::path> legacy_folders,
                                  Sender<Outcome> done, Receiver<std::function<void()>> context) {
    // mutable is needed because first_run sets the flag in the captured settings. That copy ends
    // with the thread, so the receiver learns of the import from the outcome alone.
    return thread::start(kThreadName, [settings = std::move(settings), folders = std::move(legacy_folders),
                                       done = std::move(done), context = std::move(context)]() mutable {
        secrets::SecretStore store = secrets::SecretStore::system();
        Outcome outcome = first_run(settings, std::nullopt, folders, store);
        // Sent before the wait, so that a repaint finds the outcome already in the channel.
        done.send(std::move(outcome));
        // The window hands its repaint over at its first look that finds no answer yet.
        Recv<std::function<void()>> repaint = context.recv();
        // The function received may be empty, and calling an empty std::function throws.
        if (repaint.ok() && *repaint.value) (*repaint.value)();
    });
}

}  // namespace cw::legacy_keys
