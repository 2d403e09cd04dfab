// The file browser's thumbnails through the real gallery, with the real ffmpeg and ffprobe (or
// stand-ins that count their starts) on generated clips; textures through a counting maker.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>

#include "app/ui/files_view/files_view.h"
#include "support/counted_tools.h"
#include "support/files_env.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "tests/app/ui/files_view/fixture.h"

using namespace cw;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;
namespace texture = cw::app::ui::texture;
using test::settle;
using test::write_bytes;

namespace {

fs::path one_clip(const fs::path& dir, const std::string& name) {
    test::Clip c;
    c.seconds = 1;
    c.audio = false;
    c.width = 160;
    c.height = 120;
    return test::make_clip(dir, name, c);
}

fv::Tools real_tools() { return {test::ffmpeg_path(), test::ffprobe_path(), "5.1"}; }

// A browser showing `dir`, its thumbnail cache in the private data folder.
struct Shown {
    test::SeenContext seen;
    fv::FilesView v{fv::start_thread, std::make_shared<files::SystemTrash>()};
    explicit Shown(const fs::path& dir) {
        test::trash_home();  // XDG_DATA_HOME, where the cache goes
        v.navigate(dir, seen.context);
        EXPECT_TRUE(settle(v));
    }
    // Polls until `n` thumbnails are kept.
    bool thumbs(std::size_t n) {
        return test::eventually([&] {
            v.poll();
            return v.thumbs.size() >= n;
        });
    }
    const fv::Thumb& of(const fs::path& p) const { return v.thumbs.at(fv::key_of(p)); }
    bool gallery_idle() const {
        // The gallery's own locks, to look at its queue.
        auto& s = const_cast<media::thumbs::Shared&>(v.gallery->shared());
        std::scoped_lock lk(s.queue_mu, s.pending_mu);
        return s.queue.empty() && s.pending.empty();
    }
};

std::set<fs::path> keys(std::initializer_list<fs::path> paths) {
    std::set<fs::path> out;
    for (const auto& p : paths) out.insert(fv::key_of(p));
    return out;
}

// Textures as numbers, and the ones freed.
struct CountedTextures {
    std::size_t made = 0;
    std::vector<ImTextureID> freed;
    CountedTextures() {
        texture::set_maker([this](int, int, std::span<const std::uint8_t>) {
            return reinterpret_cast<ImTextureID>(++made);
        });
        texture::set_releaser([this](ImTextureID id) { freed.push_back(id); });
    }
    ~CountedTextures() {
        texture::set_maker(nullptr);
        texture::set_releaser(nullptr);
    }
};

}  // namespace

TEST(FilesViewThumbs, NoRequestsWithoutAGalleryOrWhileAJobIsPending) {
    test::TempDir dir;
    auto clip = one_clip(dir.path(), "v.mp4");
    Shown s(dir.path());
    s.v.request_thumbs();  // the panel was never unfolded
    EXPECT_TRUE(s.v.requested.empty());
    EXPECT_FALSE(s.v.gallery);

    s.v.ensure_gallery(s.seen.context);
    ASSERT_TRUE(s.v.gallery);
    s.v.refresh_now();
    s.v.request_thumbs();
    EXPECT_TRUE(s.v.requested.empty());
    ASSERT_TRUE(settle(s.v));
    s.v.request_thumbs();
    EXPECT_EQ(s.v.requested, keys({clip}));
    ASSERT_TRUE(s.thumbs(1));
    const fv::Thumb& t = s.of(clip);
    ASSERT_TRUE(t.picture);
    EXPECT_TRUE(fs::exists(*t.picture));
    EXPECT_EQ(t.picture->parent_path(), test::trash_home() / "Clipwright" / "thumbs");
    ASSERT_TRUE(t.info);
    EXPECT_EQ(t.info->line(), "00:00:01 · 160×120 · h264");
    EXPECT_TRUE(std::holds_alternative<fv::texture_state::Pending>(t.texture));
}

