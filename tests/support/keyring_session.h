// A test run again in a D-Bus session of its own, as a child run of this test program, with HOME
// and the XDG folders in a fresh folder: the keyring tests run there against a real
// gnome-keyring-daemon (unlocked with an empty password) or a bus without a Secret Service.
#pragma once

#include <string>

namespace cw::test {

struct SessionRun {
    int status = -1;  // the child's exit status; -1 when it could not run
    std::string output;
};

// The shell lines that start gnome-keyring-daemon's Secret Service in the session and wait for
// it; exit status 77 when it cannot start.
extern const char* const kKeyringSetup;

// Runs the current test again inside the session (optionally with the given bus
// configuration); `setup` runs first in the session's shell.
SessionRun rerun_in_session(const std::string& setup, const std::string& bus_config = {});

// True in the child run.
bool inside_session();

// The child run passed its one test.
void expect_inner_pass(const SessionRun& r);

}  // namespace cw::test
