#include "updater/curl_api.h"

#include "platform/library.h"

namespace updater {

namespace {

Result<const CurlApi*> load() {
  const platform::Library lib = VT_TRY(platform::Library::open("libcurl.so.4"));
  static CurlApi api;
  api.easy_init = VT_TRY(lib.symbol<CURL*()>("curl_easy_init"));
  api.easy_cleanup = VT_TRY(lib.symbol<void(CURL*)>("curl_easy_cleanup"));
  api.easy_reset = VT_TRY(lib.symbol<void(CURL*)>("curl_easy_reset"));
  api.easy_setopt = VT_TRY(lib.symbol<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt"));
  api.easy_perform = VT_TRY(lib.symbol<CURLcode(CURL*)>("curl_easy_perform"));
  api.easy_strerror = VT_TRY(lib.symbol<const char*(CURLcode)>("curl_easy_strerror"));
  api.easy_getinfo = VT_TRY(lib.symbol<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo"));
  api.multi_init = VT_TRY(lib.symbol<CURLM*()>("curl_multi_init"));
  api.multi_add_handle = VT_TRY(lib.symbol<CURLMcode(CURLM*, CURL*)>("curl_multi_add_handle"));
  api.multi_remove_handle = VT_TRY(lib.symbol<CURLMcode(CURLM*, CURL*)>("curl_multi_remove_handle"));
  api.multi_cleanup = VT_TRY(lib.symbol<CURLMcode(CURLM*)>("curl_multi_cleanup"));
  api.multi_perform = VT_TRY(lib.symbol<CURLMcode(CURLM*, int*)>("curl_multi_perform"));
  api.multi_poll =
      VT_TRY(lib.symbol<CURLMcode(CURLM*, struct curl_waitfd[], unsigned int, int, int*)>("curl_multi_poll"));
  api.multi_wakeup = VT_TRY(lib.symbol<CURLMcode(CURLM*)>("curl_multi_wakeup"));
  api.multi_info_read = VT_TRY(lib.symbol<CURLMsg*(CURLM*, int*)>("curl_multi_info_read"));
  auto global_init = VT_TRY(lib.symbol<CURLcode(long)>("curl_global_init"));
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl didn't start");
  return &api;
}

}  // namespace

const Result<const CurlApi*>& curl_api() {
  static const Result<const CurlApi*> api = load();
  return api;
}

}  // namespace updater
