#pragma once
// What a finished response becomes in the send result, and the store that keeps its whole body
// for later reads by id ("response.text", "response.save", the agent tools).
//
// `KeptResponses` holds the bodies of the 30 most recent responses, shared and immutable, and
// drops older ones while their total passes 512 MiB (the newest always stays). The body view is
// cut to display limits so the rpc result stays small while the full body stays available.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/results/send.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"
#include "engine/http/response.hpp"

namespace tavrel::api::send {

inline constexpr std::size_t max_kept_responses = 30;
inline constexpr std::uint64_t max_kept_bytes = 536'870'912;
inline constexpr std::size_t max_view_text = 10'485'760;
inline constexpr std::size_t max_pretty_source = 5'242'880;
inline constexpr std::size_t max_view_image = 8'388'608;
inline constexpr std::size_t max_view_binary = 65'536;
inline constexpr std::size_t sniff_window = 8'192;
inline constexpr std::size_t max_response_text = 1'048'576;

using SharedBody = std::shared_ptr<const std::string>;

class KeptResponses {
public:
    void keep(std::string id, SharedBody body);
    SharedBody get(std::string_view id) const;

private:
    mutable std::mutex mu_;
    std::deque<std::pair<std::string, SharedBody>> entries_;
    std::uint64_t total_ = 0;
};

// A random version 4 UUID, lower-case, 36 characters.
std::string random_uuid();

// The text re-indented with two spaces per level, or none when it is not exactly one JSON value
// (followed only by white space). Strings, numbers and key order are copied as written.
std::optional<std::string> reindent_json(std::string_view text);

struct BodyView {
    std::string kind;  // "text", "image", "binary"
    std::optional<std::string> content_type;
    std::uint64_t size = 0;
    std::optional<std::string> text;
    std::optional<std::string> pretty;
    std::optional<std::string> base64;
    bool display_truncated = false;
    bool download_truncated = false;
    std::optional<std::string> decode_warning;

    Json to_json() const&;
    Json to_json() &&;  // the texts moved, not copied
    results::ResponseBody to_record() &&;
};

// The result forms of what the HTTP client measured.
// With `redactions`, the request as sent (its URL and header values) is masked as the request
// console masks it.
results::ResponseHead result_head(const engine::http::ResponseHead& head,
                                  const std::vector<Redaction>* redactions = nullptr);
results::CookieInfo result_cookie(const engine::http::CookieInfo& cookie);
// The TLS facts of a connection as results carry them.
results::TlsFacts result_tls_facts(const engine::http::TlsFacts& tls);

// The view of a body under its first Content-Type (none: sniffed).
BodyView body_view(const std::string& body, const engine::http::Headers& headers);

// The send result: a fresh response id, the head, timing and connection details, the body view
// and the unresolved names. The body moves into `kept`.
Json build_send_result(KeptResponses& kept, engine::http::HttpResponse response,
                       const std::vector<std::string>& unresolved, BodyView* view_out = nullptr,
                       const std::vector<Redaction>* redactions = nullptr);

// The send result as its record, `look` shown the body view before its texts move into it.
results::SendResult send_result_record(KeptResponses& kept, engine::http::HttpResponse response,
                                       const std::vector<std::string>& unresolved,
                                       const std::function<void(const BodyView&)>& look,
                                       const std::vector<Redaction>* redactions);
// The record written as "http.send" answers it, its body's texts moved, not copied.
Json send_result_json(results::SendResult result);

// The same result as JSON, `look` shown the body view before its texts move into it: what the caller
// keeps of the view costs no copy of the whole of it.
Json build_send_result(KeptResponses& kept, engine::http::HttpResponse response,
                       const std::vector<std::string>& unresolved, const std::function<void(const BodyView&)>& look,
                       const std::vector<Redaction>* redactions);

// "response.text": the kept body as text, re-indented when asked and possible.
std::expected<Json, ApiError> response_text(const KeptResponses& kept, std::string_view id, bool pretty);

inline ApiError response_gone() {
    return ApiError::not_found("That response is no longer available; send the request again");
}

}  // namespace tavrel::api::send
