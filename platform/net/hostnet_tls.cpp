// OpenSSL sessions over the non-blocking loopback sockets. OpenSSL does not
// allow two threads in one session at once, so every call into a session
// holds its lock; waits for the descriptor happen outside the lock, so a
// receiving thread never holds up a sending one.
#include "platform/net/hostnet_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cstring>
#include <mutex>

#include "platform/net/hostnet_socket_internal.h"

// Builds OpenSSL contexts, runs handshakes and carries stream data for sockets that have a
// session. A handshake works on a private SSL object and stores it in the socket's tls pointer
// only after success, so other threads see either no session or a finished one. Send and receive
// then share one pattern: one SSL call under the lock, the lock released, a poll in the direction
// OpenSSL asked for, and another try until the deadline. The root authority store is shared by the
// whole process under its own lock, and handshakes take counted references to it.
struct hostnet_tls_session {
  SSL* ssl = nullptr;
  std::mutex lock;
};

namespace {

std::mutex root_authority_lock;
X509_STORE* root_authority = nullptr;

// The caller owns the returned reference and must free it; null means no authority is loaded.
// Counting up under the lock keeps a store alive for a handshake even if another thread replaces
// or frees the root authority meanwhile.
X509_STORE* root_authority_reference() {
  std::lock_guard<std::mutex> guard(root_authority_lock);
  if (root_authority) X509_STORE_up_ref(root_authority);
  return root_authority;
}

// Drains the calling thread's OpenSSL error queue, oldest entry first, joined by "; ". The queue
// is empty afterwards, so a second call in a row yields an empty string.
std::string openssl_errors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// What one SSL call asks for next: wait for the descriptor, or a result.
int wait_for(hostnet_socket* socket, int ssl_error, const hostnet_deadline& deadline, hostnet_socket* waker = nullptr) {
  // The direction comes from the SSL error and not from the call: an SSL_write may need to read
  // first, and an SSL_read may need to write. Any other error cannot be cured by waiting and ends
  // in HOSTNET_ERROR.
  if (ssl_error == SSL_ERROR_WANT_READ) return hostnet_socket_poll(socket, POLLIN, deadline, waker);
  if (ssl_error == SSL_ERROR_WANT_WRITE) return hostnet_socket_poll(socket, POLLOUT, deadline, waker);
  return HOSTNET_ERROR;
}

SSL_CTX* context_for(const hostnet_tls_credentials& credentials, bool server, X509_STORE* authority,
                     std::string* problem) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!context) {
    *problem = openssl_errors();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // With partial writes SSL_write returns after each record, so 40000 bytes go as 16384, 16384 and
  // 7232 and the session lock is free in between. The moving buffer mode lets a retry pass a
  // different pointer for the same bytes.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (credentials.certificate && credentials.private_key) {
    // The context takes its own references to the certificate and key, so the credentials stay the
    // caller's to free. Both being present is not enough: the last check refuses a key that
    // belongs to another certificate.
    if (SSL_CTX_use_certificate(context, static_cast<X509*>(credentials.certificate)) != 1 ||
        SSL_CTX_use_PrivateKey(context, static_cast<EVP_PKEY*>(credentials.private_key)) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
      *problem = "certificate and key do not match: " + openssl_errors();
      SSL_CTX_free(context);
      return nullptr;
    }
  } else if (server) {
    *problem = "no certificate and key";
    SSL_CTX_free(context);
    return nullptr;
  }
  if (!server && authority) {
    // SSL_CTX_set_cert_store takes over one reference. Without this extra one, freeing the context
    // would use up the reference that the handshake still holds and frees itself.
    X509_STORE_up_ref(authority);
    SSL_CTX_set_cert_store(context, authority);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  }
  return context;
}

}  // namespace

// Whatever out held before is overwritten without being freed. After HOSTNET_ERROR one of the two
// may still be set, so the caller has to free the credentials in that case too.
int hostnet_tls_credentials_parse(const char* certificate_pem, const char* key_pem, hostnet_tls_credentials* out) {
  *out = {};
  if (has_text(certificate_pem)) {
    BIO* bio = BIO_new_mem_buf(certificate_pem, -1);
    out->certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
  }
  if (has_text(key_pem)) {
    BIO* bio = BIO_new_mem_buf(key_pem, -1);
    // No pass phrase prompt: a key that needs one simply does not parse.
    out->private_key = bio ? PEM_read_bio_PrivateKey(
                                 bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                           : nullptr;
    BIO_free(bio);
  }
  // Failed parses leave entries in this thread's error queue, which a later SSL_get_error on the
  // same thread could take for its own.
  ERR_clear_error();
  return out->certificate && out->private_key ? HOSTNET_OK : HOSTNET_ERROR;
}

void hostnet_tls_credentials_free(hostnet_tls_credentials* credentials) {
  X509_free(static_cast<X509*>(credentials->certificate));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(credentials->private_key));
  *credentials = {};
}

