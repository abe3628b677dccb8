/*
 * Carries JSON and speech audio between the program and the backend over one WebSocket at a time.
 * start builds the outbox channel, wraps its sender in a Link and spawns run, which opens a
 * socket, greets and hands over to relay until the connection ends. Inbound text goes through
 * on_text and binary through on_binary, while outbound text reaches relay through the outbox.
 * Callers share the Link state with the task, so run changes its waker, connected flag and token
 * slot in a fixed order around each connection.
 */
#include "engine/link.h"
#include "zolt/protocol.h"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "foundation/text.h"

namespace zolt::link {

namespace asio = boost::asio;
using net::Deadline;
using net::Frame;
using net::percent_encode;
using net::Socket;
using net::Strand;
using nlohmann::json;

// Bytes 01 05 01 00 00 02 00 give turn 5 + 1 * 256 = 261, unit 2 and no samples: a bare 7-byte
// header is still a valid frame. The samples are a view into bytes and last only as long as that
// buffer.
std::optional<AudioFrame> read_audio_frame(std::string_view bytes) {
  if (bytes.size() < 7 || static_cast<unsigned char>(bytes[0]) != 1) return std::nullopt;
  auto u = [&](std::size_t i) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
    // higher bits of turn and unit.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  AudioFrame frame;
  frame.turn = u(1) | (u(2) << 8) | (u(3) << 16) | (u(4) << 24);
  frame.unit = static_cast<std::uint16_t>(u(5) | (u(6) << 8));
  frame.samples = {reinterpret_cast<const std::uint8_t*>(bytes.data()) + 7, bytes.size() - 7};
  return frame;
}

std::string live_url(std::string_view server, std::string_view app_token) {
  std::string_view address = text::trim_unicode_view(server);
  // Trailing slashes go first, so the path appended below never follows a double slash:
  // host:8080// is reduced to host:8080.
  while (address.ends_with('/'))
    address.remove_suffix(1);
  std::string base;
  if (address.starts_with("https://")) {
    base = "wss://" + std::string(address.substr(8));
  } else if (address.starts_with("http://")) {
    base = "ws://" + std::string(address.substr(7));
  } else {
    base = "ws://" + std::string(address);
  }
  return base + "/v1/live?token=" + percent_encode(app_token);
}

namespace {

// Builds a random version 4 UUID in lower-case hex. Its 32 digits and 4 hyphens make the 36
// characters that hello_message requires of a stored id.
std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    for (auto& x : b)
      x = static_cast<unsigned char>(rd());
  }
  // The version nibble becomes 4 and the top two bits of byte 8 become 10, so 0xAB turns into 0x4B
  // in byte 6 and 0xFF into 0xBF in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

// A missing callback or a value that is not an object counts as empty settings, so the lookups in
// hello_message need no further check.
json load_ui(const Greeting& greeting) {
  json ui = greeting.load_ui ? greeting.load_ui() : json::object();
  return ui.is_object() ? ui : json::object();
}

}  // namespace

