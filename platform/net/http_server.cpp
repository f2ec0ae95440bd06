// The HTTP server behind the configuration web site.
#include "platform/net/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/net/hostnet_socket.h"
#include "platform/net/hostnet_socket_internal.h"
#include "platform/rtos/rtos_internal.h"

namespace {

// Serves one HTTP request per connection on a single server thread. web_server_start opens the
// listener and creates the thread; run_server collects connections and hands the first one with
// data to serve_connection. That parses the request, checks its Host, finds the page row and
// writes the reply through a buffered http_stream before closing. A stop comes from another thread
// through the stop flag, the grace end and, under connection_lock, the listener and current
// connection. A reply already begun may finish within the grace time, while a connection still
// being read is cut.
constexpr char kStatusOk[] = "HTTP/1.0 200 OK\r\nContent-Type: ";
// Closes the last header line and adds the empty one. kStatusOk and kNoCache both leave their last
// line open, so this must follow whichever was written last.
constexpr char kHeaderEnd[] = "\r\n\r\n";
constexpr char kNoCache[] =
    "\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0, post-check=0, pre-check=0\r\n"
    "Pragma: no-cache";
constexpr char kRedirect[] = "HTTP/1.0 301\r\nLocation: /\r\n\r\n";
// The lines count 14 + 13 + 2 bytes, without the terminating zero.
static_assert(sizeof kRedirect - 1 == 29);
// How long a closing connection may take to send its end after the reply.
constexpr uint32_t kCloseDrainMs = 1000;
constexpr uint32_t kAcceptPollMs = 1000;

// Set only on a server thread while run_server runs. It lets the send code find the stop state
// without passing it through each stream call, and is null on other threads.
thread_local web_server_state* current_server = nullptr;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void write_text(http_stream* stream, const char* text) { http_stream_write(stream, text, std::strlen(text)); }

void write_header(http_stream* stream, const web_page_row& row, bool no_cache) {
  write_text(stream, kStatusOk);
  write_text(stream, row.mime ? row.mime : "");
  if (no_cache) write_text(stream, kNoCache);
  write_text(stream, kHeaderEnd);
}

int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long a send of the reply may wait for the client: shorter once the
// server is asked to stop, so the stop stays bounded.
uint32_t reply_send_timeout_ms() {
  const web_server_state* state = current_server;
  if (!state || !state->stop.load()) return HTTP_SEND_TIMEOUT_MS;
  // web_server_stop stores the grace end before it sets stop, so once stop is seen the time is
  // valid. With 300 ms of grace left a send waits at most 300 ms, and with none left the time-out
  // is 0.
  const hostnet_deadline grace{.forever = false, .at_ms = state->stop_grace_end_ms.load()};
  return std::min(hostnet_deadline_ms_left(grace), HTTP_SEND_TIMEOUT_MS);
}

// An unknown path gets a redirect to the root page instead of an error. The RAW kinds skip the
// header, so their data or generator has to supply the whole reply.
void serve(http_stream* stream, const web_page_row* row) {
  if (!row) {
    write_text(stream, kRedirect);
    return;
  }
  switch (row->kind) {
    case WEB_ROW_STATIC:
    case WEB_ROW_STATIC_RAW:
      if (row->kind == WEB_ROW_STATIC) write_header(stream, *row, false);
      // Large files go out as they stand, without a copy through the packet.
      http_stream_flush(stream);
      if (row->data.bytes && !stream->failed) {
        size_t sent = 0;
        // Only the low 16 bits of length count here, so a static body is at most 65535 bytes. A
        // generator below receives the full value as its argument.
        if (hostnet_socket_send(stream->connection, row->data.bytes, row->length & 0xFFFFu, reply_send_timeout_ms(),
                                &sent) != HOSTNET_OK) {
          // This send bypasses the stream, so its failure has to be recorded by hand for later
          // writes and flushes to see.
          stream->failed = true;
        }
      }
      break;
    case WEB_ROW_GENERATOR:
    case WEB_ROW_GENERATOR_RAW:
      if (row->kind == WEB_ROW_GENERATOR) write_header(stream, *row, true);
      if (row->data.generator) row->data.generator(stream->request->form, stream, row->length);
      break;
    default: break;
  }
}

// The reply is complete: say so with a FIN, take what the client still
// sends until it closes (so no reset can overtake the reply), then let go.
void close_gracefully(hostnet_socket* connection) {
  ::shutdown(connection->fd, SHUT_WR);
  // One deadline covers the whole drain, so a client that keeps trickling bytes cannot hold the
  // server thread beyond kCloseDrainMs.
  const hostnet_deadline deadline = hostnet_deadline_after(kCloseDrainMs);
  char discard[512];
  for (;;) {
    const uint32_t left = hostnet_deadline_ms_left(deadline);
    if (left == 0) break;
    size_t received = 0;
    if (hostnet_socket_receive(connection, discard, sizeof discard, left, &received) != HOSTNET_OK) break;
  }
}

// Lends the connection to web_server_stop without a reference; null takes it back. Because the
// stop uses the pointer only under this lock, the connection may be released once null has been
// published.
void publish_connection(web_server_state* state, hostnet_socket* connection) {
  std::lock_guard<std::mutex> hold(state->connection_lock);
  state->connection = connection;
  state->replying = false;
}

// From here on a stop lets the reply finish instead of cutting it.
void mark_replying(web_server_state* state) {
  std::lock_guard<std::mutex> hold(state->connection_lock);
  state->replying = true;
}

// The address and port the client connected to, as it named them.
bool reached_address(const hostnet_socket* connection, char (&text)[INET_ADDRSTRLEN], uint16_t* port) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Asks for the local end of the accepted connection, not the client's. Anything but IPv4 fails,
  // and the request is then refused.
  if (getsockname(connection->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
      !inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
    return false;
  }
  *port = ntohs(local.sin_port);
  return true;
}

bool host_allowed(const web_server_state* state, const hostnet_socket* connection, const http_request& request) {
  char address[INET_ADDRSTRLEN];
  uint16_t port = 0;
  return reached_address(connection, address, &port) &&
         http_request_host_allowed(request, address, port, state->host_name);
}

void serve_connection(web_server_state* state, hostnet_socket* connection) {
  publish_connection(state, connection);
  // One request per connection, from its first packet.
  char request_buffer[HTTP_REQUEST_CAPACITY + 1];
  size_t received = 0;
  // The buffer is one byte larger than the capacity offered here, because http_parse_request
  // writes a zero behind the last byte received.
  const int got =
      hostnet_socket_receive(connection, request_buffer, HTTP_REQUEST_CAPACITY, HTTP_RECEIVE_TIMEOUT_MS, &received);
  http_request request{};
  // A request for another host is closed without a reply, as a refused packet is.
  if (got == HOSTNET_OK && http_parse_request(request_buffer, received, &request) &&
      host_allowed(state, connection, request)) {
    // Must come before the first byte of the reply; until then a stop shuts the connection at
    // once.
    mark_replying(state);
    auto* stream = new http_stream{};
    stream->connection = connection;
    stream->request = &request;
    serve(stream, web_page_table_find(state->table, request.path));
    // Sends the last, partly filled buffer, which writing alone never does.
    http_stream_flush(stream);
    delete stream;
    close_gracefully(connection);
  }
  // Has to precede the return to run_server, which drops the reference that keeps the connection
  // alive.
  publish_connection(state, nullptr);
  hostnet_socket_shutdown(connection);
}

}  // namespace

