// The player card under Xvfb: the picture above the transport bar, a subtitle cue painted over
// it, media without a picture as bars of its waveform, and the preview banner's button.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/ui/player_view/window.h"
#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::app::ui;
using cw::test::count_pixels;
using cw::test::PaneWindow;
using player_view::PlayerStatus;
namespace fs = std::filesystem;

namespace {

// Makes a four-second blue clip whose one subtitle cue lasts its whole length. Line breaks in the
// cue give several lines, but a blank line would end it. The file names are fixed, so a second
// call in the same folder writes to the same files.
fs::path subtitled_clip(const fs::path& dir, const std::string& cue = "WWWWWWWW MMMMMMMM") {
    const fs::path srt = dir / "line.srt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ffmpeg reads it.
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:04,000\n" << cue << "\n\n";
    const fs::path clip = dir / "blue.mkv";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=0x2080C0:s=640x360:r=25:d=4", "-i", srt.string(), "-map", "0:v",
                          "-map", "1:s", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:s", "srt", clip.string()});
    return clip;
}

// A selected track is not enough, because its text may still be missing. The index is held against
// the size of texts before it is used.
bool shown_with_text(const PlayerView& v) {
    if (v.status().kind != PlayerStatus::Kind::Shown || !v.media) return false;
    const auto& t = v.media->tracks;
    return t.selected_subtitle && *t.selected_subtitle < t.texts.size() && t.texts[*t.selected_subtitle].has_value();
}

}  // namespace

// A 640×360 picture in the card: letterboxed black, the bar below it, and the cue in white with a
// black outline low on the picture.
TEST(PlayerCard, PictureBarAndCue) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-card");
    const fs::path clip = subtitled_clip(dir.path());
    PaneWindow w;
    w.create = [&](PlayerView& v) { v.open(clip, cw::test::ffmpeg_path().parent_path()); };
    bool chose = false, asked = false;
    int ready = 0;
    std::vector<std::string> labels;
    w.step = [&](shell::Frame& f, int n) {
        if (w.shot) return false;
        // Gives up after 2000 frames or on a refusal; the assertions after the run then tell which
        // it was.
        if (n > 2000 || w.view.refusal) return false;
        // The track can be chosen once the media is there, and the flag sends the command a single
        // time.
        if (w.view.media && !chose) {
            w.view.input_command({player_view::Transport::Kind::Subtitle, {}, 0, 0});
            chose = true;
        }
        // The count rises only on frames where the cue's text is loaded, so the picture is asked
        // for on the sixth of them. The order of the conditions matters: ++ready must not run
        // before the text is there.
        if (shown_with_text(w.view) && ++ready > 5 && !asked) {
            // Copied on the frame that asks for the picture, because the records are read again
            // only after the window has gone.
            for (const auto& t : records::texts()) labels.push_back(t.text);
            w.snap(f);
            asked = true;
        }
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    ASSERT_TRUE(w.shot);
    // Written before the pixel checks, so that a failing run leaves its pictures to look at.
    cw::test::save_png(*w.shot, "card-cue.png");
    cw::test::save_crop(*w.shot, "card-cue-zoom.png", 280, 440, 520, 470, 4);
    EXPECT_TRUE(w.view.transport_shown);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "WWWWWWWW MMMMMMMM"), labels.end()) << "the cue, drawn once";
    EXPECT_NE(std::find(labels.begin(), labels.end(), "00:04"), labels.end()) << "the duration label";
    const auto& s = *w.shot;
    // The card's child: 18 in; the picture area above the bar (34) and its 12-point gap.
    const int top = 18, bottom = 600 - 18 - 34 - 12, left = 18, right = 800 - 18;
    // The width is the limit here: 764 * 360 / 640 = 429.75 points high, in an area of 518.
    // Centred, that leaves 44 points above, so pic_top is 62 and pic_bottom 491.
    const float pic_h = (right - left) * 360.0f / 640.0f;
    const int pic_top = int(top + (bottom - top - pic_h) / 2), pic_bottom = int(pic_top + pic_h);
    // Allows a little on each channel, since the colour goes through YUV and lossy encoding and
    // need not come back exactly.
    auto blue = [](int r, int g, int b) { return std::abs(r - 0x20) < 8 && std::abs(g - 0x80) < 8 && std::abs(b - 0xC0) < 8; };
    auto black = [](int r, int g, int b) { return r < 6 && g < 6 && b < 6; };
    auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
    // A strip 744 wide and 50 high, 10 points in from the picture's edges: at least 95 % of its
    // 37200 pixels must be blue.
    EXPECT_GT(count_pixels(s, left + 10, pic_top + 10, right - 10, pic_top + 60, blue), 0.95 * (right - left - 20) * 50);
    // Guards against a band too thin to look at. With the sizes above it is 44 points high, so the
    // check does run.
    if (pic_top - top > 6) {
        EXPECT_EQ(count_pixels(s, left + 20, top + 1, right - 20, pic_top - 2, blue), 0) << "letterbox";
    }
    EXPECT_GT(count_pixels(s, left + 20, top + 2, right - 20, pic_top - 1, black), 0) << "black above the picture";
    // The cue: white glyphs with black around them in the lowest fifth of the picture, centred.
    const int cue_top = int(pic_bottom - 0.25f * pic_h), cue_bottom = pic_bottom - 2;
    // The band searched is the lowest quarter of the picture, y 383 to 489. It ends 2 points short
    // of the picture's edge, which keeps the black letterbox below out of the dark count.
    const int whites = count_pixels(s, left, cue_top, right, cue_bottom, white);
    EXPECT_GT(whites, 200);
    auto dark = [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; };
    // The blue picture has far too much blue to pass as dark, so dark pixels in this band come
    // from the cue.
    EXPECT_GT(count_pixels(s, left, cue_top, right, cue_bottom, dark), whites / 2) << "the outline";
    EXPECT_EQ(count_pixels(s, left, pic_top + 2, right, cue_top - 20, white), 0) << "nothing white higher up";
    // 400 is the middle of the 800-point window. Between 35 and 65 % of the white must lie left of
    // it, which leaves room for the two halves of the cue having different letters.
    const int left_half = count_pixels(s, left, cue_top, 400, cue_bottom, white);
    EXPECT_NEAR(double(left_half) / whites, 0.5, 0.15) << "centred";
}

