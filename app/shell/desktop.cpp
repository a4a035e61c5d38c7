#include "app/shell/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/agents/approval.hpp"
#include "api/api.hpp"
#include "api/event_batcher.hpp"
#include "api/session/questions.hpp"
#include "app/assets/asset_table.hpp"
#include "app/assets/window_icon.hpp"
#include "app/bridge/commands.hpp"
#include "app/bridge/event_pump.hpp"
#include "app/bridge/file_dialogs.hpp"
#include "app/config.hpp"
#include "app/data_dir.hpp"
#include "core/json/write.hpp"
#include "app/shell/bridge_script.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/quit_guard.hpp"
#include "app/shell/restart.hpp"
#include "app/shell/rpc_lane.hpp"
#include "app/shell/system_open.hpp"
#include "app/shell/update_client.hpp"
#include "app/update/build_config.hpp"
#include "app/update/updater.hpp"
#include "core/data_dir.hpp"
#include "core/log/file_log.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "core/text/utf8.hpp"
#include "core/version.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/listener.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::app {
namespace {

constexpr std::string_view kTarget = "desktop";

// Set once by `quit`, never cleared; the close and exit guards read it.
std::atomic<bool> g_quitting{false};

// Schemes that leave the program for the system's default handler.
bool is_external(std::string_view uri) {
    for (const std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
        if (uri.size() > scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
            return true;
    return false;
}

// Frames of the page may show these; they never get the bridge (it is injected into the top frame
// only, and the handler checks the page's address).
bool is_frame_content(std::string_view uri) {
    return uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
}

// The event sink of the application core: events arrive on the batcher's thread and go to the
// page through the main loop, at most a few calls outstanding (EventPump merges the rest).
class DesktopEventSink final : public api::EventSink, public std::enable_shared_from_this<DesktopEventSink> {
public:
    static std::shared_ptr<DesktopEventSink> create() {
        std::shared_ptr<DesktopEventSink> sink(new DesktopEventSink());
        std::weak_ptr<DesktopEventSink> weak = sink;
        sink->pump_.emplace(bridge::kMaxEventsInFlight, bridge::kMaxPendingEvents, [weak](std::string payload) {
            if (auto self = weak.lock()) self->post(std::move(payload));
        });
        return sink;
    }

    void emit(api::events::ApiEvent event) override { pump_->push(std::move(event)); }
    std::optional<std::string> open_url(const std::string& url) override { return shell::open_with_system(url); }

    // Main thread only.
    void attach(WebKitWebView* view) { view_ = view; }

    // An event of its own name (the updater's "tv:update"), outside the batched "tv:event" road;
    // any thread. Dropped while no page is attached.
    void emit_named(std::string name, std::string payload) {
        shell::post_to_main(&DesktopEventSink::deliver_named_on_main,
                            new Named{shared_from_this(), std::move(name), std::move(payload)});
    }

private:
    DesktopEventSink() = default;

    struct Delivery {
        std::shared_ptr<DesktopEventSink> sink;
        std::string payload;
    };

    // Queued to the main loop behind every delivery handed over before it, from the batcher's
    // thread or from the main thread when a delivery finishes, so the page gets them in order.
    void post(std::string payload) {
        shell::post_to_main(&DesktopEventSink::deliver_on_main, new Delivery{shared_from_this(), std::move(payload)});
    }

    struct Named {
        std::shared_ptr<DesktopEventSink> sink;
        std::string name;
        std::string payload;
    };

    static gboolean deliver_named_on_main(gpointer data) {
        std::unique_ptr<Named> d(static_cast<Named*>(data));
        WebKitWebView* view = d->sink->view_;
        if (!view) return G_SOURCE_REMOVE;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(d->name.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(d->payload.c_str()));
        webkit_web_view_call_async_javascript_function(
            view, shell::kDeliverFunction.data(), static_cast<gssize>(shell::kDeliverFunction.size()),
            g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }

    static gboolean deliver_on_main(gpointer data) {
        auto* d = static_cast<Delivery*>(data);
        WebKitWebView* view = d->sink->view_;
        if (!view) {
            d->sink->pump_->done();
            delete d;
            return G_SOURCE_REMOVE;
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string("tv:event"));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(d->payload.c_str()));
        webkit_web_view_call_async_javascript_function(
            view, shell::kDeliverFunction.data(), static_cast<gssize>(shell::kDeliverFunction.size()),
            g_variant_builder_end(&args), nullptr, nullptr, nullptr, &DesktopEventSink::delivered, d);
        return G_SOURCE_REMOVE;
    }

    static void delivered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Delivery*>(data);
        GError* error = nullptr;
        if (JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
            g_object_unref(v);
        if (error) {
            log::warn(kTarget, std::string("failed to emit event: ") + error->message);
            g_error_free(error);
        }
        d->sink->pump_->done();
        delete d;
    }

    std::optional<bridge::EventPump> pump_;
    WebKitWebView* view_ = nullptr;
};

struct Shell {
    GtkApplication* app = nullptr;
    bool automation = false;
    ShellHooks hooks;
    assets::AssetTable assets = assets::AssetTable::embedded();
    std::string token = bridge::new_token();
    std::filesystem::path data_dir;
    std::optional<log::LogGuard> log_guard;
    std::unique_ptr<core::Runtime> runtime;
    std::shared_ptr<DesktopEventSink> sink;
    std::shared_ptr<api::Api> api;
    std::shared_ptr<RunningWork> work;  // set together with `api`
    std::unique_ptr<mcp::AgentListenerHandle> agent_link;
    std::shared_ptr<update::Updater> updater;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool page_loaded = false;
};

[[noreturn]] void stop_program(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(1);
}

// ---- answers to the page ------------------------------------------------------------------

// A reply owned until it is settled on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;  // JSON text
};

gboolean settle_on_main(gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_from_json(p->context, p->envelope.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
    return G_SOURCE_REMOVE;
}

// Takes a reference to the reply and its context; settle() hands them back on the main thread.
class ReplyHandle {
public:
    ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
        : pending_(new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}}) {}
    ReplyHandle(ReplyHandle&& o) noexcept : pending_(std::exchange(o.pending_, nullptr)) {}
    ReplyHandle(const ReplyHandle&) = delete;
    ~ReplyHandle() {
        if (pending_) settle(bridge::rejected("The call ended without an answer"));
    }
    // Any thread.
    void settle(const Json& envelope) {
        if (!pending_) return;
        pending_->envelope = json::write_compact(envelope);
        g_main_context_invoke(nullptr, settle_on_main, std::exchange(pending_, nullptr));
    }

private:
    PendingReply* pending_;
};

core::Task<void> run_rpc(std::shared_ptr<api::Api> api, std::string method, Json params,
                         std::shared_ptr<ReplyHandle> reply) {
    auto result = co_await api::rpc(std::move(api), std::move(method), std::move(params));
    reply->settle(bridge::rpc_envelope(result));
}

void start_rpc(Shell& shell, const Json& args, ReplyHandle reply) {
    auto parsed = bridge::rpc_args(args);
    if (!parsed) return reply.settle(bridge::rejected(parsed.error()));
    if (!shell.api) return reply.settle(bridge::rejected("state not managed for field `api` on command `rpc`"));
    auto handle = std::make_shared<ReplyHandle>(std::move(reply));
    auto executor = runs_on_a_lane(parsed->method, parsed->params) ? core::runtime::fresh_strand(shell.runtime->lane())
                                                                   : core::runtime::fresh_strand(shell.runtime->io());
    boost::asio::co_spawn(executor, run_rpc(shell.api, std::move(parsed->method), std::move(parsed->params), handle),
                          [handle](std::exception_ptr failed) {
                              if (failed)
                                  handle->settle(bridge::rpc_envelope(std::unexpected(
                                      api::ApiError::make(api::ErrorCode::internal, "The call failed unexpectedly"))));
                          });
}

// ---- the updater ---------------------------------------------------------------------------

workspace::UpdateMode update_mode(const std::shared_ptr<api::Api>& api) {
    return api ? api->settings_snapshot().updates.mode : workspace::UpdateMode::automatic;
}

// Read anew each time: APPIMAGE (any value, also an empty one, counts) and whether the program
// can find its own executable.
update::InstallPlace current_install_place() {
    update::InstallPlace place;
    if (const char* image = std::getenv("APPIMAGE")) place.appimage = std::filesystem::path(image);
    std::error_code ec;
    place.knows_own_path = !std::filesystem::read_symlink("/proc/self/exe", ec).empty() && !ec;
    return place;
}

std::shared_ptr<update::Updater> make_updater(Shell& shell) {
    update::UpdaterConfig config;
    config.current_version = tavrel::version;
    if (!update::build_pubkey.empty()) config.pubkey = std::string(update::build_pubkey);
    for (const auto& source : update::builtin_sources) config.sources.push_back(source);
    // The one manifest address when set, not empty and valid text; the address must use https.
    if (const char* url = std::getenv("TAVREL_UPDATE_URL"); url && *url && core::text::is_valid_utf8(url))
        config.override_url = url;
    config.download_page = std::string(update::download_page);
    update::UpdaterHooks hooks;
    std::weak_ptr<api::Api> weak_api = shell.api;
    hooks.mode = [weak_api] { return update_mode(weak_api.lock()); };
    hooks.place = current_install_place;
    hooks.client_options = [weak_api]() -> std::expected<engine::http::ClientOptions, std::string> {
        auto api = weak_api.lock();
        if (!api) return engine::http::ClientOptions{};
        return update_client_options(api->settings_snapshot());
    };
    std::weak_ptr<DesktopEventSink> weak_sink = shell.sink;
    hooks.emit = [weak_sink](const Json& info) {
        if (auto sink = weak_sink.lock()) sink->emit_named("tv:update", info.dump());
    };
    // The shell outlives its updater.
    hooks.before_restart = [weak_api, &shell] {
        if (auto api = weak_api.lock()) api->stop_all_servers();
        if (shell.agent_link) shell.agent_link->stop();
    };
    return std::make_shared<update::Updater>(std::move(config), std::move(hooks));
}

core::Task<void> run_update_task(std::shared_ptr<update::Updater> updater, bool check,
                                 std::shared_ptr<ReplyHandle> reply) {
    if (check) {
        auto checking = updater->check(true);
        co_await std::move(checking);
    } else {
        auto downloading = updater->download_command();
        co_await std::move(downloading);
    }
    reply->settle(bridge::resolved(nullptr));
}

// The restart into the installed update: the updater first stops the running servers and the
// agent listener (its `before_restart`); when the restart fails the program goes on without them
// and the update shows as one to install by hand.
void restart_into_update(Shell& shell) {
    const char* image = std::getenv("APPIMAGE");
    log::info(kTarget, "restarting into the update");
    shell.updater->restart_into_update([&shell, image] {
        if (shell.log_guard) shell.log_guard->log().flush();
        return restart_into(image ? std::filesystem::path(image) : std::filesystem::path(), nullptr);
    });
}

void run_update_command(Shell& shell, bridge::Command command, ReplyHandle reply) {
    if (!shell.updater) return reply.settle(bridge::rejected("state not managed for field `updates`"));
    if (command == bridge::Command::update_info) return reply.settle(bridge::resolved(shell.updater->info()));
    if (command == bridge::Command::update_install) {
        auto installed = shell.updater->install_now();
        if (!installed) return reply.settle(bridge::rejected(installed.error()));
        if (!*installed) return reply.settle(bridge::resolved(nullptr));
        restart_into_update(shell);
        return reply.settle(bridge::resolved(nullptr));
    }
    auto handle = std::make_shared<ReplyHandle>(std::move(reply));
    boost::asio::co_spawn(core::runtime::fresh_strand(shell.runtime->io()),
                          run_update_task(shell.updater, command == bridge::Command::update_check, handle),
                          [handle](std::exception_ptr) { handle->settle(bridge::resolved(nullptr)); });
}

// ---- ending the program ------------------------------------------------------------------

// The quit guard for a window close or exit request (main thread). True: hold it; the page has
// been asked to confirm.
bool must_hold(Shell& shell) {
    return must_hold_quit(g_quitting.load(), shell.work.get(), shell.api ? &shell.api->events() : nullptr);
}

// An exit request: goes through the guard, then ends the main loop (status 0).
void request_exit(Shell& shell) {
    if (must_hold(shell)) return;
    g_application_quit(G_APPLICATION(shell.app));
}

gboolean request_exit_on_main(gpointer data) {
    request_exit(*static_cast<Shell*>(data));
    return G_SOURCE_REMOVE;
}

core::Task<void> run_quit(std::shared_ptr<RunningWork> work, Shell* shell, std::shared_ptr<ReplyHandle> reply) {
    // (No co_await inside a condition: g++ 12 mishandles it.)
    bool stopped = true;
    if (work) stopped = co_await stop_work_and_wait(std::move(work));
    if (!stopped) log::warn(kTarget, "quitting while the load run has not stopped yet");
    // The exit is requested first; the answer follows (the page may not see it, the program ends).
    g_idle_add(request_exit_on_main, shell);
    reply->settle(bridge::resolved(nullptr));
}

// `quit`: from now on nothing holds a close or an exit; stops the work, waits a bounded time for
// the load run, then exits with status 0.
void start_quit(Shell& shell, ReplyHandle reply) {
    g_quitting.store(true);
    auto handle = std::make_shared<ReplyHandle>(std::move(reply));
    boost::asio::co_spawn(core::runtime::fresh_strand(shell.runtime->io()), run_quit(shell.work, &shell, handle),
                          [handle, app = shell.app](std::exception_ptr failed) {
                              if (!failed) return;
                              handle->settle(bridge::resolved(nullptr));
                              g_idle_add(
                                  [](gpointer a) {
                                      g_application_quit(G_APPLICATION(a));
                                      return G_SOURCE_REMOVE;
                                  },
                                  app);
                          });
}

// Asked to end by the system (SIGTERM at logout or from `kill`, SIGINT from the terminal's Ctrl+C,
// SIGHUP when the terminal goes): the program ends as when it is quit, and takes its agent link
// file with it. Nothing holds such an end, which waits for no one's answer.
gboolean on_end_signal(gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    log::info(kTarget, "asked to end by a signal");
    g_quitting.store(true);
    g_application_quit(G_APPLICATION(shell.app));
    return G_SOURCE_CONTINUE;
}

void end_on_signals(Shell& shell) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, &shell);
}

