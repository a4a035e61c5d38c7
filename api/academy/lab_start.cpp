#include "api/academy/lab_start.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "academy/matcher.hpp"
#include "api/academy/check_pass.hpp"
#include "api/academy/lab_core.hpp"
#include "api/academy/lab_lock.hpp"
#include "api/academy/lab_steps.hpp"
#include "api/academy/practice_workspace.hpp"
#include "api/academy/progress_view.hpp"
#include "api/academy/state.hpp"
#include "api/script/spec_check.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "testkit/certificates.hpp"
#include "testkit/grpc/service.hpp"
#include "testkit/server.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::academy {

namespace fs = std::filesystem;

// The practice servers keep their addresses (and the HTTPS one its authority) for the rest of
// the program run, so what a learner saved in one lab still reaches them in the next.
struct PracticeServers {
    explicit PracticeServers(boost::asio::thread_pool& pool) : lock(pool) {}
    LabLock lock;
    std::optional<testkit::TestServer> http;
    struct Tls {
        testkit::TestServer server;
        std::string ca_pem;
    };
    std::optional<Tls> tls;
    std::optional<testkit::TestServer> grpc;
};

std::shared_ptr<PracticeServers> make_practice_servers(boost::asio::thread_pool& pool) {
    return std::make_shared<PracticeServers>(pool);
}

namespace {

// The words of the lab secrets: lower-case, four to seven letters.
constexpr std::array<std::string_view, 20> secret_words = {
    "amber", "basil", "cobalt", "delta",  "ember", "falcon", "garnet", "harbor", "indigo",  "juniper",
    "kelp",  "lotus", "maple",  "nectar", "onyx",  "pepper", "quartz", "raven",  "saffron", "tundra"};

// A practice authority about to expire is made anew, so a long program run never hands a lab an
// authority that lapses in the middle of it.
constexpr std::int64_t ca_renew_seconds = 7 * 24 * 3600;

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The end of validity of the first certificate in `pem`, Unix seconds; 0 when it does not read.
std::int64_t not_after_seconds(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return 0;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return 0;
    int days = 0, secs = 0;
    std::int64_t out = 0;
    ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
    if (epoch && ASN1_TIME_diff(&days, &secs, epoch, X509_get0_notAfter(cert)))
        out = static_cast<std::int64_t>(days) * 86400 + secs;
    ASN1_TIME_free(epoch);
    X509_free(cert);
    return out;
}

// Where the practice servers listen: 127.0.0.1, on a port the system picks.
boost::asio::ip::tcp::endpoint practice_address() { return {boost::asio::ip::address_v4::loopback(), 0}; }

}  // namespace

bool practice_ca_due(const std::string& ca_pem, std::int64_t now) {
    const auto not_after = not_after_seconds(ca_pem);
    return not_after == 0 || not_after - now < ca_renew_seconds;
}

