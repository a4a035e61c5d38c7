#include "api/live/events.hpp"
#include "api/live/message_log.hpp"
#include "api/live/steps.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::live::LiveMessage)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::WsMessageEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::WsClosedEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::LiveErrorEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::LiveInfoEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::SocketMessageEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::SocketClosedEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::live::StepOutcome)
