// The "load" methods: list, read, save, create, delete, duplicate and reorder load tests; start,
// stop and watch the one load run; list, open, delete and export stored runs. A run goes on, and
// can be watched and stopped, after its workspace was closed.
#include <boost/asio/co_spawn.hpp>

#include <system_error>

#include "api/load/load_domain.hpp"
#include "api/session/blocking.hpp"
#include "api/domain/report_file.hpp"
#include "api/domain/route.hpp"
#include "api/params/scenario.hpp"
#include "api/params/tools.hpp"
#include "load/report/report.hpp"
#include "load/store/run_store.hpp"
#include "workspace/store/load_tests_store.hpp"

namespace tavrel::api::load {
namespace {

namespace lstore = ::tavrel::load::store;
namespace lreport = ::tavrel::load::report;

// A load test's id: the same record as the other domains'.
using IdParam = params::ScenarioIdParam;

ApiError store_error(const lstore::StoreError& e) {
    return ApiError::make(error_code_named(e.code).value_or(ErrorCode::io), e.message);
}

ApiResult list(Api& api, Json p) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    (void)p;
    Json out = Json::array();
    for (const auto& node : ws->list_load_tests()) out.push_back(node.to_json());
    return out;
}

ApiResult read(Api& api, Json p) {
    auto pw = params_and_workspace<IdParam>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto t = pw->second.read_load_test(pw->first.id);
    if (!t) return fail(t.error());
    return rec::to_value(*t);
}

ApiResult save(Api& api, Json p) {
    auto pw = params_and_workspace<LoadSaveParams>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto& [params, ws] = *pw;
    auto saved = ws.save_load_test(params.id, params.test);
    if (!saved) return fail(saved.error());
    if (*saved != params.id) {
        auto old_dir = runs_dir_of(api, ws, params.id);
        auto new_dir = runs_dir_of(api, ws, *saved);
        if (old_dir && new_dir) api.load_runs().move_runs(*old_dir, *saved, *new_dir);
    }
    return Json(*saved);
}

ApiResult create(Api& api, Json p) {
    auto pw = params_and_workspace<LoadCreateParams>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto id = pw->second.create_load_test(std::move(pw->first.test));
    if (!id) return fail(id.error());
    return Json(*id);
}

ApiResult duplicate(Api& api, Json p) {
    auto pw = params_and_workspace<IdParam>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto id = pw->second.duplicate_load_test(pw->first.id);
    if (!id) return fail(id.error());
    return Json(*id);
}

ApiResult reorder(Api& api, Json p) {
    auto pw = params_and_workspace<LoadReorderParams>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    if (auto r = pw->second.reorder_load_tests(pw->first.ids); !r) return fail(r.error());
    return Json(nullptr);
}

core::Task<ApiResult> remove(std::shared_ptr<Api> api, std::string, Json p) {
    auto pw = params_and_workspace<IdParam>(*api, std::move(p));
    if (!pw) co_return std::unexpected(pw.error());
    auto dir = runs_dir_of(*api, pw->second, pw->first.id);
    if (!dir) co_return std::unexpected(dir.error());
    auto job = std::make_shared<std::pair<workspace::Workspace, std::string>>(std::move(pw->second), pw->first.id);
    auto trashed_task = on_blocking(*api, [job] { return job->first.trash_load_test(job->second); });
    auto trashed = co_await std::move(trashed_task);
    if (!trashed) co_return std::unexpected(trashed.error());
    if (!*trashed) co_return fail(trashed->error());
    api->load_runs().forget_folder(*dir);
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);  // a link there is removed itself, never followed
    co_return Json(nullptr);
}

core::Task<ApiResult> start(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<LoadStartParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    co_return co_await rpc_load_start(api, std::move(params->test), std::move(params->id), std::nullopt,
                                      params->confirmed);
}