// A three-line cue over a picture 38 points high, as a small window with the file browser
// unfolded leaves it: the cue is drawn smaller and keeps its last lines, all inside the picture.
TEST(PlayerCard, ACueFitsASmallPicture) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-card-small");
    const fs::path clip = subtitled_clip(dir.path(), "One\nTwo\nSix");
    PaneWindow w;
    // Leaves 120 - 18 - 34 - 12 = 56 as the area's bottom and 18 as its top, so the picture is 38
    // points high.
    w.height = 120;
    w.create = [&](PlayerView& v) { v.open(clip, cw::test::ffmpeg_path().parent_path()); };
    bool chose = false;
    int ready = 0;
    std::vector<records::Text> rows;
    w.step = [&](shell::Frame& f, int n) {
        if (w.shot || n > 2000 || w.view.refusal) return false;
        if (w.view.media && !chose) {
            w.view.input_command({player_view::Transport::Kind::Subtitle, {}, 0, 0});
            chose = true;
        }
        // Waits for the sixth frame with the text loaded, and stops collecting once rows has
        // something, so that rows holds the lines of a single frame.
        if (!shown_with_text(w.view) || ++ready <= 5 || !rows.empty()) return true;
        // Each line of the cue is looked for as a text record of its own, and rows keeps the order
        // of the records.
        for (const auto& t : records::texts())
            if (t.text == "One" || t.text == "Two" || t.text == "Six") rows.push_back(t);
        w.snap(f);
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    // The 16:9 picture in the card's area above the bar, as high as the area.
    const float top = 18, bottom = float(w.height) - 18 - 34 - 12, centre = float(w.width) / 2;
    // Here the height is the limit: 38 * 640 / 360 is about 67.6 wide, so the cue must stay within
    // about 33.8 points of the window's centre.
    const float half_width = (bottom - top) * 640.0f / 360.0f / 2;
    // The picture is just for looking at; the checks below rest on the text records, so a missing
    // one fails nothing.
    if (w.shot) cw::test::save_crop(*w.shot, "card-small-cue-zoom.png", 340, 10, 460, 60, 6);
    // Must be fatal, since back() on an empty list is undefined.
    ASSERT_FALSE(rows.empty()) << "no line of the cue drawn";
    // How many of the earlier lines are drawn is left open; the last one has to be there.
    EXPECT_EQ(rows.back().text, "Six") << "the last line is kept";
    for (const auto& r : rows) {
        EXPECT_GE(r.rect.min.y, top - 0.5f) << r.text;
        EXPECT_LE(r.rect.max.y, bottom + 0.5f) << r.text;
        EXPECT_GE(r.rect.min.x, centre - half_width - 0.5f) << r.text;
        EXPECT_LE(r.rect.max.x, centre + half_width + 0.5f) << r.text;
        EXPECT_GE(r.rect.max.y - r.rect.min.y, 10.0f) << r.text << ": not below the smallest size read";
    }
}