// The window manager's close button (or any close request): held like an exit. When it goes
// ahead the window closes and, being the last one, ends the program.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return must_hold(*static_cast<Shell*>(data)) ? TRUE : FALSE;
}

// Menu entries and shortcuts arrive as application actions named after the item id. Only the
// whole id "tv-quit" does anything: an exit request, held like a close.
void on_menu_event(Shell& shell, std::string_view id) {
    if (id == config::quit_menu_item) request_exit(shell);
}

void on_menu_action(GSimpleAction* action, GVariant*, gpointer data) {
    on_menu_event(*static_cast<Shell*>(data), g_action_get_name(G_ACTION(action)));
}

// The application menu: one Quit entry. Desktops that show application menus or a global menu
// bar show it; inside the window, whose top belongs to the page, it is reached by its shortcut.
void install_menu(Shell& shell) {
    const std::string id(config::quit_menu_item);
    GSimpleAction* quit = g_simple_action_new(id.c_str(), nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(on_menu_action), &shell);
    g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(quit));
    g_object_unref(quit);
    const std::string detailed = "app." + id;
    const std::string accel(config::quit_accelerator);
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(shell.app, detailed.c_str(), accels);

    GMenu* entries = g_menu_new();
    g_menu_append(entries, "Quit", detailed.c_str());
    GMenu* bar = g_menu_new();
    g_menu_append_submenu(bar, std::string(config::product_name).c_str(), G_MENU_MODEL(entries));
    gtk_application_set_menubar(shell.app, G_MENU_MODEL(bar));
    g_object_unref(bar);
    g_object_unref(entries);
}

