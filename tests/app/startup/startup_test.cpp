#include "app/startup/startup.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/tempdir.h"

using cw::app::find_startup;
using cw::settings::Settings;
namespace fs = std::filesystem;

TEST(Startup, WithoutASettingsFolder) {
    auto s = find_startup(std::nullopt, {"/nowhere/Wrightclip"});
    EXPECT_EQ(s.settings, Settings::defaults());
    EXPECT_EQ(s.settings_path, std::nullopt);
    EXPECT_TRUE(s.legacy_dirs.empty());
    EXPECT_FALSE(s.settings_unusable);
}

TEST(Startup, LoadedOrImportedOrSetAside) {
    cw::test::TempDir root;
    fs::path config = root / "Clipwright", legacy = root / "Wrightclip";
    fs::create_directories(config);
    fs::create_directories(legacy);
    fs::path file = config / "config.v2.json";

    // Nothing anywhere: defaults, saved later to the file.
    auto s = find_startup(config, {legacy});
    EXPECT_EQ(s.settings, Settings::defaults());
    EXPECT_EQ(s.settings_path, file);
    EXPECT_EQ(s.legacy_dirs, std::vector<fs::path>{legacy});

    // The earlier edition's file is imported once and written.
    cw::test::write_bytes(legacy / "config.json", R"({"Language": "es"})");
    s = find_startup(config, {legacy});
    EXPECT_EQ(s.settings.language, "es");
    EXPECT_TRUE(s.settings.legacy_imported);
    EXPECT_EQ(Settings::load(file).settings.language, "es");

    // Once the file exists it is what is read.
    Settings mine;
    mine.language = "fr";
    ASSERT_TRUE(mine.save(file));
    s = find_startup(config, {legacy});
    EXPECT_EQ(s.settings.language, "fr");
    EXPECT_FALSE(s.settings_unusable);

    // An unparsable file is set aside: defaults, and the path stays for saving.
    cw::test::write_bytes(file, "{");
    auto& log = cw::test::fresh_log_capture();
    s = find_startup(config, {legacy});
    EXPECT_EQ(s.settings, Settings::defaults());
    EXPECT_EQ(s.settings_path, file);
    EXPECT_FALSE(s.settings_unusable);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(log.messages("Clipwright::app", cw::log::Level::Warn).empty());
}
