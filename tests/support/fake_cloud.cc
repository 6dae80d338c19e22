/*
 * Serves scripted HTTP replies over real loopback sockets, using one accepting thread and one
 * thread per connection. A connection thread reads a whole request, then records it and picks its
 * reply under one lock, and only afterwards waits, delays and writes without holding that lock.
 * The scripts, held paths, recorded requests and open sockets are all guarded by mutex_, and
 * changed_ is signalled when a request arrives, a path is released or the server stops. Shutting
 * down marks the server as stopping, shuts the sockets to unblock reads, and then joins the
 * threads. Listener, port and TLS context are set up before the accepting thread starts, so the
 * threads read them without locking.
 */
#include "support/fake_cloud.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace kelvora::testing {
namespace {

// Reading stops once this much has arrived without a blank line; such a connection is closed with
// nothing recorded.
constexpr std::size_t kMaxHeadBytes = 1 << 20;
// Caps the announced length that Serve waits for, at 256 MiB.
constexpr std::size_t kMaxRequestBody = 256u << 20;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal takes its length from a alone and would read past
  // the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 0x7f may have,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the caller's text, so the result is valid only as long as that text is.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "/a/b?q" -> "/a/b"; "http://host:1/a?q" -> "/a".
std::string PathOf(std::string_view target) {
  if (auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
    auto path_start = target.find('/', scheme_end + 3);
    target =
        path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
  }
  return std::string(target.substr(0, target.find('?')));
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    // A test may script any status; clients act on the number, so a generic phrase is enough here.
    default:
      return "Status";
  }
}

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO reads the string's memory in place without copying it, so pem must outlive the returned
// pointer.
BioPtr MemoryBio(const std::string& pem) {
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

ScriptedReply ScriptedReply::Json(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::Html(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

// Without a body or headers, Answer still sends "Content-Length: 0", so the client knows the reply
// is complete.
ScriptedReply ScriptedReply::Empty(int status) {
  ScriptedReply reply;
  reply.status = status;
  return reply;
}

ScriptedReply ScriptedReply::Redirect(int status, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

// The Location header is left out here because the path is known only once a request arrives;
// Answer fills it in.
ScriptedReply ScriptedReply::RedirectLoop() {
  ScriptedReply reply;
  reply.kind = Kind::kRedirectLoop;
  reply.status = 302;
  return reply;
}

ScriptedReply ScriptedReply::CloseWithoutReply() {
  ScriptedReply reply;
  reply.kind = Kind::kCloseWithoutReply;
  return reply;
}

// Built as a JSON reply so that status and headers look ordinary; the kind makes Answer promise
// more bytes than it sends.
ScriptedReply ScriptedReply::HeadThenDrop(int status, std::string partial_body) {
  ScriptedReply reply = Json(status, std::move(partial_body));
  reply.kind = Kind::kHeadThenDrop;
  return reply;
}

// One accepted connection, plain or TLS. Closes the socket when destroyed.
class FakeCloud::Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Ends the TLS session only. Serve closes fd after this destructor has run, since SSL_shutdown
  // still has to send its closing alert through the socket.
  ~Stream() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }

  // Bytes read (0 at end of stream or on error).
  std::size_t Read(char* buffer, std::size_t size) {
    if (ssl_ != nullptr) {
      // SSL_read takes an int, so the size is capped at 1 << 30 to keep the conversion in range.
      int got = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    ssize_t got = ::recv(fd_, buffer, size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  // Loops because send may accept only part of the data. False means the connection can no longer
  // be written to, and callers then give up on the reply.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        int sent = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
      } else {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. SSL_write has no
        // such flag and relies on SIGPIPE being ignored in Start.
        ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
      }
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

struct FakeCloud::TlsContext {
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
};

FakeCloud::FakeCloud() { Start(); }

// Loads the certificate, the rest of the chain and the key, in that order, and calls Start last
// because connection threads use tls_ as soon as they run. Throws std::runtime_error if the leaf
// or the key cannot be loaded.
FakeCloud::FakeCloud(TlsIdentity identity) : tls_(std::make_unique<TlsContext>()) {
  tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_->ctx) throw std::runtime_error("SSL_CTX_new failed");
  BioPtr chain = MemoryBio(identity.certificate_chain_pem);
  X509* leaf = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
  if (leaf == nullptr || SSL_CTX_use_certificate(tls_->ctx.get(), leaf) != 1) {
    X509_free(leaf);
    throw std::runtime_error("the test certificate could not be loaded");
  }
  // SSL_CTX_use_certificate holds its own reference, so this one is released on success as well as
  // on failure.
  X509_free(leaf);
  while (X509* extra = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
    SSL_CTX_add0_chain_cert(tls_->ctx.get(), extra);  // takes ownership
  }
  // The loop ends when no further certificate can be read, which leaves an entry in OpenSSL's
  // error queue. Clearing it keeps it from being mistaken for the result of a later call.
  ERR_clear_error();
  BioPtr key_bio = MemoryBio(identity.private_key_pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  // OpenSSL also checks the key against the certificate already loaded, so a key from another
  // identity fails here.
  bool key_ok = key != nullptr && SSL_CTX_use_PrivateKey(tls_->ctx.get(), key) == 1;
  EVP_PKEY_free(key);
  if (!key_ok) throw std::runtime_error("the test private key could not be loaded");
  Start();
}

FakeCloud::~FakeCloud() { Stop(); }

void FakeCloud::Start() {
  // Process-wide, and needed for TLS, where OpenSSL writes to the socket itself.
  std::signal(SIGPIPE, SIG_IGN);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so servers in parallel tests do not collide;
  // getsockname below reads back the one chosen.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The socket is already listening, so a client may connect as soon as the constructor returns,
  // even before this thread reaches accept4.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Wakes everything under the lock, then joins without it, because the connection threads need
// mutex_ to finish. A second call returns at once.
void FakeCloud::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes accept() and every blocked read; the serving threads then close their sockets.
    ::shutdown(listener_, SHUT_RDWR);
    // Each number here still belongs to an open connection, since Serve removes it under this same
    // lock before closing it.
    for (int fd : open_connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // The acceptor is joined first: once it is gone no connection thread can be added, so the list
  // swapped out below is complete.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(connection_threads_);
  }
  // The listener is closed only after all joins, so its number cannot be reused while the acceptor
  // might still pass it to accept4.
  for (auto& thread : threads) thread.join();
  ::close(listener_);
}

std::string FakeCloud::BaseUrl() const { return BaseUrlFor("127.0.0.1"); }

std::string FakeCloud::BaseUrlFor(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

// Replies already queued for the path stay and are used up first.
void FakeCloud::SetReply(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[path].standing = std::move(reply);
  scripts_[path].handler = nullptr;
}

void FakeCloud::QueueReplies(const std::string& path, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  auto& queued = scripts_[path].queued;
  queued.insert(queued.end(), std::make_move_iterator(replies.begin()),
                std::make_move_iterator(replies.end()));
}

void FakeCloud::SetHandler(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  scripts_[path].handler = std::move(handler);
  scripts_[path].standing.reset();
}

// Checked when a reply is about to be sent, so a request already past that point, for instance
// sleeping out its delay, is not held back.
void FakeCloud::Hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

void FakeCloud::Release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }
  changed_.notify_all();
}

std::vector<RecordedRequest> FakeCloud::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeCloud::RequestsTo(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Counts from the server's start, not from this call, so a count already reached returns true
// immediately. A request counts once its body has been read, even while its reply is held.
bool FakeCloud::WaitForRequests(std::string_view path, std::size_t count,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
             return r.path == path;
           }) >= static_cast<std::ptrdiff_t>(count);
  });
}

void FakeCloud::AcceptLoop() {
  while (true) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Tested under the lock that Stop takes to set it. A new connection is therefore either
    // registered before Stop shuts the sockets down, or closed here; none can slip between and
    // leave a thread blocked.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    // A client that sends nothing for 10 seconds makes the read fail, which Read reports as end of
    // stream, so its thread does not wait forever.
    timeval read_timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
    open_connections_.insert(fd);
    connection_threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Handles one connection from handshake to close. The inner block exists so that the stream is
// destroyed before the socket is closed at the end.
void FakeCloud::Serve(int fd) {
  {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_->ctx.get());
      SSL_set_fd(ssl, fd);
      // No Stream exists yet on this path, so the SSL object, the registration and the socket are
      // all released by hand.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ssl = nullptr;
        ERR_clear_error();
        std::lock_guard lock(mutex_);
        open_connections_.erase(fd);
        ::close(fd);
        return;
      }
    }
    Stream stream(fd, ssl);

    // The head: request line and header lines, up to the blank line.
    std::string received;
    std::size_t head_end = std::string::npos;
    char buffer[16384];
    // The blank line may be split across reads, so the whole text received so far is searched each
    // time.
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos &&
           received.size() < kMaxHeadBytes) {
      std::size_t got = stream.Read(buffer, sizeof buffer);
      if (got == 0) break;
      received.append(buffer, got);
    }
    if (head_end != std::string::npos) {
      RecordedRequest request;
      std::string_view head(received.data(), head_end);
      std::string_view request_line = head.substr(0, head.find("\r\n"));
      auto first_space = request_line.find(' ');
      auto second_space = request_line.find(' ', first_space + 1);
      request.method = std::string(request_line.substr(0, first_space));
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // from 4: "/a?x=1".
      request.target =
          std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
      request.path = PathOf(request.target);
      std::size_t line_start = request_line.size() + 2;
      while (line_start < head.size()) {
        auto line_end = head.find("\r\n", line_start);
        // The last header line has no line break inside head, because head ends just before the
        // blank line's "\r\n\r\n".
        if (line_end == std::string_view::npos) line_end = head.size();
        std::string_view line = head.substr(line_start, line_end - line_start);
        if (auto colon = line.find(':'); colon != std::string_view::npos) {
          request.headers.emplace_back(std::string(line.substr(0, colon)),
                                       std::string(Trim(line.substr(colon + 1))));
        }
        line_start = line_end + 2;
      }

      std::size_t body_length = 0;
      if (auto length = request.Header("Content-Length")) {
        body_length = std::min<std::size_t>(std::stoull(*length), kMaxRequestBody);
      }
      if (auto expect = request.Header("Expect");
          expect && EqualsIgnoringCase(*expect, "100-continue")) {
        // Such a client holds its body back until it sees this interim response, so it must go out
        // before the body is read.
        stream.Write("HTTP/1.1 100 Continue\r\n\r\n");
      }
      // Reads do not stop at the blank line, so the first part of the body may already be in
      // received; the 4 skips "\r\n\r\n".
      request.body = received.substr(head_end + 4);
      while (request.body.size() < body_length) {
        std::size_t got = stream.Read(buffer, sizeof buffer);
        // A client that stops early is still recorded and answered, with the part of the body that
        // arrived.
        if (got == 0) break;
        request.body.append(buffer, got);
      }
      ScriptedReply reply;
      {
        // Replies are handed out in arrival order, whatever happens to each afterwards.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        reply = NextReply(request);
      }
      // Wakes WaitForRequests. Recording comes before Answer, so a test can see a request whose
      // reply is held or delayed.
      changed_.notify_all();
      Answer(stream, request, std::move(reply));
    }
  }  // the stream shuts TLS down before the socket closes
  std::lock_guard lock(mutex_);
  // Removed before closing: the kernel may give the number to a new socket at once, and Stop must
  // not shut that one down by mistake.
  open_connections_.erase(fd);
  ::close(fd);
}

