#include "app/update/updater.hpp"

#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <charconv>
#include <chrono>

#include "core/log/log.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/offload.hpp"
#include "core/url/url.hpp"
#include "engine/http/send.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::app::update {

namespace asio = boost::asio;
namespace http = engine::http;

namespace {

constexpr const char* log_target = "updater";
constexpr auto first_check_delay = std::chrono::seconds(20);
constexpr auto check_interval = std::chrono::seconds(21600);
constexpr auto endpoint_timeout = std::chrono::seconds(60);
constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json status(const char* state) { return Json{{"state", state}}; }

Json opt_text(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

Json available_status(const UpdateRecord& u, bool by_hand) {
    Json s = status("available");
    s["version"] = u.version;
    s["notes"] = opt_text(u.notes);
    s["date"] = opt_text(u.date);
    s["byHand"] = by_hand;
    return s;
}

Json downloading_status(const std::string& version, unsigned percent) {
    Json s = status("downloading");
    s["version"] = version;
    s["percent"] = percent;
    return s;
}

// Why one manifest address failed, told apart as the user's message needs.
struct CheckError {
    enum class Kind { no_release, timeout, unreachable, invalid_address, other } kind = Kind::other;
    std::string text;
};

// The texts name GitHub whichever source or override address failed.
std::string user_message(const CheckError& e) {
    switch (e.kind) {
        case CheckError::Kind::no_release: return "No release was found on GitHub.";
        case CheckError::Kind::timeout:
            return "GitHub didn't answer in time. Try again in a moment, or check your connection or proxy.";
        case CheckError::Kind::unreachable:
            if (e.text.find("in time") != std::string::npos)
                return "GitHub didn't answer in time. Try again in a moment, or check your connection or proxy.";
            return "Could not reach GitHub. Check your connection or proxy.";
        default: return e.text;
    }
}

std::optional<std::uint64_t> content_length(const http::Headers& headers) {
    for (const auto& h : headers) {
        if (h.name.size() != 14) continue;
        std::string lower;
        for (char c : h.name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower != "content-length") continue;
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
        if (ec == std::errc() && p == h.value.data() + h.value.size()) return n;
    }
    return std::nullopt;
}

CheckError from_http(const http::EngineError& e) {
    if (e.kind == http::ErrorKind::timeout) return {CheckError::Kind::timeout, e.message};
    if (e.kind == http::ErrorKind::invalid_request) return {CheckError::Kind::invalid_address, e.message};
    return {CheckError::Kind::unreachable, e.message};
}

}  // namespace

struct Updater::State {
    UpdaterConfig config;
    UpdaterHooks hooks;
    std::optional<MinisignKey> key;
    http::TlsConfigCache tls;

    mutable std::mutex status_mutex;
    Json status = Json{{"state", "idle"}};
    std::mutex pending_mutex;
    std::optional<std::pair<UpdateRecord, UpdateOrigin>> pending;
    std::mutex ready_mutex;
    struct Ready {
        UpdateRecord update;
        MinisignSignature signature;
        std::string package;
    };
    std::optional<Ready> ready;
    std::optional<UpdateRecord> installed;  // under `ready_mutex`: installed, the restart to come
    std::mutex by_hand_mutex;
    std::optional<std::string> by_hand_version;
    std::atomic<bool> busy{false};