json hello_message(const Greeting& greeting) {
  json ui = load_ui(greeting);
  // Tells an absent or non-boolean setting apart from a stored false; only a real false under
  // analyticsAnonymous can switch the mode to off.
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = ui.find(key);
    if (it == ui.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  std::string mode = "anonymous";
  if (flag("analytics") == true) {
    mode = "identified";
  } else if (flag("analyticsAnonymous") == false) {
    mode = "off";
  }
  json install = nullptr;
  if (mode != "off") {
    // Read afresh, so an id stored since the first read is reused rather than replaced. With mode
    // off this block is skipped and install stays null.
    json again = load_ui(greeting);
    auto it = again.find("installId");
    if (it != again.end() && it->is_string() && it->get_ref<const std::string&>().size() == 36) {
      install = *it;
    } else {
      std::string id = new_uuid();
      // The id goes into the greeting even when there is no callback to store it.
      if (greeting.save_install_id) greeting.save_install_id(id);
      install = id;
    }
  }
  return {{"t", protocol::link_kind::hello},
          {"analytics", mode},
          {"install", install},
          {"fs", true},
          {"platform", "linux"},
          {"hotkey", greeting.describe_chord ? greeting.describe_chord() : std::string()}};
}

namespace {

std::string library_dump(const json& value) {
  // The replace handler substitutes invalid UTF-8; the default strict handler would throw on it.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// 1 for a byte a JSON string cannot carry as it is, else 0; branch-free, so a
// block of them is checked with vector instructions.
unsigned char needs_escape(unsigned char c) {
  // The subtraction wraps for control bytes, so one comparison covers both ends: 0x1F becomes 0xFF
  // and 0x7F becomes 0x5F, both above 0x5E. Non-ASCII bytes are flagged too, which sends their
  // strings to library_dump, where UTF-8 is checked.
  return static_cast<unsigned char>((static_cast<unsigned char>(c - 0x20) > 0x5e) | (c == '"') |
                                    (c == '\\'));
}

// Checked a block at a time without an early exit inside it, so the scan of a
// long string such as an image's base64 runs vectorised.
bool nothing_to_escape(const std::string& text) {
  constexpr std::size_t kBlock = 64;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    unsigned char any = 0;
    for (std::size_t k = 0; k < kBlock; ++k)
      any |= needs_escape(p[i + k]);
    if (any) return false;
  }
  for (; i < n; ++i)
    if (needs_escape(p[i])) return false;
  return true;
}

// Compact JSON is written in two passes over the same tree: Measure adds up
// the size and notes which strings need no escaping, Write fills a buffer of
// that size. A picture's base64 is thus scanned once and copied once.
struct Measure {
  std::size_t size = 0;
  std::vector<bool> plain;  // per string, in the order both passes meet them

  void operator+=(char) { ++size; }
  void operator+=(const std::string& text) { size += text.size(); }
  bool add_plain(const std::string& text) {
    bool as_is = nothing_to_escape(text);
    plain.push_back(as_is);
    // The extra 2 is for the quotes that Write puts around the text.
    if (as_is) size += text.size() + 2;
    return as_is;
  }
};

struct Write {
  std::string text;
  // Refers to the vector inside Measure, which must outlive this object.
  const std::vector<bool>& plain;
  std::size_t next = 0;

  void operator+=(char c) { text += c; }
  void operator+=(const std::string& more) { text += more; }
  bool add_plain(const std::string& value) {
    // Consumes one flag per string value, even when it answers false; skipping one would shift the
    // flags of all later strings.
    if (!plain[next++]) return false;
    text += '"';
    text += value;
    text += '"';
    return true;
  }
};

// Both passes must run this same traversal, because the flags in plain are matched by position
// alone. For {"a":"hi"} Measure adds 1 + 3 + 1 + 4 + 1 = 10 bytes, and Write then fills exactly
// those.
template <class Out>
void append_compact(Out& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Keys go straight to the library and take no entry in plain.
        out += library_dump(json(key));
        out += ':';
        append_compact(out, item);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_compact(out, item);
      }
      out += ']';
      return;
    }
    case json::value_t::string: {
      if (out.add_plain(value.get_ref<const std::string&>())) return;
      // A string that needs escaping leaves the switch and is written by the library, as numbers,
      // booleans and null are.
      break;
    }
    default:
      break;
  }
  out += library_dump(value);
}

std::string compact(const json& value) {
  return compact_json(value);
}

}  // namespace

std::string compact_json(const json& value) {
  Measure measure;
  append_compact(measure, value);
  Write out{{}, measure.plain};
  out.text.reserve(measure.size);
  append_compact(out, value);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // text would be copied.
  return std::move(out.text);
}

void serve_fs(const FileHandler& files, const json& request, const Link& outbox) {
  outbox.send_text(compact(files(request)));
}

