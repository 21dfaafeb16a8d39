/*
 * Runs a real HTTP server on a background thread for the life of a TestServer, and holds the
 * client side that talks to it in raw bytes. Both constructors end in start(), which binds the
 * port before the thread begins, so the port is known once construction is done. On the client
 * side request() builds the message, and parse_response() splits the answer and undoes chunked
 * framing through dechunk().
 */
#include "test_server.hpp"

#include <charconv>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace morvek::testing {

using boost::asio::ip::tcp;

// quick_ is declared before may_block_, so it copies the handler before may_block_ moves it away.
TestServer::TestServer(http::Handler handler, http::ServerOptions options,
                       std::function<bool(const http::Request&)> quick)
    : quick_{handler, http::Pace::kQuick},
      may_block_{std::move(handler), http::Pace::kMayBlock},
      is_quick_(std::move(quick)) {
  // The dispatch captures this and returns references to its two routes, so both must outlive the
  // server's thread.
  start(
      [this](const http::Request& r) -> const http::Route& {
        // With no `quick` given, every request takes the may-block route.
        return is_quick_ && is_quick_(r) ? quick_ : may_block_;
      },
      std::move(options));
}

TestServer::TestServer(site::Site site) {
  start(std::move(site.dispatch), std::move(site.options));
}

void TestServer::start(http::Dispatch dispatch, http::ServerOptions options) {
  // A test's server answers whatever reaches it: nothing from another machine may.
  options.loopback_only = true;
  auto server = http::Server::listen(0, std::move(dispatch), std::move(options));
  if (!server) throw std::runtime_error(server.error().text());
  server_ = std::move(*server);
  // Started last, because the thread uses server_ at once; a failed listen throws before there is
  // a thread to join.
  thread_ = std::thread([this] { (void)server_->serve(); });
}

std::unique_ptr<TestServer> TestServer::with_routes(std::shared_ptr<site::ConsoleState> console) {
  auto site = site::build_site(std::move(console));
  if (!site) throw std::runtime_error("no routes");
  return std::make_unique<TestServer>(std::move(*site));
}

TestServer::~TestServer() {
  // The join waits for serve() to return, so the stop must come first.
  server_->stop();
  thread_.join();
}

std::uint16_t closed_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose; the acceptor gives the port up when this function returns.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

namespace {

// The data of a chunked body; a framing fault shows in the text, so that no test passes on it.
std::string dechunk(const std::string& body) {
  std::string data;
  std::size_t pos = 0;
  for (;;) {
    const auto line_end = body.find("\r\n", pos);
    if (line_end == std::string::npos) return "<unended chunk line> " + body;
    std::size_t size = 0;
    const auto* first = body.data() + pos;
    const auto* last = body.data() + line_end;
    // The hex number must fill the whole line: "1a" gives 26, while "1a;x" stops at the semicolon
    // and is reported. An empty line parses nothing, which first == last catches.
    if (std::from_chars(first, last, size, 16).ptr != last || first == last) {
      return "<bad chunk line> " + body;
    }
    pos = line_end + 2;
    if (size == 0)
      return body.compare(pos, std::string::npos, "\r\n") == 0 ? data : "<bad end> " + body;
    // For "5\r\nhello\r\n0\r\n\r\n" pos is 3 here and size 5, so ten bytes must be present and the
    // next chunk line starts at 10.
    if (body.size() < pos + size + 2 || body.compare(pos + size, 2, "\r\n") != 0) {
      return "<cut chunk> " + body;
    }
    data.append(body, pos, size);
    pos += size + 2;
  }
}

}  // namespace

RawResponse parse_response(const std::string& bytes) {
  RawResponse r;
  const auto end = bytes.find("\r\n\r\n");
  r.head = bytes.substr(0, end == std::string::npos ? bytes.size() : end + 4);
  r.body = end == std::string::npos ? "" : bytes.substr(end + 4);
  const auto first = r.head.find("\r\n");
  r.status_line = r.head.substr(0, first);
  // In "HTTP/1.1 200 OK" the code is the three characters from offset 9, so a shorter line leaves
  // status at 0.
  if (r.status_line.size() >= 12) r.status = std::stoi(r.status_line.substr(9, 3));
  std::size_t pos = first + 2;
  while (pos < r.head.size()) {
    const auto line_end = r.head.find("\r\n", pos);
    const std::string line = r.head.substr(pos, line_end - pos);
    pos = line_end + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto value_start = line.find_first_not_of(' ', colon + 1);
    // emplace keeps the first value when a name repeats.
    r.headers.emplace(name, value_start == std::string::npos ? "" : line.substr(value_start));
  }
  const auto coding = r.headers.find("transfer-encoding");
  if (coding != r.headers.end() && coding->second == "chunked") r.body = dechunk(r.body);
  return r;
}

RawResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                    const std::string& extra_headers, const std::string& body) {
  std::string bytes = method + " " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers;
  // extra_headers is put in as it stands, so each of its lines must bring its own "\r\n".
  if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n" + body;
  return parse_response(raw_exchange(port, bytes));
}

}  // namespace morvek::testing