ApiResult stop(Api& api, Json p) {
    auto params = read_params<LoadStopParams>(std::move(p));
    if (!params) return std::unexpected(params.error());
    api.load_runs().stop(params->run_id);
    return Json(nullptr);
}

ApiResult active(Api& api, Json) {
    auto view = api.load_runs().status_snapshot();
    return view ? view->to_value() : Json(nullptr);
}

ApiResult runs(Api& api, Json p) {
    auto pw = params_and_workspace<IdParam>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto records = load_runs_of_test(api, pw->second, pw->first.id);
    if (!records) return std::unexpected(records.error());
    Json out = Json::array();
    for (const auto& r : *records) out.push_back(rec::to_value(r));
    return out;
}

std::expected<std::filesystem::path, ApiError> run_file(Api& api, const workspace::Workspace& ws,
                                                        const LoadRunParams& r) {
    auto f = lstore::run_file_path(api.data_dir(), ws.scope_prefix(), r.id, r.run_id);
    if (!f) return std::unexpected(store_error(f.error()));
    return std::move(*f);
}

ApiResult run(Api& api, Json p) {
    auto pw = params_and_workspace<LoadRunParams>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto stored = read_stored_run(api, pw->second, pw->first.id, pw->first.run_id);
    if (!stored) return std::unexpected(stored.error());
    return lmetrics::summary_value(*stored);
}

ApiResult delete_run(Api& api, Json p) {
    auto pw = params_and_workspace<LoadRunParams>(api, std::move(p));
    if (!pw) return std::unexpected(pw.error());
    auto file = run_file(api, pw->second, pw->first);
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    return Json(nullptr);
}

core::Task<ApiResult> export_run(std::shared_ptr<Api> api, std::string, Json p) {
    auto pw = params_and_workspace<LoadExportParams>(*api, std::move(p));
    if (!pw) co_return std::unexpected(pw.error());
    auto& [params, ws] = *pw;
    auto stored = read_stored_run(*api, ws, params.id, params.run_id);
    if (!stored) co_return std::unexpected(stored.error());
    const auto* summary = &*stored;
    std::string title = params.id;
    if (auto t = ws.read_load_test(params.id)) title = t->name;
    std::string text;
    if (params.format == "requestsCsv") text = lreport::requests_csv_report(*summary);
    else if (params.format == "secondsCsv") text = lreport::seconds_csv_report(*summary);
    else if (params.format == "json") text = lmetrics::to_pretty_text(*summary);
    else if (params.format == "html") text = lreport::html_report(*summary, title);
    else co_return std::unexpected(ApiError::invalid_input("Unknown report format '" + params.format + "'"));
    auto job = std::make_shared<std::pair<std::string, std::string>>(params.path, std::move(text));
    auto written_task = on_blocking(*api, [job] { return write_report_file(job->first, job->second); });
    auto written = co_await std::move(written_task);
    if (!written) co_return std::unexpected(written.error());
    if (*written)
        co_return std::unexpected(ApiError::make(ErrorCode::io, "Could not save to " + params.path + ": " + **written));
    co_return Json(nullptr);
}

constexpr Route kRoutes[] = {
    {"load.list", sync_method<list>},
    {"load.read", sync_method<read>},
    {"load.save", sync_method<save>},
    {"load.create", sync_method<create>},
    {"load.delete", remove},
    {"load.duplicate", sync_method<duplicate>},
    {"load.reorder", sync_method<reorder>},
    {"load.start", start},
    {"load.stop", sync_method<stop>},
    {"load.active", sync_method<active>},
    {"load.runs", sync_method<runs>},
    {"load.run", sync_method<run>},
    {"load.deleteRun", sync_method<delete_run>},
    {"load.export", export_run},
};

}  // namespace

core::Task<ApiResult> dispatch_load(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& r : kRoutes)
        if (r.name == method) co_return co_await r.handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::not_found("Unknown method '" + method + "'"));
}

}  // namespace tavrel::api::load
