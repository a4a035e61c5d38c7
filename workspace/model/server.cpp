#include "workspace/model/server.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t Server::match_field(std::string_view key) { return match_record_field<Server>(key); }

json::ReadResult<Server> Server::from_value(Json v) { return rec::from_value<Server>(std::move(v)); }

json::ReadResult<Server> Server::from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
    return rec::from_value_tracked<Server>(std::move(v), at, warnings);
}
json::ReadResult<Server> Server::from_text(std::string_view text) { return rec::from_text<Server>(text); }
Json Server::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Server)