// Sound only: the name, and the waveform's bars left of the play line in "brand-ink".
TEST(PlayerCard, AudioOnlyBarsFollowThePlayLine) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::TempDir dir("cw-card-audio");
    const fs::path wav = dir.path() / "tone.wav";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", wav.string()});
    PaneWindow w;
    w.create = [&](PlayerView& v) { v.open(wav, cw::test::ffmpeg_path().parent_path()); };
    bool asked = false, sought = false;
    w.step = [&](shell::Frame& f, int n) {
        if (w.shot || n > 3000 || w.view.refusal) return false;
        if (!w.view.media) return true;
        auto& c = w.view.media->controller;
        // Waits for the peaks, as there are no bars to count before them. Three seconds is half of
        // the six-second tone, which puts the play line in the middle, and the pause keeps it
        // there until the picture is taken.
        if (!sought && !w.view.media->peaks.empty()) {
            w.view.input_command({player_view::Transport::Kind::Seek, {3, 0}, 0, std::nullopt});
            w.view.input_command({player_view::Transport::Kind::Pause, {}, 0, std::nullopt});
            sought = true;
        }
        // The position can already read as the target while the seek is under way, so the state is
        // asked as well. Any time from 3 s up to 4 s passes.
        if (sought && !asked && c.player.position().secs == 3 && !cw::player::player::is<cw::player::player::Seeking>(c.player.state)) {
            w.snap(f);
            asked = true;
        }
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    ASSERT_TRUE(w.shot);
    cw::test::save_png(*w.shot, "card-audio.png");
    const auto& p = theme::palette(ThemeKind::Pearl);
    // Builds a test for count_pixels that keeps its own copy of the colour and allows a difference
    // under 6 on each channel.
    auto near = [](theme::Color c) {
        return [c](int r, int g, int b) { return std::abs(r - c.r) < 6 && std::abs(g - c.g) < 6 && std::abs(b - c.b) < 6; };
    };
    // The waveform's box spans 80 % of the picture area; the play line at half of it.
    const int box_l = int(18 + 0.1f * 764), box_r = int(18 + 0.9f * 764), mid = (box_l + box_r) / 2;
    // With an area 764 wide the box runs from x 94 to 705 and its middle is 399. The counts stay 3
    // points clear of the middle on both sides, so the play line itself falls in neither.
    const int y0 = 200, y1 = 380;
    const int played_left = count_pixels(*w.shot, box_l, y0, mid - 3, y1, near(p.brand_ink));
    const int played_right = count_pixels(*w.shot, mid + 3, y0, box_r, y1, near(p.brand_ink));
    const int ahead_right = count_pixels(*w.shot, mid + 3, y0, box_r, y1, near(p.muted));
    EXPECT_GT(played_left, 1000);
    // None at all may be left in the played colour ahead of the line, while the muted count shows
    // that bars are drawn there.
    EXPECT_EQ(played_right, 0);
    EXPECT_GT(ahead_right, 1000);
}

// Sound only, of a long file: until its peaks come, the waveform's box says it is being
// made, and says it no more once they are drawn.
TEST(PlayerCard, AudioOnlySaysItsWaveformIsBeingMade) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-card-waveform");
    const fs::path flac = dir.path() / "long.flac";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=900", flac.string()});
    // Looked up after the language is set and by the same key, so it follows the wording in the
    // language table.
    const std::string making(cw::i18n::t("Player.WaveformMaking"));
    PaneWindow w;
    w.create = [&](PlayerView& v) { v.open(flac, cw::test::ffmpeg_path().parent_path()); };
    // Two of these must stay 0: the message shown although peaks are there, and peaks on their way
    // without the message. They are tallied over the run and judged after it.
    int said = 0, said_with_peaks = 0, frames_with_peaks = 0, coming_unsaid = 0;
    w.step = [&](shell::Frame&, int n) {
        if (n > 20000 || w.view.refusal) return false;
        if (!w.view.media) return true;
        const auto& m = *w.view.media;
        const bool shown = std::any_of(records::texts().begin(), records::texts().end(),
                                       [&](const auto& t) { return t.text == making; });
        // What this frame drew was decided by the state the pass left before drawing.
        const bool coming = m.waveform && !m.waveform->ended() && m.peaks.empty();
        if (shown) ++said;
        if (shown && !m.peaks.empty()) ++said_with_peaks;
        // The first frames are let off, up to n of 2.
        if (coming && !shown && n > 2) ++coming_unsaid;
        // Runs on for three frames with the peaks there, so that a message which stayed on after
        // them would be counted.
        if (!m.peaks.empty()) return ++frames_with_peaks < 3;
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    EXPECT_GE(frames_with_peaks, 3) << "the peaks came";
    EXPECT_GE(said, 1) << "a quarter of an hour of sound takes longer than the first frames";
    EXPECT_EQ(said_with_peaks, 0);
    EXPECT_EQ(coming_unsaid, 0);
}