int hostnet_tls_root_authority_load(const char* pem) {
  if (!has_text(pem)) return HOSTNET_ERROR;
  BIO* bio = BIO_new_mem_buf(pem, -1);
  if (!bio) return HOSTNET_ERROR;
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  // Reads one certificate after another, so a bundle of several works. The loop ends at the first
  // block that does not parse, which includes the plain end of the text; certificates added before
  // that point count.
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the certificate is freed here either way. If the store
    // could not be created, added stays 0 and the load fails below.
    if (store && X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (added == 0) {
    X509_STORE_free(store);
    return HOSTNET_ERROR;
  }
  // The new store is complete before the lock is taken, and a failed load has already returned,
  // leaving the previous authority in force.
  std::lock_guard<std::mutex> guard(root_authority_lock);
  X509_STORE_free(root_authority);
  root_authority = store;
  return HOSTNET_OK;
}

void hostnet_tls_root_authority_free() {
  std::lock_guard<std::mutex> guard(root_authority_lock);
  X509_STORE_free(root_authority);
  root_authority = nullptr;
}

bool hostnet_tls_root_authority_loaded() {
  std::lock_guard<std::mutex> guard(root_authority_lock);
  return root_authority != nullptr;
}

int hostnet_tls_handshake(hostnet_socket* socket, const hostnet_tls_credentials& credentials, bool server,
                          const char* peer_name, uint32_t timeout_ms, hostnet_tls_outcome* outcome,
                          hostnet_socket* waker) {
  hostnet_tls_outcome local;
  hostnet_tls_outcome& result = outcome ? *outcome : local;
  result = {};
  if (socket->tls.load()) {
    result.problem = "session already running";
    return HOSTNET_ERROR;
  }
  // A server never checks its client, so it takes no authority. This reference is released on each
  // way out of the function.
  X509_STORE* authority = server ? nullptr : root_authority_reference();
  SSL_CTX* context = context_for(credentials, server, authority, &result.problem);
  SSL* ssl = context ? SSL_new(context) : nullptr;
  SSL_CTX_free(context);  // the session keeps its own reference
  if (!ssl || SSL_set_fd(ssl, socket->fd) != 1) {
    if (result.problem.empty()) result.problem = openssl_errors();
    SSL_free(ssl);
    X509_STORE_free(authority);
    return HOSTNET_ERROR;
  }
  // The name goes into the hello even without an authority, so the server can pick its
  // certificate. Only with an authority is it also made part of the verification.
  if (!server && has_text(peer_name)) {
    SSL_set_tlsext_host_name(ssl, peer_name);
    if (authority) SSL_set1_host(ssl, peer_name);
  }
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  int done = HOSTNET_ERROR;
  for (;;) {
    // No lock is needed here, because the SSL object is not yet reachable through the socket.
    // After each successful wait the same call is repeated and resumes where it stopped.
    int answer = server ? SSL_accept(ssl) : SSL_connect(ssl);
    if (answer == 1) {
      done = HOSTNET_OK;
      break;
    }
    int error = SSL_get_error(ssl, answer);
    int waited = wait_for(socket, error, deadline, waker);
    if (waited == HOSTNET_OK) continue;
    if (waited == HOSTNET_TIMEOUT) {
      result.problem = "handshake time-out";
    } else if (waited == HOSTNET_ABORTED) {
      result.problem = "socket closed";
    } else {
      // A failed certificate check is reported by its own reason first, as it says more than the
      // general handshake error in the queue. The queue comes next, and a fixed text covers a peer
      // that simply hung up.
      long verify = SSL_get_verify_result(ssl);
      result.problem = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : openssl_errors();
      if (result.problem.empty()) result.problem = "peer ended the handshake";
    }
    // A time-out is returned as HOSTNET_ERROR, not HOSTNET_TIMEOUT; only the problem text tells
    // them apart.
    done = waited == HOSTNET_ABORTED ? HOSTNET_ABORTED : HOSTNET_ERROR;
    break;
  }
  ERR_clear_error();
  if (done != HOSTNET_OK) {
    SSL_free(ssl);
    X509_STORE_free(authority);
    return done;
  }
  result.peer_verified = !server && authority != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
  X509_STORE_free(authority);
  auto* session = new hostnet_tls_session;
  session->ssl = ssl;
  // Publishing comes last: from this store on, other threads may use the session.
  socket->tls.store(session);
  return HOSTNET_OK;
}

bool hostnet_tls_active(const hostnet_socket* socket) { return socket->tls.load() != nullptr; }

uint16_t hostnet_tls_payload_room(const hostnet_socket* socket, uint16_t room) {
  hostnet_tls_session* session = socket->tls.load();
  constexpr uint16_t RECORD_HEADER = 5, MARGIN = 40;
  // A room of 45 bytes or less is returned unchanged, which also keeps the subtractions below from
  // going under zero.
  if (!session || room <= RECORD_HEADER + MARGIN) return room;
  uint32_t block = 1, mac = 16;  // AEAD ciphers: a 16-byte tag, no block
  {
    std::lock_guard<std::mutex> guard(session->lock);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(session->ssl)) {
      if (!SSL_CIPHER_is_aead(cipher)) {
        const EVP_CIPHER* evp = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
        const EVP_MD* digest = SSL_CIPHER_get_handshake_digest(cipher);
        if (evp) block = static_cast<uint32_t>(EVP_CIPHER_get_block_size(evp));
        if (digest) mac = static_cast<uint32_t>(EVP_MD_get_size(digest));
      }
    }
  }
  // For a room of 1024 the payload starts at 1019. With an AEAD cipher the result is 1019 - 16 -
  // 40 = 963. With a 16-byte block and a 32-byte digest it is rounded down to 1008 and gives 1008
  // - 32 - 40 = 936. When nothing would be left, the answer is 1, never 0.
  uint32_t payload = room - RECORD_HEADER;
  if (block > 1) payload -= payload % block;
  if (payload <= mac + MARGIN) return 1;
  return static_cast<uint16_t>(payload - mac - MARGIN);
}

