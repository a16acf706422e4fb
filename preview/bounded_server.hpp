// bounded_server.hpp - an HTTP server whose connections cannot hold it
// hostage: each request must arrive whole within a time limit, its head
// (request line and header lines) within a size and line-count limit, and
// connections are served by a pool far larger than the render slots
// (threads started as connections need them).
//
// httplib reads a request with a timeout per read only, so a client that
// sends one byte every few seconds keeps a worker for ever, and it keeps
// every header line it is sent. This server reads each request's head
// itself, under those limits, before handing the buffered bytes to
// httplib's request processing; the body, and the response, are read and
// written under deadlines too.
#pragma once

#include "connection_limits.hpp"

#include <httplib.h>

namespace penumbrascope::cli::preview {

class BoundedServer : public httplib::Server {
  public:
    explicit BoundedServer(const ConnectionLimits &limits);

    // After binding: lets connections that arrive together wait to be
    // accepted (httplib listens with a queue of 5, and a burst beyond it
    // has its connections reset). False when the socket refuses.
    bool widenAcceptQueue();

  private:
    // httplib's hook for serving one accepted connection (its TLS server
    // overrides the same one).
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
};

} // namespace penumbrascope::cli::preview
