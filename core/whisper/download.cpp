/*
 * Fetches a Whisper model into a folder and lets callers in this process who want the same file
 * share one transfer. download builds the client; download_with finds or makes the Slot for the
 * target path, follows it and takes its outcome_mu. The first caller through runs transfer while
 * the others wait on that lock and then read the stored outcome. transfer fetches into a part
 * file, renames it into place and records it. A table of weak pointers leads from paths to slots,
 * so a slot lives only while somebody holds it.
 */
#include "core/whisper/download.h"

#include "core/net/failure.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/debug_fmt.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::whisper {
namespace {

constexpr std::string_view kTarget = "clipwright_core::whisper::download";

// The mutex guards the entries. They are weak, so that the table itself keeps no slot alive.
struct InFlight {
    std::mutex mu;
    std::vector<std::pair<fs::path, std::weak_ptr<Slot>>> entries;
};
InFlight& in_flight() {
    // Never deleted, so a Slot destroyed while the program exits still finds the table and its
    // mutex.
    static InFlight* f = new InFlight;
    return *f;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Removes the part file however transfer ends. After a successful rename the name is gone, and the
// ENOENT that follows is passed over in silence.
struct PartFile {
    fs::path path;
    ~PartFile() {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            log::warn(kTarget, "the partial file {} could not be removed: {}", path.string(),
                      checked_download::io_message(IoError::from_errno()));
    }
};

DownloadError install_error(IoError e) { return {DownloadError::Kind::Install, {}, checked_download::io_message(e)}; }

}  // namespace

std::string DownloadError::message() const {
    switch (kind) {
        case Kind::Fetch: return "Whisper model download: " + fetch.message();
        case Kind::InvalidRow: return "invalid Whisper model: " + text;
        case Kind::Install: return "Whisper model installation failed: " + text;
    }
    return {};
}

i18n::Text DownloadError::shown() const {
    using K = checked_download::FetchError::Kind;
    if (kind == Kind::Fetch && fetch.kind == K::Net) return net::failure::text_of(fetch.net);
    // Both mean that the bytes received are not the expected model, so they share one text.
    if (kind == Kind::Fetch && (fetch.kind == K::TooLarge || fetch.kind == K::Digest))
        return i18n::Text::of("Whisper.NotTheFile");
    if (kind == Kind::Fetch || kind == Kind::Install) return i18n::Text::of("Whisper.NotWritten");
    return i18n::Text(message());
}

void Listener::report(double fraction) {
    std::lock_guard lk(mu);
    // Repeated or late fractions are dropped, so the callback sees only rising values between two
    // restarts.
    if (fraction <= last) return;
    last = fraction;
    if (callback) callback(fraction);
}

Slot::Following::~Following() {
    {
        // The inner block releases the slot's mutex before slot_ is reset, since that reset may
        // destroy the slot and the mutex with it.
        std::lock_guard lk(slot_->followers_mu_);
        auto& l = slot_->listeners_;
        l.erase(std::remove(l.begin(), l.end(), listener_), l.end());
    }
    listener_.reset();
    slot_.reset();
}

Slot::~Slot() {
    InFlight& f = in_flight();
    std::lock_guard lk(f.mu);
    // By now no owner is left, so this slot's own entry has expired and is erased too. The last
    // reference must not be dropped while the table's mutex is held, or this destructor would lock
    // it a second time.
    std::erase_if(f.entries, [](const auto& e) { return e.second.expired(); });
}

std::unique_ptr<Slot::Following> Slot::follow(const std::shared_ptr<Slot>& slot, FractionFn callback) {
    auto listener = std::make_shared<Listener>();
    listener->callback = std::move(callback);
    double now;
    {
        // Joining the list and reading the fraction under one lock leaves no gap in which a report
        // could be missed. If a newer report reaches the listener before the call below, the older
        // value is dropped there.
        std::lock_guard lk(slot->followers_mu_);
        slot->listeners_.push_back(listener);
        now = slot->fraction_;
    }
    listener->report(now);
    return std::make_unique<Following>(slot, std::move(listener));
}

void Slot::report(double fraction) {
    std::vector<std::shared_ptr<Listener>> copy;
    {
        std::lock_guard lk(followers_mu_);
        fraction_ = fraction;
        // The callbacks run from a copy, outside the lock, so a slow one does not hold up callers
        // who join or leave.
        copy = listeners_;
    }
    for (auto& l : copy) l->report(fraction);
}

// Lets the fraction start over without calling anyone. If a transfer stopped at 0.6, the next
// one's 0.1 would otherwise be dropped by listeners still at 0.6.
void Slot::restart() {
    std::vector<std::shared_ptr<Listener>> copy;
    {
        std::lock_guard lk(followers_mu_);
        fraction_ = 0;
        copy = listeners_;
    }
    for (auto& l : copy) {
        std::lock_guard lk(l->mu);
        l->last = 0;
    }
}

fs::path target_key(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    // Resolving links and dots gives two spellings of one folder the same key. This works only for
    // an existing folder, which is why download_with creates it first; the fallbacks are less
    // exact.
    fs::path base = fs::canonical(folder, ec);
    if (ec) base = fs::absolute(folder, ec);
    if (ec) base = folder;
    return base / file;
}

std::shared_ptr<Slot> slot(fs::path key) {
    InFlight& f = in_flight();
    std::lock_guard lk(f.mu);
    // An entry may match while its slot is already being destroyed. lock then gives nothing, and a
    // new slot is added beside the old entry.
    for (auto& [path, weak] : f.entries)
        if (paths::same_components(path, key))
            if (auto live = weak.lock()) return live;
    auto s = std::make_shared<Slot>();
    f.entries.emplace_back(std::move(key), s);
    return s;
}

bool downloading(const fs::path& key) {
    InFlight& f = in_flight();
    std::lock_guard lk(f.mu);
    // expired is asked instead of lock, because a temporary owner released here could run the
    // slot's destructor while the table is locked.
    for (auto& [path, weak] : f.entries)
        if (paths::same_components(path, key) && !weak.expired()) return true;
    return false;
}

void remove_orphans(const fs::path& folder, std::string_view file) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    const std::string prefix = "." + std::string(file) + ".part-";
    const std::string mine = std::to_string(::getpid()) + "-";
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // This process's own part files are spared, as they may belong to a running transfer. The
        // dash ends the pid: for pid 41, "41-9" is kept and "412-9" is not.
        if (!utf8::is_valid(name) || !name.starts_with(prefix) || name.substr(prefix.size()).starts_with(mine)) continue;
        bool regular = e->d_type == DT_REG;
        fs::path p = folder / std::string(name);
        // Some file systems do not report the type in the directory entry, so it is looked up
        // without following links.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular) continue;
        if (::unlink(p.c_str()) == 0)
            log::info(kTarget, "orphan partial file {} removed", p.string());
        else
            log::warn(kTarget, "the orphan partial file {} could not be removed: {}", p.string(),
                      checked_download::io_message(IoError::from_errno()));
    }
    ::closedir(d);
}

