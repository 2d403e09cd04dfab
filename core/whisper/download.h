// Downloading a speech model into the models folder: one transfer per destination however
// many ask, every asker following its progress and receiving its outcome; checked by size
// and SHA-256, then moved into place. Runs inside a runtime task: dropping the task stops
// its transfer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/checked_download.h"
#include "core/i18n.h"
#include "core/net/client.h"
#include "core/result.h"
#include "core/whisper/models.h"

namespace cw::whisper {

namespace fs = std::filesystem;

struct DownloadError {
    enum class Kind { Fetch, InvalidRow, Install };
    Kind kind = Kind::Fetch;
    checked_download::FetchError fetch;  // Fetch
    std::string text;                    // InvalidRow: the quoted file name; Install: the system's text
    std::string message() const;
    // What the user reads of it: why, in our words, and what to do.
    i18n::Text shown() const;
};

using FractionFn = std::function<void(double)>;

// One follower's progress sink: sees only rising fractions until the slot restarts.
struct Listener {
    FractionFn callback;
    std::mutex mu;
    double last = 0;
    void report(double fraction);
};

// One destination in flight, shared by everyone asking for it.
class Slot {
public:
    class Following {
    public:
        Following(std::shared_ptr<Slot> slot, std::shared_ptr<Listener> listener)
            : slot_(std::move(slot)), listener_(std::move(listener)) {}
        Following(const Following&) = delete;
        Following& operator=(const Following&) = delete;
        ~Following();
        const std::shared_ptr<Slot>& slot() const { return slot_; }

    private:
        std::shared_ptr<Slot> slot_;
        std::shared_ptr<Listener> listener_;
    };

    ~Slot();
    static std::unique_ptr<Following> follow(const std::shared_ptr<Slot>& slot, FractionFn callback);
    void report(double fraction);
    void restart();

    // Held by the one asker transferring; the others wait for it.
    std::mutex outcome_mu;
    std::optional<Result<void, DownloadError>> outcome;

private:
    std::mutex followers_mu_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    double fraction_ = 0;
};

// The folder made canonical (else absolute, else as given) joined with the file name.
fs::path target_key(const fs::path& folder, const fs::path& file);

// The live slot for the key, or a new one.
std::shared_ptr<Slot> slot(fs::path key);
// Whether someone downloads into the key now (a live slot, compared component by component).
// Reads no file: the window's thread may ask.
bool downloading(const fs::path& key);

// Removes other processes' partial files of the model; links and folders are left alone.
void remove_orphans(const fs::path& folder, std::string_view file);

// One transfer into place, with the given client.
Result<void, DownloadError> transfer(const net::HttpClient& client, const models::Model& model,
                                     const fs::path& folder, Slot& slot);

// Downloads the row into the folder; gives the installed path or the error.
Result<fs::path, DownloadError> download(const models::Model& model, fs::path folder, FractionFn on_progress);
// The same with a client of the caller's (tests reach a local server with it).
Result<fs::path, DownloadError> download_with(const net::HttpClient& client, const models::Model& model,
                                            fs::path folder, FractionFn on_progress);

}  // namespace cw::whisper