// ---- the desktop's dialogs and opener ---------------------------------------------------------

std::string text_arg(const Json& args, const char* key, std::string fallback) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

struct DialogCall {
    GtkFileChooserNative* dialog;
    ReplyHandle reply;
};

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::string(path);
            g_free(path);
        }
    }
    call->reply.settle(bridge::dialog_answer(chosen));
    g_object_unref(dialog);
}

GtkFileChooserAction chooser_action(bridge::ChooserAction action) {
    switch (action) {
        case bridge::ChooserAction::select_folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case bridge::ChooserAction::save: return GTK_FILE_CHOOSER_ACTION_SAVE;
        default: return GTK_FILE_CHOOSER_ACTION_OPEN;
    }
}

// Shows the native file chooser over the window; answers the chosen path, or null when the user
// cancels it.
void start_file_dialog(Shell& shell, const bridge::ChooserRequest& request, ReplyHandle reply) {
    GtkWindow* parent = shell.view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell.view))) : nullptr;
    auto* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, chooser_action(request.action),
                                               request.accept_label.c_str(), "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    if (request.action == bridge::ChooserAction::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    if (!request.file_name.empty()) gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* call = new DialogCall{dialog, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void run_file_dialog(Shell& shell, bridge::Command command, const Json& args, ReplyHandle reply) {
    auto request =
        command == bridge::Command::dialog_save ? bridge::save_dialog_request(args) : bridge::open_dialog_request(args);
    if (!request) return reply.settle(bridge::rejected(request.error()));
    start_file_dialog(shell, *request, std::move(reply));
}

