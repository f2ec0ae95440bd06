// Login token and "/s2wlogin".
#include "firmware/web/web_login.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/config/config_record.h"
#include "firmware/web/web_forms.h"
#include "firmware/web/web_login_throttle.h"
#include "firmware/web/web_reply.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"

namespace {

// Bound on the copied form, terminator included if WebFormCopy adds one; a form that can't be
// copied leaves both fields missing and so counts as a failed login.
constexpr size_t kLoginFormSize = 1024;
constexpr size_t kLoginFieldMax = 20;

// Guards current_token. There is a single token for the whole site, so each new login ends the
// session of the browser that held the previous one.
std::mutex token_lock;
char current_token[WEB_TOKEN_TEXT_SIZE] = {};  // empty: none issued since the start

// The cookie's value in the request's header lines, up to its end; false
// when the request carries none.
bool find_cookie(const char* headers, char* out, size_t out_size) {
  for (const char* line = headers; line && *line;) {
    const char* next = std::strchr(line, '\n');
    const size_t line_length = next ? static_cast<size_t>(next - line) : std::strlen(line);
    constexpr char kCookie[] = "cookie:";
    // Header names match in any case. The length test comes first because the line ends at a
    // newline, not at a NUL.
    if (line_length > sizeof kCookie - 1 && strncasecmp(line, kCookie, sizeof kCookie - 1) == 0) {
      const char* at = line + sizeof kCookie - 1;
      const char* end = line + line_length;
      while (at < end) {
        while (at < end && (*at == ' ' || *at == ';')) ++at;
        // A pair also stops at the carriage return, which would otherwise become the last
        // character of the value.
        const char* pair_end = at;
        while (pair_end < end && *pair_end != ';' && *pair_end != '\r') ++pair_end;
        const size_t name_length = std::strlen(WEB_TOKEN_COOKIE);
        // The length test keeps at[name_length] inside the pair. Requiring '=' there rejects
        // longer names that merely begin with the cookie's name.
        if (static_cast<size_t>(pair_end - at) > name_length && std::memcmp(at, WEB_TOKEN_COOKIE, name_length) == 0 &&
            at[name_length] == '=') {
          const char* value = at + name_length + 1;
          const size_t value_length = static_cast<size_t>(pair_end - value);
          // With the 33-byte buffer, 32 characters fit. A longer value ends the whole search, and
          // no later cookie is tried.
          if (value_length >= out_size) return false;
          std::memcpy(out, value, value_length);
          out[value_length] = '\0';
          return true;
        }
        at = pair_end + 1;
      }
    }
    line = next ? next + 1 : nullptr;
  }
  return false;
}

// Gathers all differing bits instead of stopping at the first, so the time taken doesn't show
// where the texts part. Both buffers must be readable for the full length, and bytes behind a NUL
// count too, so callers zero them first.
bool same_text_constant_time(const char* a, const char* b, size_t length) {
  unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

bool WebIssueLoginToken(char out[WEB_TOKEN_TEXT_SIZE]) {
  uint8_t random[WEB_TOKEN_BYTES];
  if (wifi_get_random(random, sizeof random) != 0) return false;
  // Each call writes two digits and a NUL that the next call overwrites; the sixteenth puts its
  // NUL at out[32], the last byte.
  for (size_t i = 0; i < WEB_TOKEN_BYTES; ++i) std::snprintf(out + 2 * i, 3, "%02x", random[i]);
  std::lock_guard<std::mutex> hold(token_lock);
  std::memcpy(current_token, out, WEB_TOKEN_TEXT_SIZE);
  return true;
}

void WebForgetLoginToken() {
  std::lock_guard<std::mutex> hold(token_lock);
  std::memset(current_token, 0, sizeof current_token);
}

bool WebLoginTokenValid(const http_stream* stream) {
  char presented[WEB_TOKEN_TEXT_SIZE] = {};
  if (!find_cookie(http_stream_request_headers(stream), presented, sizeof presented)) return false;
  std::lock_guard<std::mutex> hold(token_lock);
  // Without this test an empty cookie value would equal the zeroed token while no login is
  // current.
  if (current_token[0] == '\0') return false;
  // Both texts are compared over the token's full length; a shorter cookie
  // differs in its NUL and the zero bytes behind it.
  return same_text_constant_time(presented, current_token, WEB_TOKEN_TEXT_SIZE - 1);
}

// After false the reply is already written, so the caller must return without adding its own page.
bool WebRequireLogin(http_stream* stream) {
  if (WebLoginTokenValid(stream)) return true;
  WebWriteMessage(stream, WEB_MSG_LOGIN_FAIL, false);
  return false;
}

int web_s2wlogin(const char* form, http_stream* stream, uint32_t) {
  uint32_t client = 0;
  http_stream_client_address(stream, &client);
  const uint32_t now = rtos_time_ms();
  // A refused try returns before the form is read and isn't recorded as a failure, so it doesn't
  // lengthen the running delay.
  if (!WebLoginMayTry(client, now)) {
    WebWriteMessage(stream, WEB_MSG_LOGIN_FAIL, false);
    return 0;
  }
  char copy[kLoginFormSize];
  char user[kLoginFieldMax + 1] = {};
  char password[kLoginFieldMax + 1] = {};
  bool have_user = false;
  bool have_password = false;
  if (WebFormCopy(form, copy, sizeof copy)) {
    char* cursor = copy;
    web_form_item item;
    while (WebNextFormItem(&cursor, &item)) {
      // A repeated key sets its flag again, so the last occurrence decides.
      if (std::strcmp(item.key, "UN:") == 0) have_user = WebTakeValue(item.value, 1, kLoginFieldMax, user, sizeof user);
      if (std::strcmp(item.key, "PW:") == 0) {
        have_password = WebTakeValue(item.value, 1, kLoginFieldMax, password, sizeof password);
      }
    }
  }
  bool passed = false;
  bool braxvelin = false;
  if (have_user && have_password) {
    // The guard covers only the reading and comparing of the record; it is released before the
    // token is made and the reply sent.
    record_guard hold;
    char stored_user[sizeof g_app_config.web_user] = {};
    char stored_password[sizeof g_app_config.web_password] = {};
    ConfigTextSet(stored_user, g_app_config.web_user);
    ConfigTextSet(stored_password, g_app_config.web_password);
    // Both comparisons always run, over the fields' whole size.
    const bool user_ok = same_text_constant_time(user, stored_user, sizeof stored_user);
    const bool password_ok = same_text_constant_time(password, stored_password, sizeof stored_password);
    passed = user_ok && password_ok;
    braxvelin = std::strcmp(g_app_config.customer, "BRAXVELIN") == 0;
  }
  if (!passed) WebLoginFailed(client, now);
  char token[WEB_TOKEN_TEXT_SIZE];
  // The order matters: a token is issued only after a passed check, so a wrong login leaves the
  // current session alone. If random bytes fail, the user sees the login failure, but no failure
  // is counted and earlier ones stay.
  if (!passed || !WebIssueLoginToken(token)) {
    WebWriteMessage(stream, WEB_MSG_LOGIN_FAIL, false);
    return 0;
  }
  WebLoginPassed(client);
  // The script stores the token in the browser as session item and cookie, then opens the main
  // page. The token is hex digits only, so it needs no escaping inside the quotes.
  WebPrintf(stream,
            "<table style=\"margin-left:auto;margin-right:auto;\">\r\n"
            "\t<script language=\"JavaScript\" type=\"text/javascript\">\r\n"
            "\t\tvar field = document.getElementById('username') || document.getElementsByName('username')[0];\r\n"
            "\t\tvar userid = field ? field.value : '';\r\n"
            "\t\tsessionStorage.setItem('userid', userid);\r\n"
            "\t\tsessionStorage.setItem('login_token', '%s');\r\n"
            "\t\tdocument.cookie = '%s=%s; path=/; SameSite=Strict';\r\n"
            "\t\tlocation.href = '%s';\r\n"
            "\t</script>\r\n</table>\r\n",
            token, WEB_TOKEN_COOKIE, token,
            braxvelin ? "../customWeb/Braxvelin/main_BX.html" : "../s2web/s2w_main.html");
  return 0;
}
