/*
 * Serves HTTP/1.1 on a loopback port, plain or over TLS, with answers from handlers the test
 * registers, and logs the requests it reads. One thread accepts and gives each connection a thread
 * of its own, which parses a request, records it, picks a handler and sends the response, paced,
 * cut short or reset as the response asks. A single mutex guards the routes, log, open
 * descriptors, counters and stop flag, and one condition variable wakes both paused streams and
 * waiting tests. Helpers make a self-signed certificate, hold a port that refuses connections and
 * list network failures to try.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/utf8.h"

namespace cw::test {
namespace {

// Spaces and tabs go from both ends, a carriage return only from the back. Nothing is copied until
// the return.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// A status outside the list still gets a phrase: 418 is sent as "418 Status".
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test http server: " + what);
}

}  // namespace

// The first match wins when a header is repeated. An absent header gives nullopt, which differs
// from one present with an empty value.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (utf8::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

std::string HttpRequest::host() const {
    if (absolute_form) {
        auto s = target.find("://");
        auto rest = target.substr(s == std::string::npos ? 0 : s + 3);
        return rest.substr(0, rest.find('/'));
    }
    return header("host").value_or("");
}

HttpResponse HttpResponse::text(std::string body, int status) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain");
    return r;
}

HttpResponse HttpResponse::redirect(int status, std::string location) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "moved";
    return r;
}

// The generator yields one piece and then ends. With `reset` set, answer() then leaves out the
// final zero-size chunk, so the client sees the connection break inside the body.
HttpResponse HttpResponse::reset_after(std::string first) {
    HttpResponse r;
    r.chunked = true;
    r.pieces = [first = std::move(first)](std::size_t i) -> std::optional<std::string> {
        if (i > 0) return std::nullopt;
        return first;
    };
    r.reset = true;
    return r;
}

// The generator never ends. Piece 0 goes out at once, since `pause` applies only from piece 1 on;
// the hour before piece 1 then lasts until the client leaves or the server stops.
HttpResponse HttpResponse::stalled(std::string piece) {
    HttpResponse r;
    r.chunked = true;
    r.pause = std::chrono::hours(1);
    r.pieces = [piece = std::move(piece)](std::size_t) -> std::optional<std::string> { return piece; };
    return r;
}

// Owns the context shared by the server's TLS connections. SSL_CTX_free accepts null, so a context
// that was never created needs no check.
struct HttpServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() { SSL_CTX_free(ctx); }
};

// One connection's socket, its TLS session if there is one, and the bytes read but not yet used.
// `in` lives across requests, so bytes read ahead are kept for the next one. The connection's
// thread in accept_loop() releases `ssl` and `fd`, not this struct.
struct HttpServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string in;

    // Returns a positive count or -1; a clean end of stream and an error look the same to the
    // callers.
    long read_some(char* buf, std::size_t n) {
        if (ssl) {
            int r = SSL_read(ssl, buf, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        for (;;) {
            ssize_t r = ::recv(fd, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 ? r : -1;
        }
    }
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            long w;
            if (ssl) {
                // SSL_write takes an int length, so each call is offered at most 1 MiB and the
                // loop sends the rest.
                int r = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
                w = r > 0 ? r : -1;
            } else {
                // send() may take only part of the data. MSG_NOSIGNAL turns a vanished peer into
                // an error return instead of SIGPIPE.
                w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
            }
            if (w <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }
    // Reads until `in` holds at least n bytes.
    bool fill(std::size_t n) {
        char buf[16384];
        // A read may bring more than was asked for; the surplus stays in `in`. When enough bytes
        // are already there, nothing is read, so a complete body never blocks.
        while (in.size() < n) {
            long r = read_some(buf, sizeof buf);
            if (r <= 0) return false;
            in.append(buf, static_cast<std::size_t>(r));
        }
        return true;
    }
    // Takes one line without its CRLF. The buffer is searched before reading because an earlier
    // read may already hold several lines: "A: 1\r\nB: 2\r\n" gives "A: 1" and leaves "B: 2\r\n".
    // Searching from the start each time also finds a CRLF split across two reads.
    bool read_line(std::string& line) {
        char buf[16384];
        for (;;) {
            auto p = in.find("\r\n");
            if (p != std::string::npos) {
                line = in.substr(0, p);
                in.erase(0, p + 2);
                return true;
            }
            long r = read_some(buf, sizeof buf);
            if (r <= 0) return false;
            in.append(buf, static_cast<std::size_t>(r));
        }
    }
};

// The certificate is signed with its own key, so a client can be given cert.pem as its trust root.
// `dir` must exist; files of the same names are overwritten.
TlsFiles make_self_signed(const std::filesystem::path& dir, const std::vector<std::string>& dns_names) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) fail("key generation failed");
    X509* x = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which the extensions below require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Validity begins an hour in the past, so a clock slightly behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("clipwright test"), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    std::string san = "IP:127.0.0.1";
    for (const auto& d : dns_names) san += ",DNS:" + d;
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate is both issuer and subject here. The "hash" key identifier is computed from
    // the subject's public key, so the key has to be set before this point.
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                              {NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                              {NID_subject_key_identifier, "hash"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
        if (!ext) fail("certificate extension refused");
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers all the fields and extensions, so nothing in the certificate may change
    // after it.
    if (!X509_sign(x, key, EVP_sha256())) fail("signing failed");
    TlsFiles files{dir / "cert.pem", dir / "key.pem"};
    FILE* f = std::fopen(files.cert.c_str(), "wb");
    if (!f || !PEM_write_X509(f, x)) fail("cannot write the certificate");
    std::fclose(f);
    f = std::fopen(files.key.c_str(), "wb");
    // Without a cipher the key is written unencrypted, so loading it asks for no passphrase.
    if (!f || !PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr)) fail("cannot write the key");
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
    return files;
}

HttpServer::HttpServer() { start_listening(); }

HttpServer::HttpServer(const TlsFiles& files) {
    // The context must be complete before listening starts, because connection threads use `tls_`
    // as soon as a client arrives.
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate_file(tls_->ctx, files.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        fail("TLS set-up failed");
    start_listening();
}

void HttpServer::start_listening() {
    // OpenSSL writes to its socket with write(): a peer that went away must not kill the
    // test program.
    std::signal(SIGPIPE, SIG_IGN);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail("socket failed");
    // sin_port stays 0, so the kernel picks a free port; getsockname() below tells which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind failed");
    if (::listen(listen_fd_, 64) != 0) fail("listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last: the thread reads `listen_fd_` without the lock, so the set-up has to be
    // finished.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

// Can be called again, as the destructor does after an explicit stop. Sockets are shut down first,
// which wakes blocked calls while the descriptors stay valid, and the listening one is closed only
// after its thread has ended.
void HttpServer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mu_);
        if (stopping_ && !acceptor_.joinable() && conn_threads_.empty()) return;
        stopping_ = true;
        if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
        // A connection thread removes its descriptor from this list and closes it under the same
        // lock, so no number here can belong to a newer socket.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    // Once the acceptor has ended no connection thread can be added, so the swap below takes them
    // all.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lk(mu_);
        threads.swap(conn_threads_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // Joined without the lock: each connection thread needs `mu_` to remove its descriptor before
    // it ends, and holding it here would deadlock.
    for (auto& t : threads) t.join();
}

// A second call with the same method and path replaces the handler. This works while the server
// runs, and requests already dispatched keep the handler they copied.
void HttpServer::route(std::string method, std::string path, Handler h) {
    std::lock_guard lk(mu_);
    for (auto& r : routes_)
        if (r.first.first == method && r.first.second == path) {
            r.second = std::move(h);
            return;
        }
    routes_.push_back({{std::move(method), std::move(path)}, std::move(h)});
}

// Nothing is put between port and path, so `path` should begin with a slash. Over TLS, `host` has
// to be a name the certificate carries if the client verifies it.
std::string HttpServer::url(std::string_view path, std::string_view host) const {
    return std::string(tls() ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
           std::string(path);
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lk(mu_);
    return log_.size();
}

// Paths are logged without their query, so a request for "/a?x=1" counts under "/a".
std::size_t HttpServer::count(std::string_view path) const {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](auto& r) { return r.path == path; }));
}

// Returns a copy, which the test can walk while connection threads go on adding to the log.
std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lk(mu_);
    return log_;
}

// A kept-alive connection counts once however many requests it carries, and one whose TLS
// handshake fails counts too.
std::size_t HttpServer::connections_accepted() const {
    std::lock_guard lk(mu_);
    return accepted_;
}

// Counts streams where the client left during a pause or a body write failed. A reset the response
// itself asked for is not counted.
std::size_t HttpServer::streams_broken() const {
    std::lock_guard lk(mu_);
    return broken_;
}

bool HttpServer::wait_streams_broken(std::size_t at_least, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return broken_ >= at_least; });
}

// True once the pause has passed; false when the client has gone or the server is stopping. Only
// the client's leaving counts as a broken stream.
bool HttpServer::wait_pause(std::chrono::milliseconds d, int fd) {
    if (d.count() <= 0) return true;
    auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        // The poll returns at once; the waiting happens on `cv_` below. POLLRDHUP reports a peer
        // that closed its sending side, while POLLHUP and POLLERR arrive without being asked for.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            count_broken();
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        // Slices of at most 5 ms keep a departed client from going unnoticed for long: a 12 ms
        // pause waits about 5, 5 and 2 ms. A stop cuts a slice short through `cv_`.
        auto slice = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5));
        std::unique_lock lk(mu_);
        if (cv_.wait_for(lk, slice, [&] { return stopping_; })) return false;
    }
}

// Takes `mu_` itself, so the caller must not hold it.
void HttpServer::count_broken() {
    {
        std::lock_guard lk(mu_);
        ++broken_;
    }
    cv_.notify_all();
}

void HttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The stop check and the registration share one hold of the lock: either stop() finds this
        // descriptor in the list, or this thread sees the flag and closes it.
        std::lock_guard lk(mu_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Without this the kernel may hold back small writes to join them, and paced pieces would
        // not leave at their own times.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++accepted_;
        open_fds_.push_back(fd);
        conn_threads_.emplace_back([this, fd] {
            Conn c;
            c.fd = fd;
            bool ok = true;
            if (tls_) {
                // The handshake runs on the connection's own thread, so a slow client does not
                // hold up further accepts.
                c.ssl = SSL_new(tls_->ctx);
                SSL_set_fd(c.ssl, fd);
                ok = SSL_accept(c.ssl) == 1;
            }
            try {
                if (ok) serve(c);
            } catch (const std::exception&) {
                // A malformed request (bad length or chunk size): the connection just closes.
            }
            if (c.ssl) {
                SSL_shutdown(c.ssl);
                SSL_free(c.ssl);
            }
            std::lock_guard lk2(mu_);
            // Removal and close must stay under one lock. Between them stop() could otherwise shut
            // down a number the kernel had already given to another socket.
            open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
            ::close(fd);
        });
    }
}

// Handles one request per turn. It returns, and the connection closes, when the input ends, the
// request line is malformed or the answer rules out another request.
void HttpServer::serve(Conn& c) {
    for (;;) {
        HttpRequest req;
        std::string line;
        if (!c.read_line(line)) return;
        if (line.empty()) continue;
        // The target lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these are
        // at 3 and 10, which leaves the six characters "/a?b=1". A line with fewer than two spaces
        // ends the connection.
        auto s1 = line.find(' '), s2 = line.rfind(' ');
        if (s1 == std::string::npos || s2 == s1) return;
        req.method = line.substr(0, s1);
        req.target = line.substr(s1 + 1, s2 - s1 - 1);
        std::string version = line.substr(s2 + 1);
        for (;;) {
            if (!c.read_line(line)) return;
            if (line.empty()) break;
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            req.headers.emplace_back(trim(std::string_view(line).substr(0, colon)),
                                     trim(std::string_view(line).substr(colon + 1)));
        }
        std::string t = req.target;
        if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
            req.absolute_form = true;
            auto slash = t.find('/', t.find("://") + 3);
            t = slash == std::string::npos ? "/" : t.substr(slash);
        }
        auto q = t.find('?');
        req.path = t.substr(0, q);
        if (q != std::string::npos) req.query = t.substr(q + 1);

        // Such a client may hold its body back until this interim reply, so it has to go out
        // before the body is read.
        if (auto e = req.header("expect"); e && utf8::iequals_ascii(*e, "100-continue"))
            if (!c.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
        if (auto te = req.header("transfer-encoding"); te && utf8::iequals_ascii(*te, "chunked")) {
            for (;;) {
                if (!c.read_line(line)) return;
                // The size is hexadecimal and parsing stops at the first other character, so
                // "1a;x" means 26 bytes. A line with no number throws, which closes the
                // connection.
                std::size_t n = std::stoul(line, nullptr, 16);
                if (n == 0) {
                    // Trailer lines after the last chunk are read and dropped; left in the buffer,
                    // they would be taken for the next request.
                    while (c.read_line(line) && !line.empty()) {
                    }
                    break;
                }
                // The two extra bytes are the CRLF after the chunk's data, removed with it but
                // kept out of the body.
                if (!c.fill(n + 2)) return;
                req.body.append(c.in, 0, n);
                c.in.erase(0, n + 2);
            }
        } else if (auto cl = req.header("content-length")) {
            std::size_t n = std::stoul(*cl);
            if (!c.fill(n)) return;
            req.body = c.in.substr(0, n);
            c.in.erase(0, n);
        }

        // The handler is copied under the lock and run outside it, so it may call route() or
        // requests() itself, and a slow one does not block other connections.
        Handler h;
        {
            std::lock_guard lk(mu_);
            log_.push_back(req);
            // The loop does not stop at a match, so the route registered last wins: "*" added
            // after "GET" for the same path also takes the GETs.
            for (auto& r : routes_)
                if ((r.first.first == "*" || r.first.first == req.method) && r.first.second == req.path) h = r.second;
        }
        HttpResponse resp = h ? h(req) : HttpResponse::text("not found", 404);
        bool keep = answer(c, req, resp);
        auto conn = req.header("connection");
        if (!keep || (conn && utf8::iequals_ascii(*conn, "close")) || version == "HTTP/1.0") return;
    }
}

// Returns true only when the connection can carry another request. A body's end is marked by
// chunks, a length or the close of the connection, and the last of these rules out reuse.
bool HttpServer::answer(Conn& c, const HttpRequest& req, const HttpResponse& resp) {
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                       (resp.reason.empty() ? reason_of(resp.status) : resp.reason) + "\r\n";
    for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
    // These answers end with their header block; body bytes after it would be read as the start of
    // the next response.
    bool no_body = req.method == "HEAD" || resp.status == 204 || resp.status == 304 ||
                   (resp.status >= 100 && resp.status < 200);
    bool keep = !resp.close;
    if (no_body) {
        head += "\r\n";
        return c.write_all(head) && keep;
    }
    if (resp.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (resp.omit_length || (resp.pieces && !resp.content_length)) {
        keep = false;
    } else {
        std::uint64_t n = resp.content_length.value_or(resp.body.size());
        head += "Content-Length: " + std::to_string(n) + "\r\n";
        // A declared length may differ from the body on purpose. With 100 declared and 40 sent,
        // the client waits for 60 more bytes, and only the close tells it that they will not come.
        if (resp.content_length && *resp.content_length != resp.body.size() && !resp.pieces) keep = false;
        if (resp.pieces) keep = false;  // the pieces may not add up to the declared length
    }
    if (!keep) head += "Connection: close\r\n";
    head += "\r\n";
    if (!c.write_all(head)) return false;

    auto send_piece = [&](std::string_view p) {
        // An empty piece is skipped, since a chunk of size zero would end the body early.
        if (p.empty()) return true;
        if (!resp.chunked) return c.write_all(p);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", p.size());
        return c.write_all(size) && c.write_all(p) && c.write_all("\r\n");
    };
    bool ok = true;
    if (resp.pieces) {
        for (std::size_t i = 0;; ++i) {
            // An entry in `pauses` governs its own piece, the first included; `pause` covers later
            // pieces without one. With pauses {10 ms} and pause 50 ms, piece 0 waits 10 ms and
            // each later piece 50.
            auto pause = i < resp.pauses.size() ? resp.pauses[i] : (i > 0 ? resp.pause : std::chrono::milliseconds(0));
            // wait_pause() has already counted a client that left, so this returns directly; going
            // through `ok` would count it twice.
            if (!wait_pause(pause, c.fd)) return false;
            auto p = resp.pieces(i);
            if (!p) break;
            if (!send_piece(*p)) {
                ok = false;
                break;
            }
        }
    } else {
        ok = send_piece(resp.body);
    }
    if (ok && resp.reset) {
        // A zero linger makes the close that follows send RST instead of FIN.
        linger hard{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return false;
    }
    // The zero-size chunk marks the body complete. It comes after the reset case, which must leave
    // the body unfinished.
    if (ok && resp.chunked) ok = c.write_all("0\r\n\r\n");
    if (!ok) {
        count_broken();
        return false;
    }
    return keep;
}

// Binds a port but never listens on it: connections are refused, while the open descriptor keeps
// the number from being handed to another program.
ClosedPort::ClosedPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no port to reserve");
    }
    port = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd); }

std::string ClosedPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Registers two routes on `server` and returns one case for each kind of failure. `path` should
// begin with a slash, as it is appended to prefixes and host names: "/f" is served at "/reset/f"
// and "/stalled/f".
std::vector<NetFailureCase> network_failures(HttpServer& server, const ClosedPort& closed, const std::string& path,
                                             const std::string& partial) {
    const HttpResponse reset = HttpResponse::reset_after(partial);
    const HttpResponse stalled = HttpResponse::stalled(partial);
    // The handlers hold their own copies of the responses, so they keep working after this
    // function returns.
    server.route("GET", "/reset" + path, [reset](const HttpRequest&) { return reset; });
    server.route("GET", "/stalled" + path, [stalled](const HttpRequest&) { return stalled; });
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    // The ".invalid" domain is reserved and has no hosts, so the last case fails at name lookup.
    return {
        {"refused", closed.url(path), "127.0.0.1:" + std::to_string(closed.port), "Net.Refused"},
        {"reset", server.url("/reset" + path), here, "Net.Reset"},
        {"stalled", server.url("/stalled" + path), here, "Net.Timeout", true},
        {"no such host", "http://no-such-host.invalid" + path, "no-such-host.invalid", "Net.NoHost"},
    };
}

}  // namespace cw::test
