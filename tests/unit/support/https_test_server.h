// A small HTTPS server on 127.0.0.1 for download tests. Its certificate authority and the
// server's certificate (for the names it is given) are made when it starts; nothing is read
// from or written outside a temporary folder. One connection at a time, one request each.
#pragma once

#include "platform/net/https_get.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmont::testing {

class HttpsTestServer {
public:
    struct Answer {
        std::string head;  // status line and header lines, each ending in CRLF
        std::string body;
    };
    // 200 with the body; without Content-Length the end of the body is the end of the connection.
    static Answer ok(std::string body, bool announce_length = true);
    static Answer redirect(std::string const& location);
    static Answer status(std::string status_line);

    explicit HttpsTestServer(std::vector<std::string> const& host_names);
    ~HttpsTestServer();
    HttpsTestServer(HttpsTestServer const&) = delete;
    HttpsTestServer& operator=(HttpsTestServer const&) = delete;

    // What a GET of `path` (with the request's Host header's host) is answered.
    void answer(std::string const& host, std::string const& path, Answer answer);
    // Every host named reaches this server on port 443; the test authority is trusted.
    platform::HttpsRouting routing() const;
    // "host path" of every request received, in order.
    std::vector<std::string> requests() const;
    // The User-Agent of each of those requests (empty when it had none), in the same order.
    std::vector<std::string> user_agents() const;
    // Forgets the requests received so far, for a test that starts the program again.
    void forget_requests();

private:
    void serve();
    void serve_one(int client);

    std::vector<std::string> m_hosts;
    std::string m_folder;
    std::string m_ca_file;
    int m_listener { -1 };
    int m_port { 0 };
    void* m_context { nullptr };
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_user_agents;
    std::thread m_thread;
};

}  // namespace quillmont::testing
