#include "formats/filters/json_diff.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json/path.hpp"
#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"

namespace tavrel::formats::filters {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // …

std::expected<Json, std::string> parse_diff_document(std::string_view label, std::string_view text) {
    if (text.size() > max_diff_document_bytes)
        return std::unexpected(
            fmt::format("The {} document is larger than {} MB", label, max_diff_document_bytes / 1'048'576));
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    if (text::is_blank(text)) return std::unexpected(fmt::format("The {} document is empty", label));
    auto v = json::parse_json(text);
    if (!v) return std::unexpected(fmt::format("The {} document isn't valid JSON: {}", label, v.error().text()));
    return std::move(*v);
}

// The first `limit` Unicode scalar values of a valid UTF-8 text, and whether it had more.
std::string_view first_characters(std::string_view s, std::size_t limit, bool& more) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (count == limit) {
            more = true;
            return s.substr(0, i);
        }
        ++count;
    }
    more = false;
    return s;
}

bool plain_key(std::string_view key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

struct DiffState {
    DiffOutcome out;
    bool ignore_order = false;
    std::string path = "$";

    std::size_t push_key(std::string_view key) {
        const std::size_t mark = path.size();
        if (plain_key(key)) {
            path += '.';
            path += key;
            return mark;
        }
        path += "['";
        for (char c : key) {
            switch (c) {
                case '\t': path += "\\t"; break;
                case '\n': path += "\\n"; break;
                case '\r': path += "\\r"; break;
                case '\'': path += "\\'"; break;
                case '\\': path += "\\\\"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20)
                        path += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                    else path += c;
            }
        }
        path += "']";
        return mark;
    }
    std::size_t push_index(std::size_t i) {
        const std::size_t mark = path.size();
        fmt::format_to(std::back_inserter(path), "[{}]", i);
        return mark;
    }
    void cut_back(std::size_t mark) { path.resize(mark); }

    void record(DiffKind kind, const Json* left, const Json* right) {
        std::uint32_t& counter = kind == DiffKind::added     ? out.added
                                 : kind == DiffKind::removed ? out.removed
                                                             : out.changed;
        ++counter;
        if (out.differences.size() >= max_stored_differences) return;
        out.differences.push_back({path, kind, left ? std::optional(display_diff_value(*left)) : std::nullopt,
                                   right ? std::optional(display_diff_value(*right)) : std::nullopt});
    }
};

enum class Step : std::uint8_t { keep, del, ins };
struct EditOp {
    Step step;
    std::size_t index;  // left for del, right for ins
};

// The edit script of two slices through the longest common subsequence of their canonical texts.
std::vector<EditOp> lcs_edit_script(const Json* left, std::size_t n, const Json* right, std::size_t m) {
    std::unordered_map<std::string, std::uint32_t> ids;
    auto id_of = [&](const Json& v) {
        return ids.try_emplace(canonical_json_text(v), static_cast<std::uint32_t>(ids.size())).first->second;
    };
    std::vector<std::uint32_t> l(n), r(m);
    for (std::size_t i = 0; i < n; ++i) l[i] = id_of(left[i]);
    for (std::size_t j = 0; j < m; ++j) r[j] = id_of(right[j]);
    const std::size_t w = m + 1;
    std::vector<std::uint16_t> t((n + 1) * w, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return t[i * w + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) =
                l[i] == r[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<EditOp> script;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (l[i] == r[j]) {
            script.push_back({Step::keep, 0});
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            script.push_back({Step::ins, j++});
        } else {
            script.push_back({Step::del, i++});
        }
    }
    for (; i < n; ++i) script.push_back({Step::del, i});
    for (; j < m; ++j) script.push_back({Step::ins, j});
    return script;
}

void diff_values(DiffState& s, const Json& left, const Json& right);

void diff_unordered(DiffState& s, const Json& left, const Json& right) {
    std::unordered_map<std::string, std::vector<std::size_t>> free;  // lowest index handed out first
    for (std::size_t j = right.size(); j-- > 0;) free[canonical_json_text(right[j])].push_back(j);
    std::vector<bool> taken(right.size(), false);
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto it = free.find(canonical_json_text(left[i]));
        if (it != free.end() && !it->second.empty()) {
            taken[it->second.back()] = true;
            it->second.pop_back();
            continue;
        }
        const auto mark = s.push_index(i);
        s.record(DiffKind::removed, &left[i], nullptr);
        s.cut_back(mark);
    }
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (taken[j]) continue;
        const auto mark = s.push_index(j);
        s.record(DiffKind::added, nullptr, &right[j]);
        s.cut_back(mark);
    }
}

