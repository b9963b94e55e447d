/*
 * Fetches a page over plain HTTP or HTTPS for template directives. It reads limits from server
 * [WEB], builds one HTTP/1.0 GET request, sends it and collects the reply in fixed chunks up to a
 * byte cap, all under one deadline. HttpsGet also loads the TLS and crypto tables, makes a
 * verifying client context, names the expected peer and handshakes over the TCP connection.
 * Failures up to connecting (for HTTPS, up to the handshake) return kFetchFailed. A failed send
 * returns an empty string, and a read that fails or hits the cap ends with what was collected.
 */
#include "gateway/templates/url_fetch.h"

#include <arpa/inet.h>

#include <memory>

#include "gateway/core/crypto_library.h"
#include "gateway/core/tcp_client.h"
#include "gateway/templates/tls_library.h"

namespace tolma::gateway {

namespace {

// Size of the read buffer; one read appends at most this many bytes.
constexpr size_t kChunkBytes = 32000;

// Upper-cases ASCII letters only, so scheme checks ignore letter case without depending on the
// locale.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Control characters and blanks would end the request line or add headers.
bool SafeForRequestLine(std::string_view url) {
    if (url.empty()) return false;
    // Any byte at or below space, or DEL, refuses the URL, since a CR or LF would end the request
    // line and start header lines.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return true;
    const std::string name = Upper(url.substr(0, scheme));
    return name == "HTTP" || name == "HTTPS" || name.find('/') != std::string::npos;
}

// Appends a chunk up to its first zero byte; false once the cap is reached.
bool AppendChunk(std::string& reply, const char* chunk, long count, size_t cap) {
    std::string_view text(chunk, static_cast<size_t>(count));
    // Keeps the chunk only up to its first zero byte; later chunks are still appended.
    text = text.substr(0, text.find('\0'));
    // Over the cap, only what fits is kept: with 990 bytes held, a cap of 1000 and a 30-byte
    // chunk, 10 bytes are appended and false stops the read loop.
    if (reply.size() + text.size() > cap) {
        reply.append(text.substr(0, cap - reply.size()));
        return false;
    }
    reply.append(text);
    return true;
}

// Deleter for both owned OpenSSL object kinds, calling the free functions of the loaded table,
// whose pointer it holds.
struct TSslFree {
    const TTlsLibrary* Tls = nullptr;
    void operator()(SSL_CTX* context) const noexcept { Tls->ContextFree(context); }
    void operator()(SSL* session) const noexcept { Tls->SessionFree(session); }
};

// A TLS client context that verifies peers against the system's store and
// the optional CA file; null when it cannot be made.
std::unique_ptr<SSL_CTX, TSslFree> MakeClientContext(const TTlsLibrary& tls, const std::string& caFile) {
    // A null result from ContextNew leaves the owner empty, and it is returned as such.
    std::unique_ptr<SSL_CTX, TSslFree> context(tls.ContextNew(tls.ClientMethod()), TSslFree{&tls});
    if (!context) return context;
    tls.ContextControl(context.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // With peer verification the handshake fails on a certificate that does not chain to the trust
    // store loaded below.
    tls.ContextSetVerify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Failing to load the system store, or the configured CA file, drops the context, so HttpsGet
    // returns kFetchFailed.
    if (tls.ContextDefaultVerifyPaths(context.get()) != 1) context.reset();
    else if (!caFile.empty() && tls.ContextLoadVerifyLocations(context.get(), caFile.c_str(), nullptr) != 1)
        context.reset();
    return context;
}

// Names the expected peer: an address is checked as an address, a name as a
// DNS name (and sent as the server name).
bool ExpectPeer(const TTlsLibrary& tls, const TCryptoLibrary& crypto, SSL* session, const std::string& host) {
    // in6_addr is large enough for either family, so one buffer serves both parse attempts; only
    // their result codes are used.
    in6_addr probe{};
    const bool isAddress =
        ::inet_pton(AF_INET, host.c_str(), &probe) == 1 || ::inet_pton(AF_INET6, host.c_str(), &probe) == 1;
    // An IP literal is checked as an address on the verify parameters and gets no server name,
    // which carries host names only.
    if (isAddress) return crypto.ExpectAddress(tls.SessionParam(session), host.c_str()) == 1;
    // A host name is sent as the server name and set as the name the certificate must match; both
    // calls must return 1.
    return tls.SessionControl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(host.c_str())) == 1 &&
           tls.SessionSetHost(session, host.c_str()) == 1;
}

}  // namespace

TFetchSettings ReadFetchSettings(const TMemIni& server) {
    TFetchSettings settings;
    // Time-outs are given in seconds, and their defaults come from the struct's milliseconds.
    // FETCH_TIMEOUT=30 gives 30000 ms, while 0 or 7200 leaves the default.
    const int32_t connect = server.ReadInteger("WEB", "FETCH_CONNECT_TIMEOUT", settings.ConnectMs / 1000);
    const int32_t total = server.ReadInteger("WEB", "FETCH_TIMEOUT", settings.TotalMs / 1000);
    const int32_t cap = server.ReadInteger("WEB", "FETCH_MAX_BYTES", static_cast<int32_t>(settings.MaxReplyBytes));
    if (connect > 0 && connect < 3600) settings.ConnectMs = connect * 1000;
    if (total > 0 && total < 3600) settings.TotalMs = total * 1000;
    // A byte cap of zero or below keeps the default.
    if (cap > 0) settings.MaxReplyBytes = static_cast<size_t>(cap);
    settings.CaFile = server.ReadString("WEB", "FETCH_CA_FILE", "");
    return settings;
}

std::string BuildFetchRequest(std::string_view url) {
    // An unsafe URL yields an empty request, which both fetchers turn into kFetchFailed.
    if (!SafeForRequestLine(url)) return {};
    std::string u(url);
    if (Upper(u).rfind("HTTP", 0) != 0) u = "http://" + u;
    const std::string upper = Upper(u);
    const size_t php = upper.find(".PHP");
    std::string host = php == std::string::npos ? upper : u.substr(0, php);
    const size_t slash = host.rfind('/');
    host.resize(slash == std::string::npos ? 0 : slash);
    // The request line carries url exactly as given. Under HTTP/1.0 the server closes after
    // replying, which ends the read loops.
    return "GET " + std::string(url) + " HTTP/1.0\nHost: " + host + "\n\n";
}

std::string HttpGet(const std::string& host, std::string_view port, std::string_view url,
                    const TFetchSettings& settings) {
    const std::string request = BuildFetchRequest(url);
    // One deadline covers connecting, sending and every read.
    const TDeadline deadline = DeadlineAfter(settings.TotalMs);
    TTcpConnection connection;
    if (request.empty() || !connection.Connect(host, port, settings.ConnectMs, deadline)) return std::string(kFetchFailed);
    std::string reply;
    if (!connection.SendAll(request, deadline)) return reply;
    auto chunk = std::make_unique<char[]>(kChunkBytes);
    for (;;) {
        // Zero (the peer closed), a negative result or the reached cap ends the loop.
        const long got = connection.ReadSome(chunk.get(), kChunkBytes, deadline);
        if (got <= 0 || !AppendChunk(reply, chunk.get(), got, settings.MaxReplyBytes)) break;
    }
    return reply;
}

// port is unused: HTTPS connects to settings.HttpsPort.
std::string HttpsGet(const std::string& host, std::string_view /*port*/, std::string_view url,
                     const TFetchSettings& settings) {
    const std::string request = BuildFetchRequest(url);
    const TDeadline deadline = DeadlineAfter(settings.TotalMs);
    const std::string failed(kFetchFailed);
    if (request.empty()) return failed;
    const TTlsLibrary* tls = TlsLibrary();
    // The crypto table is requested only once TLS is loaded; if either is missing, the fetch
    // fails.
    const TCryptoLibrary* crypto = tls != nullptr ? CryptoLibrary() : nullptr;
    if (crypto == nullptr) return failed;
    auto context = MakeClientContext(*tls, settings.CaFile);
    if (!context) return failed;
    std::unique_ptr<SSL, TSslFree> session(tls->SessionNew(context.get()), TSslFree{tls});
    TTcpConnection connection;
    // The expected peer is set on the session before connecting, so the handshake checks it.
    if (!session || !ExpectPeer(*tls, *crypto, session.get(), host) ||
        !connection.Connect(host, settings.HttpsPort, settings.ConnectMs, deadline))
        return failed;
    // The handshake is bounded by the connection time-out too.
    if (!connection.ArmTimeouts(std::min(deadline, DeadlineAfter(settings.ConnectMs))) ||
        tls->SessionSetFd(session.get(), connection.Descriptor()) != 1 || tls->Connect(session.get()) != 1) {
        // Empties OpenSSL's per-thread error queue so that this fetch's errors do not surface in a
        // later call.
        crypto->ClearError();
        return failed;
    }
    std::string reply;
    // Re-arms the time-outs to the total deadline for the send. A partial write counts as failure
    // and returns an empty reply.
    if (!connection.ArmTimeouts(deadline) ||
        tls->Write(session.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
        crypto->ClearError();
        return reply;
    }
    auto chunk = std::make_unique<char[]>(kChunkBytes);
    for (;;) {
        // Re-armed before every read, with the same deadline.
        if (!connection.ArmTimeouts(deadline)) break;
        const int got = tls->Read(session.get(), chunk.get(), static_cast<int>(kChunkBytes));
        if (got <= 0 || !AppendChunk(reply, chunk.get(), got, settings.MaxReplyBytes)) break;
    }
    crypto->ClearError();
    // The result of Shutdown is ignored. On return the session is freed before the context, the
    // reverse of their declaration.
    tls->Shutdown(session.get());
    return reply;
}

}  // namespace tolma::gateway
