#pragma once
// The recording HTTP peer with the routes the tests of collection runs (the rpc methods and
// `tavrel run`) call, and the parts of its requests they check:
//   /status/<code>   answers that status with a short JSON body
//   /echo...         answers 200 with the request target and the "X-Run" header as JSON
//   /events          an event stream of one event
//   /events/open     an event stream of two events that the server keeps open
//   anything else    200 {"ok":true}
#include <string>
#include <vector>

#include "testsupport/recording_http.hpp"

namespace tavrel::testing {

inline testsupport::HttpReply run_route(const testsupport::HttpRequest& r) {
    const auto& t = r.target;
    const auto json = [](int status, const std::string& body) {
        return testsupport::HttpReply{testsupport::http_response(status, body, "Content-Type: application/json\r\n")};
    };
    if (t.starts_with("/status/")) return json(std::stoi(t.substr(8)), "{\"status\":" + t.substr(8) + "}");
    if (t == "/events")
        return testsupport::HttpReply{
            testsupport::http_response(200, "event: tick\ndata: 1\n\n", "Content-Type: text/event-stream\r\n")};
    if (t == "/events/open") {
        testsupport::HttpReply open{
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\nevent: tick\ndata: 1\n\ndata: 2\n\n"};
        open.hold = true;
        return open;
    }
    if (t.starts_with("/echo")) {
        const auto* run = r.header("X-Run");
        return json(200, "{\"target\":\"" + t + "\",\"run\":\"" + (run ? *run : std::string()) + "\"}");
    }
    return json(200, "{\"ok\":true}");
}

class RunPeer : public testsupport::RecordingHttp {
public:
    RunPeer() : RecordingHttp(run_route) {}
    std::string base() const { return origin(); }
    // The target of every request, in the order they came.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.target);
        return out;
    }
    // The Authorization header of each request that had one.
    std::vector<std::string> authorizations() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            if (const auto* a = r.header("Authorization")) out.push_back(*a);
        return out;
    }
};

}  // namespace tavrel::testing
