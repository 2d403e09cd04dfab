// A real HTTP/1.1 server for tests: listens on 127.0.0.1 on an ephemeral port, serves each
// connection on its own thread (keep-alive), routes method + path to handler lambdas and
// records every request. With TLS options it speaks HTTPS with a self-signed certificate
// (see make_self_signed). A request whose target is an absolute address ("GET http://host/x")
// is what a client sends to a proxy: such a server acts as the proxy and answers itself
// (nothing is forwarded), so a test can tell which requests went through a proxy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cw::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;     // as sent: "/a?b" or, through a proxy, "http://host:port/a?b"
    std::string path;       // "/a"
    std::string query;      // "b" (without "?")
    bool absolute_form = false;  // the target named a scheme and host (proxy form)
    Headers headers;
    std::string body;       // de-chunked
    // First header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // The Host header ("127.0.0.1:1234"), or the host of an absolute target.
    std::string host() const;
};

struct HttpResponse {
    int status = 200;
    std::string reason;     // "OK" etc. when empty
    Headers headers;
    std::string body;
    // A streamed body: called with 0, 1, 2, ... until it returns nothing; each returned piece
    // is written (as one chunk when `chunked`), `pause` apart. When set, `body` is ignored.
    std::function<std::optional<std::string>(std::size_t index)> pieces;
    std::chrono::milliseconds pause{0};
    // The pause before piece i when given (in place of `pause`). A peer that hangs up during
    // a pause is seen at once and counts as a broken stream.
    std::vector<std::chrono::milliseconds> pauses;
    bool chunked = false;   // Transfer-Encoding: chunked
    // Content-Length to declare; by default the body's size (for pieces: none, the connection
    // closes after the body unless chunked). Set it to lie about the size.
    std::optional<std::uint64_t> content_length;
    bool omit_length = false;   // no Content-Length: the body ends when the connection closes
    bool close = false;         // close the connection after this answer
    // After what the answer sends (its head and its pieces, without a chunked body's end), the
    // connection is reset (TCP RST): a peer that breaks off mid-answer.
    bool reset = false;

    static HttpResponse text(std::string body, int status = 200);
    static HttpResponse redirect(int status, std::string location);
    // A chunked answer that sends `first` and then resets the connection.
    static HttpResponse reset_after(std::string first);
    // A chunked answer that sends `piece` and then nothing more until the client gives up.
    static HttpResponse stalled(std::string piece);
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

// A port of 127.0.0.1 held bound but not listening, so no server can take it while the test
// runs: a connection to it is refused.
struct ClosedPort {
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // "http://127.0.0.1:PORT" + path.
    std::string url(std::string_view path = "/") const;
    int fd = -1;
    std::uint16_t port = 0;
};

struct TlsFiles {
    std::filesystem::path cert;  // PEM, also the CA file a client trusts
    std::filesystem::path key;   // PEM
};

// Writes a fresh self-signed certificate (EC P-256, valid for a day) and its key into `dir`,
// valid for the given DNS names and 127.0.0.1.
TlsFiles make_self_signed(const std::filesystem::path& dir, const std::vector<std::string>& dns_names);

class HttpServer {
public:
    HttpServer();                                   // plain HTTP
    explicit HttpServer(const TlsFiles& tls);       // HTTPS
    ~HttpServer();                                  // stops and joins every thread
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Exact path match (no query); a later route for the same method and path replaces it.
    // Unrouted requests get 404. method "*" matches any method.
    void route(std::string method, std::string path, Handler h);

    std::uint16_t port() const { return port_; }
    bool tls() const { return tls_ != nullptr; }
    // "http://127.0.0.1:PORT" + path (https for a TLS server); `host` replaces 127.0.0.1.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    std::size_t request_count() const;
    std::size_t count(std::string_view path) const;     // requests for that path
    std::vector<HttpRequest> requests() const;          // copies, in arrival order
    std::size_t connections_accepted() const;
    // Streamed answers that ended because the peer went away, and a wait for the next one.
    std::size_t streams_broken() const;
    bool wait_streams_broken(std::size_t at_least, std::chrono::milliseconds limit) const;

    void stop();

    struct Tls;
    struct Conn;

private:
    void start_listening();
    void accept_loop();
    void serve(Conn& c);
    bool answer(Conn& c, const HttpRequest& req, const HttpResponse& resp);
    // False when the server stops or the peer on `fd` hangs up (a broken stream) before `d`.
    bool wait_pause(std::chrono::milliseconds d, int fd);
    void count_broken();

    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<std::pair<std::pair<std::string, std::string>, Handler>> routes_;
    std::vector<HttpRequest> log_;
    std::size_t accepted_ = 0;
    std::size_t broken_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> conn_threads_;
    std::thread acceptor_;
};

// The ways the network fails a request, each made for real: a port that refuses, a server that
// breaks off after `partial`, one that sends `partial` and then nothing more, and a host name that
// does not resolve; each with the address its failure names and the key of the user's sentence.
// The server answers "/reset" + path and "/stalled" + path; the stalled case needs a short limit.
struct NetFailureCase {
    const char* what;
    std::string url;
    std::string address;
    const char* key;
    bool stalls = false;
};
std::vector<NetFailureCase> network_failures(HttpServer& server, const ClosedPort& closed, const std::string& path,
                                             const std::string& partial);

}  // namespace cw::test