// The opener opens only what its scope allows.
void run_open_url(const Json& args, ReplyHandle reply) {
    const std::string url = text_arg(args, "url", "");
    if (!bridge::opener_allows(url)) return reply.settle(bridge::rejected("Not allowed to open " + url));
    if (auto failure = shell::open_with_system(url)) reply.settle(bridge::rejected(*failure));
    else reply.settle(bridge::resolved(nullptr));
}

// ---- the window commands of the page's title bar ---------------------------------------------

GtkWindow* main_window(const Shell& shell) { return shell.window ? GTK_WINDOW(shell.window) : nullptr; }

// The pointer's lowest held button and its position on the screen, read from the window system
// now: the press itself went to the page, so there is no current event to take them from.
struct HeldPointer {
    int button;
    int root_x;
    int root_y;
};

std::optional<HeldPointer> held_pointer(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    if (!pointer || !root) return std::nullopt;
    int x = 0;
    int y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(root, pointer, &x, &y, &mask);
    static constexpr std::array<GdkModifierType, 5> kButtons{GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK,
                                                             GDK_BUTTON4_MASK, GDK_BUTTON5_MASK};
    for (std::size_t i = 0; i < kButtons.size(); ++i)
        if (mask & kButtons[i]) return HeldPointer{static_cast<int>(i) + 1, x, y};
    return std::nullopt;
}

