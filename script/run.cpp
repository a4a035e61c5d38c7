#include "script/run.hpp"

namespace tavrel::script {

ScriptOutcome run_script(std::string_view, const ScriptInput&, const ScriptLimits&, std::shared_ptr<HostServices>,
                         std::shared_ptr<const ScriptCancel>) {
    ScriptOutcome out;
    out.error = "The script engine is not available yet";
    return out;
}

std::expected<std::string, std::string> write_script_input(const ScriptInput& input) {
    return rec::to_value(input).dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::expected<Report, std::string> read_report(std::string_view text) {
    auto r = rec::from_text<Report>(text);
    if (!r) return std::unexpected("Could not read the script's results: " + r.error().text());
    return std::move(*r);
}

std::string json_value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::optional<std::string> collect_outputs(const Variables& v, std::string_view name) {
    const std::string key(name);
    for (const auto* m : {&v.overrides, &v.local}) 
        if (auto it = m->find(key); it != m->end()) return it->second;
    if (auto it = v.data.find(key); it != v.data.end()) return json_value_text(it->second);
    for (const auto* m : {&v.environment, &v.collection, &v.globals})
        if (auto it = m->find(key); it != m->end()) return it->second;
    return std::nullopt;
}

void set_worker_program(std::string) {}

}  // namespace tavrel::script
