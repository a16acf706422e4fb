// bounded_server.cpp - serving one connection under the limits: wait for a
// request, read its head into a buffer under the head's deadline and size
// limits, then let httplib parse and answer it from that buffer, with the
// body and the response under deadlines of their own.
#include "bounded_server.hpp"

#include "connection_pool.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

namespace penumbrascope::cli::preview {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices so that a stopping server is noticed soon.
constexpr milliseconds kWaitSlice{100};
constexpr size_t kReadChunk = 4096;

enum class Wait { Ready, TimedOut, Stopping, Failed };

// Waits until `fd` is ready for `events` or `deadline` passes, giving up
// early once the server's listening socket is closed (it is stopping).
Wait waitUntil(int fd, short events, Clock::time_point deadline, const std::atomic<socket_t> &listening) {
    for (;;) {
        if (listening == INVALID_SOCKET)
            return Wait::Stopping;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0 ? Wait::Ready : Wait::Failed;
        if (n < 0 && errno != EINTR)
            return Wait::Failed;
    }
}

void addressOf(int fd, bool peer, std::string &ip, int &port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ip.clear();
    port = 0;
    if (got != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

// The socket closed on every path out of the connection.
class SocketCloser {
  public:
    explicit SocketCloser(int fd) : fd_(fd) {}
    ~SocketCloser() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    SocketCloser(const SocketCloser &) = delete;
    SocketCloser &operator=(const SocketCloser &) = delete;

  private:
    int fd_;
};

enum class Head { Complete, TooLarge, TimedOut, Closed };

// One connection as httplib sees it: reads come from the bytes already
// buffered first, then from the socket, and every read and write waits
// only until the request's deadlines.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int fd, const ConnectionLimits &limits, const std::atomic<socket_t> &listening)
        : fd_(fd), limits_(limits), listening_(listening) {}

    // Waits for the first byte of the next request.
    bool awaitRequest() {
        if (offset_ < buffer_.size())
            return true;
        if (waitUntil(fd_, POLLIN, Clock::now() + limits_.idleTime, listening_) != Wait::Ready)
            return false;
        return fill() > 0;
    }

    // Starts the clocks of a request whose first byte is buffered.
    void beginRequest() {
        const auto now = Clock::now();
        headDeadline_ = now + limits_.headTime;
        readDeadline_ = now + limits_.requestTime;
        writing_ = false;
    }

    // Buffers the whole head (up to and with its empty line) of the request.
    Head readHead() {
        size_t scanned = offset_;
        size_t lines = 0;
        for (;;) {
            for (size_t end; (end = buffer_.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
                const std::string_view line(buffer_.data() + scanned, end - scanned);
                if (line.empty() || line == "\r")
                    return end + 1 - offset_ <= limits_.headBytes ? Head::Complete : Head::TooLarge;
                if (++lines > limits_.headLines)
                    return Head::TooLarge;
            }
            if (buffer_.size() - offset_ > limits_.headBytes)
                return Head::TooLarge;
            switch (waitUntil(fd_, POLLIN, headDeadline_, listening_)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return Head::TimedOut;
            case Wait::Stopping:
            case Wait::Failed:
                return Head::Closed;
            }
            if (fill() <= 0)
                return Head::Closed;
        }
    }

    // A short answer of our own, for a request that is not handed on.
    void refuse(int status, std::string_view reason, std::string_view message) {
        const std::string body = std::string(R"({"error":")").append(message).append("\"}");
        const std::string response =
            "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        writeDeadline_ = Clock::now() + milliseconds(1000);
        writing_ = true;
        for (size_t sent = 0; sent < response.size();) {
            const ssize_t n = write(response.data() + sent, response.size() - sent);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    bool is_readable() const override {
        if (offset_ < buffer_.size())
            return true;
        const bool ready = waitUntil(fd_, POLLIN, readDeadline_, listening_) == Wait::Ready;
        readCut_ = readCut_ || !ready;
        return ready;
    }

    // A read of the request ran out of time or failed: what follows on the
    // connection is not the start of a request.
    bool readCut() const { return readCut_; }

    bool is_writable() const override {
        return waitUntil(fd_, POLLOUT, writeDeadline(), listening_) == Wait::Ready;
    }

    ssize_t read(char *ptr, size_t size) override {
        if (offset_ < buffer_.size()) {
            const size_t n = std::min(size, buffer_.size() - offset_);
            std::copy_n(buffer_.data() + offset_, n, ptr);
            offset_ += n;
            if (offset_ == buffer_.size()) {
                buffer_.clear();
                offset_ = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (waitUntil(fd_, POLLIN, readDeadline_, listening_) != Wait::Ready) {
            readCut_ = true;
            return -1;
        }
        return receive(ptr, size);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!writing_) { // the response starts: its own clock
            writeDeadline_ = Clock::now() + limits_.responseTime;
            writing_ = true;
        }
        if (waitUntil(fd_, POLLOUT, writeDeadline_, listening_) != Wait::Ready)
            return -1;
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    Clock::time_point writeDeadline() const {
        return writing_ ? writeDeadline_ : Clock::now() + limits_.responseTime;
    }

    ssize_t receive(char *ptr, size_t size) {
        for (;;) {
            const ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

    // Appends what the socket has to the buffer: the count, 0 when the
    // peer closed, -1 on an error.
    ssize_t fill() {
        if (offset_ > 0 && offset_ == buffer_.size()) {
            buffer_.clear();
            offset_ = 0;
        }
        const size_t old = buffer_.size();
        buffer_.resize(old + kReadChunk);
        const ssize_t n = receive(buffer_.data() + old, kReadChunk);
        buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        return n;
    }

    int fd_;
    const ConnectionLimits &limits_;
    const std::atomic<socket_t> &listening_;
    std::string buffer_; // received, not yet read by httplib, from offset_ on
    size_t offset_ = 0;
    Clock::time_point headDeadline_{}, readDeadline_{}, writeDeadline_{};
    mutable bool readCut_ = false;
    bool writing_ = false;
};

} // namespace

BoundedServer::BoundedServer(const ConnectionLimits &limits) : limits_(limits) {
    const size_t workers = std::max<size_t>(1, limits_.workers);
    new_task_queue = [workers] { return new ConnectionPool(workers); };
}

bool BoundedServer::widenAcceptQueue() {
    // listen() on a listening socket sets its queue anew.
    return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, SOMAXCONN) == 0;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    SocketCloser closer(sock);
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the browser's delayed ACK add ~40 ms to every answer.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    ConnectionStream stream(sock, limits_, svr_sock_);
    for (int served = 0; served < limits_.requestsPerConnection; ++served) {
        if (!stream.awaitRequest())
            return true;
        stream.beginRequest();
        switch (stream.readHead()) {
        case Head::Complete:
            break;
        case Head::TooLarge:
            stream.refuse(431, "Request Header Fields Too Large",
                          "the request's header lines are too many or too long");
            return false;
        case Head::TimedOut:
            stream.refuse(408, "Request Timeout", "the request did not arrive in time");
            return false;
        case Head::Closed:
            return false;
        }
        bool closed = false;
        const bool last = served + 1 == limits_.requestsPerConnection;
        if (!process_request(stream, last, closed, nullptr) || closed || stream.readCut())
            return true;
    }
    return true;
}

} // namespace penumbrascope::cli::preview