// Hands the window to the window manager, which moves it with the pointer until the button is
// let go. Called from the page's mouse-down on its drag area; with no button held there is no drag
// to follow and the call is refused rather than leaving the window manager waiting for one.
Json start_dragging(GtkWindow* window) {
    const auto held = held_pointer(GTK_WIDGET(window));
    if (!held) return bridge::rejected("No mouse button is held down to drag the window with");
    gtk_window_begin_move_drag(window, held->button, held->root_x, held->root_y, gtk_get_current_event_time());
    return bridge::resolved(nullptr);
}

// Informational attention: the urgency hint, while the window has no focus; focusing the window
// clears it (on_focus_in).
Json request_user_attention(GtkWindow* window) {
    if (!gtk_window_is_active(window)) gtk_window_set_urgency_hint(window, TRUE);
    return bridge::resolved(nullptr);
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
    return FALSE;
}

void run_window_command(Shell& shell, bridge::Command command, ReplyHandle reply) {
    GtkWindow* window = main_window(shell);
    if (!window) return reply.settle(bridge::rejected("The window is closed"));
    switch (command) {
        case bridge::Command::minimize: gtk_window_iconify(window); break;
        case bridge::Command::toggle_maximize:
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            break;
        case bridge::Command::is_maximized:
            return reply.settle(bridge::resolved(gtk_window_is_maximized(window) == TRUE));
        case bridge::Command::close:
            // Answered first: the close may end the program. Then a close request like the window
            // manager's: delete-event runs the quit guard, which holds it (and asks the page) while
            // work runs; otherwise the window closes and, being the last, ends the program.
            reply.settle(bridge::resolved(nullptr));
            gtk_window_close(window);
            return;
        case bridge::Command::start_dragging: return reply.settle(start_dragging(window));
        case bridge::Command::request_user_attention: return reply.settle(request_user_attention(window));
        default: return reply.settle(bridge::rejected(bridge::not_allowed("")));
    }
    reply.settle(bridge::resolved(nullptr));
}