int hostnet_tls_session_send(hostnet_socket* socket, const void* data, size_t length, uint32_t timeout_ms,
                             size_t* sent) {
  hostnet_tls_session* session = socket->tls.load();
  size_t done = 0;
  if (sent) *sent = 0;
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  while (done < length) {
    if (socket->shut.load()) return HOSTNET_ABORTED;
    int answer, error;
    {
      std::lock_guard<std::mutex> guard(session->lock);
      // SSL_write takes an int, so one call is capped at 1 GiB and the loop sends the rest.
      answer = SSL_write(session->ssl, static_cast<const uint8_t*>(data) + done,
                         static_cast<int>(length - done > 0x40000000 ? 0x40000000 : length - done));
      // The error must be read under the same lock, before another thread's call changes the
      // session state it is derived from.
      error = answer > 0 ? SSL_ERROR_NONE : SSL_get_error(session->ssl, answer);
      ERR_clear_error();
    }
    if (answer > 0) {
      done += static_cast<size_t>(answer);
      if (sent) *sent = done;
      continue;
    }
    if (error == SSL_ERROR_ZERO_RETURN) return HOSTNET_CLOSED;
    int waited = wait_for(socket, error, deadline);
    // A broken connection counts as closed by the peer. Protocol errors stay HOSTNET_ERROR, and a
    // shutdown during the wait comes back as HOSTNET_ABORTED.
    if (waited == HOSTNET_ERROR && error == SSL_ERROR_SYSCALL) return HOSTNET_CLOSED;
    if (waited != HOSTNET_OK) return waited;
  }
  return HOSTNET_OK;
}

int hostnet_tls_session_receive(hostnet_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms,
                                size_t* received) {
  hostnet_tls_session* session = socket->tls.load();
  *received = 0;
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  for (;;) {
    if (socket->shut.load()) return HOSTNET_ABORTED;
    int answer, error;
    {
      std::lock_guard<std::mutex> guard(session->lock);
      answer = SSL_read(session->ssl, buffer, static_cast<int>(capacity > 0x40000000 ? 0x40000000 : capacity));
      error = answer > 0 ? SSL_ERROR_NONE : SSL_get_error(session->ssl, answer);
      ERR_clear_error();
    }
    if (answer > 0) {
      *received = static_cast<size_t>(answer);
      return HOSTNET_OK;
    }
    // The peer's close_notify, or the connection ending under the session.
    if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL) {
      // A shutdown from this side also ends the read, so the flag decides whether the end was our
      // own or the peer's.
      return socket->shut.load() ? HOSTNET_ABORTED : HOSTNET_CLOSED;
    }
    int waited = wait_for(socket, error, deadline);
    if (waited != HOSTNET_OK) return waited;
  }
}

void hostnet_tls_session_goodbye(hostnet_tls_session* session) {
  // Never wait here: a close from another thread must not block on the
  // owner, which only holds the lock for the length of one call.
  std::unique_lock<std::mutex> guard(session->lock, std::try_to_lock);
  if (!guard.owns_lock()) return;
  // A single call sends close_notify and does not read the peer's answer, which would need a
  // second call.
  SSL_shutdown(session->ssl);
  ERR_clear_error();
}

// No thread may still be inside a session call, since the lock goes with the session. The
// descriptor stays open, because SSL_set_fd does not hand over its ownership.
void hostnet_tls_session_free(hostnet_tls_session* session) {
  SSL_free(session->ssl);
  delete session;
}
