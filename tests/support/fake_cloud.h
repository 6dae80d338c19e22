// A scriptable stand-in for the cloud service, for tests: a small HTTP/1.1 server (plain, or
// TLS with a given certificate) on 127.0.0.1 at a free port, answering each path with the
// replies a test scripted, and recording every request it receives for later assertions.
//
// Besides ordinary replies it can misbehave the ways a real network does: answer late, hold a
// reply until the test releases it, redirect forever, close the connection without a word,
// send a response head and then drop the body, trickle a body byte by byte, or stream a body
// far larger than any client should accept. It also serves as a forward proxy: a request
// whose target is an absolute URL is recorded and answered by the same rules, by that URL's
// path.
//
// Threads: every connection is served on its own thread, so replies that wait do not hold up
// others. All public functions may be called from any thread. The destructor (or Stop) closes
// the listener, wakes every waiting reply and joins every thread.
//
// Every response carries "Connection: close"; one request per connection. The server ignores
// SIGPIPE for the whole test process, so a client that hangs up early cannot kill the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  // The request target exactly as sent: a path, or an absolute URL when sent to a proxy.
  std::string target;
  // The path of the target, without query (and without scheme and authority).
  std::string path;
  // Every header line in arrival order, names as the client spelled them.
  HeaderList headers;
  std::string body;

  // The first header of this name (compared without case), or std::nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

struct ScriptedReply {
  enum class Kind {
    kRespond,            // status, headers and body as given
    kRedirectLoop,       // 302 to the same path, every time
    kCloseWithoutReply,  // read the request, then close the connection
    kHeadThenDrop,       // head promising more body than is sent, then close
  };

  Kind kind = Kind::kRespond;
  int status = 200;
  // Extra headers; Content-Length and Connection are added by the server unless given here.
  HeaderList headers;
  std::string body;
  // Bytes of ASCII space streamed after `body` (trailing white space keeps JSON valid), for
  // bodies too large to build in memory.
  std::uint64_t filler_bytes = 0;
  // Waited before anything is written.
  std::chrono::milliseconds delay{0};
  // No Content-Length: the body ends when the server closes the connection.
  bool close_delimited = false;
  // When set, `body` trickles out one byte at a time, this long before each byte, as over a
  // line that never quite stalls.
  std::chrono::milliseconds byte_interval{0};

  static ScriptedReply Json(int status, std::string body);
  static ScriptedReply Html(int status, std::string body);
  static ScriptedReply Empty(int status);
  static ScriptedReply Redirect(int status, std::string location);
  static ScriptedReply RedirectLoop();
  static ScriptedReply CloseWithoutReply();
  static ScriptedReply HeadThenDrop(int status, std::string partial_body);
};

// `text` compressed as one gzip member (RFC 1952), for replies sent with
// "Content-Encoding: gzip".
std::string Gzip(std::string_view text);

// A server identity for TLS: certificate chain (leaf first) and its private key, in PEM.
struct TlsIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

class FakeCloud {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Plain HTTP.
  FakeCloud();
  // HTTPS with this identity. A handshake the client aborts (say, an untrusted certificate)
  // ends that connection quietly and records nothing.
  explicit FakeCloud(TlsIdentity identity);
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;
  ~FakeCloud();

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT": scheme and authority, no slash.
  std::string BaseUrl() const;
  // The same with another host name in place of 127.0.0.1 (which must resolve to it).
  std::string BaseUrlFor(std::string_view host) const;
  std::uint16_t Port() const { return port_; }

  // The reply for every request to `path`, until changed. Replaces any handler of the path.
  void SetReply(const std::string& path, ScriptedReply reply);
  // Replies used once each, in order, before the standing reply or handler of the path.
  void QueueReplies(const std::string& path, std::vector<ScriptedReply> replies);
  // Computes the reply from the request, as it arrives. The handler runs under the server's
  // lock, so it must not call back into the server. Replaces any standing reply of the path.
  void SetHandler(const std::string& path, Handler handler);

  // Requests to `path` wait (recorded, unanswered) until Release(path) or Stop.
  void Hold(const std::string& path);
  void Release(const std::string& path);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  // Blocks until `count` requests to `path` have been received; false on time-out.
  bool WaitForRequests(std::string_view path, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Stops serving; later connections are refused. Safe to call twice.
  void Stop();

 private:
  class Stream;
  struct Script {
    std::vector<ScriptedReply> queued;
    std::optional<ScriptedReply> standing;
    Handler handler;
  };

  void Start();
  void AcceptLoop();
  void Serve(int fd);
  void Answer(Stream& stream, const RecordedRequest& request, ScriptedReply reply);
  // The reply for a request just received; the caller holds mutex_.
  ScriptedReply NextReply(const RecordedRequest& request);
  bool WaitWhileHeld(const std::string& path);
  bool Sleep(std::chrono::milliseconds duration);

  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Script> scripts_;
  std::set<std::string> held_;
  std::vector<RecordedRequest> requests_;
  std::set<int> open_connections_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace kelvora::testing