// The zoom setting of the page: the web view's zoom factor, which scales the page's text and
// pictures alike.
void run_set_zoom(Shell& shell, const Json& args, ReplyHandle reply) {
    const auto factor = bridge::zoom_args(args);
    if (!factor) return reply.settle(bridge::rejected(factor.error()));
    if (!shell.view) return reply.settle(bridge::rejected("The window is closed"));
    webkit_web_view_set_zoom_level(shell.view, *factor);
    reply.settle(bridge::resolved(nullptr));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    ReplyHandle reply(raw_reply, jsc_value_get_context(message));
    char* text = jsc_value_to_json(message, 0);
    const Json parsed = text ? Json::parse(text, nullptr, false) : Json();
    g_free(text);
    const auto call = bridge::read_invocation(parsed);
    if (!call) {
        reply.settle(bridge::rejected(bridge::not_allowed("")));
        return TRUE;
    }
    const char* page = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
    if (auto refusal = bridge::refuse(shell.token, page ? page : "", config::window_label, *call)) {
        log::warn(kTarget, "refused command '" + call->command + "' from " + (page ? page : "no page"));
        reply.settle(*refusal);
        return TRUE;
    }
    const bridge::Command command = *bridge::find_command(call->command);
    switch (command) {
        case bridge::Command::rpc: start_rpc(shell, call->args, std::move(reply)); break;
        case bridge::Command::quit: start_quit(shell, std::move(reply)); break;
        case bridge::Command::dialog_open:
        case bridge::Command::dialog_save: run_file_dialog(shell, command, call->args, std::move(reply)); break;
        case bridge::Command::open_url: run_open_url(call->args, std::move(reply)); break;
        case bridge::Command::minimize:
        case bridge::Command::toggle_maximize:
        case bridge::Command::is_maximized:
        case bridge::Command::close:
        case bridge::Command::start_dragging:
        case bridge::Command::request_user_attention: run_window_command(shell, command, std::move(reply)); break;
        case bridge::Command::set_webview_zoom: run_set_zoom(shell, call->args, std::move(reply)); break;
        case bridge::Command::update_info:
        case bridge::Command::update_check:
        case bridge::Command::update_download:
        case bridge::Command::update_install: run_update_command(shell, command, std::move(reply)); break;
    }
    return TRUE;
}

// ---- the in-program scheme ----------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& shell = *static_cast<Shell*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string app_root = std::string(config::asset_scheme) + "://" + std::string(config::asset_host);
    const bool ours = uri == app_root || uri.starts_with(app_root + "/") || uri.starts_with(app_root + "?") ||
                      uri.starts_with(app_root + "#");
    std::optional<assets::Served> served;
    if (ours) served = shell.assets.serve(webkit_uri_scheme_request_get_path(request), config::content_security_policy);
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.data());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- navigation, new windows, permissions -------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (bridge::is_app_page(uri) || is_frame_content(uri)))
        return FALSE;  // the program's own pages, and what its frames may show
    // Anything else leaves the web view: links to the web, mail and phone go to the system's
    // handler when the user clicked them; everything else is refused.
    if (is_external(uri) && webkit_navigation_action_is_user_gesture(action)) {
        if (auto failed = shell::open_with_system(uri)) log::warn(kTarget, "cannot open " + uri + ": " + *failed);
    } else {
        log::info(kTarget, "refused navigation to " + uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// No second web view, ever.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Only the program's own pages get the microphone (a request for the camera or the screen too is
// not one for the microphone alone); everything else is left to the web view (which refuses).
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!webkit_user_media_permission_is_for_audio_device(media) ||
        webkit_user_media_permission_is_for_video_device(media) ||
        webkit_user_media_permission_is_for_display_device(media))
        return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !bridge::microphone_allowed(uri)) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

