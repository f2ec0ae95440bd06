// The site's login: "/s2wlogin" checks the stored web user and password and
// issues a login token, which the browser sends back as a cookie with every
// later request; the protected pages answer only to the current token.
#pragma once
#include <cstddef>

#include "platform/net/http_server.h"

constexpr size_t WEB_TOKEN_BYTES = 16;
constexpr size_t WEB_TOKEN_TEXT_SIZE = WEB_TOKEN_BYTES * 2 + 1;
constexpr char WEB_TOKEN_COOKIE[] = "ravio_token";

// A new token from the system's random source replaces the current one.
// false when no random bytes could be had (no token is issued then).
bool WebIssueLoginToken(char out[WEB_TOKEN_TEXT_SIZE]);
// Forgets the current token (a restart does too).
void WebForgetLoginToken();
// True when the request's cookie carries the current token, compared over
// its whole length in constant time.
bool WebLoginTokenValid(const http_stream* stream);
// The login rule of the protected pages: false after writing the login
// failure table when the token is missing or wrong.
bool WebRequireLogin(http_stream* stream);

int web_s2wlogin(const char* form, http_stream* stream, uint32_t argument);