    bool take_busy() {
        bool expected = false;
        return busy.compare_exchange_strong(expected, true);
    }
};

namespace {

InstallPlace install_place(const UpdaterConfig& config, const UpdaterHooks& hooks) {
    if (hooks.place) return hooks.place();
    return {config.appimage, config.knows_own_path};
}

}  // namespace

Updater::Updater(UpdaterConfig config, UpdaterHooks hooks) : state_(std::make_shared<State>()) {
    state_->config = std::move(config);
    state_->hooks = std::move(hooks);
    if (state_->config.pubkey && state_->config.pubkey->find_first_not_of(" \t\r\n") != std::string::npos) {
        auto key = parse_minisign_key(*state_->config.pubkey);
        if (key) state_->key = *key;
        else core::log::warn(log_target, "the update key does not read: " + key.error());
    }
}

Updater::~Updater() = default;

std::optional<std::string> Updater::install_blocker() const {
    const auto place = install_place(state_->config, state_->hooks);
    if (!place.knows_own_path) return std::string("unknown location");
    if (!place.appimage) return std::string("installed with a package manager");
    return std::nullopt;
}

std::optional<std::string> Updater::why_not() const {
    if (!state_->key) return std::string("a build without update signing");
    return install_blocker();
}

Json Updater::status_snapshot() const {
    std::lock_guard lock(state_->status_mutex);
    return state_->status;
}

Json Updater::info() const {
    Json j = Json::object();
    j["current"] = state_->config.current_version;
    j["status"] = status_snapshot();
    const auto why = why_not();
    j["canInstall"] = !why.has_value();
    j["whyNot"] = why ? Json(*why) : Json(nullptr);
    j["downloadPage"] = state_->config.download_page;
    return j;
}

void Updater::set_status(Json s) {
    {
        std::lock_guard lock(state_->status_mutex);
        state_->status = std::move(s);
    }
    if (state_->hooks.emit) state_->hooks.emit(info());
}

http::ClientOptions configure_update_client(http::ClientOptions options) {
    options.connect_timeout = update_connect_timeout;
    return options;
}

std::vector<std::string> Updater::download_candidates(const std::string& package, const UpdateOrigin& origin) const {
    const auto& sources = state_->config.sources;
    if (!origin.source) return {package};
    const std::string base0 = sources.empty() ? std::string() : sources[0].package_base;
    std::string rest = !base0.empty() && package.starts_with(base0) ? package.substr(base0.size()) : std::string();
    const auto slash = rest.find('/');
    const bool shaped = slash != std::string::npos && slash > 0 && slash + 1 < rest.size() &&
                        rest.find_first_of("#/?", slash + 1) == std::string::npos;
    if (!shaped) {
        if (*origin.source == 0) return {package};
        return {};
    }
    const std::string file = rest.substr(slash + 1);
    std::vector<std::string> out;
    auto add = [&out](std::string url) {
        if (core::url::parse(url)) out.push_back(std::move(url));
    };
    add(package);
    for (std::size_t i = 1; i < sources.size() && i < 3; ++i) add(sources[i].package_base + file);
    return out;
}

namespace {

// What `work` gives, or none when it has not finished within `limit` (it is then cancelled).
template <class T>
core::Task<std::optional<T>> within(core::Task<T> work, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first = co_await (std::move(work) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

// When a request's latest connection was ready (after its TLS handshake; a redirect's too), as
// the client tells it.
struct ConnectWatch {
    std::atomic<std::chrono::steady_clock::rep> at{0};  // 0 while none is
    core::runtime::Doorbell bell;
};

std::shared_ptr<ConnectWatch> watch_connects(http::ClientOptions& options) {
    auto watch = std::make_shared<ConnectWatch>();
    options.on_connected = [watch] {
        watch->at.store(
            std::max<std::chrono::steady_clock::rep>(std::chrono::steady_clock::now().time_since_epoch().count(), 1));
        watch->bell.ring();
    };
    return watch;
}

// Ends when the wait for a response head is over. While no connection is ready it is the connect
// time-out and the read time-out after it (the client fails a connect that takes longer itself);
// once one is, the read time-out after the latest one. `deadline` (a source's own end) may end it
// sooner; `*by_deadline` tells which ended it.
core::Task<void> head_wait_over(std::shared_ptr<ConnectWatch> watch, std::chrono::steady_clock::time_point start,
                                std::chrono::milliseconds connect_timeout, std::chrono::milliseconds read_timeout,
                                std::chrono::steady_clock::time_point deadline, bool* by_deadline) {
    using namespace asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const auto at = watch->at.load();
        const auto limit =
            at ? Clock::time_point(Clock::duration(at)) + read_timeout : start + connect_timeout + read_timeout;
        *by_deadline = deadline <= limit;
        const auto end = std::min(limit, deadline);
        if (Clock::now() >= end) co_return;
        timer.expires_at(end);
        co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || watch->bell.wait());
    }
}

std::string stalled_text(std::chrono::milliseconds limit) {
    return fmt::format("no data arrived for {} seconds", (limit.count() + 999) / 1000);
}

// One manifest address. Once connected, a wait of more than `read_timeout` for the head or for
// further bytes of the body fails the check with a time-out; the whole check ends after the 60
// seconds of a source. An update whose signature does not hold up (the build's key, the package's
// file, its version) is refused here, before anything is downloaded, as any other failure of the
// source.
core::Task<std::expected<std::optional<UpdateRecord>, CheckError>> check_endpoint(
    std::string url, http::ClientOptions options, http::TlsConfigCache& tls, std::string current,
    std::chrono::milliseconds read_timeout, const MinisignKey& key) {
    auto parsed = core::url::parse(url);
    if (!parsed) co_return std::unexpected(CheckError{CheckError::Kind::invalid_address, parsed.error().detail});
    // An update list decides what is installed: it is only ever fetched over TLS.
    if (parsed->scheme != "https")
        co_return std::unexpected(CheckError{
            CheckError::Kind::other, "The configured updater endpoint must use a secure protocol like `https`."});
    const auto deadline = std::chrono::steady_clock::now() + endpoint_timeout;
    // The wait allowed for the next step: `wait`, or what is left of the 60 seconds when less.
    struct Wait {
        std::chrono::milliseconds limit;
        bool endpoint;  // the source's 60 seconds end first
    };
    auto next_wait = [deadline](std::chrono::milliseconds wait) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= wait) return Wait{std::max(left, std::chrono::milliseconds(0)), true};
        return Wait{wait, false};
    };
    auto timed_out = [read_timeout](const Wait& w) {
        if (w.endpoint) return CheckError{CheckError::Kind::unreachable, "GitHub didn't answer in time"};
        return CheckError{CheckError::Kind::timeout, stalled_text(read_timeout)};
    };
    // The manifest is read as it comes: no content coding is asked for.
    options.decompress = false;
    http::EngineRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.push_back({"Accept", "application/json"});
    // Once connected, the head has the read time-out to come.
    using namespace asio::experimental::awaitable_operators;
    auto watch = watch_connects(options);
    bool head_by_deadline = false;
    auto waiting = head_wait_over(watch, std::chrono::steady_clock::now(), options.connect_timeout, read_timeout,
                                  deadline, &head_by_deadline);
    auto opening = http::open_with_timeout(std::move(request), tls, std::move(options), nullptr);
    auto head = co_await (std::move(opening) || std::move(waiting));
    if (head.index() == 1) co_return std::unexpected(timed_out(Wait{read_timeout, head_by_deadline}));
    auto& opened = std::get<0>(head);
    if (!opened) co_return std::unexpected(from_http(opened.error()));
    std::string body;
    for (;;) {
        // One byte past the limit tells a manifest that is larger.
        const std::size_t room = max_manifest_bytes + 1 - body.size();
        const Wait body_wait = next_wait(read_timeout);
        auto next = within(opened->body->append_to(&body, room), body_wait.limit);
        auto more_in_time = co_await std::move(next);
        if (!more_in_time) co_return std::unexpected(timed_out(body_wait));
        auto& more = *more_in_time;
        if (!more) co_return std::unexpected(from_http(more.error()));
        if (!*more) break;
        if (body.size() > max_manifest_bytes)
            co_return std::unexpected(CheckError{CheckError::Kind::other, "the update list is larger than 1 MiB"});
    }
    const unsigned status_code = opened->head.status;
    if (status_code == 204) co_return std::optional<UpdateRecord>{};
    if (status_code < 200 || status_code > 299)
        co_return std::unexpected(
            CheckError{CheckError::Kind::other, "update endpoint did not respond with a successful status code"});
    auto record = read_manifest(body);
    if (!record) co_return std::unexpected(CheckError{CheckError::Kind::no_release, record.error()});
    if (compare_versions(record->version, current) <= 0) co_return std::optional<UpdateRecord>{};
    if (auto vetted = vet_update(*record, key, current); !vetted)
        co_return std::unexpected(CheckError{CheckError::Kind::other, vetted.error()});
    co_return std::optional<UpdateRecord>(std::move(*record));
}