namespace {

std::string address_of(const testkit::TestServer& s) { return "127.0.0.1:" + std::to_string(s.addr().port()); }

ApiError practice_failed(const std::string& why) {
    return ApiError::make(ErrorCode::internal, "Could not start the practice servers: " + why);
}

// A plain create-or-truncate write of the whole text; the system's error text on failure.
std::optional<std::string> write_whole(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::generic_category().message(errno);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return std::generic_category().message(errno);
    return std::nullopt;
}

template <class F>
auto on_pool(LabCore& api, F f) {
    return core::offload(api.send_state().blocking(), std::move(f));
}

// Step 8: the practice servers the lab asks for, under their lock; the variables they give.
core::Task<std::expected<LabVars, ApiError>> ensure_practice_servers(std::shared_ptr<LabCore> api, fs::path root,
                                                                     ::tavrel::academy::Parts parts) {
    LabVars vars;
    auto& ps = api->academy().lab().practice();
    auto held = co_await ps.lock.lock();
    if (parts.http) {
        if (!ps.http) {
            auto binding = testkit::TestServer::bind(practice_address(), nullptr);
            auto bound = co_await std::move(binding);
            if (!bound) co_return std::unexpected(practice_failed(bound.error()));
            ps.http.emplace(std::move(*bound));
        }
        vars.emplace_back("playground", "http://" + address_of(*ps.http));
    }
    if (parts.tls) {
        if (!ps.tls || practice_ca_due(ps.tls->ca_pem, now_seconds())) {
            auto certs = testkit::TestCertificates::generate();
            if (!certs) co_return std::unexpected(practice_failed(certs.error()));
            auto binding = testkit::TestServer::bind(practice_address(), &*certs);
            auto bound = co_await std::move(binding);
            if (!bound) co_return std::unexpected(practice_failed(bound.error()));
            ps.tls.reset();
            ps.tls.emplace(PracticeServers::Tls{std::move(*bound), std::move(certs->ca_pem)});
        }
        auto write = [path = root / lab_ca_file_name, pem = ps.tls->ca_pem] { return write_whole(path, pem); };
        auto writing = on_pool(*api, std::move(write));
        auto failed = co_await std::move(writing);
        if (failed) co_return std::unexpected(ApiError::make(ErrorCode::io, "Could not write lab-ca.pem: " + *failed));
        vars.emplace_back("playgroundTls", "https://" + address_of(ps.tls->server));
        // Trusting the authority needs the file's full path, which only the start knows.
        std::error_code ec;
        auto ca = fs::absolute(root / lab_ca_file_name, ec);
        vars.emplace_back("labCa", (ec ? root / lab_ca_file_name : ca).string());
    }
    if (parts.grpc) {
        if (!ps.grpc) {
            auto starting = testkit::grpc::start_practice_grpc(testkit::grpc::ReflectionOffer::both);
            auto bound = co_await std::move(starting);
            if (!bound) co_return std::unexpected(practice_failed(bound.error()));
            ps.grpc.emplace(std::move(*bound));
        }
        vars.emplace_back("grpc", "grpc://" + address_of(*ps.grpc));
    }
    co_return vars;
}

::tavrel::academy::PlaceholderLookup lookup_over(const LabSecrets& secrets, const LabVars& vars) {
    return [&secrets, &vars](std::string_view name) { return lab_value_lookup(secrets, vars, name); };
}

// Step 9: each lab server filled, saved as "Lab · <name>", listed, started, saved again with the
// port it bound, trusted. On a failed start the servers of this start are taken away again.
core::Task<std::expected<std::vector<LabServer>, ApiError>> start_lab_servers(std::shared_ptr<LabCore> api,
                                                                              workspace::Workspace ws,
                                                                              const ::tavrel::academy::Lab* lab,
                                                                              const LabSecrets* secrets,
                                                                              LabVars* vars) {
    std::vector<LabServer> started;
    std::vector<std::string> created;
    for (const auto& [key, definition] : lab->servers.entries) {
        auto filled = ::tavrel::academy::fill_placeholders_in_json(definition, lookup_over(*secrets, *vars));
        auto def = workspace::Server::from_value(std::move(filled));
        if (!def)
            co_return std::unexpected(
                ApiError::make(ErrorCode::internal, "Lab server '" + key + "' is invalid: " + def.error().message));
        def->name = std::string(lab_server_prefix) + def->name;
        auto id = ws.create_server(*def);
        if (!id) co_return std::unexpected(ApiError::from_workspace_error(id.error()));
        created.push_back(*id);
        note_lab_servers(*api, created);
        auto launching = api->start_server(ws, *id, *def);
        auto run = co_await std::move(launching);
        if (!run) {
            (void)ws.delete_server(*id);
            remove_lab_servers(*api, ws, started);
            co_return std::unexpected(run.error());
        }
        def->port = run->port;
        (void)ws.save_server(*id, *def);
        api->trust_server(ws, *id, *def);
        const auto port = std::to_string(run->port);
        vars->emplace_back(key, run->url);
        vars->emplace_back(key + "_port", port);
        vars->emplace_back(key + "_host", "127.0.0.1:" + port);
        started.push_back(LabServer{key, *id, run->run_id, def->name, run->url});
    }
    co_return started;
}

// Step 11: the lab's files, filled, under the workspace folder; on the blocking pool.
std::optional<ApiError> write_lab_files(const ::tavrel::academy::Lab& lab, const fs::path& root,
                                        const LabSecrets& secrets, const LabVars& vars) {
    for (const auto& [rel, text] : lab.files.entries) {
        const auto filled = ::tavrel::academy::fill_placeholders(text, lookup_over(secrets, vars));
        auto path = script::resolve_relative_path(root, rel);
        if (!path) return ApiError::make(ErrorCode::internal, "Lab file '" + rel + "' must stay inside the workspace");
        std::error_code ec;
        fs::create_directories(path->parent_path(), ec);
        if (auto failed = write_whole(*path, filled))
            return ApiError::make(ErrorCode::io, "Could not write " + rel + ": " + *failed);
    }
    return std::nullopt;
}

// Step 12: the "Lab" environment holds exactly the lab variables, is active, and has no local
// values left over from an earlier lab.
core::Task<std::expected<void, ApiError>> write_lab_environment(std::shared_ptr<LabCore> api, workspace::Workspace ws,
                                                                LabVars vars) {
    workspace::Environment env;
    env.name = "Lab";
    for (auto& [k, v] : vars) env.variables.push_back(workspace::Variable{k, v, true, false});
    std::optional<std::string> existing;
    for (const auto& e : ws.list_environments())
        if (e.environment.name == "Lab") {
            existing = e.id;
            break;
        }
    auto id =
        existing ? ws.save_environment(api->secrets(), *existing, env) : ws.create_environment(api->secrets(), env);
    if (!id) co_return std::unexpected(ApiError::from_workspace_error(id.error()));
    // Named tasks: a temporary inside the co_await expression trips g++ 12.
    auto activating = api->dispatch_call("env.setActive", Json{{"id", *id}});
    auto active = co_await std::move(activating);
    if (!active) co_return std::unexpected(active.error());
    Json clear_params{{"scope", "environment"}, {"environmentId", *id}, {"key", nullptr}};
    auto clearing = api->dispatch_call("vars.clearLocal", std::move(clear_params));
    auto cleared = co_await std::move(clearing);
    if (!cleared) co_return std::unexpected(cleared.error());
    co_return std::expected<void, ApiError>{};
}

}  // namespace

