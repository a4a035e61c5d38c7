#include "api/catalog/download.hpp"

#include <fmt/format.h>

#include "api/imports/fetch.hpp"
#include "api/send/road.hpp"
#include "api/session/blocking.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "formats/openapi/import.hpp"

namespace tavrel::api::catalog {

namespace {

using formats::detect::DocumentKind;

bool starts_with_https(std::string_view url) { return url.size() >= 8 && text::iequals(url.substr(0, 8), "https://"); }

std::string status_text(std::uint16_t status, std::string_view reason) {
    auto phrase = text::trim(reason);
    return phrase.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, phrase);
}

std::optional<std::string> status_message(const CatalogEntry& source, std::string_view url, std::string_view host,
                                          std::uint16_t status, std::string_view reason) {
    if (status >= 200 && status <= 299) return std::nullopt;
    const auto st = status_text(status, reason);
    if (status == 401 || status == 403) return fmt::format("{} refused the download ({}).", host, st);
    if (status == 404 || status == 410)
        return fmt::format("The {} API description is no longer at {} ({}): the publisher moved or removed it.",
                           source.name, url, st);
    if (status == 429)
        return fmt::format("{} is limiting downloads right now ({}). Try again in a few minutes.", host, st);
    if (status >= 500 && status <= 599)
        return fmt::format("{} couldn't send the file right now ({}). Try again later.", host, st);
    return fmt::format("Downloading the {} API description from {} failed ({}).", source.name, host, st);
}

std::string insecure_message(const CatalogEntry& source, std::string_view hop) {
    return fmt::format("The download of the {} API description was redirected to {}, which isn't secure (https).",
                       source.name, hop);
}

struct Parsed {
    DocumentKind kind = DocumentKind::unknown;
    std::optional<Json> document;
    bool readable = false;
};

Parsed parse_description(const std::string& text) {
    Parsed out;
    out.kind = formats::detect::detect_document_kind(text);
    if (out.kind == DocumentKind::postman_collection || out.kind == DocumentKind::smithy_model) {
        out.readable = true;
        return out;
    }
    if (out.kind != DocumentKind::api_document) return out;
    auto doc = formats::openapi::parse_api_document(text);
    if (!doc || !formats::openapi::detect_openapi_version(*doc)) return out;
    out.document = std::move(*doc);
    out.readable = true;
    return out;
}

}  // namespace

std::expected<const CatalogEntry*, ApiError> find_catalog_entry(std::string_view id) {
    for (const auto& e : shipped_catalog())
        if (e.id == id) return &e;
    return std::unexpected(ApiError::not_found(fmt::format("No API \"{}\" in the catalog", id)));
}

std::expected<DownloadSource, ApiError> download_entry(const CatalogEntry& entry) {
    if (const auto* d = std::get_if<results::CatalogDownload>(&entry.source)) return DownloadSource{&entry, d->url};
    if (const auto* c = std::get_if<results::CatalogCompatible>(&entry.source)) {
        auto of = find_catalog_entry(c->of);
        if (!of) return std::unexpected(of.error());
        if (const auto* d = std::get_if<results::CatalogDownload>(&(*of)->source)) return DownloadSource{*of, d->url};
    }
    return std::unexpected(ApiError::invalid_input(fmt::format("{} isn't downloaded", entry.name)));
}

ApiError catalog_unavailable(const CatalogEntry& source, std::string_view message) {
    return ApiError::make(ErrorCode::catalog_unavailable,
                          fmt::format("{} You can download the {} API description from {} yourself and import the file "
                                      "(Import \u2192 File).",
                                      message, source.name, source.website));
}

std::string download_host(std::string_view url) {
    auto u = url::parse(url);
    if (!u || !u->has_host()) return std::string(url);
    return u->hostname();
}

bool looks_like_web_page(const std::optional<std::string>& content_type, std::string_view body) {
    if (content_type && text::ascii_lower(*content_type).find("text/html") != std::string::npos) return true;
    auto rest = text::trim_start(body);
    // The first 64 characters (whole UTF-8 sequences), lower-cased.
    std::size_t end = 0;
    for (std::size_t chars = 0; end < rest.size() && chars < 64; ++chars) {
        ++end;
        while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) ++end;
    }
    const auto prefix = text::ascii_lower(rest.substr(0, end));
    return prefix.starts_with("<!doctype html") || prefix.starts_with("<html");
}

core::Task<std::expected<DownloadedDescription, ApiError>> download_description(
    std::shared_ptr<Api> api, const CatalogEntry& entry, std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto resolved = download_entry(entry);
    if (!resolved) co_return std::unexpected(resolved.error());
    const CatalogEntry& source = *resolved->entry;
    const std::string url = resolved->url;

    SharedText text = api->document_cache().get(url);
    if (!text) {
        const std::string host = download_host(url);
        auto fetch = imports::fetch_response(api, url, std::move(host_hook), imports::RedirectRule::at_least_ten);
        auto fetched = co_await std::move(fetch);
        if (!fetched) {
            if (fetched.error().error) co_return std::unexpected(*fetched.error().error);
            // A host the agent may not reach is named as the hook refused it.
            if (host_hook && fetched.error().send->kind == engine::http::ErrorKind::not_allowed &&
                fetched.error().send->message.starts_with("Requests to "))
                co_return std::unexpected(ApiError::network(*fetched.error().send));
            std::string why = fetched.error().send->message;
            while (!why.empty() && why.back() == '.') why.pop_back();
            co_return std::unexpected(catalog_unavailable(
                source, fmt::format("Couldn't download the {} API description from {}: {}. Check your internet "
                                    "connection and try again.",
                                    source.name, host, why)));
        }
        if (auto m = status_message(source, url, host, fetched->status, fetched->reason))
            co_return std::unexpected(catalog_unavailable(source, *m));
        if (starts_with_https(url)) {
            std::vector<std::string> chain = fetched->redirects;
            chain.push_back(fetched->final_url);
            for (const auto& hop : chain)
                if (!starts_with_https(hop))
                    co_return std::unexpected(catalog_unavailable(source, insecure_message(source, hop)));
        }
        if (fetched->truncated)
            co_return std::unexpected(
                catalog_unavailable(source, fmt::format("The {} API description is larger than 50 MB.", source.name)));
        std::string decoded = formats::detect::decode_document_text(fetched->body);
        fetched->body.clear();
        if (looks_like_web_page(fetched->content_type, decoded)) {
            const std::string moved = fetched->final_url != url
                                          ? fmt::format(" (it now redirects to {})", fetched->final_url)
                                          : std::string();
            co_return std::unexpected(catalog_unavailable(
                source, fmt::format("{} now leads to a web page instead of the API description{}, so the file has "
                                    "probably moved.",
                                    url, moved)));
        }
        text = api->document_cache().store(url, std::move(decoded));
    }

    auto parse = on_blocking(*api, [text] { return parse_description(*text); });
    auto parsed = co_await std::move(parse);
    if (!parsed) co_return std::unexpected(parsed.error());
    if (!parsed->readable) {
        api->document_cache().forget(url);
        co_return std::unexpected(catalog_unavailable(
            source, fmt::format("The file at {} isn't an API description Tavrel can read any more (the publisher may "
                                "have changed it).",
                                url)));
    }
    DownloadedDescription out;
    out.text = std::move(text);
    out.kind = parsed->kind;
    out.document = std::move(parsed->document);
    co_return out;
}

}  // namespace tavrel::api::catalog