// The package bytes; the error names what failed. Once connected, a wait of more than
// `read_timeout` for the head or for further bytes of the body fails the download. `digest`, when
// given, takes the bytes as they arrive.
core::Task<std::expected<std::string, std::string>> fetch_package(
    std::string url, http::ClientOptions options, http::TlsConfigCache& tls, std::chrono::milliseconds read_timeout,
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress, FileDigest* digest) {
    options.decompress = false;
    options.max_response_bytes = max_package_bytes;
    http::EngineRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.push_back({"Accept", "application/octet-stream"});
    auto watch = watch_connects(options);
    bool by_deadline = false;
    auto waiting = head_wait_over(watch, std::chrono::steady_clock::now(), options.connect_timeout, read_timeout,
                                  std::chrono::steady_clock::time_point::max(), &by_deadline);
    auto opening = http::open_with_timeout(std::move(request), tls, std::move(options), nullptr);
    using namespace asio::experimental::awaitable_operators;
    auto head = co_await (std::move(opening) || std::move(waiting));
    if (head.index() == 1) co_return std::unexpected(stalled_text(read_timeout));
    auto& opened = std::get<0>(head);
    if (!opened) co_return std::unexpected(opened.error().message);
    if (opened->head.status < 200 || opened->head.status > 299)
        co_return std::unexpected(fmt::format("Download request failed with status: {}", opened->head.status));
    const auto total = content_length(opened->head.headers);
    if (total && *total > max_package_bytes) co_return std::unexpected(std::string("the package is larger than 1 GiB"));
    std::string body;
    // Address space for the announced size (at most the limit, checked above): its pages are only
    // committed as bytes arrive, and the body is not copied at every doubling of its buffer.
    if (total) body.reserve(static_cast<std::size_t>(*total));
    // The digest takes the bytes that came with one read on a thread of its own while the next
    // read arrives. Those bytes must stay where they are meanwhile: that read appends within the
    // body's capacity, which never moves it; with no capacity left the digest takes them first.
    using namespace asio::experimental::awaitable_operators;
    std::optional<asio::thread_pool> hashing;
    if (digest) hashing.emplace(1);
    for (;;) {
        // The connection appends straight to the body; one byte past the limit tells a package
        // that is larger.
        std::size_t room = static_cast<std::size_t>(max_package_bytes) + 1 - body.size();
        const bool aside = digest != nullptr && body.capacity() > body.size();
        if (aside) room = std::min(room, body.capacity() - body.size());
        else if (digest) digest->take(body);
        auto next = within(opened->body->append_to(&body, room), read_timeout);
        std::optional<http::Result<bool>> more_in_time;
        if (aside) {
            const std::string_view piece(body.data(), body.size());
            auto taking = core::offload(*hashing, [digest, piece] { digest->take(piece); });
            auto both = std::move(taking) && std::move(next);
            more_in_time = co_await std::move(both);
        } else {
            more_in_time = co_await std::move(next);
        }
        if (!more_in_time) co_return std::unexpected(stalled_text(read_timeout));
        auto& more = *more_in_time;
        if (!more) co_return std::unexpected(more.error().message);
        if (!*more) break;
        if (body.size() > max_package_bytes) co_return std::unexpected(std::string("the package is larger than 1 GiB"));
        progress(body.size(), total);
    }
    if (total && body.size() != *total)
        co_return std::unexpected(fmt::format("the download ended after {} of {} bytes", body.size(), *total));
    co_return body;
}

}  // namespace

