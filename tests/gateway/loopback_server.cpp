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

}  // namespace

TLoopbackServer::TLoopbackServer(std::function<void(int)> handler) : Handler_(std::move(handler)) {
    Listener_ = BindLoopback(Port_);
    if (::listen(Listener_, 16) != 0) throw std::runtime_error("cannot listen");
    Thread_ = std::thread([this] {
        while (!Stopping_) {
            pollfd waiting{Listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int fd = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Handler_(fd);
            ::close(fd);
        }
    });
}

TLoopbackServer::~TLoopbackServer() {
    Stopping_ = true;
    Thread_.join();
    ::close(Listener_);
}

std::string ReadAvailable(int fd, int quietMs) {
    std::string data;
    char buffer[4096];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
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
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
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