TEST(FilesViewThumbs, OnlyTheRangesVideoRowsOnceAndANavigationDropsFinishedAnswers) {
    test::TempDir dir, other;
    auto first = one_clip(dir.path(), "v0.mp4");
    std::vector<fs::path> clips = {first};
    for (int i = 1; i < 6; ++i) {
        clips.push_back(dir / ("v" + std::to_string(i) + ".mp4"));
        fs::copy_file(first, clips.back());
    }
    fs::create_directories(dir / "dir");
    write_bytes(dir / "p.png", "p");
    write_bytes(dir / "s.wav", "s");
    write_bytes(dir / "t.srt", "t");
    test::CountedTools counted;
    Shown s(dir.path());
    ASSERT_EQ(test::row_names(s.v),
              (std::vector<std::string>{"dir", "p.png", "s.wav", "t.srt", "v0.mp4", "v1.mp4", "v2.mp4", "v3.mp4",
                                        "v4.mp4", "v5.mp4"}));
    s.v.set_tools(counted.tools());
    s.v.ensure_gallery(s.seen.context);

    s.v.visible_rows = fv::RowRange{3, 7};
    s.v.request_thumbs();
    EXPECT_EQ(s.v.requested, keys({clips[0], clips[1], clips[2]}));
    ASSERT_TRUE(s.thumbs(3));
    s.v.request_thumbs();  // asked already
    EXPECT_TRUE(s.gallery_idle());
    EXPECT_EQ(counted.ffprobe_starts(), 3u);

    s.v.visible_rows = fv::RowRange{40, 20};  // clamped to nothing
    s.v.request_thumbs();
    EXPECT_EQ(s.v.requested.size(), 3u);
    s.v.visible_rows = fv::RowRange{8, 100};
    s.v.request_thumbs();
    EXPECT_EQ(s.v.requested, keys({clips[0], clips[1], clips[2], clips[4], clips[5]}));
    ASSERT_TRUE(s.thumbs(5));
    EXPECT_EQ(counted.ffprobe_starts(), 5u);

    // v3's answer is on its way when the browser leaves the folder: it is never shown.
    s.seen.clear();
    s.v.visible_rows = fv::RowRange{7, 8};
    s.v.request_thumbs();
    ASSERT_TRUE(test::eventually([&] { return s.seen.asked(); }));
    s.v.navigate(other.path(), s.seen.context);
    EXPECT_TRUE(s.v.thumbs.empty());
    EXPECT_TRUE(s.v.requested.empty());
    EXPECT_FALSE(s.v.visible_rows);
    ASSERT_TRUE(settle(s.v));
    EXPECT_TRUE(s.v.thumbs.empty());
    EXPECT_EQ(counted.ffprobe_starts(), 6u);
}

TEST(FilesViewThumbs, NewToolsAskAgainOnlyForRowsWithNeitherPictureNorDetails) {
    test::TempDir dir;
    auto good = one_clip(dir.path(), "good.mp4");
    auto broken = dir / "broken.mp4";
    fs::copy_file(good, broken);
    write_bytes(dir / "bad.mp4", "not a video");
    test::Clip sound;
    sound.video = false;
    auto voice = test::make_clip(dir.path(), "voice.mp4", sound);
    Shown s(dir.path());
    s.v.set_tools(real_tools());
    s.v.ensure_gallery(s.seen.context);
    s.v.request_thumbs();
    ASSERT_TRUE(s.thumbs(4));
    EXPECT_TRUE(s.of(good).picture && s.of(good).info);
    EXPECT_FALSE(s.of(dir / "bad.mp4").picture || s.of(dir / "bad.mp4").info);
    EXPECT_TRUE(!s.of(voice).picture && s.of(voice).info);
    // A picture that no longer decodes: Failed, and no retry while the entry lives.
    CountedTextures textures;
    write_bytes(*s.of(broken).picture, "no longer a PNG");
    fv::Thumb& b = s.v.thumbs.at(fv::key_of(broken));
    EXPECT_EQ(fv::texture_of(b), nullptr);
    EXPECT_TRUE(std::holds_alternative<fv::texture_state::Failed>(b.texture));
    EXPECT_EQ(textures.made, 0u);

    // The same tools under another spelling, and no tools at all, change nothing.
    fv::Tools respelled = real_tools();
    respelled.ffmpeg = respelled.ffmpeg.parent_path() / "." / respelled.ffmpeg.filename();
    s.v.set_tools(respelled);
    EXPECT_EQ(s.v.requested.size(), 4u);
    EXPECT_EQ(s.v.tools->ffmpeg, real_tools().ffmpeg);
    s.v.set_tools(std::nullopt);
    EXPECT_FALSE(s.v.tools);
    EXPECT_EQ(s.v.requested.size(), 4u);

    test::CountedTools counted;
    s.seen.clear();
    s.v.set_tools(counted.tools());
    EXPECT_EQ(s.v.requested, keys({good, broken, voice}));
    s.v.request_thumbs();
    EXPECT_EQ(s.v.requested.size(), 4u);
    ASSERT_TRUE(test::eventually([&] { return s.seen.asked(); }));
    EXPECT_EQ(counted.ffprobe_starts(), 1u);  // bad.mp4 only, with the new tools
    s.v.poll();
    EXPECT_TRUE(s.gallery_idle());
}

