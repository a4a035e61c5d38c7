#include "workspace/vars/render.hpp"

#include <algorithm>
#include <charconv>

#include "core/json/text_reader.hpp"
#include "workspace/dynamic/dynamic.hpp"

namespace tavrel::workspace {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::size_t kBraceScanLimit = 1024;

bool starts_with_dollar(std::string_view s) { return text::trim_start(s).starts_with('$'); }

// Walks a dotted path into a JSON value: object members, array indexes and "length".
std::optional<std::string> walk(const Json& root, std::string_view path) {
    const Json* cur = &root;
    Json length_holder;
    while (true) {
        const auto dot = path.find('.');
        const auto seg = path.substr(0, dot);
        if (cur->is_object()) {
            const auto& obj = cur->get_ref<const Json::object_t&>();
            auto it = std::find_if(obj.begin(), obj.end(), [&](const auto& kv) { return kv.first == seg; });
            if (it == obj.end()) return std::nullopt;
            cur = &it->second;
        } else if (cur->is_array()) {
            if (seg == "length") {
                length_holder = Json(static_cast<std::uint64_t>(cur->size()));
                cur = &length_holder;
            } else {
                auto digits = seg;
                if (digits.starts_with('+')) digits.remove_prefix(1);
                if (digits.empty() ||
                    !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return std::nullopt;
                std::uint64_t idx = 0;
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), idx);
                if (ec != std::errc() || idx >= cur->size()) return std::nullopt;
                cur = &(*cur)[static_cast<std::size_t>(idx)];
            }
        } else {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    if (cur->is_string()) return cur->get<std::string>();
    if (cur->is_null()) return std::string();
    return cur->dump();
}

std::optional<std::string> dotted(const VariableLayer& layer, std::string_view name) {
    for (auto dot = name.rfind('.'); dot != std::string_view::npos;
         dot = dot == 0 ? std::string_view::npos : name.rfind('.', dot - 1)) {
        auto it = layer.values.find(std::string(name.substr(0, dot)));
        if (it != layer.values.end()) {
            if (auto parsed = json::parse_json(it->second)) {
                if (auto v = walk(*parsed, name.substr(dot + 1))) return v;
            }
        }
        if (dot == 0) break;
    }
    return std::nullopt;
}

class Renderer {
public:
    Renderer(const ResolveContext& ctx, Unresolved& unresolved, unsigned depth, std::size_t& budget)
        : ctx_(ctx), unresolved_(unresolved), depth_(depth), budget_(budget) {}

    std::string run(std::string_view text) {
        if (text.find(kOpen) == std::string_view::npos) return std::string(text);
        out_.reserve(text.size());
        std::string_view rest = text;
        while (true) {
            const auto open = rest.find(kOpen);
            if (open == std::string_view::npos) {
                out_.append(rest);
                break;
            }
            out_.append(rest.substr(0, open));
            const std::string_view t = rest.substr(open + 2);
            const auto close = t.find(kClose);
            if (close == std::string_view::npos) {
                out_.append(kOpen);
                out_.append(t);
                break;
            }
            const std::string_view raw = t.substr(0, close);
            if (raw.find(kOpen) == std::string_view::npos) {
                const auto name = text::trim(raw);
                if (name.empty() || raw.find('\n') != std::string_view::npos) {
                    out_.append(kOpen);
                    rest = t;
                    continue;
                }
                resolve(name, raw, name);
                rest = t.substr(close + 2);
                continue;
            }
            rest = nested(t, raw);
        }
        return std::move(out_);
    }

private:
    // A reference whose name holds references: {{ {{prefix}}_id }}.
    std::string_view nested(std::string_view t, std::string_view raw) {
        const auto k = raw.rfind(kOpen);
        auto literal = [&]() {
            out_.append(kOpen);
            out_.append(t.substr(0, k));
            return t.substr(k);
        };
        if (depth_ >= max_render_depth || starts_with_dollar(raw)) return literal();
        const std::size_t limit = std::min(t.size(), kBraceScanLimit);
        std::size_t match = std::string_view::npos;
        int counter = 1;
        for (std::size_t i = 0; i + 1 < limit;) {
            if (t[i] == '}' && t[i + 1] == '}') {
                if (counter == 1) {
                    match = i;
                    break;
                }
                --counter;
                i += 2;
            } else if (t[i] == '{' && t[i + 1] == '{') {
                ++counter;
                i += 2;
            } else {
                ++i;
            }
        }
        if (match == std::string_view::npos) return literal();
        const auto inner = t.substr(0, match);
        std::string rendered = render_template(ctx_, inner, unresolved_, depth_ + 1, budget_);
        if (rendered.find(kOpen) != std::string::npos || rendered.find('\n') != std::string::npos ||
            text::is_blank(rendered)) {
            out_.append(kOpen);
            out_.append(rendered);
            out_.append(kClose);
        } else {
            resolve(text::trim(rendered), rendered, text::trim(inner));
        }
        return t.substr(match + 2);
    }

    bool spend(std::size_t len) {
        if (len >= budget_) return false;
        budget_ -= len + 1;
        return true;
    }

    void unresolved(std::string_view keep, std::string_view record) {
        unresolved_.insert(std::string(record));
        out_.append(kOpen);
        out_.append(keep);
        out_.append(kClose);
    }

    void resolve(std::string_view name, std::string_view keep, std::string_view record) {
        const std::string key(name);
        for (const auto& layer : ctx_.layers) {
            if (auto it = layer.values.find(key); it != layer.values.end()) {
                const auto& value = it->second;
                if (!spend(value.size())) return unresolved(keep, record);
                if (layer.structured) {
                    out_.append(value);
                } else if (depth_ >= max_render_depth) {
                    out_.append(value);
                    unresolved_.insert(std::string(record));
                } else {
                    out_.append(render_template(ctx_, value, unresolved_, depth_ + 1, budget_));
                }
                return;
            }
            if (layer.structured) {
                if (auto v = dotted(layer, name)) {
                    if (!spend(v->size())) return unresolved(keep, record);
                    out_.append(*v);
                    return;
                }
            }
        }
        if (name.starts_with('$')) {
            if (auto v = dynamic::evaluate(name)) {
                if (!spend(v->size())) return unresolved(keep, record);
                out_.append(*v);
                return;
            }
        }
        unresolved(keep, record);
    }

    const ResolveContext& ctx_;
    Unresolved& unresolved_;
    unsigned depth_;
    std::size_t& budget_;
    std::string out_;
};

}  // namespace

std::string render_template(const ResolveContext& ctx, std::string_view text, Unresolved& unresolved, unsigned depth,
                            std::size_t& budget) {
    return Renderer(ctx, unresolved, depth, budget).run(text);
}

std::optional<std::string> unresolved_url_error(std::string_view url, const Unresolved& names) {
    std::string_view host = url;
    if (auto p = url.find("://"); p != std::string_view::npos) host = url.substr(p + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    const bool leading = text::trim_start(url).starts_with(kOpen);
    if (host.find(kOpen) == std::string_view::npos && !leading) return std::nullopt;
    std::string subject;
    for (const auto& n : names) {
        if (!leading && host.find(n) == std::string_view::npos) continue;
        if (!subject.empty()) subject += ", ";
        subject += "{{" + n + "}}";
    }
    if (subject.empty()) subject = "A variable";
    return subject +
           " in the URL is not defined. Select an environment that defines it, or add it under "
           "Environments. Names are case-sensitive.";
}

}  // namespace tavrel::workspace