void diff_ordered(DiffState& s, const Json& left, const Json& right) {
    const auto& l = left.get_ref<const Json::array_t&>();
    const auto& r = right.get_ref<const Json::array_t&>();
    std::size_t prefix = 0;
    while (prefix < l.size() && prefix < r.size() && json::json_values_equal(l[prefix], r[prefix])) ++prefix;
    std::size_t suffix = 0;
    while (suffix < l.size() - prefix && suffix < r.size() - prefix &&
           json::json_values_equal(l[l.size() - 1 - suffix], r[r.size() - 1 - suffix]))
        ++suffix;
    const std::size_t n = l.size() - prefix - suffix;
    const std::size_t m = r.size() - prefix - suffix;
    if (n == 0 && m == 0) return;
    std::vector<EditOp> script;
    if (n > 0 && m > 0 && static_cast<std::uint64_t>(n) * m <= max_lcs_cells) {
        script = lcs_edit_script(l.data() + prefix, n, r.data() + prefix, m);
    } else {
        for (std::size_t p = 0; p < std::max(n, m); ++p) {
            if (p < n) script.push_back({Step::del, p});
            if (p < m) script.push_back({Step::ins, p});
        }
    }
    std::vector<std::size_t> dels, ins;
    auto flush = [&] {
        const std::size_t paired = std::min(dels.size(), ins.size());
        for (std::size_t k = 0; k < paired; ++k) {
            const auto mark = s.push_index(prefix + dels[k]);
            diff_values(s, l[prefix + dels[k]], r[prefix + ins[k]]);
            s.cut_back(mark);
        }
        for (std::size_t k = paired; k < dels.size(); ++k) {
            const auto mark = s.push_index(prefix + dels[k]);
            s.record(DiffKind::removed, &l[prefix + dels[k]], nullptr);
            s.cut_back(mark);
        }
        for (std::size_t k = paired; k < ins.size(); ++k) {
            const auto mark = s.push_index(prefix + ins[k]);
            s.record(DiffKind::added, nullptr, &r[prefix + ins[k]]);
            s.cut_back(mark);
        }
        dels.clear();
        ins.clear();
    };
    for (const auto& op : script) {
        if (op.step == Step::keep) flush();
        else (op.step == Step::del ? dels : ins).push_back(op.index);
    }
    flush();
}

void diff_values(DiffState& s, const Json& left, const Json& right) {
    if (left.is_object() && right.is_object()) {
        // Member lookups by hash: the objects' own are linear.
        std::unordered_map<std::string_view, const Json*> right_members, left_members;
        for (const auto& [k, v] : right.items()) right_members.emplace(k, &v);
        for (const auto& [k, v] : left.items()) left_members.emplace(k, &v);
        for (const auto& [k, v] : left.items()) {
            const auto mark = s.push_key(k);
            auto it = right_members.find(k);
            if (it != right_members.end()) diff_values(s, v, *it->second);
            else s.record(DiffKind::removed, &v, nullptr);
            s.cut_back(mark);
        }
        for (const auto& [k, v] : right.items()) {
            if (left_members.contains(k)) continue;
            const auto mark = s.push_key(k);
            s.record(DiffKind::added, nullptr, &v);
            s.cut_back(mark);
        }
        return;
    }
    if (left.is_array() && right.is_array()) {
        if (s.ignore_order) diff_unordered(s, left, right);
        else diff_ordered(s, left, right);
        return;
    }
    if (!json::json_values_equal(left, right)) s.record(DiffKind::changed, &left, &right);
}

void write_canonical(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::object: {
            std::vector<const std::pair<const std::string, Json>*> members;
            for (const auto& m : v.get_ref<const Json::object_t&>()) members.push_back(&m);
            std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out += ',';
                out += Json(members[i]->first).dump(-1, ' ', false, Json::error_handler_t::replace);
                out += ':';
                write_canonical(members[i]->second, out);
            }
            out += '}';
            return;
        }
        case Json::value_t::array:
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ',';
                write_canonical(v[i], out);
            }
            out += ']';
            return;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
                fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(d));
                return;
            }
            [[fallthrough]];
        }
        default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string display_diff_value(const Json& v) {
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    bool more = false;
    std::string_view head = first_characters(text, max_diff_rendering, more);
    if (!more) return text;
    return std::string(head) + std::string(ellipsis);
}

std::string canonical_json_text(const Json& v) {
    std::string out;
    write_canonical(v, out);
    return out;
}

std::expected<DiffOutcome, std::string> json_diff(std::string_view left_text, std::string_view right_text,
                                                  bool ignore_array_order) {
    auto left = parse_diff_document("left", left_text);
    if (!left) return std::unexpected(left.error());
    auto right = parse_diff_document("right", right_text);
    if (!right) return std::unexpected(right.error());
    DiffState s;
    s.ignore_order = ignore_array_order;
    diff_values(s, *left, *right);
    s.out.cut = s.out.differences.size() < std::uint64_t{s.out.added} + s.out.removed + s.out.changed;
    return std::move(s.out);
}

}  // namespace tavrel::formats::filters
