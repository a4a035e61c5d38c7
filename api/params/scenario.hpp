#pragma once
// Parameters of the "scenario" methods. Read with `read_params<T>`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "workspace/model/scenario.hpp"

namespace tavrel::api::params {

// "scenario.run": the saved scenario `id` (or `scenario` as given), whole, up to the step `to`, or
// only the step `only`, with values given for this run.
struct ScenarioStartParams {
    std::string id;
    std::optional<workspace::Scenario> scenario;
    std::optional<std::string> to;
    std::optional<std::string> only;
    rec::StringMap<std::string> variables;  // names to texts

    static constexpr std::string_view record_name = "StartParams";
    static constexpr std::size_t positional_min_elements = 4;  // only "variables" may be left off
    static constexpr auto fields() {
        using P = ScenarioStartParams;
        return std::tuple{rec::required("id", &P::id), rec::field("scenario", &P::scenario), rec::field("to", &P::to),
                          rec::field("only", &P::only), rec::field("variables", &P::variables)};
    }
};

struct ScenarioIdParam {
    std::string id;

    static constexpr std::string_view record_name = "IdParam";
    static constexpr auto fields() { return std::tuple{rec::required("id", &ScenarioIdParam::id)}; }
};

struct ScenarioSaveParams {
    std::string id;
    workspace::Scenario scenario;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &ScenarioSaveParams::id),
                          rec::required("scenario", &ScenarioSaveParams::scenario)};
    }
};

// "scenario.create": a new scenario in the scenario folder `folder` (empty: at the top).
struct ScenarioCreateParams {
    workspace::Scenario scenario;
    std::string folder;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("scenario", &ScenarioCreateParams::scenario),
                          rec::field("folder", &ScenarioCreateParams::folder)};
    }
};

struct ScenarioMoveParams {
    std::string id;
    bool folder = false;
    std::string parent;
    std::optional<std::uint64_t> index;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 4;  // "index" stands, null or not
    static constexpr auto fields() {
        using P = ScenarioMoveParams;
        return std::tuple{rec::required("id", &P::id), rec::field("folder", &P::folder),
                          rec::field("parent", &P::parent),
                          rec::field<rec::OptionalCodec<std::uint64_t, rec::UsizeCodec>>("index", &P::index)};
    }
};

struct ScenarioCreateFolderParams {
    std::string parent;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::field("parent", &ScenarioCreateFolderParams::parent),
                          rec::required("name", &ScenarioCreateFolderParams::name)};
    }
};

struct ScenarioRenameFolderParams {
    std::string id;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &ScenarioRenameFolderParams::id),
                          rec::required("name", &ScenarioRenameFolderParams::name)};
    }
};

struct ScenarioAnswerParams {
    std::string run_id;
    std::optional<std::string> value;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("runId", &ScenarioAnswerParams::run_id),
                          rec::field("value", &ScenarioAnswerParams::value)};
    }
};

struct ScenarioClearValuesParams {
    std::string id;
    std::optional<std::string> key;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &ScenarioClearValuesParams::id),
                          rec::field("key", &ScenarioClearValuesParams::key)};
    }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioStartParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioIdParam)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioSaveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioCreateParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioMoveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioCreateFolderParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioRenameFolderParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioAnswerParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ScenarioClearValuesParams)
