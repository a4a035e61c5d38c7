#include "workspace/model/connection_options_messages.hpp"

#include <utility>
#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t SavedMessage::match_field(std::string_view key) { return match_record_field<SavedMessage>(key); }
std::size_t MessageScript::match_field(std::string_view key) { return match_record_field<MessageScript>(key); }
std::size_t WaitStep::match_field(std::string_view key) { return match_record_field<WaitStep>(key); }

json::ReadResult<std::vector<SavedMessage>> saved_messages_from_value(Json v) {
    return rec::from_value<std::vector<SavedMessage>>(std::move(v));
}

json::ReadResult<std::vector<ConnectStep>> ConnectStep::list_from_value(Json v) {
    return rec::from_value<std::vector<ConnectStep>>(std::move(v));
}

json::ReadResult<ConnectStep> ConnectStep::from_json_text(json::TextReader& reader) {
    rec::ReadCtx ctx;
    rec::TextSrc src(reader, ctx);
    ConnectStep out;
    if (auto r = rec::Codec<ConnectStep>::read(src, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SavedMessage)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MessageScript)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SendStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WaitStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RepeatStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ConnectStep)