core::Task<void> Updater::check(bool by_hand) {
    auto st = state_;
    if (!st->take_busy()) co_return;
    struct Release {
        std::atomic<bool>& b;
        ~Release() { b = false; }
    } release{st->busy};
    if (!st->key) {
        if (by_hand) {
            Json s = status("failed");
            s["message"] = "This build can't check for updates (it was made without the project's update key).";
            set_status(std::move(s));
        }
        co_return;
    }
    const UpdateMode mode = st->hooks.mode ? st->hooks.mode() : UpdateMode::automatic;
    if (mode == UpdateMode::off && !by_hand) co_return;
    if (!by_hand && status_snapshot()["state"] == "ready") co_return;
    if (by_hand) set_status(status("checking"));
    http::ClientOptions options;
    if (st->hooks.client_options) {
        auto o = st->hooks.client_options();
        if (o) options = std::move(*o);
    }
    options = configure_update_client(std::move(options));

    std::vector<std::pair<std::string, UpdateOrigin>> addresses;
    if (st->config.override_url) {
        addresses.push_back({*st->config.override_url, UpdateOrigin{}});
    } else {
        for (std::size_t i = 0; i < st->config.sources.size(); ++i)
            addresses.push_back({st->config.sources[i].manifest, UpdateOrigin{i}});
    }
    std::optional<CheckError> first_error;
    std::optional<std::expected<std::optional<UpdateRecord>, CheckError>> outcome;
    UpdateOrigin origin;
    for (const auto& [address, from] : addresses) {
        auto asking =
            check_endpoint(address, options, st->tls, st->config.current_version, st->config.read_timeout, *st->key);
        auto answer = co_await std::move(asking);
        if (!answer) {
            core::log::info(log_target, fmt::format("no update list at {}: {}", address, answer.error().text));
            if (!first_error) first_error = answer.error();
            continue;
        }
        outcome = std::move(answer);
        origin = from;
        break;
    }
    if (!outcome) {
        const CheckError e = first_error.value_or(CheckError{CheckError::Kind::other, "no update source"});
        core::log::info(log_target, "update check failed: " + e.text);
        if (by_hand) {
            Json s = status("failed");
            s["message"] = user_message(e);
            set_status(std::move(s));
        } else {
            set_status(status("idle"));
        }
        co_return;
    }
    if (!outcome->value()) {
        Json s = status("upToDate");
        s["checkedAt"] = now_ms();
        set_status(std::move(s));
        co_return;
    }
    UpdateRecord update = std::move(*outcome->value());
    if (origin.source && *origin.source > 0) update.notes.reset();
    core::log::info(log_target, fmt::format("Tavrel {} is available", update.version));
    bool flag;
    {
        std::lock_guard lock(st->by_hand_mutex);
        flag = st->by_hand_version == update.version;
    }
    set_status(available_status(update, flag));
    {
        std::lock_guard lock(st->pending_mutex);
        st->pending.emplace(update, origin);
    }
    if (mode == UpdateMode::automatic && !flag && !install_blocker()) {
        auto downloading = download();
        co_await std::move(downloading);
    }
}

