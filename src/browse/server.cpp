// The view's HTTP server: one loopback listener (another address only when named), a
// random token checked on every request, a Host header that must name the listener,
// one request handled at a time with time-outs, and the page, its assets and the JSON
// answers; SIGINT and SIGTERM stop it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "browse/state.h"
#include "core/common/fd.h"
#include "core/common/out.h"
#include "core/companion/companion.h"

namespace quarnel::browse {

namespace {

using companion::say;

// Request handling: a slow client is cut off after these; a request is small.
constexpr time_t read_timeout_s = 5;
constexpr time_t write_timeout_s = 5;
constexpr std::size_t request_max = 16384;
constexpr std::size_t worker_threads = 4;

// 128 bits from the system's random source, as 32 hex digits; empty when it fails.
std::string new_token() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string t;
  for (unsigned char v : b) {
    t += digits[v >> 4];
    t += digits[v & 15];
  }
  return t;
}

// Compares without stopping at the first difference, so that the time taken tells
// nothing of the token.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = static_cast<unsigned char>(d | (a[i] ^ b[i]));
  return d == 0;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view pair(header.data() + at, end - at);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return std::string(pair.substr(eq + 1));
    at = end;
  }
  return {};
}

bool loopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr == "localhost";
}

// An address that listens on every interface of its family.
bool wildcard(const std::string& addr) {
  return addr == "0.0.0.0" || addr == "::" || addr == "[::]";
}

// ADDR:PORT as a Host header names it: an IPv6 address in brackets.
std::string host_of(const std::string& addr, int port) {
  const bool v6 = addr.find(':') != std::string::npos && addr.front() != '[';
  return (v6 ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
}

// The Host headers a view listening on `bind` answers: the address bound, and
// `localhost` on the loopback; on a wildcard address, the addresses of the machine's
// interfaces as they are now (IPv4 ones, and IPv6 ones too on "::"), `localhost` and the
// machine's host name. Each with the port.
std::vector<std::string> hosts_of(const std::string& bind, int port) {
  if (!wildcard(bind)) {
    std::vector<std::string> h{host_of(bind, port)};
    if (loopback(bind)) h.push_back(host_of("localhost", port));
    return h;
  }
  std::vector<std::string> h{host_of("localhost", port)};
  const bool v6 = bind.find(':') != std::string::npos;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) == 0) {
    for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = "";
      const int family = i->ifa_addr->sa_family;
      if (family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                    sizeof text);
      else if (family == AF_INET6 && v6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                    sizeof text);
      if (text[0] != '\0') h.push_back(host_of(text, port));
    }
    ::freeifaddrs(all);
  }
  char name[256] = "";
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
    h.push_back(host_of(name, port));
  return h;
}

void security_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                 "img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
}

void refuse(httplib::Response& res, int status, const char* why) {
  security_headers(res);
  res.status = status;
  res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

// Whether the request may be answered: its Host names the listener, and it carries the
// token in its query or its cookie. A token in the query sets the cookie.
bool allowed(const context& c, const httplib::Request& req, httplib::Response& res) {
  const std::string host = req.get_header_value("Host");
  if (std::find(c.hosts.begin(), c.hosts.end(), host) == c.hosts.end()) {
    refuse(res, 403, "forbidden: the Host header does not name this view");
    return false;
  }
  if (req.has_param("token") && same_secret(req.get_param_value("token"), c.token)) {
    res.set_header("Set-Cookie", c.cookie + "=" + c.token + "; Path=/; HttpOnly; SameSite=Strict");
    return true;
  }
  if (same_secret(cookie_value(req.get_header_value("Cookie"), c.cookie), c.token)) return true;
  refuse(res, 403, "forbidden: this view needs the token of the address it printed");
  return false;
}

query query_of(const httplib::Request& req) {
  query q;
  for (const auto& [name, member] : query_params)
    if (req.has_param(name)) q.*member = req.get_param_value(name).substr(0, query_value_max);
  return q;
}

bool is_page(const std::string& p) {
  return p == "/" || p.rfind("/map/", 0) == 0 || p.rfind("/type/", 0) == 0 ||
         p.rfind("/record/", 0) == 0 || p.rfind("/set/", 0) == 0 || p == "/findings" ||
         p == "/plan";
}

void handle(context& c, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> hold(c.lock);
  if (!allowed(c, req, res)) return;
  security_headers(res);
  const std::string& p = req.path;
  if (p.rfind("/api/", 0) == 0 || p == "/api") {
    answer a = api(c, p.substr(4), query_of(req));
    res.status = a.status;
    res.set_content(std::move(a.body), "application/json");
  } else if (p == "/app.js") {
    res.set_content(page_js, "text/javascript; charset=utf-8");
  } else if (p == "/style.css") {
    res.set_content(page_css, "text/css; charset=utf-8");
  } else if (p == "/favicon.ico") {
    res.set_content(page_icon, "image/svg+xml");
  } else if (is_page(p)) {
    if (req.has_param("token")) {
      // The token leaves the address bar: the cookie carries it from here on.
      res.status = 303;
      res.set_header("Location", p);
      return;
    }
    res.set_content(page_html, "text/html; charset=utf-8");
  } else {
    refuse(res, 404, "not found");
  }
}

// --open: a file only the user can read that sends the browser to the address, opened
// with the desktop's opener, so that the token is on no command line. Returns its name
// (removed at the end), or empty.
std::string open_browser(const std::string& url) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/quarnel-browse-XXXXXX.html";
  int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) {
    say("cannot write the file that opens the view: %s", std::strerror(errno));
    return {};
  }
  (void)::fchmod(fd, 0600);
  const std::string text =
      "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
      url + "\">\n<a href=\"" + url + "\">quarnel-browse</a>\n";
  bool ok = write_full(fd, text.data(), text.size()) == static_cast<long>(text.size());
  ::close(fd);
  if (!ok) {
    say("cannot write the file that opens the view: %s", std::strerror(errno));
    ::unlink(name.c_str());
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execlp("xdg-open", "xdg-open", name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) say("cannot start xdg-open: %s", std::strerror(errno));
  return name;
}

}  // namespace

