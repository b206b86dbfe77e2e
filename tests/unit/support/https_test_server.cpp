/*
 * Runs an HTTPS server on a loopback port for tests. The constructor makes a throwaway certificate
 * authority and a server certificate for the given host names, writes the authority to a temporary
 * folder, and starts a thread that serves connections one at a time. Tests register canned answers
 * per host and path with answer(), point a client at the server through routing(), and read back
 * the recorded requests and user agents. The mutex guards the answers and records shared by the
 * serving thread and the test. The destructor stops the thread, frees the context and deletes the
 * folder.
 */
#include "tests/unit/support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quillmont::testing {

namespace {

// Any failed setup step throws a runtime_error prefixed with "test server: ", so the constructor
// stops at the first failure.
void require(bool ok, char const* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test server: ") + what);
}

// The context carries both issuer and subject, so values such as "hash" and "keyid" are derived
// from the right certificates. X509_add_ext keeps its own copy, so ours is freed.
void add_extension(X509* cert, X509* issuer, int nid, char const* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension, "certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Only the self-signed branch is used here: with no issuer, the certificate names and signs itself
// and gets the authority extensions.
X509* make_certificate(EVP_PKEY* key, char const* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial)
{
    X509* cert = X509_new();
    // Version numbers are zero-based, so 2 makes an X.509 v3 certificate, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from one hour before now to one day after.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86'400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* const signer = issuer ? issuer : cert;
    if (!issuer) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert, signer, NID_subject_key_identifier, "hash");
    }
    require(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

}  // namespace

// Without Content-Length the client can only find the body's end at close; serve_one always adds
// Connection: close. For example, a body "abc" announces "Content-Length: 3".
HttpsTestServer::Answer HttpsTestServer::ok(std::string body, bool announce_length)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (announce_length)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return { head, std::move(body) };
}

// Heads here omit the blank line; serve_one appends Connection: close and the closing CRLF pair.
HttpsTestServer::Answer HttpsTestServer::redirect(std::string const& location)
{
    return { "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n", "" };
}

// "no, sorry" is exactly 9 bytes, matching the announced length; for example, status("403
// Forbidden") sends that status line.
HttpsTestServer::Answer HttpsTestServer::status(std::string status_line)
{
    return { "HTTP/1.1 " + status_line + "\r\nContent-Length: 9\r\n", "no, sorry" };
}

HttpsTestServer::HttpsTestServer(std::vector<std::string> const& host_names)
    : m_hosts(host_names)
{
    // A client that stops reading mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // mkdtemp rewrites the XXXXXX in place, so the string becomes the created folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-tls-XXXXXX").string();
    require(::mkdtemp(pattern.data()), "temporary folder");
    m_folder = pattern;

    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    require(ca_key && server_key, "key generation");
    X509* ca = make_certificate(ca_key, "Quillmont test authority", nullptr, nullptr, 1);
    X509* server = X509_new();
    {
        // The server's certificate: the host names as subject alternative names, signed by the authority.
        X509_set_version(server, 2);
        // Serial 2 keeps it distinct from the authority's serial 1.
        ASN1_INTEGER_set(X509_get_serialNumber(server), 2);
        X509_gmtime_adj(X509_getm_notBefore(server), -3600);
        X509_gmtime_adj(X509_getm_notAfter(server), 86'400);
        X509_set_pubkey(server, server_key);
        X509_NAME* name = X509_get_subject_name(server);
        // host_names must not be empty: its first entry is the common name.
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(host_names.front().c_str()), -1,
            -1, 0);
        X509_set_issuer_name(server, X509_get_subject_name(ca));
        std::string names;
        // For example, {"a.test", "b.test"} gives "DNS:a.test,DNS:b.test".
        for (auto const& host : host_names)
            names += (names.empty() ? "DNS:" : ",DNS:") + host;
        add_extension(server, ca, NID_subject_alt_name, names.c_str());
        add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(server, ca, NID_ext_key_usage, "serverAuth");
        // "keyid" copies the subject key identifier that make_certificate gave the authority.
        add_extension(server, ca, NID_authority_key_identifier, "keyid");
        require(X509_sign(server, ca_key, EVP_sha256()) > 0, "signing");
    }
    // This file is what routing() hands clients to trust.
    m_ca_file = m_folder + "/ca.pem";
    FILE* file = std::fopen(m_ca_file.c_str(), "w");
    require(file && PEM_write_X509(file, ca), "writing the authority");
    std::fclose(file);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(context && SSL_CTX_use_certificate(context, server) == 1 && SSL_CTX_use_PrivateKey(context, server_key) == 1,
        "server context");
    // The context keeps its own references to the certificate and key, so the local ones are
    // freed.
    m_context = context;
    X509_free(ca);
    X509_free(server);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(server_key);

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one, and getsockname then reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(m_listener, 8) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer()
{
    // serve() checks this after each 50 ms poll, so the join waits at most for the current client,
    // whose waits are bounded by its timeouts.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void HttpsTestServer::answer(std::string const& host, std::string const& path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    // The key is "host path"; a second answer for the same pair replaces the first.
    m_answers[host + " " + path] = std::move(answer);
}

platform::HttpsRouting HttpsTestServer::routing() const
{
    platform::HttpsRouting routing { .ca_file = m_ca_file };
    for (auto const& host : m_hosts)
        routing.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(m_port));
    return routing;
}

std::vector<std::string> HttpsTestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> HttpsTestServer::user_agents() const
{
    std::lock_guard lock(m_mutex);
    return m_user_agents;
}

void HttpsTestServer::forget_requests()
{
    std::lock_guard lock(m_mutex);
    // Both are cleared together because serve_one pushes to them in pairs, keeping their indices
    // aligned.
    m_requests.clear();
    m_user_agents.clear();
}

void HttpsTestServer::serve()
{
    while (!m_stop) {
        pollfd waiting { m_listener, POLLIN, 0 };
        // The short poll timeout is what lets the loop notice m_stop.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Every wait on a client is bounded, so a stuck client cannot hold the test.
        timeval limit { 5, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        serve_one(client);
        ::close(client);
    }
}

void HttpsTestServer::serve_one(int client)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    SSL_set_fd(ssl, client);
    // A failed handshake is dropped without being recorded.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string request;
    char block[4096];
    // Reads stop at the end of the headers or at 64 KiB; a request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65'536) {
        int n = SSL_read(ssl, block, sizeof block);
        if (n <= 0)
            break;
        request.append(block, static_cast<std::size_t>(n));
    }
    std::string path, host;
    if (auto space = request.find(' '); space != std::string::npos)
        path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    if (auto at = request.find("\r\nHost: "); at != std::string::npos) {
        // 8 is the length of "\r\nHost: ", and any port is cut off, so "a.test:443" becomes
        // "a.test".
        host = request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
        host = host.substr(0, host.find(':'));
    }
    std::string user_agent;
    if (auto at = request.find("\r\nUser-Agent: "); at != std::string::npos)
        user_agent = request.substr(at + 14, request.find("\r\n", at + 14) - at - 14);
    Answer answer { "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", "" };
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the lookup, so unanswered requests show up too and get the 404.
        m_requests.push_back(host + " " + path);
        m_user_agents.push_back(user_agent);
        if (auto it = m_answers.find(host + " " + path); it != m_answers.end())
            answer = it->second;
    }
    std::string const bytes = answer.head + "Connection: close\r\n\r\n" + answer.body;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Writes go in pieces of at most 16 KiB, the largest TLS record, and fit the int that
        // SSL_write takes.
        int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 16'384)));
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // This sends close_notify without waiting for the peer's reply.
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace quillmont::testing