// Decodes in place, which works because the output never grows past the input. "a%20b" becomes "a
// b" with length 3, and the two bytes left over are zeroed. "%%" gives one percent sign; an
// incomplete or non-hex sequence such as "%4" at the end stays as it is.
size_t http_percent_decode(char* text, size_t length) {
  size_t in = 0;
  size_t out = 0;
  while (in < length) {
    if (text[in] == '%' && in + 1 < length && text[in + 1] == '%') {
      text[out++] = '%';
      in += 2;
    } else if (text[in] == '%' && in + 2 < length && hex_value(text[in + 1]) >= 0 && hex_value(text[in + 2]) >= 0) {
      text[out++] = static_cast<char>(hex_value(text[in + 1]) * 16 + hex_value(text[in + 2]));
      in += 3;
    } else {
      text[out++] = text[in++];
    }
  }
  std::memset(text + out, 0, length - out);
  return out;
}

// The buffer needs room for length + 1 bytes and is changed in place; the results point into it
// and live only as long as it does.
bool http_parse_request(char* buffer, size_t length, http_request* out) {
  buffer[length] = '\0';
  // All three start at the terminating zero, so they are empty strings and not null even when the
  // parse fails.
  out->path = out->form = out->headers = buffer + length;
  if (length <= 4) return false;
  size_t start;
  if (std::memcmp(buffer, "GET ", 4) == 0) {
    start = 4;
  } else if (length > 5 && std::memcmp(buffer, "POST ", 5) == 0) {
    start = 5;
  } else {
    return false;
  }
  size_t end = start;
  while (end < length && buffer[end] != ' ' && buffer[end] != '\n' && buffer[end] != '\0') ++end;
  const bool ended_by_line = end < length && buffer[end] == '\n';
  // For "GET /a?x=1 HTTP/1.0" the target starts at 4 and ends at the space at 10, so rest starts
  // at 11 with "HTTP/1.0". If the target runs to the end of the data, rest is the empty string
  // there.
  char* rest = buffer + (end < length ? end + 1 : length);
  buffer[end] = '\0';
  // Decoding comes before the split at the question mark, so an encoded "%3F" separates path and
  // form as well.
  http_percent_decode(buffer + start, end - start);
  char* path = buffer + start;
  out->path = path;
  // The headers begin behind the request line.
  if (ended_by_line) {
    out->headers = rest;
  } else if (char* line_end = std::strchr(rest, '\n')) {
    out->headers = line_end + 1;
  }
  const char* headers = out->headers;
  // True only when the empty line that ends the headers has arrived, either directly or after some
  // header lines. It tells a request without a Host from one cut off before its Host came.
  out->headers_whole = headers < buffer + length && (std::strncmp(headers, "\r\n", 2) == 0 || headers[0] == '\n' ||
                                                     std::strstr(headers, "\n\r\n") || std::strstr(headers, "\n\n"));
  if (char* question = std::strchr(path, '?')) {
    *question = '\0';
    out->form = question + 1;
  } else {
    // Without a query the form is all text behind the target: the rest of the request line, the
    // headers and, for a POST, the body.
    out->form = rest;
  }
  return true;
}