// ---- automation (WebDriver) ---------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::program_name).c_str());
    webkit_application_info_set_version(info, tavrel::version_major, tavrel::version_minor, tavrel::version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---- scripts in the page (hooks) ----------------------------------------------------------

struct ScriptCall {
    std::function<void(std::expected<std::string, std::string>)> done;
};

void script_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string text = error ? error->message : "the script failed";
        g_clear_error(&error);
        return call->done(std::unexpected(std::move(text)));
    }
    char* json = jsc_value_to_json(value, 0);
    std::string text = json ? json : "null";
    g_free(json);
    g_object_unref(value);
    call->done(std::move(text));
}

PageScript page_script(Shell& shell) {
    return [&shell](std::string body, std::function<void(std::expected<std::string, std::string>)> done) {
        if (!shell.view) return done(std::unexpected(std::string("the window is closed")));
        webkit_web_view_call_async_javascript_function(shell.view, body.c_str(), static_cast<gssize>(body.size()),
                                                       nullptr, nullptr, nullptr, nullptr, script_finished,
                                                       new ScriptCall{std::move(done)});
    };
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || shell.page_loaded || !shell.hooks.on_page_loaded) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !bridge::is_app_page(uri)) return;
    shell.page_loaded = true;
    shell.hooks.on_page_loaded(page_script(shell));
}

// ---- set-up and the window ----------------------------------------------------------------

// Set-up, once the window exists: the log first, then the application core and its companions.
void setup(Shell& shell, std::expected<std::optional<std::string>, std::string> privacy) {
    if (auto guard = log::init_logging(shell.data_dir / "logs")) shell.log_guard.emplace(std::move(*guard));
    log::info(kTarget, std::string(config::product_name) + " " + tavrel::version + " starting, data dir " +
                           shell.data_dir.string());
    if (!privacy) log::warn("core::data_dir", privacy.error());
    else if (*privacy) log::warn("core::data_dir", **privacy);
    shell.runtime = std::make_unique<core::Runtime>();
    shell.sink = DesktopEventSink::create();
    shell.sink->attach(shell.view);
    auto sender = api::EventBatcher::start(shell.sink);
    shell.api = api::Api::create(shell.data_dir, std::move(sender));
    shell.api->reopen_last_workspace();
    shell.work = shell.hooks.running_work ? shell.hooks.running_work(shell.api) : api_work(shell.api);
    if (shell.hooks.on_api_ready) shell.hooks.on_api_ready(shell.api);
    // Each agent connection runs on a lane of its own; a server an agent starts runs on the shared context.
    mcp::ListenerOptions listening;
    listening.lanes = [runtime = shell.runtime.get()] { return runtime->lane(); };
    const auto shared = shell.runtime->io().get_executor();
    auto link =
        mcp::start_agent_listener(mcp::api_agent_core(shell.api, shared), shell.data_dir, shared, std::move(listening));
    if (link) shell.agent_link = std::move(*link);
    else log::warn(kTarget, "AI agents can't connect: " + link.error());
    shell.updater = make_updater(shell);
    boost::asio::co_spawn(core::runtime::fresh_strand(shell.runtime->io()), shell.updater->background_task(),
                          boost::asio::detached);
}

