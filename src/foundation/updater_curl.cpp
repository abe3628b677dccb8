// Release downloads with libcurl.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "foundation/updater.h"

namespace zolt::updater {

namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Shared by fetch and the two callbacks, which receive it as a void pointer. It can live on the
// stack of fetch because curl_easy_perform blocks while they run.
struct Transfer {
  std::string body;
  std::uint64_t cap = 0;
  bool over = false;
  CURL* easy = nullptr;
  const std::function<void(const Progress&)>* progress = nullptr;
  std::stop_token stop;
};

// A non-zero return makes libcurl abort the transfer, so a requested stop reaches the caller of
// fetch as a transport error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The cap is inclusive and checked before the append: with a cap of 100 and 90 bytes held, 10
  // more fit, while 11 set `over` and are not stored.
  if (t.body.size() + n > t.cap) {
    t.over = true;
    return 0;  // ends the transfer with a write error
  }
  t.body.append(data, n);
  if (t.progress && *t.progress) {
    // The total stays unset when the length is unknown, which libcurl reports as -1.
    Progress p{t.body.size(), std::nullopt};
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      p.total = static_cast<std::uint64_t>(length);
    (*t.progress)(p);
  }
  return n;
}

// HTTPS anywhere; plain HTTP only to this machine (the dev server).
bool allowed(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  // Without a default-scheme flag, an address that names no scheme fails to parse here and is
  // refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  // The parts are copied because curl_free releases them next; a std::string must not be built
  // from a null pointer.
  std::string s = scheme ? scheme : "", h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  return s == "https" || (s == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost"));
}

}  // namespace

std::expected<std::string, FetchError> fetch(const std::string& url, std::uint64_t cap,
                                             const std::function<void(const Progress&)>& progress,
                                             std::stop_token stop) {
  static std::once_flag global;
  // Concurrent first calls wait here until the one global setup has finished; later calls skip it.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!allowed(url))
    return std::unexpected(
        FetchError{FetchError::Kind::refused, 0, "Only HTTPS addresses are fetched."});
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(FetchError{FetchError::Kind::transport, 0, "No HTTP client."});
  Transfer t;
  t.cap = cap;
  t.easy = easy.get();
  t.progress = &progress;
  t.stop = std::move(stop);
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect is followed only to HTTPS.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends: under 1 byte/s for a minute.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Fails early when the announced length exceeds the cap; on_data still counts the bytes, since a
  // server may announce no length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Polled about once a second even while nothing arrives.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  CURLcode result = curl_easy_perform(c);
  // Tested before the general check, because the short return of on_data surfaces as a write error
  // and would otherwise be reported as a transport failure.
  if (t.over || result == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        FetchError{FetchError::Kind::too_large, 0,
                   "The download is larger than " + std::to_string(cap) + " bytes."});
  if (result != CURLE_OK)
    return std::unexpected(FetchError{FetchError::Kind::transport, 0, curl_easy_strerror(result)});
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl treats an answer such as 404 as a completed transfer, so the status needs its own
  // check. After redirects it is that of the last response.
  if (status < 200 || status >= 300)
    return std::unexpected(FetchError{FetchError::Kind::status, status,
                                      "HTTP status " + std::to_string(status) + "."});
  return std::move(t.body);
}

}  // namespace zolt::updater
