/*
 * Turns subtitle files of unknown encoding into UTF-8 text with plain line ends, and gives
 * finished output a name that did not exist before. On the way in, read_input fetches the bytes,
 * decode_with settles the encoding and the result goes to the parser of the format the path names.
 * On the way out, write_bytes refuses bad targets first, then fills, flushes and closes a staging
 * file before publish_file gives it the output name. Both publishing routes end in published,
 * which drops the staging name and turns the outcome into a SubtitleError.
 */
#include "core/subtitles/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/log.h"
#include "core/file_bytes.h"
#include "core/paths.h"
#include "core/publish_file.h"
#include "core/subtitles/encodings.h"
#include "core/utf8.h"

namespace cw::subtitles {

namespace {
constexpr std::string_view kTarget = "clipwright_core::subtitles::io";
}  // namespace

namespace fs = std::filesystem;

namespace {

// The default argument reads errno at the moment of the call, so call this directly after the
// failing system call.
SubtitleError io_errno(int e = errno) { return SubtitleError::io_error(IoError::from_errno(e)); }

// A lone carriage return is a line end too: "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_line_ends(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Steps over the second half of a "\r\n" pair, which would otherwise give an extra empty
        // line.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Compares the paths as written first, which needs no file on disk, then with symbolic links
// resolved. An input that cannot be resolved counts as a different file.
bool is_output(const fs::path& input, const fs::path& output) {
    if (paths::same_components(input, output)) return true;
    std::error_code ec;
    fs::path in = fs::canonical(input, ec);
    if (ec) return false;
    fs::path out = fs::canonical(output, ec);
    if (!ec) return in == out;
    // The output usually does not exist yet and so has no canonical form. Its folder is resolved
    // instead and the last name appended, which needs a real name, not "." or "..".
    fs::path name = output.filename();
    if (name.empty() || name == "." || name == "..") return false;
    fs::path parent = output.parent_path();
    if (parent.empty()) parent = ".";
    fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return false;
    return canonical_parent / name == in;
}

// lstat looks at the link itself, so a symbolic link with a missing target still counts as
// existing.
bool lexists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Result<Decoded, SubtitleError> decode_with(std::string_view bytes, const std::optional<std::string>& label) {
    std::optional<std::string_view> named;
    if (label) {
        // The label is looked up before the bytes are examined, so an unknown one fails even where
        // a byte-order mark would have decided.
        named = encodings::lookup(*label);
        if (!named) return err(SubtitleError::unknown_encoding(*label));
    }
    std::string_view encoding;
    // A mark is cut off once recognised, so it does not reach the text: FF FE 41 00 is read as
    // UTF-16LE and gives "A".
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        encoding = "UTF-8";
        bytes.remove_prefix(3);
    } else if (bytes.substr(0, 2) == "\xFF\xFE") {
        encoding = "UTF-16LE";
        bytes.remove_prefix(2);
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        encoding = "UTF-16BE";
        bytes.remove_prefix(2);
    } else if (named) {
        encoding = *named;
    } else if (utf8::is_valid(bytes) && bytes.find('\0') == std::string_view::npos) {
        // Valid UTF-8 holding NUL bytes is almost surely UTF-16 without a mark: detect.
        encoding = "UTF-8";
    } else {
        const encodings::Detected detected = encodings::detect(bytes);
        if (detected.refused)
            log::info(kTarget, "subtitles: the file does not decode as the detector's guess {}, read as {}",
                      *detected.refused, detected.name);
        encoding = detected.name;
    }
    auto text = encodings::decode(bytes, encoding);
    if (!text) return err(SubtitleError::invalid_text(std::string(encoding)));
    return Decoded{normalise_line_ends(std::move(*text)), std::string(encoding)};
}

Result<std::string, SubtitleError> read_input(const fs::path& path) {
    // Bounded, and a FIFO, a device or a folder under a subtitle name is refused, not waited on.
    auto bytes = file_bytes::read_whole(path);
    if (!bytes) return err(SubtitleError::io_error(bytes.error()));
    return std::move(*bytes);
}

Result<Parsed, SubtitleError> read_file_with(const fs::path& path, const std::optional<std::string>& label) {
    // The name is checked before any reading, so a wrong extension costs no I/O.
    auto format = Format::from_path(path);
    if (!format) return err(SubtitleError::not_subtitle_file(path));
    auto bytes = read_input(path);
    if (!bytes) return err(bytes.error());
    auto decoded = decode_with(*bytes, label);
    if (!decoded) return err(decoded.error());
    return parse(decoded->text, *format);
}

namespace {

// The staging name is gone either way afterwards.
Result<void, SubtitleError> published(Result<void, publish_file::Error> r, const fs::path& staging,
                                      const fs::path& output) {
    ::unlink(staging.c_str());
    if (r) return {};
    // The output can appear after the early check in write_bytes; this gives both cases the same
    // error.
    if (r.error().kind == publish_file::Error::Kind::Exists) return err(SubtitleError::output_exists(output));
    if (r.error().kind == publish_file::Error::Kind::Replaced)
        return err(SubtitleError::io_error(IoError::general(r.error().message())));
    return err(SubtitleError::io_error(r.error().io));
}

}  // namespace

Result<void, SubtitleError> copy_into_place(const fs::path& staging, const fs::path& output) {
    return published(publish_file::copy(staging, output), staging, output);
}

Result<void, SubtitleError> write_bytes(std::string_view bytes, const std::vector<fs::path>& inputs,
                                        const fs::path& output) {
    // Runs before the existence check, since an input normally exists and would otherwise get the
    // less exact "already exists" error.
    for (const fs::path& input : inputs)
        if (is_output(input, output)) return err(SubtitleError::output_is_input(output));
    if (lexists(output)) return err(SubtitleError::output_exists(output));
    fs::path name = output.filename();
    if (name.empty() || name == "." || name == "..")
        return err(SubtitleError::io_error(IoError::general("the output has no file name")));

    fs::path folder = output.parent_path();
    // Staging sits in the output's own folder because a hard link cannot cross file systems. For
    // "out.srt", process 812 and counter 3 the name is ".out.srt.812.3.tmp".
    if (folder.empty()) folder = ".";
    std::uint64_t n = TEMPORARY_COUNTER.fetch_add(1);
    fs::path staging =
        folder / fmt::format(".{}.{}.{}.tmp", utf8::lossy(name.native()), static_cast<long>(::getpid()), n);

    // O_EXCL makes the open fail if the staging name is taken, so another writer's file is not
    // overwritten.
    fd::Fd file(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file) return err(io_errno());
    auto discard = [&](IoError e) -> Result<void, SubtitleError> {
        file.reset();
        ::unlink(staging.c_str());
        return err(SubtitleError::io_error(std::move(e)));
    };
    if (auto w = fd::write_all(file.get(), bytes); !w) return discard(w.error());
    // Flushed before the output name is given, so that the name does not appear ahead of its data.
    if (auto s = fd::sync(file.get()); !s) return discard(s.error());
    // close can report a late write error, so it is called by hand; release gives up ownership
    // first, so the descriptor is not closed twice.
    if (::close(file.release()) != 0) return discard(IoError::from_errno());

    return published(publish_file::link_or_copy(staging, output), staging, output);
}

// Rendering follows doc.format alone; the extension of the output is not compared with it.
Result<void, SubtitleError> write_file(const Subtitles& doc, const fs::path& input, const fs::path& output) {
    return write_bytes(render(doc), {input}, output);
}

}  // namespace cw::subtitles
