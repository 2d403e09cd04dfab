// Every file the program keeps at a path of its own, with something other than a regular
// file planted there: a named pipe, a link to /dev/zero, a character device, a socket, a
// folder, a file its user may not read. Each case runs in a child that must answer within
// a second (a blocking open or an endless read fails it instead of hanging the suite),
// gets the handling its module gives an unreadable file, and leaves the planted object as
// it was (where the module sets the file aside or replaces it, at its new place).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "core/ffmpeg/catalog.h"
#include "core/legacy.h"
#include "core/legacy_keys.h"
#include "core/logfile.h"
#include "core/secrets.h"
#include "core/secrets_file.h"
#include "core/settings.h"
#include "support/deadline_child.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;

namespace {

// Long enough for a loaded machine running the sanitizer build; a blocking open never answers.
constexpr auto kDeadline = std::chrono::milliseconds(5000);
constexpr uid_t kNobody = 65534;
// Major 1, minor 5 is the Linux device behind /dev/zero: a read never reaches an end, so code that
// reads until the end of the file would not finish.
const dev_t kZeroDevice = makedev(1, 5);

// A new kind also needs a case in name_of, plant and still_planted, and a place in the list that
// builds the test cases at the end.
enum class Planted { Fifo, LinkToZero, CharDevice, Socket, Folder, Unreadable };

std::string name_of(Planted k) {
    switch (k) {
        case Planted::Fifo: return "Fifo";
        case Planted::LinkToZero: return "LinkToZero";
        case Planted::CharDevice: return "CharDevice";
        case Planted::Socket: return "Socket";
        case Planted::Folder: return "Folder";
        case Planted::Unreadable: return "Unreadable";
    }
    return "?";
}

// Plants the object; an empty answer, or why it cannot be planted here.
std::string plant(const fs::path& p, Planted k) {
    fs::create_directories(p.parent_path());
    switch (k) {
        case Planted::Fifo:
            return ::mkfifo(p.c_str(), 0600) == 0 ? "" : "mkfifo failed";
        case Planted::LinkToZero:
            fs::create_symlink("/dev/zero", p);
            return "";
        case Planted::CharDevice:
            // Making a device node takes a privilege that an ordinary user lacks, so a refusal
            // here leads to a skipped test, not a failed one.
            return ::mknod(p.c_str(), S_IFCHR | 0600, kZeroDevice) == 0 ? "" : "mknod is not allowed here";
        case Planted::Socket: {
            int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            if (p.native().size() >= sizeof a.sun_path) return "socket path too long";
            std::strcpy(a.sun_path, p.c_str());
            bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);  // the socket file stays
            return ok ? "" : "bind failed";
        }
        case Planted::Folder:
            fs::create_directories(p);
            test::write_bytes(p / "inside", "kept");
            return "";
        case Planted::Unreadable:
            test::write_bytes(p, "unreadable content");
            ::chmod(p.c_str(), 0);
            return "";
    }
    return "unknown kind";
}

// Whether the planted object is at p, as it was planted; empty when it is.
std::string still_planted(const fs::path& p, Planted k) {
    struct stat st {};
    // lstat looks at the name itself, where stat would follow the planted link and report the
    // device behind it. Pipes, devices and sockets are judged by their type without being opened,
    // so the check cannot block on them.
    if (::lstat(p.c_str(), &st) != 0) return fmt::format("nothing at {}", p.string());
    bool same = false;
    std::error_code ec;
    switch (k) {
        case Planted::Fifo: same = S_ISFIFO(st.st_mode); break;
        case Planted::LinkToZero: same = S_ISLNK(st.st_mode) && fs::read_symlink(p, ec) == "/dev/zero"; break;
        case Planted::CharDevice: same = S_ISCHR(st.st_mode) && st.st_rdev == kZeroDevice; break;
        case Planted::Socket: same = S_ISSOCK(st.st_mode); break;
        case Planted::Folder:
            same = S_ISDIR(st.st_mode) && test::entry_names(p) == std::vector<std::string>{"inside"} &&
                   test::read_bytes(p / "inside") == "kept";
            break;
        case Planted::Unreadable:  // only root can look inside
            // 18 is the length of the text that plant wrote, so a truncated or extended file is
            // noticed even by a user who cannot read it.
            same = S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0 && st.st_size == 18 &&
                   (::geteuid() != 0 || test::read_bytes(p) == "unreadable content");
            break;
    }
    return same ? "" : fmt::format("{} is not the planted {} any more", p.string(), name_of(k));
}

