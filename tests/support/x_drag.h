// An X client that plays the source side of a file drag over a window on the tests' Xvfb: the
// drag-and-drop protocol's Enter (offering a file list), Position and Leave messages, sent from
// a source window of its own.
#pragma once

namespace cw::test {

struct XDrag {
    XDrag();
    ~XDrag();
    XDrag(const XDrag&) = delete;
    XDrag& operator=(const XDrag&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Each sends one message to `target` and flushes; false when it could not be sent.
    bool enter(unsigned long target);
    // The pointer at (x, y) in the target's own coordinates.
    bool position(unsigned long target, int x, int y);
    bool leave(unsigned long target);

private:
    void* display_ = nullptr;
    unsigned long source_ = 0;
};

}  // namespace cw::test
