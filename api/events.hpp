#pragma once
// Where the application reports what happens in the background, as application events
// (`events::ApiEvent`, api/events/event.hpp), and through which it opens links in the user's
// browser. The event is complete wherever one is emitted or a sink is defined.
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace tavrel::api {

namespace events {
struct ApiEvent;
}

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(events::ApiEvent event) = 0;
    // None on success, else the failure text.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;
};

// The command-line program's sink: no window, so events go nowhere.
class HeadlessSink final : public EventSink {
public:
    void emit(events::ApiEvent event) override;
    std::optional<std::string> open_url(const std::string&) override { return "No browser in headless mode"; }
};

}  // namespace tavrel::api
