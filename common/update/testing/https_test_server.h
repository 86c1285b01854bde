// A small HTTPS server for tests, on 127.0.0.1 at an ephemeral port. It makes its own
// certificate authority and a server certificate for 127.0.0.1 when constructed; tests trust
// the authority with common::setCaBundleForTesting(caFile()). Each route answers with a fixed
// status and body; unknown paths get 404. One connection at a time, each request on its own
// connection; every wait is bounded.

#ifndef COMMON_UPDATE_TESTING_HTTPS_TEST_SERVER_H
#define COMMON_UPDATE_TESTING_HTTPS_TEST_SERVER_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

namespace common::testing {

class HttpsTestServer
{
public:
    HttpsTestServer();
    ~HttpsTestServer();

    bool isValid() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>".
    QString baseUrl() const;
    // The authority's certificate (PEM file).
    QString caFile() const;

    // Answers GET |path| (query excluded) with |status| and |body|.
    void setRoute(const QByteArray& path, int status, const QByteArray& body);
    // The request targets received so far, query included.
    QList<QByteArray> requests() const;

private:
    struct Route
    {
        int status = 200;
        QByteArray body;
    };

    void serve();
    void handle(int fd);

    QTemporaryDir dir_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic_bool stop_{ false };
    mutable std::mutex lock_;
    QMap<QByteArray, Route> routes_;
    QList<QByteArray> requests_;
    std::thread thread_;
};

} // namespace common::testing

#endif // COMMON_UPDATE_TESTING_HTTPS_TEST_SERVER_H