TEST(FilesViewThumbs, TexturesAreMadeOnceAndFreedWithTheirEntry) {
    test::TempDir dir, other;
    auto clip = one_clip(dir.path(), "clip.mp4");
    Shown s(dir.path());
    s.v.set_tools(real_tools());
    s.v.ensure_gallery(s.seen.context);
    s.v.request_thumbs();
    ASSERT_TRUE(s.thumbs(1));
    CountedTextures textures;
    fv::Thumb* t = &s.v.thumbs.at(fv::key_of(clip));
    ImTextureID first = fv::texture_of(*t);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fv::texture_of(*t), first);
    EXPECT_EQ(textures.made, 1u);

    // A refresh keeps the picture; once the file changed it is asked for again, and the new
    // answer replaces the entry and frees its texture.
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
    s.v.refresh_now();
    ASSERT_TRUE(settle(s.v));
    ASSERT_EQ(s.v.thumbs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<fv::texture_state::Ready>(s.v.thumbs.begin()->second.texture));
    s.seen.clear();
    s.v.request_thumbs();
    ASSERT_TRUE(test::eventually([&] {
        s.v.poll();
        return !textures.freed.empty();
    }));
    EXPECT_EQ(textures.freed, (std::vector<ImTextureID>{first}));
    t = &s.v.thumbs.at(fv::key_of(clip));
    ImTextureID second = fv::texture_of(*t);
    EXPECT_NE(second, first);

    s.v.navigate(other.path(), s.seen.context);
    EXPECT_EQ(textures.freed, (std::vector<ImTextureID>{first, second}));
    ASSERT_TRUE(settle(s.v));
}

// A new listing of the shown folder asks only for files that are new or changed since: a
// thumbnail being made when the listing arrives (its probe held at a gate) is not made again by
// the other, idle worker.
TEST(FilesViewThumbs, ARelistingOfTheShownFolderAsksOnlyForNewOrChangedFiles) {
    test::TempDir dir, gate_dir;
    const auto kept = one_clip(dir.path(), "kept.mp4");
    const auto changed = dir / "changed.mp4";
    fs::copy_file(kept, changed);
    const fs::path gate = gate_dir / "open";
    test::write_bytes(gate, "");
    // The probe waits while the gate is shut (a minute at most), then runs the real ffprobe.
    test::CountedTools counted({}, "n=0; while [ ! -e '" + gate.string() +
                                       "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                       "exec /usr/bin/ffprobe \"$@\"");
    Shown s(dir.path());
    s.v.set_tools(counted.tools());
    s.v.ensure_gallery(s.seen.context);
    auto idle_with = [&](std::size_t probes) {
        return test::eventually([&] {
            s.v.poll();
            return counted.ffprobe_starts() >= probes && s.gallery_idle();
        });
    };
    auto relist = [&] {
        s.v.refresh_now();
        EXPECT_TRUE(settle(s.v));
    };
    s.v.request_thumbs();
    ASSERT_TRUE(s.thumbs(2));
    ASSERT_TRUE(idle_with(2));

    // A new file, held at the gate on one worker while the other is idle.
    fs::remove(gate);
    const auto held = dir / "held.mp4";
    fs::copy_file(kept, held);
    relist();
    EXPECT_EQ(s.v.requested, keys({kept, changed}));
    s.v.request_thumbs();
    EXPECT_EQ(s.v.requested, keys({kept, changed, held}));
    ASSERT_TRUE(test::eventually([&] { return counted.ffprobe_starts() == 3; }));

    // Listed again while it is being made: nothing is asked for again.
    relist();
    EXPECT_EQ(s.v.requested, keys({kept, changed, held}));
    s.v.request_thumbs();
    test::write_bytes(gate, "");
    ASSERT_TRUE(s.thumbs(3));
    ASSERT_TRUE(idle_with(3));
    EXPECT_EQ(counted.ffprobe_starts(), 3u) << "a thumbnail made twice";

    // A file changed since the last listing is asked for again, alone.
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
    relist();
    EXPECT_EQ(s.v.requested, keys({kept, held}));
    s.v.request_thumbs();
    ASSERT_TRUE(idle_with(4));
    EXPECT_EQ(counted.ffprobe_starts(), 4u);
    EXPECT_TRUE(s.of(kept).picture && s.of(changed).picture && s.of(held).picture);
}

