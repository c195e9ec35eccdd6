// The command bridge: the page's calls arrive as POST requests on the bridge scheme, are
// checked, decoded and handed to the built-in commands or the program's command handler;
// replies go back on the main thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "scheme_io.h"
#include "shell_impl.h"
#include "webshell/glib_ptr.h"

namespace webshell {

namespace {

struct PendingReply {
  WebKitURISchemeRequest* request;  // a reference of our own
  EncodedReply reply;
};

constexpr const char* kForeignPageError = "the command bridge serves only the program's own pages";

void finish_reply(WebKitURISchemeRequest* request, EncodedReply reply) {
  // Cross-scheme fetches need this header to read the reply. It is no access control: the
  // bridge checks the calling view before anything runs.
  detail::finish_request(request, reply.status, reply.content_type,
                         {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}},
                         std::move(reply.body));
}

// A part that did not complete its call: the reply goes with the part that does.
void acknowledge_part(WebKitURISchemeRequest* request) {
  finish_reply(request, EncodedReply{200, std::string(detail::kPartReceivedMediaType), {}});
}

// A large raw reply is written to a reply file on the answering thread (one still in a file
// copied there inside the kernel); the page gets its token. Without reply files, or when
// the file cannot be made, the reply takes the normal path, a file's bytes read into it.
EncodedReply through_file(const detail::ReplyFiles* files, EncodedReply reply) {
  const bool raw = reply.status == 200 && reply.content_type.starts_with(kRawMediaType);
  const std::size_t size = reply.file ? reply.file->size() : reply.body.size();
  if (files && raw && size >= detail::kReplyFileThreshold) {
    auto token = reply.file ? files->put(*reply.file) : files->put(reply.body);
    if (token) {
      const std::string marker = nlohmann::json{{"token", *token}}.dump();
      return EncodedReply{200, std::string(detail::kReplyFileMediaType), Bytes(marker.begin(), marker.end())};
    }
    std::fprintf(stderr, "%s\n", token.error().c_str());
  }
  if (reply.file) {
    auto bytes = reply.file->read();
    if (!bytes) return encode_reply(zarto::Error{bytes.error()});
    reply.body = std::move(bytes).value();
    reply.file.reset();
  }
  return reply;
}

Responder responder_for(WebKitURISchemeRequest* request, std::shared_ptr<const detail::ReplyFiles> files) {
  g_object_ref(request);
  return Responder([request, files = std::move(files)](EncodedReply reply) {
    reply = through_file(files.get(), std::move(reply));
    auto* pending = new PendingReply{request, std::move(reply)};
    // Requests are finished on the main thread only; WebKit is not thread-safe.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<PendingReply*>(data);
          finish_reply(p->request, std::move(p->reply));
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
          auto* p = static_cast<PendingReply*>(data);
          g_object_unref(p->request);
          delete p;
        });
  });
}

}  // namespace

