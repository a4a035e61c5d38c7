#include "workspace/model/app_state.hpp"

#include "core/record/sources.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

json::ReadResult<std::vector<RecentWorkspace>> RecentWorkspace::list_from_json_text(json::TextReader& reader) {
    rec::ReadCtx ctx;
    rec::TextSrc src(reader, ctx);
    std::vector<RecentWorkspace> out;
    if (auto r = rec::Codec<std::vector<RecentWorkspace>>::read(src, out); !r) return std::unexpected(r.error());
    return out;
}

namespace {

// Reads one value at the reader's position with `read`. When that fails the value is skipped
// whole and the failure noted; only a value that is not well-formed JSON ends the load.
template <class Read>
json::ReadResult<bool> read_or_skip(json::TextReader& r, std::vector<std::string>& skipped, const std::string& where,
                                    Read&& read) {
    json::TextReader probe = r;
    rec::ReadCtx ctx;
    rec::TextSrc src(probe, ctx);
    auto got = read(src);
    if (got) {
        r = probe;
        return true;
    }
    if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
    skipped.push_back(where + ": " + got.error().text());
    return false;
}

json::ReadResult<void> read_recent(json::TextReader& r, LoadedState& out) {
    if (r.peek_ws() != '[') {
        auto ok = read_or_skip(r, out.skipped, "recent", [](rec::TextSrc& s) {
            std::vector<RecentWorkspace> list;
            return rec::Codec<std::vector<RecentWorkspace>>::read(s, list);
        });
        if (!ok) return std::unexpected(ok.error());
        return {};
    }
    if (auto e = r.enter(); !e) return e;
    bool first = true;
    for (std::size_t i = 0;; ++i) {
        auto more = r.seq_has_next(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        RecentWorkspace w;
        auto ok = read_or_skip(r, out.skipped, "recent[" + std::to_string(i) + "]",
                               [&](rec::TextSrc& s) { return rec::Codec<RecentWorkspace>::read(s, w); });
        if (!ok) return std::unexpected(ok.error());
        if (*ok) out.state.recent.push_back(std::move(w));
    }
    return r.seq_end();
}

json::ReadResult<void> read_active_env(json::TextReader& r, LoadedState& out) {
    if (r.peek_ws() != '{') {
        auto ok = read_or_skip(r, out.skipped, "activeEnv", [](rec::TextSrc& s) {
            rec::StringMap<std::string> m;
            return rec::Codec<rec::StringMap<std::string>>::read(s, m);
        });
        if (!ok) return std::unexpected(ok.error());
        return {};
    }
    if (auto e = r.enter(); !e) return e;
    bool first = true;
    std::string key;
    auto& entries = out.state.active_env.entries;
    while (true) {
        auto more = r.map_next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto c = r.map_colon(); !c) return c;
        std::string value;
        auto ok = read_or_skip(r, out.skipped, "activeEnv." + key, [&](rec::TextSrc& s) { return s.string(value); });
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) continue;
        bool replaced = false;  // a key given twice keeps its later value
        for (auto& [k, v] : entries)
            if (k == key) {
                v = std::move(value);
                replaced = true;
            }
        if (!replaced) entries.emplace_back(std::move(key), std::move(value));
    }
    return r.map_end();
}

}  // namespace

json::ReadResult<LoadedState> LocalState::from_json_text(std::string_view text) {
    json::TextReader r(text);
    LoadedState out;
    if (r.peek_ws() != '{') {
        rec::ReadCtx ctx;
        rec::TextSrc src(r, ctx);
        return std::unexpected(src.invalid_type("struct LocalState").error());
    }
    if (auto e = r.enter(); !e) return std::unexpected(e.error());
    bool first = true;
    std::string key;
    bool seen[3] = {false, false, false};
    while (true) {
        auto more = r.map_next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto c = r.map_colon(); !c) return std::unexpected(c.error());
        const int idx = key == "recent" ? 0 : key == "activeEnv" ? 1 : key == "lastWorkspace" ? 2 : -1;
        if (idx < 0 || seen[idx]) {
            if (idx >= 0) out.skipped.push_back(key + ": " + r.error(rec::duplicate_field_text(key)).text());
            if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
            continue;
        }
        seen[idx] = true;
        json::ReadResult<void> step;
        if (idx == 0) {
            step = read_recent(r, out);
        } else if (idx == 1) {
            step = read_active_env(r, out);
        } else {
            std::optional<std::string> last;
            auto ok = read_or_skip(r, out.skipped, "lastWorkspace", [&](rec::TextSrc& s) {
                return rec::Codec<std::optional<std::string>>::read(s, last);
            });
            if (!ok) return std::unexpected(ok.error());
            out.state.last_workspace = std::move(last);
        }
        if (!step) return std::unexpected(step.error());
    }
    if (auto e = r.map_end(); !e) return std::unexpected(e.error());
    if (auto e = r.finish(); !e) return std::unexpected(e.error());
    return out;
}

Json LocalState::to_value() const { return rec::to_value(*this); }

std::string LocalState::to_json_text() const {
    std::string out;
    append_compact_json(out, to_value());
    return out;
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RecentWorkspace)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LocalState)
