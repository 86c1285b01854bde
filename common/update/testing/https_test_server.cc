#include "common/update/testing/https_test_server.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace common::testing {

namespace {

EVP_PKEY* makeKey()
{
    return EVP_EC_gen("P-256");
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext)
    {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

X509* makeCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      long serial, bool ca)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (ca)
    {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert, signer, NID_subject_key_identifier, "hash");
    }
    else
    {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_authority_key_identifier, "keyid");
    }
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

bool readRequestLine(SSL* ssl, QByteArray* target)
{
    QByteArray request;
    char buffer[1024];
    while (!request.contains("\r\n\r\n") && request.size() < 16384)
    {
        const int read = SSL_read(ssl, buffer, sizeof(buffer));
        if (read <= 0)
            return false;
        request.append(buffer, read);
    }
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    if (words.size() < 2)
        return false;
    *target = words[1];
    return true;
}

} // namespace

HttpsTestServer::HttpsTestServer()
{
    EVP_PKEY* ca_key = makeKey();
    X509* ca = makeCertificate(ca_key, "Kelto Test CA", nullptr, nullptr, 1, true);
    EVP_PKEY* server_key = makeKey();
    X509* server = makeCertificate(server_key, "127.0.0.1", ca, ca_key, 2, false);

    if (FILE* file = fopen(QFile::encodeName(caFile()).constData(), "w"))
    {
        PEM_write_X509(file, ca);
        fclose(file);
    }

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, server);
    SSL_CTX_use_PrivateKey(ctx, server_key);
    ssl_ctx_ = ctx;

    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (fd >= 0)
            close(fd);
        return;
    }
    listen_fd_ = fd;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this]() { serve(); });
}

HttpsTestServer::~HttpsTestServer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

QString HttpsTestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port_);
}

QString HttpsTestServer::caFile() const
{
    return dir_.filePath(QStringLiteral("ca.pem"));
}

void HttpsTestServer::setRoute(const QByteArray& path, int status, const QByteArray& body)
{
    std::lock_guard<std::mutex> locker(lock_);
    routes_[path] = Route{ status, body };
}

QList<QByteArray> HttpsTestServer::requests() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return requests_;
}

void HttpsTestServer::serve()
{
    // A client that gives up early (a reply over its size limit) closes while we still write:
    // that must fail the write, not end the test process with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // Wakes every 100 ms to notice the end; a test lasts seconds, so this stays bounded.
    while (!stop_)
    {
        pollfd pfd{ listen_fd_, POLLIN, 0 };
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        timeval timeout{ 5, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        handle(fd);
        close(fd);
    }
}

void HttpsTestServer::handle(int fd)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    QByteArray target;
    if (SSL_accept(ssl) == 1 && readRequestLine(ssl, &target))
    {
        Route route{ 404, QByteArray("not found") };
        {
            std::lock_guard<std::mutex> locker(lock_);
            requests_.append(target);
            const QByteArray path = target.left(target.indexOf('?') >= 0 ? target.indexOf('?') : target.size());
            auto it = routes_.find(path);
            if (it != routes_.end())
                route = it.value();
        }

        QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n" +
                              "Content-Type: application/octet-stream\r\n" +
                              "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n" +
                              "Connection: close\r\n\r\n" + route.body;
        qsizetype sent = 0;
        while (sent < response.size())
        {
            const int written = SSL_write(ssl, response.constData() + sent,
                                          static_cast<int>(std::min<qsizetype>(response.size() - sent, 65536)));
            if (written <= 0)
                break;
            sent += written;
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

} // namespace common::testing