LabSecrets make_lab_secrets(const std::vector<std::string>& names) {
    LabSecrets out;
    for (const auto& name : names) {
        std::array<unsigned char, 16> b{};
        if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
            // The system's random source failed: the values must still differ from run to run.
            const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (std::size_t i = 0; i < 8; ++i) b[15 - i] ^= static_cast<unsigned char>(t >> (8 * i));
        }
        b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
        b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
        // v mod 256 is the last byte; (v div 256) mod 65536 the two before it.
        const unsigned word = b[15] % secret_words.size();
        const unsigned number = ((static_cast<unsigned>(b[13]) << 8) | b[14]) % 9000 + 1000;
        out[name] = std::string(secret_words[word]) + "-" + std::to_string(number);
    }
    return out;
}

core::Task<std::expected<results::LabView, ApiError>> start_lab(std::shared_ptr<LabCore> api, std::string lesson_id) {
    auto lesson = api->academy().find_lesson(lesson_id);
    if (!lesson) co_return std::unexpected(lesson.error());
    if (!(*lesson)->lab) co_return std::unexpected(ApiError::invalid_input("This lesson has no lab"));
    const auto& lab = *(*lesson)->lab;
    auto snapshot = api->workspace_snapshot();
    if (!snapshot) co_return std::unexpected(ApiError::no_workspace());
    if (!is_practice_workspace(*api, snapshot->root))
        co_return std::unexpected(
            ApiError::make(ErrorCode::not_bootcamp, "Labs run in the Training Bootcamp workspace. Open it first."));
    const workspace::Workspace ws = *snapshot;

    // The ground cleared: the old lab, the servers a crashed run left behind, anything else
    // still running from the practice workspace.
    auto clear = [api, ws] {
        stop_lab(*api);
        clean_leftover_lab_servers(*api, ws);
        stop_workspace_servers(*api, workspace::display_path(ws.root));
    };
    auto clearing = on_pool(*api, std::move(clear));
    co_await std::move(clearing);

    auto secrets = make_lab_secrets(lab.secret_names);
    LabVars vars;
    const auto& parts = lab.playground;
    if (parts.http || parts.tls || parts.grpc) {
        auto ensuring = ensure_practice_servers(api, ws.root, parts);
        auto practice = co_await std::move(ensuring);
        if (!practice) co_return std::unexpected(practice.error());
        vars = std::move(*practice);
    }

    auto starting = start_lab_servers(api, ws, &lab, &secrets, &vars);
    auto servers = co_await std::move(starting);
    if (!servers) co_return std::unexpected(servers.error());

    for (const auto& [name, value] : lab.vars.entries) {
        auto filled = ::tavrel::academy::fill_placeholders(value, lookup_over(secrets, vars));
        vars.emplace_back(name, std::move(filled));
    }

    auto files = [&lab, root = ws.root, &secrets, &vars] { return write_lab_files(lab, root, secrets, vars); };
    auto writing = on_pool(*api, std::move(files));
    auto failed = co_await std::move(writing);
    if (failed) co_return std::unexpected(std::move(*failed));

    auto environment = write_lab_environment(api, ws, vars);
    auto env = co_await std::move(environment);
    if (!env) co_return std::unexpected(env.error());

    auto& state = api->academy().lab();
    ActiveLab active;
    active.lesson_id = (*lesson)->id;
    active.vars = std::move(vars);
    active.servers = std::move(*servers);
    active.steps.resize(lab.steps.size());
    active.secrets = std::move(secrets);
    active.generation = state.generation.fetch_add(1) + 1;
    active.started_at = now_unix_ms();
    const auto token = active.cancel;
    auto replaced =
        state.with_slot([&](std::optional<ActiveLab>& slot) { return std::exchange(slot, std::move(active)); });
    if (replaced) {
        // A start that raced with this one: its lab goes.
        replaced->cancel.cancel();
        auto remove = [api, ws, old = std::move(replaced->servers)] { remove_lab_servers(*api, ws, old); };
        auto removing = on_pool(*api, std::move(remove));
        co_await std::move(removing);
    }
    state.call_log.clear();
    state.running.store(true);

    auto record = [api, id = (*lesson)->id] {
        api->academy().progress().with_progress([&](::tavrel::academy::Progress& p) { p.last_lesson = id; });
    };
    auto recording = on_pool(*api, std::move(record));
    co_await std::move(recording);
    auto ticking = spawn_lab_ticker(api, token);
    co_await std::move(ticking);
    auto announce = [api] { emit_academy_event(*api, std::nullopt); };
    auto announcing = on_pool(*api, std::move(announce));
    co_await std::move(announcing);

    auto view = lab_status_view(*api);
    if (!view) co_return std::unexpected(ApiError::make(ErrorCode::internal, "The lab stopped"));
    co_return std::move(*view);
}

}  // namespace tavrel::api::academy
