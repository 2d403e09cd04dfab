// Publishing a staging file: only the regular file that sits at the staging name gets the
// final name, by a link or by the copy that stands in where links are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

#include "core/publish_file.h"
#include "support/seccomp.h"
#include "support/tempdir.h"

using cw::publish_file::Error;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

// What can be found at a staging name by the time it is published, when another writer of
// the folder has been at it.
struct Planted {
    const char* what;
    std::function<void(const fs::path& staged, const fs::path& secret)> plant;
};

// Each entry needs a free staging name, since create_symlink and mkfifo fail on one that exists.
// An ASSERT inside an entry ends only that lambda, not the test that called it.
const Planted kNotOurs[] = {
    {"a link to another file", [](const fs::path& s, const fs::path& secret) { fs::create_symlink(secret, s); }},
    {"a dangling link", [](const fs::path& s, const fs::path&) { fs::create_symlink("nowhere", s); }},
    {"a link to a pipe",
     [](const fs::path& s, const fs::path& secret) {
         const fs::path pipe = secret.parent_path() / "pipe";
         ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
         fs::create_symlink(pipe, s);
     }},
    {"a pipe", [](const fs::path& s, const fs::path&) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); }},
    {"a folder", [](const fs::path& s, const fs::path&) { fs::create_directory(s); }},
};

using Publish = cw::Result<void, Error> (*)(const fs::path&, const fs::path&);

}  // namespace

TEST(PublishFile, OnlyARegularFileAtTheStagingNameIsPublished) {
    const std::pair<const char*, Publish> ways[] = {{"link", cw::publish_file::link_or_copy},
                                                    {"copy", cw::publish_file::copy}};
    for (const auto& [way, publish] : ways) {
        // The secret lives in a folder of its own, so a staging link to it points out of the
        // folder being published in.
        TempDir dir, elsewhere;
        const fs::path staged = dir / "clip.part-1-0.mp4", out = dir / "clip.mp4", secret = elsewhere / "secret";
        write_bytes(staged, "ffmpeg's output");
        ASSERT_TRUE(publish(staged, out)) << way;
        EXPECT_EQ(read_bytes(out), "ffmpeg's output") << way;
        EXPECT_FALSE(fs::is_symlink(out)) << way;

        for (const auto& p : kNotOurs) {
            SCOPED_TRACE(std::string(way) + ": " + p.what);
            // remove_all takes away a link itself and not its target, and also copes with a pipe,
            // a folder or a missing name, so one call clears whatever the last round left.
            fs::remove_all(staged);
            fs::remove_all(out);
            write_bytes(secret, "secret");
            p.plant(staged, secret);
            auto r = publish(staged, out);
            // This has to be fatal, because the next lines read r.error(), which is there only
            // after a refusal.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, Error::Kind::Replaced);
            EXPECT_EQ(r.error().message(), "the output was replaced during the run and was not published");
            // symlink_status looks at the name itself. A plain exists(out) follows links and would
            // miss a dangling link published under the final name.
            EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
            EXPECT_EQ(read_bytes(secret), "secret");
            fs::remove_all(elsewhere / "pipe");
        }
    }
}

TEST(PublishFile, WhereLinksAreRefusedTheCopyTakesOnlyTheRegularFile) {
    TempDir dir, elsewhere;
    const fs::path staged = dir / "clip.part-1-0.mp4", out = dir / "clip.mp4", secret = elsewhere / "secret";
    write_bytes(secret, "secret");
    fs::create_symlink(secret, staged);
    // A C library can make a hard link through either call, so both are refused to force the copy.
    // The lambda reports by number: 2, 3 or 4 names the step that went wrong, 0 means all held.
    const int status = cw::test::run_refusing({{SYS_link, EPERM}, {SYS_linkat, EPERM}}, [&] {
        auto replaced = cw::publish_file::link_or_copy(staged, out);
        if (replaced || replaced.error().kind != Error::Kind::Replaced) return 2;
        // Without this the write below would go through the link and overwrite the secret.
        fs::remove(staged);
        // The size is well above common buffer sizes, so a copy that stopped after one 64 KiB
        // block would show in the comparison at the end.
        write_bytes(staged, std::string(300000, 'x'));
        if (!cw::publish_file::link_or_copy(staged, out)) return 3;
        // The fallback must keep the rule of a real link, which never replaces an existing name.
        auto exists = cw::publish_file::link_or_copy(staged, out);  // copying onto what is there now
        if (exists || exists.error().kind != Error::Kind::Exists) return 4;
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_bytes(out), std::string(300000, 'x'));
    EXPECT_EQ(read_bytes(secret), "secret");
}
