#pragma once
// The parameters of the "load" methods ("load.read", "load.duplicate", "load.delete" and
// "load.runs" take an id alone). Read with `read_params<T>`.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::api::params {

// "load.run", "load.deleteRun": a stored run of a test.
struct LoadRunParams {
    std::string id;
    std::string run_id;
    static constexpr std::string_view record_name = "RunParam";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &LoadRunParams::id), rec::required("runId", &LoadRunParams::run_id)};
    }
};
struct LoadSaveParams {
    std::string id;
    workspace::LoadTest test;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &LoadSaveParams::id), rec::required("test", &LoadSaveParams::test)};
    }
};
struct LoadCreateParams {
    workspace::LoadTest test;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("test", &LoadCreateParams::test)}; }
};
// "load.start": a test as the editor holds it, under its id; `confirmed` once the user agreed to
// send to hosts that are not local.
struct LoadStartParams {
    std::string id;
    workspace::LoadTest test;
    bool confirmed = false;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &LoadStartParams::id), rec::required("test", &LoadStartParams::test),
                          rec::field("confirmed", &LoadStartParams::confirmed)};
    }
};
// "load.stop": the id of the running load run.
struct LoadStopParams {
    std::string run_id;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("runId", &LoadStopParams::run_id)}; }
};
struct LoadReorderParams {
    std::vector<std::string> ids;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("ids", &LoadReorderParams::ids)}; }
};
// "load.export": a stored run written to `path` as "requestsCsv", "secondsCsv", "json" or "html".
struct LoadExportParams {
    std::string id;
    std::string run_id;
    std::string path;
    std::string format;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using P = LoadExportParams;
        return std::tuple{rec::required("id", &P::id), rec::required("runId", &P::run_id),
                          rec::required("path", &P::path), rec::required("format", &P::format)};
    }
};

}  // namespace tavrel::api::params
