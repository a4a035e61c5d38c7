#include "load/run/capture.hpp"

#include <re2/re2.h>

#include "core/text/trim.hpp"
#include "formats/match/json_selector.hpp"

namespace tavrel::load::run {

struct CompiledCapture {
    std::string variable;
    workspace::CaptureFrom from = workspace::CaptureFrom::json;
    std::string header;  // lower case
    std::optional<formats::match::JsonSelector> selector;
    std::unique_ptr<RE2> regex;
};

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> find_value(const CompiledCapture& c, const engine::pool::CapturedResponse& response,
                                      const Json* document) {
    switch (c.from) {
        case workspace::CaptureFrom::header:
            for (const auto& [name, value] : response.headers)
                if (name == c.header) return value;
            return std::nullopt;
        case workspace::CaptureFrom::json:
            if (!document) return std::nullopt;
            return c.selector->select(*document);
        case workspace::CaptureFrom::regex: {
            if (response.body.size() > capture_body_limit) return std::nullopt;
            const re2::StringPiece text(response.body);
            if (c.regex->NumberOfCapturingGroups() >= 1) {
                std::string group;
                if (RE2::PartialMatch(text, *c.regex, &group)) return group;
                return std::nullopt;
            }
            re2::StringPiece whole;
            if (c.regex->Match(text, 0, text.size(), RE2::UNANCHORED, &whole, 1)) return std::string(whole);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string capture_error(std::string_view name, std::string error) {
    return "capture '" + std::string(name) + "': " + std::move(error);
}

std::string capture_regex_error(std::string_view name, std::string_view error) {
    return "capture '" + std::string(name) + "': invalid regular expression: " + std::string(error);
}

std::string format_label_error(std::string_view label, std::string_view error) {
    return std::string(label) + ": " + std::string(error);
}

std::expected<CompiledCaptures, std::string> compile_captures(const std::vector<workspace::LoadCapture>& captures) {
    CompiledCaptures out;
    for (const auto& capture : captures) {
        auto c = std::make_shared<CompiledCapture>();
        c->variable = std::string(text::trim(capture.variable));
        if (c->variable.empty()) continue;
        c->from = capture.from;
        switch (capture.from) {
            case workspace::CaptureFrom::header:
                c->header = lower(text::trim(capture.path));
                if (c->header.empty()) return std::unexpected(capture_error(c->variable, "the header name is empty"));
                break;
            case workspace::CaptureFrom::json: {
                auto selector = formats::match::JsonSelector::parse(capture.path);
                if (!selector) return std::unexpected(capture_error(c->variable, selector.error()));
                c->selector = std::move(*selector);
                break;
            }
            case workspace::CaptureFrom::regex: {
                RE2::Options options;
                options.set_log_errors(false);
                c->regex = std::make_unique<RE2>(capture.path, options);
                if (!c->regex->ok()) return std::unexpected(capture_regex_error(c->variable, c->regex->error()));
                break;
            }
        }
        out.items.push_back(std::move(c));
    }
    return out;
}

std::uint32_t apply_captures(const CompiledCaptures& captures, const engine::pool::CapturedResponse& response,
                             UserValues& values) {
    std::optional<Json> document;
    bool parsed = false;
    std::uint32_t misses = 0;
    for (const auto& c : captures.items) {
        const Json* doc = nullptr;
        if (c->from == workspace::CaptureFrom::json) {
            if (!parsed) {
                parsed = true;
                if (response.body.size() <= capture_body_limit) {
                    auto j = Json::parse(response.body, nullptr, false);
                    if (!j.is_discarded()) document = std::move(j);
                }
            }
            doc = document ? &*document : nullptr;
        }
        auto found = find_value(*c, response, doc);
        if (!found) {
            ++misses;
            continue;
        }
        bool replaced = false;
        for (auto& [name, value] : values.captured)
            if (name == c->variable) {
                value = *found;
                replaced = true;
                break;
            }
        if (!replaced) values.captured.emplace_back(c->variable, std::move(*found));
    }
    return misses;
}

}  // namespace tavrel::load::run
