// Defaults of the sanitizer build's test program (ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS in the environment still override them). Empty in the usual build.
#if defined(__SANITIZE_ADDRESS__)

extern "C" {

// Child processes that are this program (the HelperProcess tests) check themselves too.
//
// intercept_tls_get_addr=0: this compiler's runtime, watching __tls_get_addr, takes the size of a
// dynamic TLS block that glibc allocated with malloc from a "header" it guesses is in front of
// the block; where the block starts 16 bytes into a page that guess reads whatever lies there.
// The GL driver's libraries, loaded at run time, have such blocks, and the leak check's tracer
// then scanned a made-up range ("DTLS 20 at 0x6ff3-0x18000080f5") and died of it at the exit of
// a test that had passed ("Tracer caught signal 11"), in about one run of forty on a busy
// machine. Without the watch those blocks are still scanned: they are heap blocks, reached from
// the thread's vector of TLS blocks, itself a heap block reached from the thread's own TLS.
const char* __asan_default_options() {
    return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Leaks are reported, except blocks the desktop libraries keep for the life of the process
// (configuration and font caches, driver state): one line per library, with its reason.
const char* __lsan_default_suppressions() {
    return "leak:libasound.so\n"     // ALSA's parsed configuration tree
           "leak:libfontconfig.so\n"  // the font configuration cache
           "leak:libX11.so\n"         // Xlib's locale and connection tables
           "leak:libdbus-1.so\n"      // the shared session-bus connection
           "leak:libSDL2\n"           // SDL's video and audio driver state
           "leak:_dri.so\n"           // Mesa's drivers
           "leak:libGLX_mesa.so\n"
           "leak:libxcb.so\n"         // the X connection's reply queues
           "leak:libLLVM\n"           // llvmpipe's compiler (tests/support/xvfb.cpp keeps it loaded)
           "leak:libcrypto.so\n";     // OpenSSL's per-thread state of a worker still alive at exit
}

}  // extern "C"

#endif