WebKitWebContext* make_context(Shell& shell) {
    const auto web_data = (shell.data_dir / "webview").string();
    const auto web_cache = (shell.data_dir / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const std::string scheme(config::asset_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return context;
}

void create_window(Shell& shell) {
    WebKitWebContext* context = make_context(shell);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(shell::kMessageHandler);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                     &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    const std::string script = shell::bridge_script(shell.token);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              shell.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), &shell);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
    if (shell.hooks.on_page_loaded) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);

    // The default icon of every window of the program, from its read-only data (no copy made).
    const auto icon = assets::window_icon_rgba();
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, assets::kWindowIconSide,
                                 assets::kWindowIconSide, assets::kWindowIconSide * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);

    GtkWidget* window = gtk_application_window_new(shell.app);
    // The menu bar is for desktops that show it outside the window; the page draws the top.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), std::string(config::window_title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config::window_width, config::window_height);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = config::window_min_width;
    hints.min_height = config::window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& s = *static_cast<Shell*>(data);
                         if (s.sink) s.sink->attach(nullptr);
                         s.view = nullptr;
                         s.window = nullptr;
                     }),
                     &shell);
    shell.window = window;
    shell.view = view;
    webkit_web_view_load_uri(view, std::string(config::entry_url).c_str());
    gtk_widget_show_all(window);
}

void on_activate(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window) {
        // Started again: bring the running copy's window forward; the new start's arguments are
        // not used.
        gtk_window_deiconify(GTK_WINDOW(shell.window));
        gtk_widget_show(shell.window);
        gtk_window_present(GTK_WINDOW(shell.window));
        return;
    }
    // The per-user data folder (it also keeps the web view's storage), made private before anything
    // is written there; what that changed is logged once the log runs.
    auto data_dir = resolve_user_data_dir();
    if (!data_dir) stop_program("app data dir: " + data_dir.error());
    shell.data_dir = std::move(*data_dir);
    auto privacy = core::make_data_dir_private(shell.data_dir);
    // The window first; the page it loads runs only once set-up has returned to the main loop.
    create_window(shell);
    setup(shell, std::move(privacy));
}

bool session_bus_usable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

// Messages of GLib, GTK and WebKit go into the program's log, like everything else: nothing is
// written to the terminal.
GLogWriterOutput write_library_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string_view message;
    std::string_view domain = "glib";
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (fields[i].length < 0 && fields[i].value) {
            if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
            else if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
        }
    }
    log::Level at = log::Level::debug;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) at = log::Level::error;
    else if (level & G_LOG_LEVEL_WARNING) at = log::Level::warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) at = log::Level::info;
    log::write(at, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

int run_desktop(int argc, char** argv, ShellHooks hooks) {
    // Until its log file is open the program logs nothing, and never to the terminal.
    log::discard_unfiled();
    g_log_set_writer_func(write_library_log, nullptr, nullptr);
    raise_open_file_limit();
    Shell shell;
    shell.hooks = std::move(hooks);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) shell.automation = true;

    // Without a display GTK would end the process from inside the run, its reason going to the
    // log that is not open yet: the reason is told here instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        if (!display) display = g_getenv("DISPLAY");
        stop_program(std::string("error while building Tavrel: cannot open display: ") + (display ? display : ""));
    }
    const auto flags = session_bus_usable() ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    shell.app = gtk_application_new(std::string(config::identifier).c_str(), flags);
    if (!shell.app) stop_program("error while building Tavrel: cannot create the application");
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
    // Startup runs in the first copy only, before any activation (local or from a second start).
    g_signal_connect(shell.app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto& s = *static_cast<Shell*>(data);
                         install_menu(s);
                         end_on_signals(s);
                     }),
                     &shell);
    // The arguments are ours to read, not GApplication's (it would try to open them as files).
    char* program_only[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    const int status = g_application_run(G_APPLICATION(shell.app), argc > 0 ? 1 : 0, program_only);
    // The window is gone, so no question of an agent can be answered any more: each ends
    // unanswered (a refusal) before the link goes.
    if (shell.api) api::session::close_all_questions(*shell.api);
    if (shell.agent_link) shell.agent_link->stop();
    if (shell.updater) shell.updater->install_on_exit();
    if (shell.sink) shell.sink->attach(nullptr);
    shell.api.reset();
    if (shell.runtime) shell.runtime->stop();
    g_object_unref(shell.app);
    return status;
}

}  // namespace tavrel::app
