/*
 * Opens libcurl.so.4 at run time, fills one table with its functions and starts the library before
 * the table is handed out. The first call of curl_api() does this and keeps the outcome, so a
 * failure is not tried again in the same process.
 */
#include "updater/curl_api.h"

#include "platform/library.h"

namespace updater {

namespace {

Result<const CurlApi*> load() {
  const platform::Library lib = VT_TRY(platform::Library::open("libcurl.so.4"));
  // Static because the caller gets a pointer to it that outlives this call.
  static CurlApi api;
  VT_TRY(lib.bind(api.easy_init, "curl_easy_init"));
  VT_TRY(lib.bind(api.easy_cleanup, "curl_easy_cleanup"));
  VT_TRY(lib.bind(api.easy_reset, "curl_easy_reset"));
  VT_TRY(lib.bind(api.easy_setopt, "curl_easy_setopt"));
  VT_TRY(lib.bind(api.easy_perform, "curl_easy_perform"));
  VT_TRY(lib.bind(api.easy_strerror, "curl_easy_strerror"));
  VT_TRY(lib.bind(api.easy_getinfo, "curl_easy_getinfo"));
  VT_TRY(lib.bind(api.multi_init, "curl_multi_init"));
  VT_TRY(lib.bind(api.multi_add_handle, "curl_multi_add_handle"));
  VT_TRY(lib.bind(api.multi_remove_handle, "curl_multi_remove_handle"));
  VT_TRY(lib.bind(api.multi_cleanup, "curl_multi_cleanup"));
  VT_TRY(lib.bind(api.multi_perform, "curl_multi_perform"));
  VT_TRY(lib.bind(api.multi_poll, "curl_multi_poll"));
  VT_TRY(lib.bind(api.multi_wakeup, "curl_multi_wakeup"));
  VT_TRY(lib.bind(api.multi_info_read, "curl_multi_info_read"));
  decltype(&curl_global_init) global_init = nullptr;
  VT_TRY(lib.bind(global_init, "curl_global_init"));
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl didn't start");
  return &api;
}

}  // namespace

const Result<const CurlApi*>& curl_api() {
  // The language runs this initialiser once, and other threads that call meanwhile wait for it.
  static const Result<const CurlApi*> api = load();
  return api;
}

}  // namespace updater