void Shell::Impl::serve_bridge(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowImpl* window = window_for_view(view);
  // CORS does not stop a cross-origin page from reaching this handler: only our own
  // windows showing our own pages may call anything.
  if (!window || !is_own_content(view)) {
    finish_reply(request, encode_reply(zarto::Error{kForeignPageError}));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || g_strcmp0(method, "POST") != 0) {
    finish_reply(request, encode_reply(zarto::Error{"the command bridge takes only POST requests"}));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  GCharPtr name(path && path[0] == '/' ? g_uri_unescape_string(path + 1, nullptr) : nullptr);
  if (!name) {
    finish_reply(request, encode_reply(zarto::Error{"the command name cannot be read"}));
    return;
  }
  Headers headers = detail::request_headers(request);
  if (!headers.get(detail::kCallIdHeader) && !headers.get(detail::kPartHeader)) {
    // A single raw body is held to the same bound as all the parted calls of a page
    // together; a JSON body to its own.
    if (!is_raw_media_type(headers.get("Content-Type").value_or(""))) {
      auto bytes = detail::request_body(request, kMaxJsonBody, json_body_too_long());
      dispatch(view, request, name.get(), std::move(headers), std::move(bytes));
      return;
    }
    const std::size_t limit = parts.limits().budget;
    dispatch(view, request, name.get(), std::move(headers),
             detail::request_body(request, limit,
                                  "the body of a call may hold at most " + std::to_string(limit) + " bytes"));
    return;
  }
  // The part's headers are checked and the call's size is held against the page's budget
  // before anything is read; the read then takes no more than the part's share.
  auto slot =
      parts.begin(view, headers.get(detail::kCallIdHeader).value_or(""), headers.get(detail::kPartHeader).value_or(""),
                  headers.get(detail::kCallSizeHeader).value_or(""), detail::PartAssembly::Clock::now());
  if (!slot) {
    finish_reply(request, encode_reply(std::move(slot).take_error()));
    return;
  }
  watch_part_silence();
  // The parts of a call are read side by side on the pool: read one after another on the
  // main thread, they would come no faster than a single body.
  struct PartRead {
    Impl* impl;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    WebKitWebView* view;
    std::string name;
    Headers headers;
    detail::PartAssembly::Slot slot;
    std::optional<zarto::Result<Bytes>> bytes;
  };
  auto read = std::make_shared<PartRead>(PartRead{this, ref_object(request), detail::request_body_stream(request), view,
                                                  name.get(), std::move(headers), std::move(*slot), std::nullopt});
  // The last reference goes on the main thread: WebKit's objects are not released elsewhere.
  self->spawn([read]() mutable {
    read->bytes = detail::read_body(read->body.get(), read->slot.size, "a part of a call is longer than announced");
    Shell::run_on_main([read = std::move(read)] {
      read->impl->take_part(*read->request, read->view, read->name, std::move(read->headers), read->slot,
                            std::move(*read->bytes));
    });
  });
}

void Shell::Impl::watch_part_silence() {
  if (part_timer != 0) return;
  // Incomplete calls are looked at a few times per silence, and only while there are any.
  const auto interval = std::max<std::chrono::milliseconds::rep>(parts.limits().silence.count() / 6, 10);
  part_timer = g_timeout_add(
      static_cast<guint>(interval),
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->parts.expire(detail::PartAssembly::Clock::now());
        if (!impl->parts.empty()) return G_SOURCE_CONTINUE;
        impl->part_timer = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::Impl::take_part(WebKitURISchemeRequest& request, WebKitWebView* view, const std::string& name,
                            Headers headers, const detail::PartAssembly::Slot& slot, zarto::Result<Bytes> bytes) {
  WindowImpl* window = window_for_view(view);
  if (!window || !is_own_content(view)) {
    finish_reply(&request, encode_reply(zarto::Error{kForeignPageError}));
    return;
  }
  auto joined = parts.add(view, slot, std::move(bytes), detail::PartAssembly::Clock::now());
  if (!joined) {
    finish_reply(&request, encode_reply(std::move(joined).take_error()));
    return;
  }
  if (!joined->has_value()) {
    acknowledge_part(&request);
    return;
  }
  headers.remove(detail::kCallIdHeader);
  headers.remove(detail::kPartHeader);
  headers.remove(detail::kCallSizeHeader);
  dispatch(view, &request, name, std::move(headers), std::move(**joined));
}

void Shell::Impl::dispatch(WebKitWebView* view, WebKitURISchemeRequest* request, const std::string& name,
                           Headers headers, zarto::Result<Bytes> bytes) {
  if (!bytes) {
    finish_reply(request, encode_reply(std::move(bytes).take_error()));
    return;
  }
  std::string content_type = headers.get("Content-Type").value_or("");
  if (is_raw_media_type(content_type) || bytes->empty()) {
    run_call(view, request, name, std::move(headers), decode_body(content_type, std::move(*bytes)));
    return;
  }
  // Even a bounded JSON body takes milliseconds to parse: the main thread goes on meanwhile.
  struct Parse {
    Impl* impl;
    GObjectPtr<WebKitURISchemeRequest> request;
    WebKitWebView* view;
    std::string name;
    std::string content_type;
    Headers headers;
    Bytes bytes;
    std::optional<zarto::Result<Body>> body;
  };
  auto parse = std::make_shared<Parse>(Parse{this, ref_object(request), view, name, std::move(content_type),
                                             std::move(headers), std::move(*bytes), std::nullopt});
  // The last reference goes on the main thread: WebKit's objects are not released elsewhere.
  self->spawn([parse]() mutable {
    parse->body = decode_body(parse->content_type, std::move(parse->bytes));
    Shell::run_on_main([parse = std::move(parse)] {
      parse->impl->run_call(parse->view, parse->request.get(), parse->name, std::move(parse->headers),
                            std::move(*parse->body));
    });
  });
}

void Shell::Impl::run_call(WebKitWebView* view, WebKitURISchemeRequest* request, const std::string& name,
                           Headers headers, zarto::Result<Body> body) {
  // The window may have gone, or its view turned to other content, while the body was read.
  WindowImpl* window = window_for_view(view);
  if (!window || !is_own_content(view)) {
    finish_reply(request, encode_reply(zarto::Error{kForeignPageError}));
    return;
  }
  if (!body) {
    finish_reply(request, encode_reply(std::move(body).take_error()));
    return;
  }
  Call call{name, std::move(*body), std::move(headers), window->label_};
  Responder responder = responder_for(request, reply_files);
  if (call.name.starts_with("shell:")) {
    builtin(*window, call, responder);
    return;
  }
  if (!command_handler || !command_handler(call, responder)) responder.error("command " + call.name + " not found");
  // Taking a large JSON value apart costs as much as building it: that too happens on the pool.
  if (!call.is_raw()) self->spawn([body = std::move(call.body)] {});
}

}  // namespace webshell
