// A TCP server on a free loopback port (or a free port of another local
// address) for the gateway's client tests: each accepted connection is handed
// to the test's handler on the server's thread.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace gateway_test {

class TLoopbackServer {
public:
    // handler(fd) serves one connection; the server closes fd afterwards.
    explicit TLoopbackServer(std::function<void(int)> handler);
    // Listening on address instead (numeric IPv4 or IPv6, e.g. "::1").
    TLoopbackServer(std::function<void(int)> handler, const std::string& address);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const noexcept { return Port_; }
    std::string PortText() const { return std::to_string(Port_); }

private:
    int Listener_ = -1;
    int Port_ = 0;
    std::atomic<bool> Stopping_{false};
    std::function<void(int)> Handler_;
    std::thread Thread_;
};

// Reads from fd until the peer stops sending for quietMs (or closes).
std::string ReadAvailable(int fd, int quietMs = 300);
// Reads exactly count bytes (fewer when the peer closes).
std::string ReadExactly(int fd, size_t count);
void WriteAll(int fd, const std::string& bytes);
// A loopback port where nothing listens (bound once, then released).
int UnusedLoopbackPort();

}  // namespace gateway_test