// While a preview plays, the banner's button asks to leave it.
TEST(PlayerCard, PreviewBannerLeaves) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-card-preview");
    const fs::path clip = dir.path() / "preview.mp4";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=5", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", clip.string()});
    PaneWindow w;
    w.create = [&](PlayerView& v) {
        // Marks an ordinary clip as a preview. It is five seconds long, which is where the 5 in
        // the expected label comes from.
        v.previewing = true;
        v.open(clip, cw::test::ffmpeg_path().parent_path());
    };
    std::optional<records::Rect> button;
    bool label = false, clicked = false;
    w.step = [&](shell::Frame& f, int n) {
        if (w.view.outbox.leave_preview || n > 2000 || w.view.refusal) return false;
        // The escapes are the UTF-8 bytes of a long dash. The space after them also ends the last
        // escape, which would otherwise take the 5 as one more hex digit.
        for (const auto& t : records::texts())
            if (t.text == "Preview \xE2\x80\x94 5 s") label = true;
        // Finds the button as the widget round the centre of its label. It is looked up on every
        // frame, so the click uses the place it was drawn at on that very frame.
        for (const auto& t : records::texts())
            if (t.text == "Back to the video")
                for (const auto& wd : records::widgets())
                    if (wd.rect.contains(t.centre)) button = wd.rect;
        if (button && !clicked && w.view.status().kind == PlayerStatus::Kind::Shown) {
            PaneWindow::click(f, ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2));
            clicked = true;
        }
        return true;
    };
    w.run();
    EXPECT_TRUE(label);
    ASSERT_TRUE(button);
    EXPECT_LT(button->min.y, 80) << "the banner at the top";
    EXPECT_TRUE(w.view.outbox.leave_preview);
}

// A second file opened before the first one's sprite sheet came: the bar only ever gets the
// second file's sheet, made in the data folder's "thumbs".
TEST(PlayerCard, ScrubSheetOfTheFileOpenNow) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::TempDir dir("cw-card-scrub");
    // Points the data folder into the test's own directory. It has to be set before the window
    // opens a file, so that sheets are made there and not among the user's data.
    cw::test::EnvVar data("XDG_DATA_HOME", (dir.path() / "data").string());
    auto clip = [&](const char* name, int seconds) {
        const fs::path p = dir.path() / name;
        cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=" + std::to_string(seconds), "-c:v",
                              "libx264", "-pix_fmt", "yuv420p", p.string()});
        return p;
    };
    // The lengths differ on purpose: a sheet's duration is how the test tells whose it is.
    const fs::path first = clip("first.mp4", 12), second = clip("second.mp4", 15);
    PaneWindow w;
    w.create = [&](PlayerView& v) { v.open(first, cw::test::ffmpeg_path().parent_path()); };
    bool switched = false, wrong = false;
    int after = 0;
    w.step = [&](shell::Frame&, int n) {
        if (n > 4000 || w.view.refusal) return false;
        // Switches as soon as the first file's scrub is there, without waiting for a sheet, so the
        // second file is opened while the first one may still be at work.
        if (!switched && w.view.scrub) {
            w.view.open(second, cw::test::ffmpeg_path().parent_path());
            switched = true;
        }
        // Goes on for 20 frames after the second file's sheet shows, so that a late one of the
        // first file would be noticed. The flag stays set even if the right sheet then replaces a
        // wrong one.
        if (switched && w.view.scrub_sheet) {
            if (w.view.scrub_sheet->duration.secs != 15) wrong = true;
            if (++after > 20) return false;
        }
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    ASSERT_TRUE(w.view.scrub_sheet);
    EXPECT_FALSE(wrong) << "the first file's sheet reached the bar";
    EXPECT_EQ(w.view.scrub_sheet->duration.secs, 15u);
}
