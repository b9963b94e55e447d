// Forwarding mode of the entry: the request's parameter set handed to a
// request server over TCP (decimal length, LF, the text) and that server's
// answer (header block, "TOLMA_END_HEADER", body, optional
// "TOLMA_BINARY_DATA" and binary tail) relayed as the response.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/foundation/ini_file.h"
#include "gateway/core/cgi_response.h"

namespace tolma::gateway {

inline constexpr std::string_view kNoConnectText = "Tolma Server no connect";
inline constexpr std::string_view kForwardErrorText = "Error connect to tolma server!";
inline constexpr std::string_view kForwardTimeoutText = "ERROR TIME OUT";
inline constexpr std::string_view kEndHeaderMarker = "TOLMA_END_HEADER";
inline constexpr std::string_view kBinaryMarker = "TOLMA_BINARY_DATA";

// Section TolmaServer of the server ini, with the bounds of one exchange.
struct TForwardSettings {
    bool Redirect = false;
    std::string Ip = "127.0.0.1";
    std::string Port = "6666";
    int TimeOutSeconds = 3;                  // CGITimeOut
    size_t MaxPayloadBytes = 4u << 20;       // MAX_PAYLOAD: a larger parameter set is not sent
    size_t MaxReplyBytes = 64u << 20;        // MAX_REPLY: a longer answer counts as failed
};
TForwardSettings ReadForwardSettings(const TMemIni& server);

// The reply as received: the text before the binary marker (or all of it),
// and the bytes after the marker when it was there.
struct TForwardReply {
    std::string Text;
    std::string Tail;
};

// The request on the wire: decimal byte count of payload, LF, payload.
std::string FrameRequest(std::string_view payload);

// One exchange: connect, send framed, read until the server closes. Server
// unreachable: Text is kNoConnectText. A failed send or read, or a reply over
// maxReply bytes: an empty reply. No time limit of its own: the caller's wait
// bounds it.
TForwardReply ForwardToRequestServer(const std::string& host, std::string_view port, std::string_view framed,
                                     size_t maxReply);

// Copies the keys of section HEADERS of the header block into the response:
// Content-Type as its content type, the others listed as headers of the same
// name; a missing or empty key is skipped.
void ApplyReplyHeaders(const TMemIni& headers, TResponse& response);

// Turns the reply into the response: the header block applied and the body
// kept when the marker stands after the first character; a binary tail of
// one byte or more replaces the content.
void ApplyForwardReply(TForwardReply reply, TResponse& response);

// The forwarding branch of the entry: the exchange on a thread of its own,
// awaited TimeOutSeconds; the reply or the error text goes into response.
// False on time-out (response then holds kForwardTimeoutText and the thread is
// left running: the caller answers and ends the process).
bool RunForwardedRequest(const TForwardSettings& settings, const std::string& payload, TResponse& response);

}  // namespace tolma::gateway
