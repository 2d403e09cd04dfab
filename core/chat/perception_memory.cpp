/*
 * Answers a repeated analysis from memory and turns a finished report into the time ranges to show
 * for it. analysis_report takes a key of the request and the file's status, looks it up, runs the
 * detection on a miss, then takes the key again and stores the report only if both keys are equal.
 * The memory takes no lock itself; analysis_report holds the mutex around each lookup and store.
 * Measures::read works on a report alone and does not touch the memory.
 */
#include "core/chat/perception_memory.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/safety.h"

namespace cw::chat::perception {

SharedMemory ANALYSES;

namespace {

// Two absent values are equal, an absent and a present one are not. A key holding a NaN differs
// even from itself, so the second check in analysis_report fails and its report is not stored.
bool same_float(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;  // false for a NaN
}

}  // namespace

std::optional<AnalysisKey> AnalysisKey::read(const fs::path& video, const detect::Request& request,
                                             const fs::path& ffmpeg, bool scene_filter) {
    struct stat st {};
    if (::stat(video.c_str(), &st) != 0) return std::nullopt;
    return AnalysisKey{request,
                       video,
                       ffmpeg,
                       std::int64_t(st.st_mtim.tv_sec),
                       std::uint32_t(st.st_mtim.tv_nsec),
                       std::uint64_t(st.st_size),
                       scene_filter};
}

bool AnalysisKey::eq(const AnalysisKey& o) const {
    return size == o.size && scene_filter == o.scene_filter && safety::same_path(video, o.video) &&
           modified_secs == o.modified_secs && modified_nanos == o.modified_nanos &&
           request.kind == o.request.kind && request.start == o.request.start && request.end == o.request.end &&
           same_float(request.threshold, o.request.threshold) &&
           same_float(request.min_duration, o.request.min_duration) && safety::same_path(ffmpeg, o.ffmpeg);
}

std::optional<detect::Report> AnalysisMemory::lookup(const AnalysisKey& key) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first.eq(key); });
    if (it == pairs.end()) return std::nullopt;
    // The pair is moved out before the erase, which destroys the element and invalidates the
    // iterator.
    auto pair = std::move(*it);
    pairs.erase(it);
    pairs.push_back(std::move(pair));
    // Returns a copy, so the caller can use the report after the mutex is released, even if the
    // entry is evicted meanwhile.
    return pairs.back().second;
}

void AnalysisMemory::store(const AnalysisKey& key, const detect::Report& report) {
    // Two threads can miss on the same key and both run it; the later store replaces the earlier.
    // Erasing first also means that replacing one of 32 entries leaves 31, so no other entry is
    // evicted.
    std::erase_if(pairs, [&](const auto& p) { return p.first.eq(key); });
    if (pairs.size() >= kMemorySize) pairs.pop_front();
    pairs.emplace_back(key, report);
}

Result<detect::Report, detect::DetectError> analysis_report(const fs::path& ffmpeg, const fs::path& video,
                                                            const detect::Request& request, bool scene_filter,
                                                            const std::function<bool()>& cancelled,
                                                            const DetectRun& run) {
    auto key = AnalysisKey::read(video, request, ffmpeg, scene_filter);
    // Without a key the detection still runs, but nothing is looked up or stored. The lock ends
    // with this block, so a long run does not hold up other analyses.
    if (key) {
        // A poisoned lock does not exist here: the memory is plain data under a mutex.
        std::lock_guard lk(ANALYSES.mu);
        if (auto hit = ANALYSES.memory.lookup(*key)) return std::move(*hit);
    }
    auto report = run(ffmpeg, video, request, scene_filter, cancelled, kAnalysisLimit);
    // A failed or cancelled run that yields no report is not remembered, so the next call tries
    // again.
    if (!report || !key) return report;
    auto again = AnalysisKey::read(video, request, ffmpeg, scene_filter);
    if (again && again->eq(*key)) {
        std::lock_guard lk(ANALYSES.mu);
        ANALYSES.memory.store(*key, *report);
    }
    return report;
}

std::optional<Measures> Measures::read(const fs::path& video, detect::Duration duration,
                                       const detect::Request& request, const detect::Report& report) {
    if (request.kind == detect::Kind::Loudness || request.kind == detect::Kind::Crop) return std::nullopt;
    std::optional<detect::Duration> closing;
    // The time at which a span without an end of its own is closed. A run that stopped early
    // counts only as far as it got; otherwise the requested end applies, cut to a known duration:
    // an end of 90 s in a 60 s video closes at 60 s.
    if (report.stopped_after) {
        closing = report.analysed_to;
    } else if (request.end) {
        closing = request.end;
        if (duration.count() != 0 && duration < *closing) closing = duration;
    } else if (duration.count() != 0) {
        closing = duration;
    } else {
        closing = report.analysed_to;
    }
    Measures out{video, {}, request.kind};
    for (const auto& e : report.events) {
        if (auto* p = std::get_if<detect::Point>(&e)) {
            out.measures.push_back({p->time, std::nullopt});
            continue;
        }
        const auto& s = std::get<detect::Span>(e);
        detect::Duration end = s.end ? *s.end : closing ? *closing : s.start;
        // Keeps a range from running backwards: a span starting at 61 s with a closing time of 60
        // s becomes 61 to 61 s.
        if (end < s.start) end = s.start;
        out.measures.push_back({s.start, end});
    }
    return out;
}

}  // namespace cw::chat::perception