// A fling over a long list: the rows that passed and still wait are withdrawn, the rows in view
// are made first, and scrolling back asks again for the withdrawn rows only. Probes are held at
// a gate so that the queue can be looked at.
TEST(FilesViewThumbs, AFlingQueuesTheRowsInViewFirstAndDropsThePassedOnes) {
    test::TempDir dir, gate_dir;
    auto name = [](int i) { return fmt::format("v{:02}.mp4", i); };
    const auto first = one_clip(dir.path(), name(0));
    for (int i = 1; i < 60; ++i) fs::copy_file(first, dir / name(i));
    const fs::path gate = gate_dir / "open";
    test::CountedTools counted({}, "n=0; while [ ! -e '" + gate.string() +
                                       "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                       "exec /usr/bin/ffprobe \"$@\"");
    Shown s(dir.path());
    ASSERT_EQ(s.v.rows.size(), 60u);
    s.v.set_tools(counted.tools());
    s.v.ensure_gallery(s.seen.context);
    auto waiting = [&] {
        auto& sh = const_cast<media::thumbs::Shared&>(s.v.gallery->shared());
        std::lock_guard lk(sh.queue_mu);
        std::vector<std::string> out;
        for (const auto& w : sh.queue) out.push_back(w.path.filename().string());
        return out;
    };
    auto names = [&](std::initializer_list<std::pair<int, int>> ranges) {
        std::vector<std::string> out;
        for (auto [from, to] : ranges)
            for (int i = from; i < to; ++i) out.push_back(name(i));
        return out;
    };
    auto show = [&](fv::RowRange near, fv::RowRange drawn) {
        s.v.visible_rows = near;
        s.v.drawn_rows = drawn;
        s.v.request_thumbs();
    };

    // The top of the list: the rows in view (0-3) first, then the margin.
    show({0, 12}, {0, 4});
    ASSERT_TRUE(test::eventually([&] { return counted.ffprobe_starts() == 2; }));  // both workers held
    EXPECT_EQ(waiting(), names({{2, 12}}));

    // Flung to rows 48-51: the ten that wait are gone; the two being made stay asked for.
    show({44, 56}, {48, 52});
    EXPECT_EQ(waiting(), names({{48, 56}, {44, 48}}));
    EXPECT_EQ(s.v.requested.size(), 14u);

    // Scrolled a little within the margin: the new rows in view move to the front.
    show({46, 58}, {50, 54});
    EXPECT_EQ(waiting(), names({{50, 54}, {48, 50}, {54, 56}, {46, 48}, {56, 58}})) << "rows 44-45 have left";

    test::write_bytes(gate, "");
    ASSERT_TRUE(test::eventually([&] {
        s.v.poll();
        return counted.ffprobe_starts() >= 14 && s.gallery_idle();
    }));
    EXPECT_EQ(counted.ffprobe_starts(), 14u) << "only the rows near the view were made";

    // Back at the top: the withdrawn rows 2-11 are asked for again, the two made are not.
    show({0, 12}, {0, 4});
    EXPECT_EQ(s.v.requested.size(), 24u);
    ASSERT_TRUE(test::eventually([&] {
        s.v.poll();
        return counted.ffprobe_starts() >= 24 && s.gallery_idle();
    }));
    EXPECT_EQ(counted.ffprobe_starts(), 24u);
}

// Pictures from the cache folder are outside input: a pipe, a huge picture, nothing at all.
TEST(FilesViewThumbs, PicturesThatCannotBeShown) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    auto wide = test::make_picture(dir.path(), "wide.png", fv::kPictureSide + 2, 8);
    auto small = test::make_picture(dir.path(), "small.png", 16, 8);
    CountedTextures textures;
    for (const fs::path& p : {dir / "pipe.png", wide, dir / "missing.png"}) {
        fv::Thumb t{p, std::nullopt, fv::texture_state::Pending{}};
        EXPECT_EQ(fv::texture_of(t), nullptr) << p;
        EXPECT_TRUE(std::holds_alternative<fv::texture_state::Failed>(t.texture)) << p;
    }
    fv::Thumb none;  // no picture: drawn without one, still pending
    EXPECT_EQ(fv::texture_of(none), nullptr);
    EXPECT_TRUE(std::holds_alternative<fv::texture_state::Pending>(none.texture));
    fv::Thumb ok{small, std::nullopt, fv::texture_state::Pending{}};
    EXPECT_NE(fv::texture_of(ok), nullptr);
    EXPECT_EQ(textures.made, 1u);
}
