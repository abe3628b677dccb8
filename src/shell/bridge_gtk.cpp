// The page bridge: messages from pages (commands, shell operations, event
// listening and emitting) and events to the pages that listen.
#include "shell/shell_gtk.h"

namespace zolt::shell {

namespace {

std::string js_literal(const Json& value) {
  // JSON text is a JavaScript literal; escape the two separators older
  // engines reject inside strings.
  std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  // Each separator takes three UTF-8 bytes, so a match writes the six-character escape and skips
  // two bytes beyond the loop's own step.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Holds a reference to the reply and its JavaScript context until the answer is sent, which may be
// after the message handler has returned. Copying is deleted because a copy would release both
// references a second time.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

}  // namespace

// Requires a slash right after the origin. With origin "abc", "abc/p" passes, "abcd/" fails on the
// "d", and "abc" alone fails the size test, which also keeps the index inside the text.
bool GtkShell::is_local(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string origin = this->origin();
  return u.size() > origin.size() && u.starts_with(origin) && u[origin.size()] == '/';
}

void GtkShell::deliver(WindowRecord& record, const std::string& event, const Json& payload) {
  // Unlisten can leave an empty set behind, so an entry that is found may still have no listeners;
  // either way no script runs in the page.
  auto it = record.listeners.find(event);
  if (it == record.listeners.end() || it->second.empty()) return;
  std::string js = "window.__ZOLT_DISPATCH__ && window.__ZOLT_DISPATCH__(" + js_literal(event) +
                   ", " + js_literal(payload) + ");";
  webkit_web_view_evaluate_javascript(record.view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Settles a page's call on the main thread, whatever thread answers.
Reply::Sink GtkShell::reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  return [this, pending](Result result) {
    post([pending, result = std::move(result)] {
      if (result) {
        // Invalid UTF-8 in a result becomes the replacement character; the default handler would
        // throw here instead.
        std::string text = result->dump(-1, ' ', false, Json::error_handler_t::replace);
        GRef<JSCValue> value(jsc_value_new_from_json(pending->context, text.c_str()));
        webkit_script_message_reply_return_value(pending->reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, result.error().c_str());
      }
    });
  };
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* message,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->handle_message(*record, message, reply);
  return TRUE;
}

// A message must decode, come from the program's own page and hold a grant before it acts. Each
// refusal settles the reply with its text, so the page's promise is rejected rather than left
// pending.
void GtkShell::handle_message(WindowRecord& record, JSCValue* message,
                              WebKitScriptMessageReply* reply) {
  Reply answer(reply_sink(reply, message));
  GText text(jsc_value_to_json(message, 0));
  // With exceptions off, bad JSON gives a discarded value that goes on to read_message; a message
  // with no JSON form is read as null.
  Json raw = Json::parse(text ? text.get() : "null", nullptr, false);
  auto read = read_message(raw);
  if (!read) return void(answer.settle(std::unexpected(std::move(read.error()))));
  const Message& msg = *read;
  const bool local = is_local(record.view);
  if (!local) {
    answer.settle(std::unexpected("pages outside the program may not call " + msg.kind_text));
    return;
  }
  using Kind = Message::Kind;
  // Commands have their own permission check in invoke, so they leave before an operation name is
  // worked out.
  if (msg.kind == Kind::invoke) return invoke(record, msg, std::move(answer));
  std::string op;
  switch (msg.kind) {
    case Kind::shell:
      op = msg.name;
      break;
    case Kind::listen:
    case Kind::unlisten:
      op = "event:" + msg.kind_text;
      break;
    default:
      op = msg.target ? "event:emit_to" : "event:emit";
      break;
  }
  if (!permissions_.allowed(op, record.label, local))
    return void(answer.settle(std::unexpected(refused_text(op, record.label))));
  switch (msg.kind) {
    case Kind::shell:
      answer.settle(shell_operation(record, op, msg.args));
      return;
    case Kind::listen:
      record.listeners[msg.name].insert(msg.id);
      answer.settle(Json(msg.id));
      return;
    case Kind::unlisten:
      // Using find adds no entry for a name never listened to; the id is answered whether or not
      // it was registered.
      if (auto it = record.listeners.find(msg.name); it != record.listeners.end())
        it->second.erase(msg.id);
      answer.settle(Json(msg.id));
      return;
    default:
      if (msg.target)
        emit_to(*msg.target, msg.name, msg.payload);
      else
        emit(msg.name, msg.payload);
      answer.settle(Json());
      return;
  }
}

// The call gets a copy of the answer, so this method can still settle it when the command is
// refused or not found. Permission is checked first, so a refused name gets the refusal text
// whether or not it exists.
void GtkShell::invoke(WindowRecord& record, const Message& msg, Reply answer) {
  Call call;
  call.name = msg.name;
  call.bytes_payload = msg.bytes;
  call.args = msg.args;
  call.window = record.label;
  call.app = this;
  call.reply = answer;
  if (!commands_->allowed(call.name, record.label)) {
    answer.settle(std::unexpected(not_allowed_text(call.name, record.label)));
    return;
  }
  // Copied before the call is moved away, because the error text below still needs it.
  std::string name = call.name;
  if (!dispatch_command(*commands_, std::move(call), config_.executor))
    answer.settle(std::unexpected(not_found_text(name)));
}

}  // namespace zolt::shell
