/*
 * Checks the update banner in three layers: receive(), which turns a check result into an
 * announcement and a stored date, then the rules for notes, heights and links, then drawn frames
 * with clicks. The announcement is the shared state: receive() fills it, the height and the
 * drawing depend on it, and both Ignore and Later clear it. Ignore is remembered by version in the
 * settings, Later only in the banner object. The opener is a callback, so a click on See records
 * an address here instead of opening a page.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/update_banner.h"

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"
#include <imgui_internal.h>
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::update_banner {
namespace {

update::Release release(std::string version, std::optional<std::string> notes = std::nullopt,
                        std::optional<std::string> page = "https://lumadrift.com/blog/x") {
    update::Release r;
    r.latest_version = std::move(version);
    r.update_available = true;
    // The version is read from r because the parameter has already been moved from.
    if (notes) r.changelog = update::Changelog{*notes, r.latest_version};
    r.blog_page_url = std::move(page);
    return r;
}

TEST(UpdateBannerReceive, OnlyAnsweredChecksStoreTheDateAndOnlyOnce) {
    UpdateBanner b;
    settings::Settings s;
    EXPECT_FALSE(receive(b, s, update::CheckResult(Err(update::Failure::network("down"))), "2027-01-01"));
    EXPECT_FALSE(s.update_last_checked);
    // Unlike a network failure, "no release" is an answer, so it stores the date.
    EXPECT_TRUE(receive(b, s, update::CheckResult(Err(update::Failure::no_release())), "2027-01-01"));
    EXPECT_EQ(s.update_last_checked, "2027-01-01");
    // The result tells whether the settings changed, not whether there is news: it is false here
    // although the announcement gets set.
    EXPECT_FALSE(receive(b, s, update::CheckResult(release("99.0.0")), "2027-01-01")) << "same day";
    ASSERT_TRUE(b.announcement);
    EXPECT_EQ(b.announcement->version, "99.0.0");
}

TEST(UpdateBannerReceive, DismissedAndLaterHideWhileANewerVersionShows) {
    UpdateBanner b;
    settings::Settings s;
    s.update_dismissed_version = "99.0";
    receive(b, s, update::CheckResult(release("99.0.0")), "d");
    EXPECT_FALSE(b.announcement) << "the dismissed version, compared as a version";
    receive(b, s, update::CheckResult(release("99.1.0")), "d");
    ASSERT_TRUE(b.announcement);
    b.notes_open = true;
    receive(b, s, update::CheckResult(release("99.1.0")), "d");
    EXPECT_TRUE(b.notes_open) << "the same version keeps its notes open";
    receive(b, s, update::CheckResult(release("99.2.0")), "d");
    EXPECT_FALSE(b.notes_open);
    // With later set, even a higher version stays hidden. The old announcement is removed first,
    // so a new one could only come from receive().
    b.later = true;
    b.announcement.reset();
    receive(b, s, update::CheckResult(release("100.0.0")), "d");
    EXPECT_FALSE(b.announcement);
}

TEST(UpdateBannerReceive, NotesAreBoundedAndCleaned) {
    UpdateBanner b;
    settings::Settings s;
    receive(b, s, update::CheckResult(release("99.0.0", "a\x1b]8;;file:///x\x07" + std::string(50000, 'n'))), "d");
    ASSERT_TRUE(b.announcement && b.announcement->notes);
    EXPECT_EQ(utf8::count(*b.announcement->notes), kMaxNotes);
    EXPECT_EQ(b.announcement->notes->find('\x1b'), std::string::npos);
}

TEST(UpdateBannerRules, LongNotesAndHeights) {
    // Space around the notes does not count, so 120 characters remain and are still short. One
    // more character, or a line break inside, makes them long.
    EXPECT_FALSE(long_notes("  " + std::string(120, 'x') + "\n  "));
    EXPECT_TRUE(long_notes(std::string(121, 'x')));
    EXPECT_TRUE(long_notes("one\ntwo"));
    EXPECT_EQ(first_line("  first line \r\nsecond"), "first line");
    UpdateBanner b;
    EXPECT_EQ(height_for(b, 500), 0);
    b.announcement = update::Announcement{"9.9.9", "one\ntwo", std::nullopt};
    EXPECT_EQ(height_for(b, 500), 90);
    b.notes_open = true;
    // Closed, the banner is 90 high. Open, it adds 8 and the second argument, which stops counting
    // at 140: 90 + 8 + 140 = 238. Below that the value is rounded up, so 30.2 gives 90 + 8 + 31 =
    // 129.
    EXPECT_EQ(height_for(b, 500), 238);
    EXPECT_EQ(height_for(b, 30.2f), 129);
    b.announcement->notes = std::string(120, 'x');
    EXPECT_EQ(height_for(b, 500), 90) << "short notes do not unfold";
    // The wrap is 76 less than the given width, as in 1000 to 924, but a width of 10 gives 1 and
    // not a negative number.
    EXPECT_EQ(notes_wrap(10), 1);
    EXPECT_EQ(notes_wrap(1000), 924);
}

TEST(UpdateBannerRules, OnlyAnHttpsPageOfTheMakerIsOpened) {
    struct Case {
        std::string link;
        bool opened;
    } cases[] = {
        {"https://lumadrift.com/download", true},      {"https://www.lumadrift.com/x", true},
        {"file:///etc/passwd", false},                 {"-x https://lumadrift.com", false},
        {"http://lumadrift.com/", false},              {"https://lumadrift.com.evil.org/", false},
        {"https://user@lumadrift.com/", false},        {"https://lumadrift.com:8443/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(link_to_open(update::Announcement{"9", std::nullopt, c.link}).has_value(), c.opened) << c.link;
}

struct BannerFrames : cw::test::KitFrames {
    UpdateBanner b;
    settings::Settings s;
    std::vector<std::string> opened;
    Outcome run(ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        Outcome o;
        frame(clock + 0.05, mouse, down, [&] {
            o = draw(b, s, ThemeKind::Pearl, ImVec2(0, 0), 800, [this](const std::string& a) { opened.push_back(a); });
        });
        return o;
    }
    ImVec2 centre_of(std::string_view label) {
        const auto& nodes = access::nodes();
        const auto& rects = records::widgets();
        for (std::size_t i = 0; i < nodes.size() && i < rects.size(); ++i)
            if (nodes[i].label == label) return (rects[i].rect.min + rects[i].rect.max) * 0.5f;
        return ImVec2(-1, -1);
    }
    // The first frame draws the current state so that the label can be found; the next three
    // hover, press and release. Only the Outcome of the release frame is returned.
    Outcome click(std::string_view label) {
        run();
        ImVec2 at = centre_of(label);
        EXPECT_GT(at.x, 0) << label;
        run(at, false);
        run(at, true);
        return run(at, false);
    }
};

TEST_F(BannerFrames, SeeOpensTheCheckedLinkAndAFileLinkIsNeverOpened) {
    i18n::set_language("en");
    b.announcement = update::Announcement{"9.9.9", std::nullopt, "https://LumaDrift.com/p"};
    click("See");
    ASSERT_EQ(opened.size(), 1u);
    // The host arrives in lower case: the opener gets the checked form of the link, not the
    // announcement's own text.
    EXPECT_EQ(opened[0], "https://lumadrift.com/p");
    b.announcement->link = "file:///etc/passwd";
    // See is still drawn for a link that is refused, whereas an announcement without a link has no
    // such button. The click just opens nothing.
    click("See");
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(BannerFrames, IgnoreStoresTheVersionAndLaterHidesForTheRun) {
    i18n::set_language("en");
    b.announcement = update::Announcement{"9.9.9", "first\nsecond", std::nullopt};
    run();
    EXPECT_LT(centre_of("See").x, 0) << "no link, no See";
    click("Notes");
    EXPECT_TRUE(b.notes_open);
    EXPECT_TRUE(click("Ignore this version").settings_changed);
    EXPECT_FALSE(b.announcement);
    EXPECT_EQ(s.update_dismissed_version, "9.9.9");
    b.announcement = update::Announcement{"10.0.0", std::nullopt, std::nullopt};
    // Later touches no setting, so it reports no change to the caller.
    EXPECT_FALSE(click("Later").settings_changed);
    EXPECT_TRUE(b.later);
    EXPECT_FALSE(b.announcement);
}

}  // namespace
}  // namespace cw::app::ui::update_banner
