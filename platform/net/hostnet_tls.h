// TLS on a connected socket of the simulated LAN, through OpenSSL. Once the
// handshake has passed, the socket's sends and receives run through the
// session (hostnet_socket.h).
//
// Root authority: one store for the whole module, held in RAM only. While one
// is loaded a client checks the server's chain against it, and the server's
// name when the caller knows the name it asked for; while none is loaded a
// client takes any server and says so in the handshake's outcome.
#pragma once
#include <cstdint>
#include <string>

#include "platform/net/hostnet_socket.h"

// A certificate and its private key in PEM. Zero-initialised means none.
struct hostnet_tls_credentials {
  void* certificate = nullptr;  // X509*
  void* private_key = nullptr;  // EVP_PKEY*
};
// Parses what is given (null or empty: absent). HOSTNET_OK when both parsed;
// HOSTNET_ERROR when either is absent or does not parse (what did parse is kept).
int hostnet_tls_credentials_parse(const char* certificate_pem, const char* key_pem, hostnet_tls_credentials* out);
void hostnet_tls_credentials_free(hostnet_tls_credentials* credentials);

// HOSTNET_OK, or HOSTNET_ERROR when the text holds no certificate. Replaces a store
// loaded before.
int hostnet_tls_root_authority_load(const char* pem);
void hostnet_tls_root_authority_free();
bool hostnet_tls_root_authority_loaded();

struct hostnet_tls_outcome {
  bool peer_verified = false;  // client: chain (and name) checked against the root authority
  std::string problem;         // why the handshake failed, for diagnostics
};

// Runs the handshake within timeout_ms and attaches the session to the
// socket. A server needs credentials; a client sends them when it has both.
// peer_name (client, may be null): the name the server must carry.
// waker (may be null): a socket whose shutdown ends the handshake as well,
// such as the server's own socket while a client it accepted says hello.
int hostnet_tls_handshake(hostnet_socket* socket, const hostnet_tls_credentials& credentials, bool server,
                          const char* peer_name, uint32_t timeout_ms, hostnet_tls_outcome* outcome,
                          hostnet_socket* waker = nullptr);
bool hostnet_tls_active(const hostnet_socket* socket);
// Payload that fits into room bytes of a record on this socket's session:
// room less the record header, rounded down to the cipher's block, less the
// MAC and a margin.
uint16_t hostnet_tls_payload_room(const hostnet_socket* socket, uint16_t room);
