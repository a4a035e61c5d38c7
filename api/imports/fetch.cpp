#include "api/imports/fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "api/send/client_options.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/http/send.hpp"
#include "formats/detect/document.hpp"

namespace tavrel::api::imports {

std::expected<engine::http::ClientOptions, ApiError> download_options(const workspace::Settings& settings,
                                                                      RedirectRule redirects, TimeoutRule timeout) {
    auto options = send::effective_client_options(settings, workspace::RequestSettings{});
    if (!options) return options;
    options->max_response_bytes = max_fetched_document_bytes;
    if (timeout == TimeoutRule::two_minutes && !options->timeout) options->timeout = std::chrono::seconds(120);
    if (redirects == RedirectRule::at_least_ten) {
        options->follow_redirects_enabled = true;
        options->max_redirects = std::max<std::uint32_t>(options->max_redirects, 10);
    }
    return options;
}

core::Task<std::expected<FetchedResponse, FetchFailure>> fetch_response(
    std::shared_ptr<Api> api, std::string url, std::shared_ptr<const engine::http::HostApproval> approval,
    RedirectRule redirects, TimeoutRule timeout) {
    auto options = download_options(api->settings_snapshot(), redirects, timeout);
    if (!options) co_return std::unexpected(FetchFailure{options.error(), std::nullopt});
    options->host_approval = std::move(approval);
    engine::http::EngineRequest request;
    request.method = "GET";
    request.url = std::string(text::trim(url));
    request.headers.push_back({"Accept", "application/json, application/yaml, */*"});
    auto& st = api->send_state();
    auto sent =
        co_await engine::http::http_send(std::move(request), st.tls(), st.blocking(), std::move(*options), nullptr);
    if (!sent) co_return std::unexpected(FetchFailure{std::nullopt, sent.error()});
    FetchedResponse out;
    out.status = sent->head.status;
    out.reason = sent->head.status_text;
    for (const auto& h : sent->head.headers)
        if (text::iequals(h.name, "content-type")) {
            out.content_type = h.value;
            break;
        }
    out.body = std::move(sent->body);
    out.truncated = sent->truncated;
    for (const auto& hop : sent->head.redirects) out.redirects.push_back(hop.url);
    out.final_url = sent->head.url;
    co_return out;
}

core::Task<std::expected<std::string, ApiError>> fetch_document(
    std::shared_ptr<Api> api, std::string url, std::shared_ptr<const engine::http::HostApproval> approval,
    TimeoutRule timeout) {
    auto fetch =
        fetch_response(std::move(api), std::move(url), std::move(approval), RedirectRule::as_settings, timeout);
    auto sent = co_await std::move(fetch);
    if (!sent) {
        if (sent.error().error) co_return std::unexpected(*sent.error().error);
        co_return std::unexpected(ApiError::network(*sent.error().send));
    }
    if (sent->status < 200 || sent->status > 299)
        co_return std::unexpected(
            ApiError::make(ErrorCode::network, fmt::format("Download failed: HTTP {} {}", sent->status, sent->reason)));
    if (sent->truncated) co_return std::unexpected(ApiError::invalid_input("The download is larger than 50 MB"));
    co_return formats::detect::decode_document_text(sent->body);
}

std::expected<std::string, FileReadFailure> read_regular_file(const std::string& path, std::uint64_t limit) {
    // Opened without waiting and checked on the open handle: a FIFO (or a path swapped for one)
    // would hold a blocking worker until a writer came, and a device might never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(FileReadFailure{FileReadFailure::Kind::io, errno});
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(FileReadFailure{FileReadFailure::Kind::io, errno});
    if (S_ISDIR(st.st_mode)) return std::unexpected(FileReadFailure{FileReadFailure::Kind::folder, EISDIR});
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadFailure{FileReadFailure::Kind::not_regular, 0});
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(FileReadFailure{FileReadFailure::Kind::too_large, 0});
    // Read up to one byte past the limit: a file that grew since its size was read still counts.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    while (bytes.size() <= limit) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(FileReadFailure{FileReadFailure::Kind::io, errno});
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    if (bytes.size() > limit) return std::unexpected(FileReadFailure{FileReadFailure::Kind::too_large, 0});
    return bytes;
}

std::expected<std::string, ApiError> read_document_file(const std::string& path) {
    auto read = read_regular_file(path, max_fetched_document_bytes);
    if (!read) {
        switch (read.error().kind) {
            case FileReadFailure::Kind::folder:
            case FileReadFailure::Kind::not_regular:
                return std::unexpected(ApiError::invalid_input(fmt::format("{} is not a file", path)));
            case FileReadFailure::Kind::too_large:
                return std::unexpected(ApiError::invalid_input("File is larger than 50 MB"));
            case FileReadFailure::Kind::io: break;
        }
        return std::unexpected(ApiError::make(
            ErrorCode::io,
            fmt::format("Could not read {}: {}", path, std::generic_category().message(read.error().err))));
    }
    return formats::detect::decode_document_text(*read);
}

}  // namespace tavrel::api::imports