int serve(context& c) {
  c.token = new_token();
  if (c.token.empty()) {
    say("cannot read the system's random source: %s", std::strerror(errno));
    return status_failed;
  }
  // SIGINT and SIGTERM are taken by one thread that stops the server; every other
  // thread (the server's among them) inherits them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  httplib::Server svr;
  svr.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
  svr.set_read_timeout(read_timeout_s, 0);
  svr.set_write_timeout(write_timeout_s, 0);
  svr.set_keep_alive_max_count(16);
  svr.set_keep_alive_timeout(2);
  svr.set_payload_max_length(request_max);
  // Headers and a short body go out at once: no wait for the client's delayed ack.
  svr.set_tcp_nodelay(true);
  svr.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "the view could not answer this request");
      });
  svr.Get(".*", [&c](const httplib::Request& req, httplib::Response& res) { handle(c, req, res); });
  auto other = [](const httplib::Request&, httplib::Response& res) {
    refuse(res, 405, "only GET is served");
  };
  svr.Post(".*", other);
  svr.Put(".*", other);
  svr.Delete(".*", other);

  errno = 0;
  if (c.opts.port == 0) {
    c.port = svr.bind_to_any_port(c.opts.bind);
    if (c.port <= 0) {
      say("cannot listen on %s: %s", c.opts.bind.c_str(),
          errno != 0 ? std::strerror(errno) : "the address cannot be bound");
      return status_failed;
    }
  } else {
    c.port = c.opts.port;
    if (!svr.bind_to_port(c.opts.bind, c.port)) {
      say("cannot listen on %s port %d: %s", c.opts.bind.c_str(), c.port,
          errno != 0 ? std::strerror(errno) : "the address cannot be bound");
      return status_failed;
    }
  }
  c.host = host_of(c.opts.bind, c.port);
  c.hosts = hosts_of(c.opts.bind, c.port);
  c.cookie = "quarnel-browse-" + std::to_string(c.port);
  // On a wildcard address the address to open names the loopback of its family.
  const std::string open_host = !wildcard(c.opts.bind)     ? c.host
                                : c.opts.bind == "0.0.0.0" ? host_of("127.0.0.1", c.port)
                                                           : host_of("::1", c.port);
  if (wildcard(c.opts.bind)) c.hosts.push_back(open_host);
  const std::string url = "http://" + open_host + "/?token=" + c.token;
  out_put(url);
  out_putc('\n');
  out_flush();
  if (c.opts.bind_given && !loopback(c.opts.bind))
    say("warning: listening on %s, which other machines may reach", c.opts.bind.c_str());
  std::string opener;
  if (c.opts.open) opener = open_browser(url);

  std::atomic<bool> signalled{false}, listened{false};
  std::thread stopper([&svr, &signalled, &listened, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    signalled = true;
    // A signal right after the address line may come before the listener runs, and
    // the server stops only a listener that runs: wait for it (or for its end).
    while (!svr.is_running() && !listened)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr.stop();
  });
  svr.listen_after_bind();
  listened = true;
  const bool failed = !signalled;
  // The listener ended without a signal (it failed): wake the stopper with one.
  if (failed) ::kill(::getpid(), SIGTERM);
  stopper.join();
  if (!opener.empty()) ::unlink(opener.c_str());
  if (failed) {
    say("the view stopped serving on %s", c.host.c_str());
    return status_failed;
  }
  return status_stopped;
}

}  // namespace quarnel::browse