namespace {

// Owned by the coroutine through a shared_ptr. The executor is held by reference and must outlive
// it.
struct Task {
  runtime::Executor& executor;
  Strand strand;
  Options options;
  Routes routes;
  Link link;  // keeps a sender of the outbox for file replies
  runtime::Receiver<std::string> outbox;
};

// Built outside the coroutines: GCC 12 mishandles braced JSON literals in them.
json link_message(bool up) {
  return {{"t", protocol::link_kind::link}, {"up", up}};
}
std::string auth_text(const std::string& token) {
  return compact(json{{"t", protocol::link_kind::auth}, {"token", token}});
}
std::string stt_token_text() {
  return compact(json{{"t", protocol::link_kind::stt_token}});
}

asio::awaitable<void> sleep(Strand strand, std::chrono::milliseconds d) {
  asio::steady_timer timer(strand, d);
  // Takes the timer's error so that a cancelled wait ends quietly instead of throwing into run.
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void on_text(Task& task, const std::string& text) {
  json value = json::parse(text, nullptr, false);
  // Parsing runs without exceptions; malformed text yields a discarded value and is ignored.
  if (value.is_discarded()) return;
  if (value.is_object()) {
    auto t = value.find("t");
    if (t != value.end() && t->is_string() &&
        t->get_ref<const std::string&>() == protocol::link_kind::fs) {
      if (!task.routes.files) return;
      // The job holds its own copies of the handler and Link, so it can finish after this
      // connection has ended. Its reply joins the outbox, and run drops it if it is still waiting
      // there at the next connect.
      task.executor.spawn_blocking([files = task.routes.files, request = std::move(value),
                                    outbox = task.link] { serve_fs(files, request, outbox); });
      return;
    }
  }
  task.routes.server.send(std::move(value));
}

void on_binary(Task& task, const std::string& bytes) {
  auto frame = read_audio_frame(bytes);
  // The samples point into the received frame, so the sink may use them only during this call.
  if (frame && task.routes.audio) task.routes.audio(frame->turn, frame->unit, frame->samples);
}

// Relays until the connection ends: inbound frames and outbox texts take turns.
asio::awaitable<void> relay(Task& task, Socket& socket) {
  for (;;) {
    // Each pass takes at most one frame and one text, so a flood on one side cannot starve the
    // other. The wait is reached only when both were empty.
    bool busy = false;
    if (auto frame = socket.next()) {
      busy = true;
      if (frame->kind == Frame::Kind::End) co_return;
      if (frame->kind == Frame::Kind::Text) {
        on_text(task, frame->data);
      } else {
        on_binary(task, frame->data);
      }
    }
    if (auto text = task.outbox.try_recv()) {
      busy = true;
      bool written = co_await socket.send_text(std::move(*text));
      if (!written) co_return;
    }
    if (!busy) co_await socket.wait(Deadline::max());
  }
}

asio::awaitable<void> run(std::shared_ptr<Task> task) {
  const std::string url = live_url(task->options.server, task->options.app_token);
  for (;;) {
    auto socket = co_await Socket::open(task->strand, url, task->options.socket);
    if (!socket) {
      co_await sleep(task->strand, kRetryDelay);
      continue;
    }
    // Whatever waited while the link was down is dropped before the link says
    // it is up, so nothing reported as queued from now on is thrown away.
    while (task->outbox.try_recv()) {
    }
    // Set before connected turns true, so a message accepted by send_json finds a waker. The weak
    // pointer keeps the Link from holding a closed socket alive.
    task->link.set_waker([weak = std::weak_ptr<Socket>(socket)] {
      if (auto s = weak.lock()) s->wake();
    });
    task->link.set_connected(true);
    task->routes.server.send(link_message(true));
    co_await socket->send_text(compact(hello_message(task->routes.greeting)));
    // Read after connected is set, while set_token stores its value before checking that flag. A
    // concurrent sign-in is therefore seen here, queued in the outbox, or both, but never missed.
    if (auto token = task->link.token()) {
      co_await socket->send_text(auth_text(*token));
    }
    co_await socket->send_text(stt_token_text());
    co_await relay(*task, *socket);

    // Cleared first, so send_json refuses new messages before the controller hears that the link
    // is down.
    task->link.set_connected(false);
    task->link.set_waker(nullptr);
    task->routes.server.send(link_message(false));
    socket->shut();
    socket.reset();
    co_await sleep(task->strand, kRetryDelay);
  }
}

}  // namespace

Link start(runtime::Executor& executor, Options options, Routes routes) {
  // The returned Link and the copy in Task share one state, so a token set before the first
  // connection is found by run.
  auto [tx, rx] = runtime::channel<std::string>();
  Link link(std::move(tx));
  auto task =
      std::make_shared<Task>(Task{executor, asio::make_strand(executor.io()), std::move(options),
                                  std::move(routes), link, std::move(rx)});
  asio::co_spawn(task->strand, run(task), asio::detached);
  return link;
}

}  // namespace zolt::link
