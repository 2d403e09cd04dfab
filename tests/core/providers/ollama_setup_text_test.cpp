/*
 * Feeds literal installer output to three free functions and compares the whole result: one
 * reduces terminal output to plain lines, one picks out the line that shows missing rights, and
 * one cuts a text to a number of characters. The functions are tested apart from each other, with
 * no shared state and no order of calls to keep.
 */
#include "core/providers/ollama_setup_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace os = cw::providers::ollama_setup;
using Lines = std::vector<std::string>;

// A carriage return starts the line again, and blank parts are passed over, so "first\r   \r"
// gives "first". A last part made of a bar and a percentage is not blank: it replaces
// "Downloading", and the line is then dropped.
TEST(OllamaSetupText, PlainLinesKeepTheLastDrawnStateWithoutEscapes) {
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    };
    // Some literals are split, as in "\x1b" "7Saved", because a hex escape swallows the hex digits
    // that follow it.
    const std::vector<Case> cases = {
        {"redrawn progress", "Downloading 10 %\rDownloading 55 %\n", {"Downloading 55 %"}},
        {"trailing carriage return", "Installing\r\n", {"Installing"}},
        {"bar after words gives nothing", "Downloading\r######## 37.5%\n", {}},
        {"colour", "\x1b[1;32mInstalled\x1b[0m done\n", {"Installed done"}},
        {"title ended by BEL", "\x1b]0;title\x07Ready\n", {"Ready"}},
        {"title ended by ESC backslash", "\x1b]0;title\x1b\\Ready\n", {"Ready"}},
        {"string ended by ESC, next char kept", "\x1b]0;t\x1bxReady\n", {"xReady"}},
        {"charset select", "\x1b(BPlain\n", {"Plain"}},
        {"two-char escape", "\x1b" "7Saved\n", {"Saved"}},
        {"escape at the end", "Word\x1b", {"Word"}},
        {"tab and controls", "a\tb\x01\x7f" "c\n", {"a bc"}},
        {"rules and blanks dropped", "=====\n   \n-- 12.5 --\nO\n>>> ok\n", {">>> ok"}},
        {"unicode kept, C1 dropped", "caf\u00e9 \u0085x\n", {"caf\u00e9 x"}},
        {"empty last part falls back", "first\r   \r", {"first"}},
        {"several lines", "one\ntwo\n\nthree", {"one", "two", "three"}},
        // Ill-formed bytes: one replacement each, and the walk goes on past them.
        {"a byte no sequence starts with", std::string("\x03\xFF", 2), {"\uFFFD"}},
        {"a cut sequence among words", "ok \xE2\x82 go\n\xFFnext", {"ok \uFFFD go", "\uFFFDnext"}},
    };
    for (const auto& c : cases) EXPECT_EQ(os::plain_lines(c.text), c.lines) << c.name;
}

// Matching ignores case, but the line comes back trimmed and in its own spelling. "a password is
// required" counts with "sudo:" in front and not alone; of two sudo lines the first is returned.
TEST(OllamaSetupText, RightsRefusalFindsSudoAndCopyComplaints) {
    struct Case {
        std::string text;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {">>> Installing\n  SUDO: A Terminal Is Required to read the password  \n",
         "SUDO: A Terminal Is Required to read the password"},
        {"a password is required\n", std::nullopt},
        {"sudo: a password is required\r", "sudo: a password is required"},
        {"alice is not in the sudoers file.", "alice is not in the sudoers file."},
        {"Sorry, user bob may not run sudo on host.", "Sorry, user bob may not run sudo on host."},
        {"This requires superuser permissions", "This requires superuser permissions"},
        {"cp: /Applications/Ollama.app: Permission denied", "cp: /Applications/Ollama.app: Permission denied"},
        {"cp: /opt/Ollama.app: Permission denied", std::nullopt},
        {"sudo: effective uid is not 0, no new privileges set\nsudo: no tty present",
         "sudo: effective uid is not 0, no new privileges set"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(os::rights_refusal(c.text), c.found) << c.text;
}

TEST(OllamaSetupText, ShortenedCountsCharactersAndKeepsThemWhole) {
    std::string line300(300, 'x');
    EXPECT_EQ(os::shortened(line300, 300), line300);
    // The ellipsis comes on top of the limit: 301 characters give 300 plus one.
    EXPECT_EQ(os::shortened(line300 + "y", 300), line300 + "\u2026");
    EXPECT_EQ(os::shortened("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
    // The emoji takes four bytes in UTF-8 but counts as one character.
    EXPECT_EQ(os::shortened("ab\U0001F600cd", 3), "ab\U0001F600\u2026");
}

}  // namespace
