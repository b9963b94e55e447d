/*
 * Relays a request to a separate request server over TCP and turns its reply into the response.
 * ReadForwardSettings takes the address, port, time limit and size limits from the server ini's
 * TolmaServer section. RunForwardedRequest frames the payload and runs ForwardToRequestServer on a
 * detached thread, waiting at most the time limit for it. The received data is split at the binary
 * marker into text and tail. ApplyForwardReply then takes a leading header block from the text and
 * makes the tail, when present, the response's stream.
 */
#include "gateway/road/request_forwarding.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "gateway/core/gateway_ini.h"
#include "gateway/core/tcp_client.h"

namespace tolma::gateway {

namespace {

// Size of each read from the connection.
constexpr size_t kChunkBytes = 32000;

// The exchange has no deadline of its own: the entry's wait bounds it.
constexpr int kNoDeadlineMs = 24 * 3600 * 1000;

// Reply headers copied as headers of the same name, in this order.
constexpr std::string_view kRelayedHeaders[] = {
    "Content-Base",     "Content-Encoding", "Content-Language", "Content-Location",
    "Content-MD5",      "Content-Range",    "ETag",             "Expires",
    "Last-Modified",    "Content-Disposition",
};

size_t ReadSize(const TMemIni& server, std::string_view key, size_t defaultValue) {
    // A missing, zero or negative value leaves the default in place.
    const int32_t value = server.ReadInteger("TolmaServer", key, 0);
    return value > 0 ? static_cast<size_t>(value) : defaultValue;
}

// Cuts the binary tail off data: the marker is looked for in the text up to
// the first zero byte.
TForwardReply SplitBinaryTail(std::string data) {
    TForwardReply reply;
    // The marker is searched only before the first zero byte, but the tail keeps every byte after
    // the marker. With no marker, the whole data, zero bytes included, becomes the text.
    const std::string_view text(data.data(), data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
    const size_t at = text.find(kBinaryMarker);
    if (at != std::string_view::npos) {
        reply.Tail = data.substr(at + kBinaryMarker.size());
        data.resize(at);
    }
    reply.Text = std::move(data);
    return reply;
}

}  // namespace

TForwardSettings ReadForwardSettings(const TMemIni& server) {
    TForwardSettings settings;
    settings.Redirect = server.ReadBool("TolmaServer", "Redirect", false);
    settings.Ip = server.ReadString("TolmaServer", "IP", settings.Ip);
    settings.Port = server.ReadString("TolmaServer", "PORT", settings.Port);
    settings.TimeOutSeconds = server.ReadInteger("TolmaServer", "CGITimeOut", settings.TimeOutSeconds);
    settings.MaxPayloadBytes = ReadSize(server, "MAX_PAYLOAD", settings.MaxPayloadBytes);
    settings.MaxReplyBytes = ReadSize(server, "MAX_REPLY", settings.MaxReplyBytes);
    return settings;
}

std::string FrameRequest(std::string_view payload) {
    // A payload "hello" is framed as "5\nhello": its decimal length, a newline, then the bytes.
    std::string framed = std::to_string(payload.size());
    framed += '\n';
    framed.append(payload);
    return framed;
}

TForwardReply ForwardToRequestServer(const std::string& host, std::string_view port, std::string_view framed,
                                     size_t maxReply) {
    const TDeadline deadline = DeadlineAfter(kNoDeadlineMs);
    TTcpConnection connection;
    // Only a failed connect answers with text; a failed send or read gives an empty reply.
    if (!connection.Connect(host, port, kNoDeadlineMs, deadline)) return {std::string(kNoConnectText), {}};
    if (!connection.SendAll(framed, deadline)) return {};
    std::string data;
    auto chunk = std::make_unique<char[]>(kChunkBytes);
    for (;;) {
        const long got = connection.ReadSome(chunk.get(), kChunkBytes, deadline);
        if (got < 0) return {};
        if (got == 0) break;
        // A reply that would pass maxReply is dropped whole rather than cut short.
        if (data.size() + static_cast<size_t>(got) > maxReply) return {};
        data.append(chunk.get(), static_cast<size_t>(got));
    }
    return SplitBinaryTail(std::move(data));
}

void ApplyReplyHeaders(const TMemIni& headers, TResponse& response) {
    const std::string type = headers.ReadString("HEADERS", "Content-Type", "");
    if (!type.empty()) response.ContentType = type;
    for (std::string_view name : kRelayedHeaders) {
        const std::string value = headers.ReadString("HEADERS", name, "");
        if (!value.empty()) response.SetHeader(name, value);
    }
}

void ApplyForwardReply(TForwardReply reply, TResponse& response) {
    std::string content = std::move(reply.Text);
    const size_t marker = content.find(kEndHeaderMarker);
    // A marker at position 0 is not taken as the end of a header block: the content, marker
    // included, is kept as it came.
    if (marker != std::string::npos && marker > 0) {
        TMemIni headers;
        LoadGatewayIni(headers, SplitLines(std::string_view(content).substr(0, marker)));
        ApplyReplyHeaders(headers, response);
        content.erase(0, marker + kEndHeaderMarker.size());
    }
    // When a tail exists, it becomes the stream and the text after the headers is discarded.
    if (!reply.Tail.empty()) {
        response.ContentLength = static_cast<int64_t>(reply.Tail.size());
        response.Stream = std::move(reply.Tail);
        response.HasStream = true;
        response.Content.clear();
        return;
    }
    response.Content = std::move(content);
}

bool RunForwardedRequest(const TForwardSettings& settings, const std::string& payload, TResponse& response) {
    // An oversized payload is answered with the forward error text without connecting, and counts
    // as no time-out.
    if (payload.size() > settings.MaxPayloadBytes) {
        response.Content = std::string(kForwardErrorText);
        return true;
    }
    // Owned by the thread as well: on time-out it may still write here
    // while the process ends.
    auto exchange = std::make_shared<std::promise<TForwardReply>>();
    std::future<TForwardReply> answer = exchange->get_future();
    // The settings and the framed payload are captured by copy, so the thread does not depend on
    // the caller's objects once the wait gives up.
    std::thread([settings, framed = FrameRequest(payload), exchange]() {
        try {
            exchange->set_value(ForwardToRequestServer(settings.Ip, settings.Port, framed, settings.MaxReplyBytes));
        } catch (...) {
            // A second set_value failure is swallowed, so no exception leaves the detached thread.
            try {
                exchange->set_value({std::string(kForwardErrorText), {}});
            } catch (...) {
            }
        }
    }).detach();
    // A zero or negative limit becomes a zero wait, which succeeds only if the reply is already
    // there.
    const int seconds = settings.TimeOutSeconds > 0 ? settings.TimeOutSeconds : 0;
    if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        response.Content = std::string(kForwardTimeoutText);
        // False tells the caller that the time ran out, with the timeout text already set as the
        // content.
        return false;
    }
    ApplyForwardReply(answer.get(), response);
    return true;
}

}  // namespace tolma::gateway