core::Task<void> Updater::download_command() {
    auto st = state_;
    if (!st->take_busy()) co_return;
    struct Release {
        std::atomic<bool>& b;
        ~Release() { b = false; }
    } release{st->busy};
    auto downloading = download();
    co_await std::move(downloading);
}

core::Task<void> Updater::download() {
    auto st = state_;
    std::optional<std::pair<UpdateRecord, UpdateOrigin>> pending;
    {
        std::lock_guard lock(st->pending_mutex);
        pending = st->pending;
    }
    if (!pending || !st->key || install_blocker()) co_return;
    const UpdateRecord& update = pending->first;
    set_status(downloading_status(update.version, 0));
    http::ClientOptions options;
    if (st->hooks.client_options) {
        auto o = st->hooks.client_options();
        if (o) options = std::move(*o);
    }
    options = configure_update_client(std::move(options));
    for (const auto& candidate : download_candidates(update.url, pending->second)) {
        UpdateRecord attempt = update;
        attempt.url = candidate;
        auto vetted = vet_update(attempt, *st->key, st->config.current_version);
        std::expected<std::string, std::string> fetched = std::unexpected(vetted ? std::string() : vetted.error());
        if (vetted) {
            unsigned last = 0;
            const std::string version = update.version;
            auto progress = [this, &last, version](std::uint64_t got, std::optional<std::uint64_t> total) {
                if (!total || *total == 0) return;
                const unsigned percent = static_cast<unsigned>(std::min<std::uint64_t>(got * 100 / *total, 100));
                if (percent >= std::min(last + progress_step, 255u)) {
                    last = percent;
                    set_status(downloading_status(version, percent));
                }
            };
            // An "ED" signature's digest is taken while the package arrives; the package is
            // verified in full before it is kept.
            FileDigest digest;
            auto fetching = fetch_package(candidate, options, st->tls, st->config.read_timeout, progress,
                                          vetted->prehashed ? &digest : nullptr);
            fetched = co_await std::move(fetching);
            if (fetched) {
                if (auto ok = verify_minisign(*st->key, *vetted, *fetched, digest); !ok)
                    fetched = std::unexpected(ok.error());
            }
        }
        if (fetched) {
            {
                std::lock_guard lock(st->ready_mutex);
                st->ready.emplace(State::Ready{attempt, *vetted, std::move(*fetched)});
            }
            Json s = status("ready");
            s["version"] = update.version;
            s["notes"] = opt_text(update.notes);
            set_status(std::move(s));
            co_return;
        }
        auto parsed = core::url::parse(candidate);
        core::log::warn(log_target, fmt::format("update download from {} failed: {}",
                                                parsed ? parsed->host : std::string("?"), fetched.error()));
        set_status(downloading_status(update.version, 0));
    }
    {
        std::lock_guard lock(st->by_hand_mutex);
        st->by_hand_version = update.version;
    }
    set_status(available_status(update, true));
}

