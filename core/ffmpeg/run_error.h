// The cancel flag of one ffmpeg run and the error that tells why a run gave no output.
#pragma once

#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/io_error.h"

namespace cw::ffmpeg::run {

// Set once, never cleared; copies share the one flag.
class CancelToken {
public:
    CancelToken() : flag_(make_cancel_flag()) {}

    void cancel() const { flag_->store(true, std::memory_order_release); }
    bool is_cancelled() const { return is_set(flag_); }
    // The same flag for the process and probe helpers that take one.
    const CancelFlag& flag() const { return flag_; }

private:
    CancelFlag flag_;
};

struct RunError {
    enum class Kind { Start, Io, Cancelled, OutputExists, OutputAppeared, OutputReplaced, Exited };
    Kind kind = Kind::Io;
    IoError error;                   // Start, Io
    int code = 0;                    // Exited: -1 when ffmpeg did not exit normally
    std::vector<std::string> lines;  // Exited: the kept error lines, oldest first

    static RunError start(IoError e) { return {Kind::Start, std::move(e), 0, {}}; }
    static RunError io(IoError e) { return {Kind::Io, std::move(e), 0, {}}; }
    static RunError io(std::string text) { return io(IoError::general(std::move(text))); }
    static RunError cancelled() { return {Kind::Cancelled, {}, 0, {}}; }
    static RunError output_exists() { return {Kind::OutputExists, {}, 0, {}}; }
    static RunError output_appeared() { return {Kind::OutputAppeared, {}, 0, {}}; }
    // The staging name held something else than ffmpeg's file when it was to be published.
    static RunError output_replaced() { return {Kind::OutputReplaced, {}, 0, {}}; }
    static RunError exited(int code, std::vector<std::string> lines) {
        return {Kind::Exited, {}, code, std::move(lines)};
    }

    std::string message() const;
};

}  // namespace cw::ffmpeg::run
