// The ceiling of the platform: plain WebKitGTK custom-scheme fetches of 50 MB each way and
// of small calls, without our shell. bench/bridge.mjs builds and runs it for comparison.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>
// The page served for every path except the three below. Five times it posts 50 MB of 3s to /sink
// and fetches 50 MB from /big, timing each round trip. It then times 300 small POSTs and takes
// their mean. The result, or any error including a /big of the wrong size, is written into
// document.title behind "RESULT".
static const char* PAGE =
    "<script>(async()=>{const size=50*1024*1024;const data=new Uint8Array(size).fill(3);const up=[],down=[];"
    "for(let i=0;i<5;i++){let t=performance.now();await (await "
    "fetch('ipc://x/sink',{method:'POST',body:data,headers:{'Content-Type':'application/"
    "octet-stream'}})).text();up.push(performance.now()-t);"
    "t=performance.now();const b=await (await "
    "fetch('ipc://x/big',{method:'POST'})).arrayBuffer();if(b.byteLength!==size)throw "
    "1;down.push(performance.now()-t);}"
    "let t=performance.now();for(let i=0;i<300;i++)await (await "
    "fetch('ipc://x/small',{method:'POST',body:'{}'})).text();const sm=(performance.now()-t)/300;"
    "document.title='RESULT up '+up.map(Math.round)+' down '+down.map(Math.round)+' small "
    "'+sm.toFixed(3);})().catch(e=>document.title='RESULT error '+e);</script>";
// The body that every /big response shares. It is allocated and filled once in main, before the
// page loads, and is never freed, because finish is handed no free function for it.
static guint8* big;
static void finish(WebKitURISchemeRequest* r, const void* data, gsize n, GDestroyNotify f, gpointer fd) {
  GBytes* b = g_bytes_new_with_free_func(data, n, f, fd);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, n);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", "text/html");
  soup_message_headers_replace(h, "Access-Control-Allow-Origin", "app://x");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_response_set_content_type(resp, "text/html");
  webkit_uri_scheme_request_finish_with_response(r, resp);
  g_object_unref(resp);
  g_object_unref(s);
  g_bytes_unref(b);
}
static void handler(WebKitURISchemeRequest* r, gpointer d) {
  const char* path = webkit_uri_scheme_request_get_path(r);
  if (!strcmp(path, "/big")) {
    finish(r, big, 50 * 1024 * 1024, NULL, NULL);
    return;
  }
  if (!strcmp(path, "/sink")) {
    // Drains the upload with blocking 1 MiB reads into a static buffer whose contents are thrown
    // away; only the running total is kept. The loop ends on 0 (end of body) or −1 (an error,
    // which is not reported).
    GInputStream* in = webkit_uri_scheme_request_get_http_body(r);
    static guint8 buf[1 << 20];
    gsize total = 0;
    gssize n;
    gint64 t0 = g_get_monotonic_time();
    while ((n = g_input_stream_read(in, buf, sizeof buf, NULL, NULL)) > 0) total += n;
    if (getenv("TRACE")) fprintf(stderr, "read %zu in %.1f ms\n", total, (g_get_monotonic_time() - t0) / 1000.0);
    g_object_unref(in);
    finish(r, "ok", 2, NULL, NULL);
    return;
  }
  if (!strcmp(path, "/small")) {
    finish(r, "{}", 2, NULL, NULL);
    return;
  }
  finish(r, PAGE, strlen(PAGE), NULL, NULL);
}
// Only a title beginning with RESULT ends the run: it is printed to stdout and the main loop
// stops.
static void on_title(GObject* v, GParamSpec* p, gpointer d) {
  const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(v));
  if (t && strncmp(t, "RESULT", 6) == 0) {
    printf("%s\n", t);
    gtk_main_quit();
  }
}
int main() {
  gtk_init(NULL, NULL);
  big = g_malloc(50 * 1024 * 1024);
  memset(big, 5, 50 * 1024 * 1024);
  // With EPH set, an ephemeral context that keeps no data on disk is used instead of the default
  // one.
  WebKitWebContext* ctx = getenv("EPH") ? webkit_web_context_new_ephemeral() : webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "app", handler, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
  webkit_web_context_register_uri_scheme(ctx, "ipc", handler, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "ipc");
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, NULL));
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
  g_signal_connect(v, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_widget_show_all(w);
  // The load goes through the handler's fall-through branch, which serves PAGE.
  webkit_web_view_load_uri(v, "app://x/index.html");
  // Runs until on_title quits the loop.
  gtk_main();
}