// Queued replies come first, then the standing reply or the handler. SetReply and SetHandler each
// clear the other, so at most one of those two is set. Scripts are found by path alone, so the
// query plays no part.
ScriptedReply FakeCloud::NextReply(const RecordedRequest& request) {
  auto found = scripts_.find(request.path);
  if (found == scripts_.end()) {
    return ScriptedReply::Json(404, R"({"message":"no reply scripted for this path"})");
  }
  Script& script = found->second;
  if (!script.queued.empty()) {
    ScriptedReply next = std::move(script.queued.front());
    script.queued.erase(script.queued.begin());
    return next;
  }
  if (script.standing) return *script.standing;
  if (script.handler) {
    Handler handler = script.handler;
    // The handler runs under the lock; it must not call back into this server.
    return handler(request);
  }
  return ScriptedReply::Json(404, R"({"message":"no reply scripted for this path"})");
}

// False means the server is stopping and the caller should drop the reply. Stopping ends the wait
// even if the path was never released.
bool FakeCloud::WaitWhileHeld(const std::string& path) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || !held_.contains(path); });
  return !stopping_;
}

bool FakeCloud::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so a full sleep gives true and a stop gives false.
  // Signals for other requests do not cut the sleep short.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void FakeCloud::Answer(Stream& stream, const RecordedRequest& request, ScriptedReply reply) {
  // The hold comes before the delay, so the delay starts counting at release. Both also apply to
  // replies that only close the connection.
  if (!WaitWhileHeld(request.path)) return;
  if (reply.delay.count() > 0 && !Sleep(reply.delay)) return;

  using Kind = ScriptedReply::Kind;
  if (reply.kind == Kind::kCloseWithoutReply) return;
  if (reply.kind == Kind::kRedirectLoop) {
    // Points back at the requested path without its query and replaces any scripted headers.
    reply.headers = {{"Location", request.path}};
    reply.body.clear();
  }

  std::uint64_t content_length = reply.body.size() + reply.filler_bytes;
  // Makes the body look cut off: with 10 bytes to send the head announces 4106, and the connection
  // closes after the 10.
  if (reply.kind == Kind::kHeadThenDrop) content_length += 4096;

  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    // A scripted Content-Length is sent as given, so a test can announce a length that differs
    // from the real body.
    has_length = has_length || EqualsIgnoringCase(name, "Content-Length");
    head += name + ": " + value + "\r\n";
  }
  if (!has_length && !reply.close_delimited) {
    head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!stream.Write(head)) return;
  // Trickling covers only the body; filler bytes follow at full speed. A stop ends it at the next
  // sleep.
  if (reply.byte_interval.count() > 0) {
    for (char byte : reply.body) {
      if (!Sleep(reply.byte_interval) || !stream.Write(std::string_view(&byte, 1))) return;
    }
  } else if (!stream.Write(reply.body)) {
    return;
  }

  // One 64 KiB block is sent repeatedly, so memory use does not grow with the reply. For 150000
  // filler bytes the chunks are 65536, 65536 and 18928.
  const std::string filler(64 * 1024, ' ');
  for (std::uint64_t left = reply.filler_bytes; left > 0;) {
    std::uint64_t chunk = std::min<std::uint64_t>(left, filler.size());
    if (!stream.Write(std::string_view(filler.data(), chunk))) return;
    left -= chunk;
  }
}

std::string Gzip(std::string_view text) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib cannot start");
  }
  // deflateBound gives the largest possible output including the gzip wrapper, so a single deflate
  // call with Z_FINISH has room to complete.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  // Cuts the buffer from the upper bound down to the bytes actually produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Thrown only after deflateEnd, so zlib's state is freed on failure too.
  if (done != Z_STREAM_END) throw std::runtime_error("zlib cannot compress");
  return out;
}

}  // namespace kelvora::testing