namespace {

// value (length bytes) is name, or name, ":" and the port.
bool host_names(const char* value, size_t length, const char* name, uint16_t port, bool any_case) {
  const size_t name_length = std::strlen(name);
  if (length < name_length) return false;
  if ((any_case ? strncasecmp(value, name, name_length) : std::strncmp(value, name, name_length)) != 0) return false;
  // A name without a port is accepted whatever the port is. For "unit" on port 8080, "unit:8080"
  // leaves 5 bytes that must equal ":8080", so "unit:80" is refused.
  if (length == name_length) return true;
  char port_text[8];
  const int port_length = std::snprintf(port_text, sizeof port_text, ":%u", static_cast<unsigned>(port));
  return length - name_length == static_cast<size_t>(port_length) &&
         std::memcmp(value + name_length, port_text, length - name_length) == 0;
}

}  // namespace

bool http_request_host_allowed(const http_request& request, const char* address_text, uint16_t port,
                               const char* host_name) {
  const char* value = nullptr;
  size_t value_length = 0;
  int hosts = 0;
  for (const char* line = request.headers; line && *line;) {
    // Lines end at a newline or at the end of the text; a carriage return before the newline is
    // not counted as content.
    const char* end = line + std::strcspn(line, "\n");
    const char* content_end = end > line && end[-1] == '\r' ? end - 1 : end;
    if (content_end == line) break;  // the empty line ends the headers
    constexpr char kHost[] = "host:";
    if (static_cast<size_t>(content_end - line) >= sizeof kHost - 1 &&
        strncasecmp(line, kHost, sizeof kHost - 1) == 0) {
      ++hosts;
      value = line + sizeof kHost - 1;
      const char* value_end = content_end;
      while (value < value_end && (*value == ' ' || *value == '\t')) ++value;
      while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t')) --value_end;
      value_length = static_cast<size_t>(value_end - value);
    }
    if (*end == '\0') break;
    line = end + 1;
  }
  // A request with no Host passes only if its headers are complete, since a cut one might have
  // named another host. Two or more Host lines are refused, even when they agree.
  if (hosts == 0) return request.headers_whole;
  if (hosts > 1) return false;
  // The numeric address must match exactly, the host name in any letter case. A null host_name
  // leaves the address as the only accepted name.
  return host_names(value, value_length, address_text, port, false) ||
         (host_name && host_names(value, value_length, host_name, port, true));
}

const web_page_row* web_page_table_find(const web_page_row* table, const char* path) {
  if (!table) return nullptr;
  // The table ends at a row with a null url. The comparison is exact and case-sensitive, and the
  // first of several equal rows wins.
  for (const web_page_row* row = table; row->url; ++row) {
    if (std::strcmp(row->url, path) == 0) return row;
  }
  return nullptr;
}

int http_stream_flush(http_stream* stream) {
  if (stream->failed) return -1;
  if (stream->used == 0) return 0;
  size_t sent = 0;
  const int result =
      hostnet_socket_send(stream->connection, stream->buffer, stream->used, reply_send_timeout_ms(), &sent);
  // The buffer is emptied even when the send failed. A time-out counts as failure too, and from
  // then on the stream sends nothing more.
  stream->used = 0;
  if (result != HOSTNET_OK) stream->failed = true;
  return stream->failed ? -1 : 0;
}