// Collects what went wrong in a child.
struct Checks {
    // Holds one line for each failed check and is empty when all held. The child hands this text
    // back as its answer, since an assertion recorded in the child process would not reach the
    // parent's test result.
    std::string failed;
    void expect(bool ok, const std::string& what) {
        if (!ok) failed += what + "\n";
    }
    void planted(const fs::path& p, Planted k) {
        if (auto s = still_planted(p, k); !s.empty()) failed += s + "\n";
    }
};

// Callers end the prefix at an opening bracket, so the reason given inside it may differ from one
// planted kind to another.
bool has_message_starting(std::string_view target, const std::string& prefix) {
    for (const auto& m : test::log_capture().messages(target))
        if (m.starts_with(prefix)) return true;
    return false;
}

std::string stamp_at(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// The folders of one case: a home with the settings and data folders, and the earlier
// edition's settings folder.
struct Home {
    fs::path root, config, data, legacy;
    explicit Home(const fs::path& r)
        : root(r), config(r / "config" / "Clipwright"), data(r / "data" / "Clipwright"),
          legacy(r / "config" / "Wrightclip") {
        fs::create_directories(config);
        fs::create_directories(data);
        fs::create_directories(legacy);
    }
    // The environment belongs to the whole process, so this is called in the child and leaves the
    // other tests alone. The XDG variables name the parents of the Clipwright folders, not the
    // folders themselves.
    void use() const {
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
};

// One owned path: how to plant at it and how to check what the module does.
struct OwnedPath {
    const char* name;
    // Runs in the parent before any change of user, so it still has the rights to plant; a
    // non-empty answer skips the case.
    std::function<std::string(const Home&, Planted)> prepare;  // plants; why not, when it cannot
    std::function<void(const Home&, Planted, Checks&)> run;    // in the child
};

const secrets_file::Derivation kQuick{secrets_file::kDerivation.salt, secrets_file::kDerivation.encryption_label,
                                      secrets_file::kDerivation.authentication_label, 1};

secrets_file::EncryptedFile key_file(const Home& h) {
    return secrets_file::EncryptedFile(h.data / "keys.v2.dat", {h.root / "machine-id"}, kQuick);
}

fs::path scripted_ffmpeg(const Home& h) {
    fs::path p = h.root / "ffmpeg";
    // Gives just enough output for CatalogueCache: the option -c, which takes a value, and the
    // filter scdet. Other arguments match no pattern and print nothing.
    test::write_script(p,
                       "case \"$*\" in\n"
                       "  *'-h full'*) printf 'Main options:\\n-c codec  codec name\\n' ;;\n"
                       "  *-filters*) printf 'Filters:\\n ..C scdet V->V Detect video scene change\\n' ;;\n"
                       "esac\n");
    return p;
}

// Test cases refer to these entries by index. In each, prepare runs in the parent and run in the
// child, and what prepare works out reaches run only through the files on disk.
const std::vector<OwnedPath>& owned_paths() {
    static const std::vector<OwnedPath> paths = {
        {"SettingsFile",
         [](const Home& h, Planted k) { return plant(h.config / "config.v2.json", k); },
         [](const Home& h, Planted k, Checks& c) {
             const fs::path file = h.config / "config.v2.json";
             auto loaded = settings::Settings::load(file);
             c.expect(loaded.origin.kind == settings::LoadOrigin::Kind::KeptAside, "not kept aside");
             c.expect(has_message_starting("clipwright_core::settings", fmt::format("settings {} not readable (", file.string())),
                      "no warning");
             // symlink_status judges the name, not what a link leads to, so a link left behind
             // counts as taken whatever its target.
             c.expect(!fs::exists(fs::symlink_status(file)), "the settings path is still taken");
             // Setting aside must not alter the object, so it has to be found under the new name
             // just as it was planted.
             c.planted(loaded.origin.kept_as, k);
         }},
        {"SettingsSetAsideName",
         [](const Home& h, Planted k) {
             // Text that is not JSON makes load set the file aside under a name stamped with the
             // current second. That name and the next second's are both taken beforehand, as the
             // child may start a little later. If it is later still, the name is free and the
             // checks hold as well.
             test::write_bytes(h.config / "config.v2.json", "not json");
             std::time_t now = std::time(nullptr);
             for (std::time_t t : {now, now + 1})
                 if (auto why = plant(h.config / ("config.v2.json.corrupt-" + stamp_at(t)), k); !why.empty()) return why;
             return std::string();
         },
         [](const Home& h, Planted k, Checks& c) {
             auto planted = test::entry_names(h.config);
             auto loaded = settings::Settings::load(h.config / "config.v2.json");
             c.expect(loaded.origin.kind == settings::LoadOrigin::Kind::KeptAside, "not kept aside");
             c.expect(test::read_bytes(loaded.origin.kept_as) == "not json", "the settings were not moved whole");
             for (const auto& n : planted)
                 if (n != "config.v2.json") c.planted(h.config / n, k);
         }},
        {"LogFile",
         [](const Home& h, Planted k) { return plant(h.data / "logs" / "Clipwright.log", k); },
         [](const Home& h, Planted k, Checks& c) {
             const fs::path err = h.root / "stderr";
             // Standard error goes to a file before init runs, so that its message can be read
             // back. The redirection ends with the child.
             int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             ::dup2(e, 2);
             logfile::init("2.0.37");
             c.expect(logfile::sink() == nullptr, "a log was opened");
             const std::string said = test::read_bytes(err);
             // Another user's file cannot be opened: no log, silently, as for any open that fails.
             const bool warns = k != Planted::Unreadable;
             // Two truth values are compared: the message must be present for the five kinds that
             // are not regular files and absent for the unreadable one.
             c.expect((said.find("is not a regular file: no log file this run") != std::string::npos) == warns,
                      "standard error said: " + said);
             c.planted(h.data / "logs" / "Clipwright.log", k);
         }},
        {"OlderLogGeneration",
         [](const Home& h, Planted k) {
             fs::create_directories(h.data / "logs");
             // A log already at its budget makes init rotate: Clipwright.log becomes
             // Clipwright.1.log, and the planted object moves on from .1 to .2. The size check in
             // run tells the full log from the planted object.
             test::write_bytes(h.data / "logs" / "Clipwright.log", std::string(logfile::kBudget, 'x'));
             return plant(h.data / "logs" / "Clipwright.1.log", k);
         },
         [](const Home& h, Planted k, Checks& c) {
             logfile::init("2.0.37");
             c.expect(logfile::sink() != nullptr, "no log");
             c.expect(fs::file_size(h.data / "logs" / "Clipwright.1.log") == logfile::kBudget, "not rotated");
             c.planted(h.data / "logs" / "Clipwright.2.log", k);
         }},
        {"LogFileReopenedAfterRotation",
         [](const Home& h, Planted k) {  // planted by the rotation itself; here only tried
             // Tried under another name so that the parent can skip a kind that cannot be planted
             // here; once the child is rotating, it is too late to skip.
             auto why = plant(h.root / "trial", k);
             fs::remove_all(h.root / "trial");
             return why;
         },
         [](const Home& h, Planted k, Checks& c) {
             static Planted planted;  // the rename below is a plain function
             planted = k;
             const fs::path logs = h.data / "logs";
             fs::create_directories(logs);
             logfile::Sink s;
             s.folder = logs;
             // The first line takes 5 of the 6 bytes; the second would bring the file to 8, so it
             // sets off the rotation.
             s.budget = 6;
             s.rename = [](const fs::path& from, const fs::path& to) {
                 bool moved = logfile::system_rename(from, to);
                 // Planting comes after the real rename, when the name is free, and only for the
                 // current log; a shift of an older generation passes through unchanged.
                 if (from.filename() == logfile::kFileName) plant(from, planted);  // in the way of the reopen
                 return moved;
             };
             // An open descriptor follows its file through a rename, so the old log can still be
             // written to after its name is taken by something else. That is why both lines are
             // expected in Clipwright.1.log.
             s.open.fd = ::open((logs / logfile::kFileName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
             s.write_line("1234\n");
             s.write_line("ab\n");
             c.expect(test::read_bytes(logs / "Clipwright.1.log") == "1234\nab\n", "the line was not kept");
             c.planted(logs / logfile::kFileName, k);
         }},
        {"KeyFile",
         [](const Home& h, Planted k) { return plant(h.data / "keys.v2.dat", k); },
         [](const Home& h, Planted k, Checks& c) {
             auto vault = key_file(h);
             auto got = vault.get("openai");
             c.expect(!got && got.error().kind == secrets::SecretError::Kind::FileUnusable &&
                          got.error().detail.starts_with("cannot be opened ("),
                      "get: " + (got ? std::string("a table") : got.error().message()));
             // A key file that cannot be opened may still hold good keys, so set must refuse
             // instead of starting a new file over it. The listing below also shows that the
             // refusal leaves no extra file behind.
             auto set = vault.set("openai", secrets::ApiKey("sk-new"));
             c.expect(!set && set.error().kind == secrets::SecretError::Kind::FileUnusable, "set did not refuse");
             c.planted(h.data / "keys.v2.dat", k);
             c.expect(test::entry_names(h.data) == std::vector<std::string>{"keys.v2.dat"}, "something was added");
         }},
        {"KeyFileSetAsideName",
         [](const Home& h, Planted k) {
             // This file can be opened but its content is unusable, so here set moves it aside and
             // writes a new one, unlike the refusal in KeyFile.
             test::write_bytes(h.data / "keys.v2.dat", std::string(60, '\x01'));  // damaged
             ::chmod((h.data / "keys.v2.dat").c_str(), 0600);
             // The set-aside name of the key file carries seconds since the epoch, not the local
             // date and time used for the settings. Two seconds are taken, for a child that starts
             // late.
             const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
             for (auto t : {secs, secs + 1})
                 if (auto why = plant(h.data / fmt::format("keys.v2.dat.unreadable-{}", t), k); !why.empty()) return why;
             return std::string();
         },
         [](const Home& h, Planted k, Checks& c) {
             auto planted = test::entry_names(h.data);
             auto vault = key_file(h);
             auto set = vault.set("openai", secrets::ApiKey("sk-new"));
             c.expect(bool(set), "set: " + (set ? std::string() : set.error().message()));
             auto got = vault.get("openai");
             c.expect(got && got.value() && got.value()->view() == "sk-new", "the new key is not there");
             for (const auto& n : planted)
                 if (n != "keys.v2.dat") c.planted(h.data / n, k);
             // Three names, the key file and two planted objects, become four: the new key file
             // takes the old name and the damaged one gets a set-aside name that was still free.
             c.expect(test::entry_names(h.data).size() == planted.size() + 1, "the damaged file was not set aside");
         }},
        {"LegacySettings",
         [](const Home& h, Planted k) { return plant(h.legacy / legacy::kFileName, k); },
         [](const Home& h, Planted k, Checks& c) {
             const fs::path file = h.legacy / legacy::kFileName;
             // A regular file is offered for a reimport even when it cannot be read; the rest is not.
             c.expect(legacy::legacy_file({h.legacy}).has_value() == (k == Planted::Unreadable), "wrongly offered or not");
             // An import that fails must leave no settings file, not even one with defaults. The
             // legacy file is reported but stays at its own path, unlike the program's own
             // settings, which are moved aside.
             c.expect(!legacy::first_run(h.config / "config.v2.json", {h.legacy}), "imported");
             c.expect(has_message_starting("clipwright_core::legacy",
                                           fmt::format("settings of the .NET version at {} not readable (", file.string())),
                      "no warning");
             c.expect(!legacy::reimport(file, h.config / "config.v2.json"), "reimported");
             c.expect(!fs::exists(h.config / "config.v2.json"), "settings were written");
             c.planted(file, k);
         }},
        {"LegacyKeys",
         [](const Home& h, Planted k) { return plant(h.legacy / legacy::kFileName, k); },
         [](const Home& h, Planted k, Checks& c) {
             const fs::path file = h.legacy / legacy::kFileName;
             settings::Settings s;
             secrets::SecretStore store(h.data / "keys.v2.dat");
             auto outcome = legacy_keys::first_run(s, std::nullopt, {h.legacy}, store);
             // Apart from the warning, the outcome is the same as for a missing file, and
             // legacy_keys_imported stays false because nothing was taken over.
             c.expect(outcome.kind == legacy_keys::Outcome::Kind::NoLegacyFile, "not NoLegacyFile");
             c.expect(has_message_starting("clipwright_core::legacy_keys",
                                           fmt::format("the .NET version's {} not readable (", file.string())),
                      "no warning");
             c.expect(!s.legacy_keys_imported, "marked as imported");
             c.planted(file, k);
         }},
        {"CatalogueCache",
         [](const Home& h, Planted k) { return plant(h.data / "cache" / "ffmpeg" / "catalog.json", k); },
         [](const Home& h, Planted k, Checks& c) {
             const fs::path cache = h.data / "cache" / "ffmpeg";
             auto catalog = ffmpeg::catalog::load(scripted_ffmpeg(h), cache);
             c.expect(catalog.option_arity("-c") == true && catalog.has_filter("scdet"), "no catalogue");
             // A rename can put a new file in place of a pipe, link, socket, device or plain file,
             // but not of a folder. The catalogue itself must be right either way, since it comes
             // from the script.
             if (k == Planted::Folder) {
                 c.planted(cache / "catalog.json", k);  // the new cache cannot replace a folder
             } else {  // a cache that cannot be read is rebuilt and replaced
                 // lstat keeps a planted link from passing for its target, and the type is tested
                 // before the read, so a pipe still in place is not opened.
                 struct stat st {};
                 c.expect(::lstat((cache / "catalog.json").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                              test::read_bytes(cache / "catalog.json").find("\"-c\"") != std::string::npos,
                          "the cache was not replaced");
             }
         }},
    };
    return paths;
}

// Hands the case's folders to the user 65534 and becomes that user, so that a mode-0
// file cannot be read (root reads everything).
std::string become_nobody(const fs::path& root) {
    // lchown changes a planted link itself; chown would follow it and alter the owner of
    // /dev/zero. The iterator does not yield root, hence the separate call below. The switch of
    // user comes later, in the child.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return "lchown failed";
    if (::lchown(root.c_str(), kNobody, kNobody) != 0) return "lchown failed";
    return "";
}

struct Case {
    std::size_t path;
    Planted kind;
};

class NotARegularFile : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(NotARegularFile, EndsInTimeWithTheModulesHandlingAndLeavesTheObject) {
    const OwnedPath& owned = owned_paths()[GetParam().path];
    const Planted kind = GetParam().kind;
    test::TempDir dir("cw-owned");
    Home home(dir.path());
    test::write_bytes(home.root / "machine-id", "0123456789abcdef0123456789abcdef\n");
    if (auto why = owned.prepare(home, kind); !why.empty()) CW_SKIP() << why;
    // Root can read a file of mode 0, so this kind needs another user; anyone else is already
    // stopped by the mode. The other kinds keep the current user.
    const bool drop = kind == Planted::Unreadable && ::geteuid() == 0;
    if (drop) {
        ASSERT_EQ(become_nobody(home.root), "");
        ::chmod(home.root.c_str(), 0755);
    }
    // The child starts with what the parent has captured, so a warning from an earlier case could
    // otherwise satisfy has_message_starting.
    test::log_capture().clear();
    auto answer = test::run_in_child(kDeadline, [&]() -> std::string {
        // The groups go first: after setuid the process no longer has the right to change them.
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return "could not become user 65534";
        home.use();
        Checks checks;
        owned.run(home, kind, checks);
        return checks.failed;
    });
    EXPECT_TRUE(answer.in_time) << answer.text;
    EXPECT_EQ(answer.text, "");
}

INSTANTIATE_TEST_SUITE_P(
    OwnedPaths, NotARegularFile,
    ::testing::ValuesIn([] {
        // Each path is paired with each kind, so 10 paths and 6 kinds make 60 tests, some of which
        // may be skipped where a kind cannot be planted.
        std::vector<Case> cases;
        for (std::size_t p = 0; p < owned_paths().size(); ++p)
            for (Planted k : {Planted::Fifo, Planted::LinkToZero, Planted::CharDevice, Planted::Socket, Planted::Folder,
                              Planted::Unreadable})
                cases.push_back({p, k});
        return cases;
    }()),
    [](const ::testing::TestParamInfo<Case>& info) {
        // gtest needs unique names made of letters, digits and underscores. Path and kind together
        // give one, such as LogFile_Socket, so a new entry's name must keep to those characters.
        return std::string(owned_paths()[info.param.path].name) + "_" + name_of(info.param.kind);
    });
