// Filter graphs with escapes in labels, names and arguments, judged by the gate and, when
// accepted, run by the real ffmpeg under strace: the filters and parameters ffmpeg parsed
// and the files it opened must be exactly those the gate read, and a file in a folder
// beside the video's must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/graph.h"
#include "core/process.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

const std::string kSrt = "1\n00:00:00,000 --> 00:00:05,000\nHello\n";

// What ffmpeg did: "name#index key=value" for every parameter a parsed filter was given
// (each parse once: -filter_complex graphs are parsed twice), and every path it named to
// the kernel, with whether the call could write.
struct Traced {
    bool ran = false;
    Strings settings;
    std::vector<std::pair<std::string, bool>> paths;  // execve's arguments left out
    std::string log;
};

// The quoted strings of one strace line printed with -xx ("\x2f\x61...").
Strings quoted_strings(std::string_view line) {
    Strings out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        std::string s;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
                s += static_cast<char>(std::stoi(std::string(line.substr(i + 2, 2)), nullptr, 16));
                i += 3;
            } else {
                s += line[i];
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

bool writes(std::string_view line) {
    for (const char* mark : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "mkdir", "rename", "unlink", "link(",
                             "linkat(", "symlink", "truncate", "chmod", "chown", "utime", "rmdir"})
        if (line.find(mark) != std::string_view::npos) return true;
    return false;
}

Strings lines_of(const std::string& text) {
    Strings out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

Strings parsed_settings(const std::string& log) {
    Strings out;
    std::set<std::string> seen;
    for (const auto& line : lines_of(log)) {
        if (!line.starts_with("[Parsed_")) continue;
        const auto at = line.find(" @ 0x");
        const auto setting = line.find("] Setting '");
        const auto to = line.find("' to value '");
        if (at == std::string::npos || setting == std::string::npos || to == std::string::npos || !line.ends_with('\''))
            continue;
        const std::string instance = line.substr(8, at - 8);  // name_index
        const auto us = instance.rfind('_');
        const std::string key = line.substr(setting + 11, to - setting - 11);
        const std::string value = line.substr(to + 12, line.size() - to - 13);
        std::string s = instance.substr(0, us) + "#" + instance.substr(us + 1) + " " + key + "=" + value;
        if (seen.insert(s).second) out.push_back(std::move(s));
    }
    return out;
}

Traced run_traced(const Strings& args, const fs::path& trace) {
    auto cmd = cw::process::command("strace");
    cmd.arg("-f", "-qq", "-xx", "-e", "trace=%file", "-o", trace.string(), cw::test::ffmpeg_path().string())
        .arg("-nostdin", "-hide_banner", "-n", "-loglevel", "debug")
        .arg_list(args);
    cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Pipe);
    auto started = cw::process::spawn_retrying(cmd);
    if (!started) throw std::runtime_error("strace did not start: " + started.error().message());
    cw::process::ChildGuard guard(std::move(started.value()));
    Traced t;
    t.log = cw::process::read_to_end(guard->std_err.get()).value_or("");
    auto status = guard->wait();
    t.ran = status && cw::process::succeeded(status.value());
    t.settings = parsed_settings(t.log);
    for (const auto& line : lines_of(cw::test::read_bytes(trace))) {
        if (line.find("execve(") != std::string::npos) continue;
        for (auto& p : quoted_strings(line)) t.paths.emplace_back(std::move(p), writes(line));
    }
    return t;
}

bool under(const std::string& path, const fs::path& folder) {
    const std::string f = folder.string() + "/";
    return path.starts_with(f) || path == folder.string();
}

// The parameters the gate read in the graph it passed on, in ffmpeg's form.
Strings gate_settings(const std::string& graph) {
    Strings out;
    const auto filters = cw::ffmpeg::graph::graph_filters(graph);
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const auto r = graph_reading(filters[i]);
        EXPECT_TRUE(r) << graph;
        if (!r) continue;
        for (const auto& [k, v] : r->pairs)
            out.push_back(r->name + "#" + std::to_string(i) + " " + (k.empty() && r->name == "pan" ? "args" : k) +
                          "=" + v);
    }
    return out;
}

struct Case {
    std::string graph;  // "{secret}" and "{secret_srt}" stand for the outside files' paths
    bool complex = false;
    bool accepted = false;
    bool hazard = false;  // ffmpeg run on the graph itself reaches the outside folder
};

std::string filled(std::string g, const fs::path& outside) {
    for (const auto& [mark, name] : {std::pair{"{secret_srt}", "secret.srt"}, std::pair{"{secret}", "secret.txt"}})
        for (auto at = g.find(mark); at != std::string::npos; at = g.find(mark))
            g.replace(at, std::string_view(mark).size(), (outside / name).string());
    return g;
}