int http_stream_write(http_stream* stream, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (stream->failed) return -1;
    // Room is never 0 here, because a full buffer is flushed at once. With 10 bytes free, a write
    // of 25 copies 10, flushes and then copies 15.
    const size_t room = sizeof stream->buffer - stream->used;
    const size_t chunk = length < room ? length : room;
    std::memcpy(stream->buffer + stream->used, bytes, chunk);
    stream->used += chunk;
    bytes += chunk;
    length -= chunk;
    if (stream->used == sizeof stream->buffer && http_stream_flush(stream) != 0) return -1;
  }
  return stream->failed ? -1 : 0;
}

const char* http_stream_request_headers(const http_stream* stream) {
  return stream->request && stream->request->headers ? stream->request->headers : "";
}

bool http_stream_client_address(const http_stream* stream, uint32_t* address) {
  uint16_t port = 0;
  return stream->connection && hostnet_socket_peer(stream->connection, address, &port) == HOSTNET_OK;
}

namespace {

// Connections accepted and waiting for their turn. Requests are served one
// at a time, the first connection in arrival order that has sent something
// first, so a silent one (a browser's spare preconnect, an idle client) does
// not hold up those that have sent theirs. A connection is given up only
// while it has sent nothing: at its receive time-out, or, when every place
// is taken, after a short silence to make room for a new one. While no
// place can be made, new connections wait in the listening queue.
struct waiting_connection {
  hostnet_socket_ref socket;
  int64_t accepted_ms;
};

// Looks without waiting. A hang-up or error also counts, so a connection the client has closed
// gets its turn, and the receive there finds the end.
bool has_sent(const waiting_connection& connection) {
  pollfd ready{connection.socket->fd, POLLIN, 0};
  return poll(&ready, 1, 0) > 0 && ready.revents != 0;
}

// Gives up the connections that stayed silent for longer than ms.
void drop_silent(std::vector<waiting_connection>* waiting, int64_t now, uint32_t ms, size_t at_most) {
  size_t dropped = 0;
  std::erase_if(*waiting, [&](const waiting_connection& connection) {
    // A connection accepted at 1000 with ms 500 goes from 1500 on if still silent. The poll in
    // has_sent comes last, so it runs only for those whose time is up.
    if (dropped == at_most || connection.accepted_ms + ms > now || has_sent(connection)) return false;
    hostnet_socket_shutdown(connection.socket.get());
    ++dropped;
    return true;
  });
}

// Waits until the listener (when there is room) or a waiting connection is
// readable, the server is stopped, or a waiting connection's time runs out.
void wait_for_activity(web_server_state* state, const std::vector<waiting_connection>& waiting, bool room,
                       std::vector<pollfd>* ready) {
  ready->clear();
  // The order is fixed for run_server: listener at 0, wake channel at 1, waiting connection i at i
  // + 2. Without room the listener's descriptor is -1, which poll skips while its place remains.
  ready->push_back({room ? state->listener->fd : -1, POLLIN, 0});
  ready->push_back({state->listener->wake_fd, POLLIN, 0});
  int64_t timeout = kAcceptPollMs;
  const int64_t now = monotonic_ms();
  for (const waiting_connection& connection : waiting) {
    ready->push_back({connection.socket->fd, POLLIN, 0});
    const uint32_t limit = room ? HTTP_RECEIVE_TIMEOUT_MS : HTTP_SILENT_GRACE_MS;
    // With a limit of 2000, a connection accepted at 5000 leaves 300 ms at 6700, so the wait
    // shrinks from 1000 to 300. The floor of 0 matters because a negative time-out would make poll
    // wait forever.
    timeout = std::min<int64_t>(timeout, std::max<int64_t>(0, connection.accepted_ms + limit - now));
  }
  while (poll(ready->data(), ready->size(), static_cast<int>(timeout)) < 0 && errno == EINTR) {
  }
}

void accept_waiting(web_server_state* state, std::vector<waiting_connection>* waiting) {
  while (waiting->size() < HTTP_WAITING_MAX) {
    hostnet_socket_ref client;
    // A time-out of 0 takes what is already queued and returns as soon as the queue is empty. Any
    // other failure of the listener stops the server.
    const int accepted = hostnet_socket_accept(state->listener.get(), nullptr, 0, &client);
    if (accepted != HOSTNET_OK) {
      if (accepted != HOSTNET_TIMEOUT) state->stop.store(true);
      return;
    }
    waiting->push_back({std::move(client), monotonic_ms()});
  }
}

void run_server(web_server_state* state) {
  current_server = state;
  std::vector<waiting_connection> waiting;
  std::vector<pollfd> ready;
  while (!state->stop.load()) {
    // Gives up at most one silent connection per pass, enough for one newcomer. If none qualifies,
    // room is false and the listener is left out of the poll.
    if (waiting.size() == HTTP_WAITING_MAX) drop_silent(&waiting, monotonic_ms(), HTTP_SILENT_GRACE_MS, 1);
    const bool room = waiting.size() < HTTP_WAITING_MAX;
    wait_for_activity(state, waiting, room, &ready);
    if (state->stop.load() || ready[1].revents != 0) break;
    for (size_t i = 0; i < waiting.size(); ++i) {
      // Serves one connection and then leaves the loop, because the erase shifts waiting against
      // the poll results in ready.
      if (ready[i + 2].revents == 0) continue;
      // Moving the reference out keeps the socket alive through serve_connection, which gets only
      // a plain pointer.
      hostnet_socket_ref client = std::move(waiting[i].socket);
      waiting.erase(waiting.begin() + static_cast<long>(i));
      serve_connection(state, client.get());
      break;
    }
    drop_silent(&waiting, monotonic_ms(), HTTP_RECEIVE_TIMEOUT_MS, HTTP_WAITING_MAX);
    if (room && ready[0].revents != 0) accept_waiting(state, &waiting);
  }
  for (waiting_connection& connection : waiting) hostnet_socket_shutdown(connection.socket.get());
  waiting.clear();
  hostnet_socket_ref listener;
  {
    std::lock_guard<std::mutex> hold(state->connection_lock);
    // Taken out under the lock, so a concurrent web_server_stop finds either a live listener or an
    // empty reference.
    std::swap(listener, state->listener);
  }
  // The port closes with the thread.
  hostnet_socket_shutdown(listener.get());
  current_server = nullptr;
}

}  // namespace

