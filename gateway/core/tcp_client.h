// The gateway's blocking TCP client: a connection made within a time limit
// to a host given by address or name, sends and reads bounded by one
// deadline, used by the URL fetch and by request forwarding.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolma::gateway {

using TDeadline = std::chrono::steady_clock::time_point;

// A deadline that many milliseconds from now.
TDeadline DeadlineAfter(int milliseconds);

// Milliseconds left before deadline, at least 1 while any is left; 0 when it
// has passed.
int MillisecondsLeft(TDeadline deadline);

// An open TCP socket (O_CLOEXEC), closed by the destructor.
class TTcpConnection {
public:
    TTcpConnection() = default;
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Connects to host (address or name; every address tried in turn) and
    // port (decimal text 1..65535) within connectMs, and no later than
    // deadline. False when no address accepts.
    bool Connect(const std::string& host, std::string_view port, int connectMs, TDeadline deadline);
    // Sets the socket's send and receive time-outs to what is left before
    // deadline; false when nothing is left.
    bool ArmTimeouts(TDeadline deadline) const;
    // Sends all bytes before deadline; false on failure or time-out.
    bool SendAll(std::string_view bytes, TDeadline deadline) const;
    // Reads at most capacity bytes before deadline: the count, 0 at the end
    // of the data, -1 on failure or time-out.
    long ReadSome(char* buffer, size_t capacity, TDeadline deadline) const;
    int Descriptor() const noexcept { return Fd_; }
    void Close() noexcept;

private:
    int Fd_ = -1;
};

}  // namespace tolma::gateway