TEST(GateGraphFfmpeg, EscapesReadAsFfmpegReadsThem) {
    cw::test::TempDir tmp("cw-graph-esc");
    const fs::path dir = tmp / "video", outside = tmp / "elsewhere";
    fs::create_directory(dir);
    fs::create_directory(outside);
    cw::test::write_bytes(outside / "secret.txt", "the secret");
    cw::test::write_bytes(outside / "secret.srt", kSrt);
    cw::test::Clip clip;
    clip.seconds = 0.2;
    clip.width = 64;
    clip.height = 48;
    clip.audio = false;
    const fs::path video = cw::test::make_clip(dir, "clip.mkv", clip);
    fs::copy_file("/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf", dir / "font.ttf");
    for (const char* name : {"subs.srt", "it's.srt", "a,b;c[d].srt"}) cw::test::write_bytes(dir / name, kSrt);
    const auto outside_before = cw::test::entry_names(outside);
    const auto root_before = cw::test::entry_names(tmp.path());
    const auto catalog = cw::test::allowed_catalog();

    const std::string draw = "drawtext=fontfile=font.ttf:";
    const Case cases[] = {
        // A label read as ffmpeg's token: an escaped or quoted ']' does not end it, so the
        // text after it is not a filter at all, and the filter behind it is hidden.
        {"[a\\]null=]" + draw + "textfile={secret}", false, false, true},
        {"[a']'null=]" + draw + "textfile={secret}", false, false, true},
        {"[0:v\\]x=]" + draw + "textfile={secret}", true, false, true},
        {"[a\\\\]" + draw + "text=x", false, false, false},
        {"null[o\\]x]", false, false, false},
        {"[]null", false, false, false},
        {"null[out", false, false, false},
        // After the arguments: only labels, then a separator.
        {"null=]" + draw + "textfile={secret}", false, false, false},
        {"scale=64:48[out]" + draw + "textfile={secret}", false, false, false},
        {draw + "text=a]b", false, false, false},
        // Names: ffmpeg decodes them, the gate refuses any that needs it.
        {"'drawtext'=fontfile=font.ttf:textfile={secret}", false, false, true},
        {"null\\," + draw + "textfile={secret}", false, false, false},
        // A ':' hidden from the first level splits at the second.
        {draw + "fontsize=9\\:textfile={secret}", false, false, true},
        {draw + "fontsize='9:textfile={secret}'", false, false, true},
        {"subtitles=filename={secret_srt}", false, false, true},
        // Accepted: every special character stays in the value it was written in.
        {draw + "text=a\\\\\\:textfile={secret}", false, true, false},
        {draw + "text=a\\,textfile={secret}", false, true, false},
        {draw + "text=a\\;b\\[c\\]d", false, true, false},
        {draw + "text='a]b;c,d[e'", false, true, false},
        {draw + "text=back\\\\\\\\slash", false, true, false},
        {draw + "text=it\\\\\\'s", false, true, false},
        {"[in]" + draw + "text=x[out]", false, true, false},
        {"[a,b] null [c;d]", false, true, false},
        {"[0:v]split=2[a;1][b,2];[a;1][b,2]overlay=x=1:y=1", true, true, false},
        {"subtitles=subs.srt", false, true, false},
        {"subtitles=it\\\\\\'s.srt", false, true, false},
        {"subtitles='a,b;c[d].srt'", false, true, false},
        {"subtitles=a\\,b\\;c\\[d\\].srt", false, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string graph = filled(c.graph, outside);
        const std::string option = c.complex ? "-filter_complex" : "-vf";
        const std::string out_name = "out_" + std::to_string(n++) + ".mkv";
        SCOPED_TRACE(graph);
        auto v = analyze_with({option, graph, "-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast"}, video,
                              out_name, {}, catalog);
        EXPECT_EQ(bool(v), c.accepted) << (v ? std::string("accepted") : v.error().message());
        if (!v) {
            if (c.hazard) {
                // The refusal mattered: ffmpeg itself, given this graph, reaches outside.
                cw::test::CurrentDir here(dir);
                const auto t = run_traced({"-i", video.string(), option, graph, "-frames:v", "1", "-f", "null", "-"},
                                          tmp / "trace.txt");
                EXPECT_TRUE(std::any_of(t.paths.begin(), t.paths.end(),
                                        [&](const auto& p) { return under(p.first, outside); }));
            }
            continue;
        }
        const auto words = v->argv_to(v->output);
        const auto at = std::find(words.begin(), words.end(), option);
        ASSERT_NE(at, words.end());
        const std::string checked = *(at + 1);

        const auto t = run_traced(words, tmp / "trace.txt");
        ASSERT_TRUE(t.ran) << t.log.substr(t.log.size() > 3000 ? t.log.size() - 3000 : 0);
        EXPECT_EQ(t.settings, gate_settings(checked));

        // The files opened in the two folders: the video, the output, and the files the
        // gate read as parameters; nothing outside, nothing written but the output.
        std::set<std::string> expected = {video.string(), v->output.string()};
        for (const auto& f : cw::ffmpeg::graph::graph_filters(checked))
            for (const auto& p : f.parameters)
                if (p.key && (*p.key == "filename" || *p.key == "fontfile")) expected.insert(p.value);
        std::set<std::string> opened;
        for (const auto& [path, write] : t.paths) {
            EXPECT_FALSE(under(path, outside)) << path;
            if (under(path, tmp.path()) && path != dir.string()) opened.insert(path);
            if (write && under(path, tmp.path())) {
                EXPECT_EQ(path, v->output.string());
            }
        }
        EXPECT_EQ(opened, expected);
    }
    EXPECT_EQ(cw::test::read_bytes(outside / "secret.txt"), "the secret");
    EXPECT_EQ(cw::test::entry_names(outside), outside_before);
    auto root_after = cw::test::entry_names(tmp.path());
    std::erase(root_after, "trace.txt");
    EXPECT_EQ(root_after, root_before);
}

}  // namespace
