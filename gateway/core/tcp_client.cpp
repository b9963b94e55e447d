/*
 * Connects a TCP socket to each resolved address of a host in turn until one accepts. Each attempt
 * is a non-blocking connect waited for by poll, bounded by the earlier of the connect limit and
 * the overall deadline, after which the socket is put back into blocking mode. Sends and reads
 * stay blocking calls, but before each one ArmTimeouts sets the socket's send and receive
 * time-outs to what is left of the deadline, so a whole loop of calls ends by that one deadline.
 * The descriptor lives in Fd_ and is -1 when closed.
 */
#include "gateway/core/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>

namespace tolma::gateway {

namespace {

// The whole text must be a decimal number in 1..65535: "080" passes as 80, "80x" fails the end
// check, "0", "-1" and "70000" fail the range, and an empty text or one too large for int fails on
// the error code.
bool ValidPort(std::string_view port) {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    return error == std::errc() && end == port.data() + port.size() && value > 0 && value < 65536;
}

// One non-blocking connect on fd, waited for at most waitMs.
bool ConnectOne(int fd, const addrinfo& address, int waitMs) {
    // The original flags are kept so that the last line can restore blocking mode once connected,
    // which the time-out based sends and reads rely on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    // A connect that succeeds at once skips the wait; EINPROGRESS means the handshake continues
    // and the socket becomes writable when it ends.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd waiting{fd, POLLOUT, 0};
        int ready = 0;
        do ready = ::poll(&waiting, 1, waitMs);
        while (ready < 0 && errno == EINTR);
        // 0 is the time-out and a negative value a poll failure; both give up on this address.
        if (ready <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone does not mean success: SO_ERROR holds the connect's result, 0 only
        // when the handshake completed.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

// A negative or zero count gives a deadline of now.
TDeadline DeadlineAfter(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

int MillisecondsLeft(TDeadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // The count is capped at 10^9 so it fits an int. Otherwise the truncated count gets 1 added,
    // so 1.7 ms left gives 1 + 1 = 2, and a wait is not cut short by the truncation.
    return left.count() > 1000000000 ? 1000000000 : static_cast<int>(left.count()) + 1;
}

TTcpConnection::~TTcpConnection() { Close(); }

void TTcpConnection::Close() noexcept {
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = -1;
}

bool TTcpConnection::Connect(const std::string& host, std::string_view port, int connectMs, TDeadline deadline) {
    // A reused connection drops its previous socket first; any failure below leaves Fd_ at -1.
    Close();
    if (host.empty() || !ValidPort(port)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::string(port).c_str(), &hints, &found) != 0) return false;
    // With connectMs 3000 and 1200 ms left of deadline, all the attempts together get at most 1200
    // ms.
    const TDeadline connectBy = std::min(deadline, DeadlineAfter(connectMs));
    for (const addrinfo* address = found; address != nullptr && Fd_ < 0; address = address->ai_next) {
        // Each attempt gets only what remains of connectBy, so a slow first address eats into the
        // later ones; at 0 the remaining addresses are not tried.
        const int wait = MillisecondsLeft(connectBy);
        if (wait == 0) break;
        // SOCK_CLOEXEC keeps programs started by the gateway from inheriting the socket.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        if (ConnectOne(fd, *address, wait)) Fd_ = fd;
        else ::close(fd);
    }
    ::freeaddrinfo(found);
    return Fd_ >= 0;
}

bool TTcpConnection::ArmTimeouts(TDeadline deadline) const {
    const int left = MillisecondsLeft(deadline);
    // A zero timeval would mean no time-out at all, so with nothing left the call fails instead of
    // blocking without limit.
    if (left == 0 || Fd_ < 0) return false;
    // For example, 2500 ms left gives 2 s and 500000 µs.
    timeval limit{left / 1000, (left % 1000) * 1000};
    return ::setsockopt(Fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(Fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool TTcpConnection::SendAll(std::string_view bytes, TDeadline deadline) const {
    while (!bytes.empty()) {
        if (!ArmTimeouts(deadline)) return false;
        // MSG_NOSIGNAL makes a send to a peer that has closed fail with EPIPE instead of raising
        // SIGPIPE.
        const ssize_t sent = ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A send of 0 bytes also ends the loop, so it cannot spin; a time-out shows here as a
        // negative result.
        if (sent <= 0) return false;
        // After a partial send only the rest is sent, with the time-outs re-armed to the shrinking
        // remainder.
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

long TTcpConnection::ReadSome(char* buffer, size_t capacity, TDeadline deadline) const {
    for (;;) {
        if (!ArmTimeouts(deadline)) return -1;
        const ssize_t got = ::recv(Fd_, buffer, capacity, 0);
        // Only EINTR is retried; a time-out comes back as -1 with errno EAGAIN or EWOULDBLOCK.
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace tolma::gateway
