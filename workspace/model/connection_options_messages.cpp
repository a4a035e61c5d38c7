#include "workspace/model/connection_options_messages.hpp"

#include <utility>

namespace tavrel::workspace {

json::ReadResult<std::vector<SavedMessage>> saved_messages_from_value(Json v) {
    return rec::from_value<std::vector<SavedMessage>>(std::move(v));
}

json::ReadResult<std::vector<ConnectStep>> ConnectStep::list_from_value(Json v) {
    return rec::from_value<std::vector<ConnectStep>>(std::move(v));
}

}  // namespace tavrel::workspace
