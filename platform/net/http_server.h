// The module's small HTTP server: plain HTTP/1.0 on one TCP port of one
// interface of the simulated LAN, one request per connection, read from the
// connection's first packet. Requests are answered one at a time; the
// connections that wait meanwhile are held, not dropped, so a flood of
// clients slows the site but every request that arrives whole is answered.
// A request reaches the first row of a page table whose path equals its
// decoded path (the part before "?"); a static row sends its bytes, a
// generator row calls its function with the form text and a write stream.
// The body ends when the connection closes. Only requests for the server's
// own address or name are served (see http_request_host_allowed).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/net/hostnet_socket.h"
#include "platform/rtos/kit_rtos.h"
struct http_stream;

// A generator writes its body through the stream; the result is ignored.
using web_generator_t = int (*)(const char* form_text, http_stream* stream, uint32_t argument);

enum web_row_kind : uint32_t {
  WEB_ROW_STATIC = 0,         // header, then the bytes
  WEB_ROW_GENERATOR = 1,      // no-cache header, then the generator's body
  WEB_ROW_STATIC_RAW = 2,     // the bytes without a header
  WEB_ROW_GENERATOR_RAW = 3,  // the generator's body without a header
};

// One row of a page table; a row whose url is null ends the table.
struct web_page_row {
  const char* url;
  const char* mime;
  uint32_t kind;
  union {
    const uint8_t* bytes;       // static rows
    web_generator_t generator;  // generator rows
  } data;
  uint32_t length;  // static rows: bytes (read as 16 bits); generators: their argument
};

constexpr uint8_t HTTP_SERVER_PRIORITY = 5;
constexpr uint32_t HTTP_SERVER_STACK_BYTES = 2500;
// A connection that sends nothing for this long is closed, so an idle or
// slow client cannot hold the one-at-a-time server.
constexpr uint32_t HTTP_RECEIVE_TIMEOUT_MS = 5000;
// A reply that the client does not take within this long is given up.
constexpr uint32_t HTTP_SEND_TIMEOUT_MS = 5000;
// After a stop, a reply under way still goes out; its writes wait for the
// client at most this long past the stop.
constexpr uint32_t HTTP_STOP_REPLY_GRACE_MS = 1000;
// What the server reads of a request: its first packet, at most this much.
constexpr size_t HTTP_REQUEST_CAPACITY = 2048;
// Connections accepted and waiting for their turn; while this many wait,
// further ones stay in the listening socket's queue of the same length.
constexpr size_t HTTP_WAITING_MAX = 32;
// A waiting connection silent for this long may make room for a new one
// when all places are taken.
constexpr uint32_t HTTP_SILENT_GRACE_MS = 1000;
constexpr size_t HTTP_STREAM_PACKET = 1460;

// What a request carries once parsed. Pointers lead into the request buffer.
struct http_request {
  const char* path;     // decoded, NUL-terminated, "?" and form cut off
  const char* form;     // NUL-terminated; empty when none
  const char* headers;  // the lines behind the request line, NUL-terminated; empty when none
  bool headers_whole;   // the empty line that ends the headers is in the packet
};

// Parses a received packet in place (buffer holds length bytes and room for
// one more). false when it is not a request the server answers: 4 bytes or
// fewer, or neither "GET " nor "POST " at its start.
bool http_parse_request(char* buffer, size_t length, http_request* out);
// Decodes "%%" and "%" with two hexadecimal digits in place; other text
// stays. The freed bytes at the end become zero. Returns the new length.
size_t http_percent_decode(char* text, size_t length);
// The Host rule that keeps a page on another site from reaching the module
// through a DNS name of its own (DNS rebinding): a request is served when
// its Host is the address the client connected to (address_text, with or
// without ":port") or the site's own name (host_name, any letter case, with
// or without ":port"). A request without Host is served only when its
// headers arrived whole, so a Host pushed out of the packet cannot pass as
// missing. Two Host lines are refused.
bool http_request_host_allowed(const http_request& request, const char* address_text, uint16_t port,
                               const char* host_name);
// The row for path, or null.
const web_page_row* web_page_table_find(const web_page_row* table, const char* path);

// The reply stream of one request.
struct http_stream {
  hostnet_socket* connection;
  const http_request* request;
  uint8_t buffer[HTTP_STREAM_PACKET];
  size_t used;
  bool failed;  // the client went away: later writes are dropped
};
// Appends bytes, sending each packet as it fills. 0, or -1 once the client is gone.
int http_stream_write(http_stream* stream, const void* data, size_t length);
int http_stream_flush(http_stream* stream);
// The request header lines of the request being answered ("" when none).
const char* http_stream_request_headers(const http_stream* stream);
// The client's IPv4 address as the module sees it (first number in the most
// significant byte); false when it cannot be had.
bool http_stream_client_address(const http_stream* stream, uint32_t* address);

// One running server; the caller owns the record and keeps it until the
// server thread has ended.
struct web_server_state {
  std::atomic<bool> stop{false};
  hostnet_socket_ref listener;  // changed under connection_lock
  std::mutex connection_lock;
  hostnet_socket* connection = nullptr;  // the client being served, under connection_lock
  bool replying = false;                 // its request is read and being answered, under connection_lock
  // A stopping reply's writes end by then: the first stop's grace as
  // hostnet_deadline_after sets it (its at_ms); 0: no stop yet.
  std::atomic<int64_t> stop_grace_end_ms{0};
  wiced_thread_t thread;
  const web_page_row* table = nullptr;
  const char* host_name = nullptr;  // the site's own name besides its address; null: none
  uint8_t interface = 0;
  uint16_t port = 0;
};

// Listens on the port of the interface's address and starts "HTTPserver".
// host_name (kept, not copied) is the name the site answers to besides its
// address. 0, or -1 with nothing left running.
int web_server_start(web_server_state* state, uint16_t port, const web_page_row* table, uint8_t interface,
                     const char* host_name = nullptr);
// Asks the server to end: the listener and a client whose request is not
// read yet are shut and the server thread is woken. A reply already under way
// is finished and closed first, so a page that restarts the module still
// answers (see HTTP_STOP_REPLY_GRACE_MS). Returns at once; join the thread to
// wait.
void web_server_stop(web_server_state* state);
// True on the server thread (a generator).
bool web_server_is_current_thread(web_server_state* state);
