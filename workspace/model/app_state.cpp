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

json::ReadResult<LocalState> LocalState::from_json_text(std::string_view text) {
    json::TextReader r(text);
    if (r.peek_ws() != '{') {  // the file is an object; a list of its three values is not read
        rec::ReadCtx ctx;
        rec::TextSrc src(r, ctx);
        return std::unexpected(src.invalid_type("struct LocalState").error());
    }
    return rec::from_text<LocalState>(text);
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