std::expected<bool, std::string> Updater::install_now() {
    auto st = state_;
    std::optional<State::Ready> ready;
    {
        std::lock_guard lock(st->ready_mutex);
        ready.swap(st->ready);
    }
    if (!ready) return std::unexpected(std::string("No update is ready"));
    set_status(status("installing"));
    std::expected<void, std::string> installed = std::unexpected(std::string("unknown location"));
    if (const auto place = install_place(st->config, st->hooks); st->key && place.appimage)
        installed = install_package(ready->package, *place.appimage, *st->key, ready->signature);
    if (installed) {
        std::lock_guard lock(st->ready_mutex);
        st->installed = ready->update;
        return true;
    }
    core::log::warn(log_target, "installing the update failed: " + installed.error());
    {
        std::lock_guard lock(st->by_hand_mutex);
        st->by_hand_version = ready->update.version;
    }
    set_status(available_status(ready->update, true));
    return false;
}

void Updater::restart_into_update(const std::function<std::string()>& restart) {
    auto st = state_;
    if (st->hooks.before_restart) st->hooks.before_restart();
    const std::string failed = restart();
    core::log::warn(log_target, "restarting into the update failed: " + failed);
    std::optional<UpdateRecord> update;
    {
        std::lock_guard lock(st->ready_mutex);
        update.swap(st->installed);
    }
    if (!update) return;
    {
        std::lock_guard lock(st->by_hand_mutex);
        st->by_hand_version = update->version;
    }
    set_status(available_status(*update, true));
}

void Updater::install_on_exit() {
    auto st = state_;
    std::optional<State::Ready> ready;
    {
        std::lock_guard lock(st->ready_mutex);
        ready.swap(st->ready);
    }
    if (!ready) return;
    std::expected<void, std::string> installed = std::unexpected(std::string("unknown location"));
    if (const auto place = install_place(st->config, st->hooks); st->key && place.appimage)
        installed = install_package(ready->package, *place.appimage, *st->key, ready->signature);
    if (!installed) core::log::warn(log_target, "installing the update on quit failed: " + installed.error());
}

core::Task<void> Updater::background_task() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, first_check_delay);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    for (;;) {
        auto checking = check(false);
        co_await std::move(checking);
        timer.expires_after(check_interval);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace tavrel::app::update
