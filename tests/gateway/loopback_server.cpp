/*
 * Runs the loopback test server. The constructor binds a free port of a numeric local address,
 * listens, and starts one thread. That thread polls the listener and hands each accepted
 * connection, one at a time, to the handler, closing it afterwards. The destructor stops the
 * thread through the shared atomic flag, then closes the listener. The free functions read, write
 * and find unused ports on raw sockets for the handlers.
 */
#include "gateway/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace gateway_test {

namespace {

int BindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zero port of the value-initialized address asks the kernel for a free one, and
    // getsockname reports which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    port = ntohs(address.sin_port);
    return fd;
}

// A free port of a local address, IPv4 or IPv6.
int BindAddress(const std::string& text, int& port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Tried as IPv4 first, then as IPv6; the storage has room for either, and its port stays zero.
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        throw std::runtime_error("not a numeric address: " + text);
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        throw std::runtime_error("cannot bind a port of " + text);
    port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

}  // namespace

TLoopbackServer::TLoopbackServer(std::function<void(int)> handler)
    : TLoopbackServer(std::move(handler), "127.0.0.1") {}

TLoopbackServer::TLoopbackServer(std::function<void(int)> handler, const std::string& address)
    : Handler_(std::move(handler)) {
    Listener_ = BindAddress(address, Port_);
    if (::listen(Listener_, 16) != 0) throw std::runtime_error("cannot listen");
    Thread_ = std::thread([this] {
        while (!Stopping_) {
            pollfd waiting{Listener_, POLLIN, 0};
            // With a 100 ms timeout, Stopping_ is seen within about that long; timeouts and errors
            // just go round the loop again.
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int fd = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The handler runs on this thread, so a slow handler holds back both the next accept
            // and the destructor.
            Handler_(fd);
            ::close(fd);
        }
    });
}

TLoopbackServer::~TLoopbackServer() {
    // The thread is joined before the listener is closed, so it never polls a closed descriptor.
    Stopping_ = true;
    Thread_.join();
    ::close(Listener_);
}

std::string ReadAvailable(int fd, int quietMs) {
    std::string data;
    char buffer[4096];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // Stops on quietMs of silence, on the peer closing (recv returns 0), or on an error.
        if (::poll(&waiting, 1, quietMs) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

std::string ReadExactly(int fd, size_t count) {
    std::string data;
    char buffer[4096];
    while (data.size() < count) {
        // Each read is capped at what remains, so bytes after count stay unread.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; the function then
        // returns quietly with only part of the bytes sent.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int UnusedLoopbackPort() {
    int port = 0;
    ::close(BindLoopback(port));
    return port;
}

}  // namespace gateway_test