Result<void, DownloadError> transfer(const net::HttpClient& client, const models::Model& model,
                                     const fs::path& folder, Slot& slot) {
    slot.restart();
    if (auto made = models::ensure_private(folder); !made) return err(install_error(made.error()));
    checked_download::blocking([&] { remove_orphans(folder, model.file); });

    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // The part file lies in the target folder, so the later rename stays within one directory. The
    // guard exists before the fetch begins and thus covers each early return.
    PartFile part{folder / ("." + std::string(model.file) + ".part-" + std::to_string(::getpid()) + "-" +
                            std::to_string(ns))};
    // A row without a size divides by 1 instead of 0. Otherwise 1,500,000 of 3,000,000 bytes
    // report 0.5.
    const double total = model.bytes == 0 ? 1.0 : static_cast<double>(model.bytes);
    auto fetched = checked_download::fetch_checked(client, model.url, part.path, model.bytes, model.sha256,
                                                   [&](std::uint64_t got) { slot.report(static_cast<double>(got) / total); });
    if (!fetched) return err(DownloadError{DownloadError::Kind::Fetch, std::move(fetched).error(), {}});

    const fs::path installed = folder / std::string(model.file);
    // Reached only after a successful fetch. The rename replaces an older file in one step, so a
    // reader never meets a half-written model under the final name.
    if (std::rename(part.path.c_str(), installed.c_str()) != 0) return err(install_error(IoError::from_errno()));
    // A failure here is reported as an install error, though the model already stands under its
    // final name.
    if (auto rec = models::record_verified(model, installed); !rec) return err(install_error(rec.error()));
    log::info(kTarget, "Whisper model {} installed in {}", model.name, installed.string());
    slot.report(1.0);
    return {};
}

Result<fs::path, DownloadError> download_with(const net::HttpClient& client, const models::Model& model,
                                              fs::path folder, FractionFn on_progress) {
    // Checked before the row's file name becomes part of a path.
    if (!model.is_valid()) return err(DownloadError{DownloadError::Kind::InvalidRow, {}, quoted(model.file)});
    if (auto made = checked_download::blocking([&] { return models::ensure_private(folder); }); !made)
        return err(install_error(made.error()));
    std::shared_ptr<Slot> s = slot(target_key(folder, std::string(model.file)));
    auto following = Slot::follow(s, std::move(on_progress));
    Result<void, DownloadError> result = [&]() -> Result<void, DownloadError> {
        std::lock_guard lk(s->outcome_mu);
        // Those who waited get the stored result, a failure included. A retry needs a new slot,
        // made once all holders of this one have left.
        if (s->outcome) return *s->outcome;
        auto r = transfer(client, model, folder, *s);
        // A transfer stopped by its task's end is nobody's outcome: the next asker starts again.
        if (!runtime::current_stop_token().stop_requested()) s->outcome = r;
        return r;
    }();
    // Both hold the slot, so both are let go before the result is returned. After the last caller
    // a new request starts afresh.
    following.reset();
    s.reset();
    if (!result) return err(result.error());
    return folder / std::string(model.file);
}

Result<fs::path, DownloadError> download(const models::Model& model, fs::path folder, FractionFn on_progress) {
    auto client = net::HttpClient::with_redirect_policy(
        {4'294'967'295ull, std::chrono::seconds(15), std::chrono::seconds(14'400)},
        std::vector<std::string>{"huggingface.co", "hf.co"});
    // Fails before a folder or a slot is made.
    if (!client) return err(DownloadError{DownloadError::Kind::Fetch, checked_download::FetchError::from_net(client.error()), {}});
    return download_with(*client, model, std::move(folder), std::move(on_progress));
}

}  // namespace cw::whisper
