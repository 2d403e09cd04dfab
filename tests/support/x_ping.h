// Proof that a window's program has read its X events since a moment of the test: the ping a
// window manager sends to see whether a program still answers (a _NET_WM_PING client
// message), and the program's answer on the root window.
//
// A program answers from its event loop, between two frames. The answer therefore also
// means that the frame it was drawing when the ping came has gone to the X server, which
// takes a client's requests in order: a picture of the window read after the answer holds
// that frame. A test that checks that something did not come on screen waits for the moment
// to have passed this way instead of sleeping.
#pragma once

#include <chrono>
#include <string>

namespace cw::test {

// `window` is the id as xwininfo prints it ("0x1a00007"), on the tests' Xvfb or on the
// display named. False when the display or the window cannot be reached, or when no answer
// came within the deadline (a program that does not take part in the ping, or hangs).
bool pinged(const std::string& window, std::chrono::milliseconds deadline);
bool pinged(const std::string& window, std::chrono::milliseconds deadline, const std::string& display);

}  // namespace cw::test