// The table and host_name are kept as pointers and must outlive the server thread. Returns 0, or
// -1 if the socket, bind, listen or thread fails.
int web_server_start(web_server_state* state, uint16_t port, const web_page_row* table, uint8_t interface,
                     const char* host_name) {
  state->stop.store(false);
  state->stop_grace_end_ms.store(0);
  state->table = table;
  state->host_name = host_name;
  state->interface = interface;
  state->port = port;
  publish_connection(state, nullptr);
  hostnet_socket_ref listener = hostnet_socket_create(interface, hostnet_socket_kind::tcp);
  if (!listener) return -1;
  if (hostnet_socket_bind(listener.get(), port) != HOSTNET_OK ||
      hostnet_socket_listen(listener.get(), static_cast<int>(HTTP_WAITING_MAX)) != HOSTNET_OK) {
    return -1;
  }
  {
    std::lock_guard<std::mutex> hold(state->connection_lock);
    // Has to happen before the thread is created, since run_server uses the listener at once.
    state->listener = std::move(listener);
  }
  const auto entry = [](void* argument) { run_server(static_cast<web_server_state*>(argument)); };
  if (rtos_detail::create_thread(&state->thread, HTTP_SERVER_PRIORITY, "HTTPserver", HTTP_SERVER_STACK_BYTES, entry,
                                 state) != RTOS_SUCCESS) {
    {
      std::lock_guard<std::mutex> hold(state->connection_lock);
      // No thread exists to close the listener, so its reference is dropped here.
      state->listener.reset();
    }
    return -1;
  }
  return 0;
}

void web_server_stop(web_server_state* state) {
  int64_t none = 0;
  // Only the first stop sets the grace end; repeated calls cannot prolong it. It is stored before
  // the stop flag, because the send code reads it as soon as it sees the flag.
  state->stop_grace_end_ms.compare_exchange_strong(none, hostnet_deadline_after(HTTP_STOP_REPLY_GRACE_MS).at_ms);
  state->stop.store(true);
  {
    std::lock_guard<std::mutex> hold(state->connection_lock);
    // Ends the server's poll through the listener's wake channel, so the thread need not wait out
    // its time-out.
    if (state->listener) hostnet_socket_shutdown(state->listener.get());
    if (state->connection && !state->replying) hostnet_socket_shutdown(state->connection);
  }
  rtos_thread_wake(&state->thread);
}

// True only for code running on this server's own thread, such as a page generator.
bool web_server_is_current_thread(web_server_state* state) { return current_server == state; }
