#include "workspace/model/connection_options_messages.hpp"

#include <utility>

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t SavedMessage::match_field(std::string_view key) { return match_record_field<SavedMessage>(key); }

json::ReadResult<std::vector<SavedMessage>> saved_messages_from_value(Json v) {
    return rec::from_value<std::vector<SavedMessage>>(std::move(v));
}

json::ReadResult<std::vector<ConnectStep>> ConnectStep::list_from_value(Json v) {
    return rec::from_value<std::vector<ConnectStep>>(std::move(v));
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SavedMessage)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MessageScript)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SendStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WaitStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RepeatStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ConnectStep)
