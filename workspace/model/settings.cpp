#include "workspace/model/settings.hpp"

#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

json::ReadResult<Settings> Settings::from_value(Json v) { return rec::from_value<Settings>(std::move(v)); }
json::ReadResult<Appearance> Appearance::from_value(Json v) { return rec::from_value<Appearance>(std::move(v)); }
json::ReadResult<RequestDefaults> RequestDefaults::from_value(Json v) {
    return rec::from_value<RequestDefaults>(std::move(v));
}
json::ReadResult<TlsSettings> TlsSettings::from_value(Json v) { return rec::from_value<TlsSettings>(std::move(v)); }
json::ReadResult<AgentSettings> AgentSettings::from_value(Json v) {
    return rec::from_value<AgentSettings>(std::move(v));
}
json::ReadResult<UpdateSettings> UpdateSettings::from_value(Json v) {
    return rec::from_value<UpdateSettings>(std::move(v));
}
json::ReadResult<ProxyMode> ProxyMode::from_value(Json v) { return rec::from_value<ProxyMode>(std::move(v)); }

json::ReadResult<Settings> Settings::from_json_text(std::string_view text) {
    // An enumeration given as anything but a string or an object is the JSON reader's own
    // "expected value", at the value.
    rec::ReadCtx ctx;
    ctx.text_enum = rec::ReadCtx::TextEnum::expected_value;
    return rec::from_text<Settings>(text, &ctx);
}

Json Settings::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Appearance)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RequestDefaults)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::TlsSettings)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::AgentSettings)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::UpdateSettings)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::NoProxy)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SystemProxy)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ManualProxy)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ProxyMode)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Settings)
