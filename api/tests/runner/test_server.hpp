#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests of collection runs (the rpc methods and
// `tavrel run`), written with Beast: one thread accepts, one thread per connection serves
// keep-alive requests. It records the target (and Authorization header) of every request it
// answers. Routes:
//   /status/<code>   answers that status with a short JSON body
//   /echo...         answers 200 with the request target and the "X-Run" header as JSON
//   /events          an event stream of one event, ended by the server
//   anything else    200 {"ok":true}
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::testing {

class TestServer {
public:
    TestServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~TestServer() {
        stopping_ = true;
        // Wakes the blocking accept with a connection of our own.
        boost::asio::ip::tcp::socket wake(io_);
        boost::system::error_code ec;
        wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        accept_thread_.join();
        // The lock is not held while the connections end: one that read a request just before
        // the shutdown takes it to record the target.
        std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets;
        {
            std::lock_guard lock(mu_);
            sockets = sockets_;
        }
        for (auto& s : sockets) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        for (auto& t : conn_threads_) t.join();
    }
    unsigned short port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mu_);
        return targets_;
    }
    // The Authorization header of each request that had one.
    std::vector<std::string> authorizations() const {
        std::lock_guard lock(mu_);
        return authorizations_;
    }

private:
    void accept_loop() {
        for (;;) {
            auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*socket, ec);
            if (ec || stopping_) return;
            std::lock_guard lock(mu_);
            sockets_.push_back(socket);
            conn_threads_.emplace_back([this, socket] { serve(*socket); });
        }
    }

    void serve(boost::asio::ip::tcp::socket& socket) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            boost::system::error_code ec;
            http::read(socket, buffer, req, ec);
            if (ec) return;
            const std::string target(req.target());
            {
                std::lock_guard lock(mu_);
                targets_.push_back(target);
                if (auto a = req.find(http::field::authorization); a != req.end())
                    authorizations_.emplace_back(a->value());
            }
            http::response<http::string_body> res;
            res.version(11);
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            if (target.starts_with("/status/")) {
                res.result(static_cast<unsigned>(std::stoi(target.substr(8))));
                res.body() = "{\"status\":" + target.substr(8) + "}";
            } else if (target == "/events") {
                res.result(http::status::ok);
                res.set(http::field::content_type, "text/event-stream");
                res.body() = "event: tick\ndata: 1\n\n";
            } else if (target.starts_with("/echo")) {
                res.result(http::status::ok);
                res.body() = "{\"target\":\"" + target + "\",\"run\":\"" + std::string(req["X-Run"]) + "\"}";
            } else {
                res.result(http::status::ok);
                res.body() = "{\"ok\":true}";
            }
            res.prepare_payload();
            http::write(socket, res, ec);
            if (ec || !req.keep_alive()) return;
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> conn_threads_;
    std::vector<std::string> targets_;
    std::vector<std::string> authorizations_;
};

}  // namespace tavrel::testing
