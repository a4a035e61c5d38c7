#include "script/engine/engine.hpp"

#include <js/Array.h>
#include <js/BuildId.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ContextOptions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/MapAndSet.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/RegExp.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/experimental/JSStencil.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <signal.h>
#include <malloc.h>
#include <sys/random.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "script/engine/libraries.hpp"
#include "script/engine/prelude.hpp"
#include "script/texts.hpp"

namespace tavrel::script::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t js_stack_quota = std::size_t{4} << 20;
constexpr auto collect_allowance = std::chrono::seconds(1);
constexpr unsigned max_sends = 100;
constexpr std::uint32_t max_random_bytes = 65536;
constexpr double max_sleep_ms = 3'600'000;
constexpr auto watchdog_slice = std::chrono::milliseconds(20);
constexpr unsigned runs_between_gc = 16;
constexpr std::uint32_t max_nursery_bytes = 2u << 20;
constexpr std::uint32_t reserve_chunks = 4;
constexpr std::uint32_t gc_heap_slack = 24u << 20;
constexpr std::uint64_t gc_malloc_slack = std::uint64_t{16} << 20;

// The names of the built-in libraries, in the order of the library table.
constexpr const char* library_names[] = {
    "ajv",     "ajv-formats", "ajv/dist/2019",      "ajv/dist/2020",  "assert", "buffer",     "chai",
    "cheerio", "crypto-js",   "csv-parse/lib/sync", "csv-parse/sync", "events", "handlebars", "lodash",
    "moment",  "path",        "querystring",        "sugar",          "tv4",    "url",        "util",
    "uuid",    "xml2js"};

const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// ---- strings

std::string to_utf8(JSContext* cx, JSString* str) {
    JSLinearString* linear = JS_EnsureLinearString(cx, str);
    if (!linear) return {};
    std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
    const auto n = JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
    out.resize(n);
    return out;
}

// Malformed UTF-8 becomes U+FFFD rather than failing the run.
JSString* from_utf8(JSContext* cx, std::string_view text) {
    if (text.empty()) return JS_GetEmptyString(cx);
    size_t len = 0;
    JS::UniqueTwoByteChars chars(
        JS::LossyUTF8CharsToNewTwoByteCharsZ(cx, JS::UTF8Chars(text.data(), text.size()), &len, js::MallocArena).get());
    if (!chars) return nullptr;
    return JS_NewUCString(cx, std::move(chars), len);
}

std::optional<std::string> string_property(JSContext* cx, JS::HandleObject obj, const char* name) {
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, obj, name, &v)) {
        JS_ClearPendingException(cx);
        return std::nullopt;
    }
    if (!v.isString()) return std::nullopt;
    return to_utf8(cx, v.toString());
}

const char* kind_name(JSContext* cx, JS::HandleValue v) {
    switch (JS_TypeOfValue(cx, v)) {
        case JSTYPE_UNDEFINED: return "undefined";
        case JSTYPE_OBJECT: return "object";
        case JSTYPE_FUNCTION: return "function";
        case JSTYPE_STRING: return "string";
        case JSTYPE_NUMBER: return "number";
        case JSTYPE_BOOLEAN: return "boolean";
        case JSTYPE_SYMBOL: return "symbol";
        case JSTYPE_BIGINT: return "bigint";
        default: return "value";
    }
}

bool append_u16(const char16_t* buf, uint32_t len, void* data) {
    static_cast<std::u16string*>(data)->append(buf, len);
    return true;
}

// ---- exception texts

struct Failure {
    std::string text;
    std::optional<std::uint32_t> line;
    std::string description;  // for set-up and collecting failures: text, then the stack
    bool thrown_null = false;
};

bool is_error_object(JSContext* cx, JS::HandleValue v) {
    if (!v.isObject()) return false;
    JS::RootedObject obj(cx, &v.toObject());
    js::ESClass cls;
    if (!JS::GetBuiltinClass(cx, obj, &cls)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return cls == js::ESClass::Error;
}

Failure failure_of_value(JSContext* cx, JS::HandleValue v) {
    Failure f;
    if (is_error_object(cx, v)) {
        JS::RootedObject obj(cx, &v.toObject());
        const auto name = string_property(cx, obj, "name");
        const auto message = string_property(cx, obj, "message").value_or("");
        const auto stack = string_property(cx, obj, "stack").value_or("");
        f.text = error_object_text(name, message);
        f.line = line_from_stack(stack);
        // A syntax error has no frame of its own: its place is in fileName and lineNumber.
        if (!f.line && string_property(cx, obj, "fileName") == source_file_name) {
            JS::RootedValue n(cx);
            if (JS_GetProperty(cx, obj, "lineNumber", &n) && n.isNumber() && n.toNumber() >= 1)
                f.line = static_cast<std::uint32_t>(n.toNumber());
            JS_ClearPendingException(cx);
        }
        // The engine's description: the message, then the frames of the stack (which, in the
        // stack format we use, begin with a line repeating the error's name and message).
        std::string_view frames = stack;
        if (frames == f.text) frames = {};
        else if (frames.starts_with(f.text + "\n")) frames.remove_prefix(f.text.size() + 1);
        f.description = message;
        if (!frames.empty()) f.description += (message.empty() ? "" : "\n") + std::string(frames);
        if (f.description.empty()) f.description = f.text;
        return f;
    }
    if (v.isNull()) {
        f.text = std::string(uncaught_null_text);
        f.thrown_null = true;
        f.description = "null";
        return f;
    }
    if (v.isUndefined() || v.isSymbol() || (v.isObject() && JS::IsCallable(&v.toObject()))) {
        f.text = uncaught_text(kind_name(cx, v));
        f.description = f.text;
        return f;
    }
    // The engine writes "null" where the JSON text of a value would be undefined (an object whose
    // toJSON gives undefined), so the value goes in under the key "" of a holder without a
    // prototype, which leaves the key out in that case: {"":<text>} or {}.
    std::u16string json;
    JS::RootedObject holder(cx, JS_NewPlainObject(cx));
    JS::RootedValue copy(cx);
    bool wrote =
        holder && JS_SetPrototype(cx, holder, nullptr) && JS_DefineProperty(cx, holder, "", v, JSPROP_ENUMERATE);
    if (wrote) {
        copy.setObject(*holder);
        wrote = JS_Stringify(cx, &copy, nullptr, JS::NullHandleValue, append_u16, &json);
    }
    if (!wrote) JS_ClearPendingException(cx);
    constexpr std::u16string_view open = u"{\"\":";
    if (wrote && json.size() > open.size() && json.starts_with(open) && json.ends_with(u'}'))
        json = json.substr(open.size(), json.size() - open.size() - 1);
    else json.clear();
    std::string text;
    if (wrote && !json.empty()) {
        JS::RootedString s(cx, JS_NewUCStringCopyN(cx, json.data(), json.size()));
        if (s) text = to_utf8(cx, s);
        JS_ClearPendingException(cx);
        if (!s && v.isString()) text = to_utf8(cx, v.toString());
    } else if (v.isString()) {
        // The engine's own report of running out of memory is the thrown text "out of memory", and
        // at the limit even writing it out may fail: its words are compared in place.
        bool out_of_memory = false;
        if (JS_StringEqualsLiteral(cx, v.toString(), "out of memory", &out_of_memory) && out_of_memory)
            text = "out of memory";
        else text = to_utf8(cx, v.toString());
        JS_ClearPendingException(cx);
        if (text.empty()) text = kind_name(cx, v);
    } else {
        text = kind_name(cx, v);
    }
    f.text = uncaught_text(text);
    f.description = f.text;
    return f;
}

// Takes the pending exception; a stop without one (an interrupt) is the engine's own failure.
Failure take_failure(JSContext* cx) {
    if (!JS_IsExceptionPending(cx)) return Failure{"The script was stopped", std::nullopt, "The script was stopped"};
    JS::RootedValue v(cx);
    if (!JS_GetPendingException(cx, &v)) {
        JS_ClearPendingException(cx);
        return Failure{"The script was stopped", std::nullopt, "The script was stopped"};
    }
    JS_ClearPendingException(cx);
    return failure_of_value(cx, v);
}

// ---- the promise job queue: one job at a time, run by the engine's loop

class JobQueue final : public JS::JobQueue {
public:
    explicit JobQueue(JSContext* cx) : jobs_(cx) {}

    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override {
        if (!jobs_.append(job)) {
            JS_ReportOutOfMemory(cx);
            return false;
        }
        return true;
    }
    void runJobs(JSContext* cx) override {
        while (!empty())
            if (run_one(cx) == Ran::threw) JS_ClearPendingException(cx);
    }
    bool empty() const override { return head_ >= jobs_.length(); }

    enum class Ran { none, ok, threw };
    Ran run_one(JSContext* cx) {
        if (empty()) return Ran::none;
        JS::RootedObject job(cx, jobs_[head_]);
        jobs_[head_].set(nullptr);
        if (++head_ == jobs_.length()) clear();
        JSAutoRealm ar(cx, job);
        JS::RootedValue rv(cx);
        return JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rv) ? Ran::ok : Ran::threw;
    }
    void clear() {
        jobs_.clear();
        head_ = 0;
    }

private:
    class Saved final : public SavedJobQueue {};
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<Saved>(); }

    JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> jobs_;
    std::size_t head_ = 0;
};

struct Rejection {
    std::uint64_t id;
    std::string text;
    std::optional<std::uint32_t> line;
};

class SpiderMonkey;
SpiderMonkey* the_engine = nullptr;

bool build_id(JS::BuildIdCharVector* id) {
    static constexpr char text[] = "tavrel-script-1";
    return id->append(text, sizeof text - 1);
}

class SpiderMonkey final : public Engine {
public:
    ~SpiderMonkey() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (watchdog_.joinable()) {
            ::pthread_kill(watchdog_.native_handle(), SIGUSR1);
            watchdog_.join();
        }
        warm_.reset();
        prelude_ = nullptr;
        jobs_.reset();
        if (cx_) JS_DestroyContext(cx_);
        JS_ShutDown();
    }

    std::optional<std::string> start() {
        JS::SetProcessBuildIdOp(build_id);
        if (!JS_Init()) return "could not initialise SpiderMonkey";
        cx_ = JS_NewContext(JS::DefaultHeapMaxBytes);
        if (!cx_) return "could not create a JavaScript context";
        jobs_ = std::make_unique<JobQueue>(cx_);
        JS::SetJobQueue(cx_, jobs_.get());
        JS::ContextOptionsRef(cx_).setWasm(false).setAsmJS(false).setWasmBaseline(false);
        JS_SetNativeStackQuota(cx_, js_stack_quota);
        // A small nursery: tenuring it must never need more memory than the worker's cap leaves.
        JS_SetGCParameter(cx_, JSGC_MAX_NURSERY_BYTES, max_nursery_bytes);
        // The collector takes its chunks from a few kept in reserve, so that a collection near
        // the cap finds room, and never compacts (which needs fresh chunks).
        JS_SetGCParameter(cx_, JSGC_MIN_EMPTY_CHUNK_COUNT, reserve_chunks);
        JS_SetGCParameter(cx_, JSGC_COMPACTING_ENABLED, 0);
        if (!JS::InitSelfHostedCode(cx_)) return "could not start the engine's own code";
        js::SetStackFormat(cx_, js::StackFormat::V8);
        JS_AddInterruptCallback(cx_, &SpiderMonkey::interrupt);
        JS::SetPromiseRejectionTrackerCallback(cx_, &SpiderMonkey::track_rejection, this);
        the_engine = this;
        compile_prelude();
        load_libraries();
        watchdog_ = std::thread([this] { watch(); });
        return std::nullopt;
    }

    void cancel() override {
        cancelled_.store(true);
        JS_RequestInterruptCallback(cx_);
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    void set_allocation_guard(void (*limit)(std::uint64_t), void (*lift)()) override {
        limit_allocations_ = limit;
        lift_allocation_limit_ = lift;
    }

    RunResult run(RunRequest request, HostLink& host) override;
    void after_run() override {
        restore_warm();
        collect_garbage();
    }

private:
    // The prelude is compiled once per process; a failure stays for the life of the process.
    void compile_prelude() {
        JS::RealmOptions options;
        JS::RootedObject global(cx_, JS_NewGlobalObject(cx_, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
        if (!global) {
            prelude_error_ = "could not create a global";
            return;
        }
        JSAutoRealm ar(cx_, global);
        // Evaluated once per warm global, the script gives a function that makes the script API
        // afresh (its classes, caches and helpers) each time it is called, and so once per run.
        const auto body = prelude_text();
        std::string text = "(function () { var made = ";
        text.append(body.data(), body.size());
        text += "\nreturn made; })";
        JS::CompileOptions opts(cx_);
        opts.setFileAndLine("prelude.js", 1).setForceStrictMode();
        // Every function of the prelude compiled now, not again in each run that calls it.
        opts.setEagerDelazificationStrategy(JS::DelazificationOption::ParseEverythingEagerly);
        JS::SourceText<mozilla::Utf8Unit> src;
        if (!src.init(cx_, text.data(), text.size(), JS::SourceOwnership::Borrowed)) {
            prelude_error_ = take_failure(cx_).description;
            return;
        }
        prelude_ = JS::CompileGlobalScriptToStencil(cx_, opts, src);
        if (!prelude_) prelude_error_ = take_failure(cx_).description;
        instantiate_ = JS::InstantiateOptions(opts);
    }

    // Every library is compiled once per process, before the worker confines itself; a library
    // that fails keeps its error for the life of the process.
    struct Library {
        std::string name;
        RefPtr<JS::Stencil> stencil;
        std::optional<std::string> error;
    };

    void load_libraries() {
        auto texts = library_texts();
        for (const char* name : library_names) libraries_.push_back({name, nullptr, std::nullopt});
        JS::RealmOptions options;
        JS::RootedObject global(cx_, JS_NewGlobalObject(cx_, &global_class, nullptr, JS::FireOnNewGlobalHook, options));
        if (!global) return;
        JSAutoRealm ar(cx_, global);
        for (auto& lib : libraries_) {
            const LibraryText* text = nullptr;
            if (texts)
                for (const auto& t : *texts)
                    if (t.name == lib.name) text = &t;
            if (!text) {
                lib.error = texts ? "its text is missing" : texts.error();
                continue;
            }
            const std::string wrapped =
                "(function (exports, require, module, __filename, __dirname) {" + text->text + "\n})";
            const std::string file = lib.name + ".js";
            JS::CompileOptions opts(cx_);
            opts.setFileAndLine(file.c_str(), 1);
            JS::SourceText<mozilla::Utf8Unit> src;
            if (!src.init(cx_, wrapped.data(), wrapped.size(), JS::SourceOwnership::Borrowed)) {
                lib.error = take_failure(cx_).description;
                continue;
            }
            lib.stencil = JS::CompileGlobalScriptToStencil(cx_, opts, src);
            if (!lib.stencil) lib.error = take_failure(cx_).description;
        }
    }

    static bool interrupt(JSContext* cx) {
        auto* self = the_engine;
        const auto deadline = self->deadline_.load();
        const bool stop =
            self->cancelled_.load() || (deadline != 0 && Clock::now().time_since_epoch().count() >= deadline);
        if (!stop) return true;
        JS::AutoFilename file;
        unsigned line = 0;
        if (!self->stop_line_ && JS::DescribeScriptedCaller(cx, &file, &line) && file.get() &&
            std::string_view(file.get()) == source_file_name)
            self->stop_line_ = line;
        return false;
    }

    static void track_rejection(JSContext* cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state,
                                void* data) {
        auto* self = static_cast<SpiderMonkey*>(data);
        const auto id = JS::GetPromiseID(promise);
        if (state == JS::PromiseRejectionHandlingState::Handled) {
            std::erase_if(self->rejections_, [&](const Rejection& r) { return r.id == id; });
            return;
        }
        JS::AutoSaveExceptionState saved(cx);
        JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
        auto f = failure_of_value(cx, reason);
        JS_ClearPendingException(cx);
        self->rejections_.push_back({id, std::move(f.text), f.line});
    }

    // Waits for the deadline or a cancel signal (SIGUSR1, blocked in every thread) and interrupts.
    void watch() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(watchdog_slice);
            if (const auto deadline = deadline_.load(); deadline != 0) {
                const auto left = std::chrono::nanoseconds(deadline - Clock::now().time_since_epoch().count());
                if (left <= std::chrono::nanoseconds::zero()) {
                    JS_RequestInterruptCallback(cx_);
                    std::lock_guard lock(mutex_);
                    wake_.notify_all();
                } else if (left < wait) {
                    wait = left;
                }
            }
            timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                        static_cast<long>(wait.count() % 1'000'000'000)};
            if (::sigtimedwait(&set, nullptr, &ts) == SIGUSR1) {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                cancelled_.store(true);
                JS_RequestInterruptCallback(cx_);
                wake_.notify_all();
            }
        }
    }

    void set_deadline(std::optional<Clock::time_point> at) {
        deadline_.store(at ? std::max<std::int64_t>(1, at->time_since_epoch().count()) : 0);
    }
    bool deadline_passed() const {
        const auto d = deadline_.load();
        return d != 0 && Clock::now().time_since_epoch().count() >= d;
    }

    // ---- the host object

    struct Run {
        HostLink* link = nullptr;
        bool has_host = false;
        unsigned sends = 0;
        Clock::time_point start;
    };

    static Run& current() { return *the_engine->run_; }

    static bool need_strings(JSContext* cx, const JS::CallArgs& args, unsigned n, const char* fn) {
        if (args.length() < n) {
            JS_ReportErrorASCII(cx, "host.%s: needs %u arguments", fn, n);
            return false;
        }
        for (unsigned i = 0; i < n; ++i)
            if (!args[i].isString()) {
                JS_ReportErrorASCII(cx, "host.%s: argument %u must be a string", fn, i + 1);
                return false;
            }
        return true;
    }

    static bool return_text(JSContext* cx, const JS::CallArgs& args, std::string_view text) {
        JSString* s = from_utf8(cx, text);
        if (!s) return false;
        args.rval().setString(s);
        return true;
    }

    static bool host_send(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (!need_strings(cx, args, 1, "send")) return false;
        auto& run = current();
        if (!run.has_host)
            return return_text(cx, args, R"({"ok":false,"error":"pm.sendRequest isn't available here"})");
        if (run.sends >= max_sends)
            return return_text(cx, args, R"({"ok":false,"error":"pm.sendRequest: at most 100 requests per script"})");
        ++run.sends;
        const auto deadline = the_engine->deadline_.load();
        const std::int64_t left = deadline == 0 ? -1 : deadline - Clock::now().time_since_epoch().count();
        auto reply = run.link->call("send", {to_utf8(cx, args[0].toString()), std::to_string(left)});
        return return_text(cx, args, reply.value_or(R"({"ok":false,"error":"The script engine lost its host"})"));
    }

    static bool host_cookies(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (!need_strings(cx, args, 1, "cookies")) return false;
        auto& run = current();
        if (!run.has_host) return return_text(cx, args, R"({"ok":true,"cookies":[]})");
        auto reply = run.link->call("cookies", {to_utf8(cx, args[0].toString())});
        return return_text(cx, args, reply.value_or(R"({"ok":false,"error":"The script engine lost its host"})"));
    }

    static bool host_cookie(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (!need_strings(cx, args, 2, "cookie")) return false;
        std::vector<std::optional<std::string>> parts{to_utf8(cx, args[0].toString()), to_utf8(cx, args[1].toString())};
        for (unsigned i = 2; i < 4; ++i) {
            if (i >= args.length() || args[i].isNullOrUndefined()) {
                parts.emplace_back();
            } else if (args[i].isString()) {
                parts.emplace_back(to_utf8(cx, args[i].toString()));
            } else {
                JS_ReportErrorASCII(cx, "host.cookie: argument %u must be a string", i + 1);
                return false;
            }
        }
        auto& run = current();
        if (!run.has_host)
            return return_text(cx, args, R"({"ok":false,"error":"The cookie jar isn't available here"})");
        auto reply = run.link->call("cookie", parts);
        return return_text(cx, args, reply.value_or(R"({"ok":false,"error":"The script engine lost its host"})"));
    }

    static bool host_log(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (!need_strings(cx, args, 2, "log")) return false;
        args.rval().setUndefined();
        auto& run = current();
        if (!run.has_host) return true;
        const auto level = to_utf8(cx, args[0].toString());
        if (level != "log" && level != "info" && level != "warn" && level != "error" && level != "debug") return true;
        run.link->log(level, to_utf8(cx, args[1].toString()));
        return true;
    }

    static bool host_dynamic(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (!need_strings(cx, args, 1, "dynamic")) return false;
        args.rval().setUndefined();
        auto& run = current();
        if (!run.has_host) return true;
        auto reply = run.link->call("dynamic", {to_utf8(cx, args[0].toString())});
        if (!reply) return true;
        return return_text(cx, args, *reply);
    }

    static bool host_now(JSContext*, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        const auto elapsed = Clock::now() - current().start;
        const double ms = elapsed.count() < 0 ? 0.0 : std::chrono::duration<double, std::milli>(elapsed).count();
        args.rval().setDouble(ms);
        return true;
    }

    static bool host_sleep(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (args.length() < 1 || !args[0].isNumber()) {
            JS_ReportErrorASCII(cx, "host.sleep: needs a number of milliseconds");
            return false;
        }
        double ms = args[0].toNumber();
        if (std::isnan(ms) || ms > max_sleep_ms) ms = max_sleep_ms;
        if (ms < 0) ms = 0;
        auto until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
        if (const auto d = the_engine->deadline_.load(); d != 0)
            until = std::min(until, Clock::time_point(Clock::duration(d)));
        // The lines so far reach the application before the wait, as they were written.
        if (the_engine->run_ && the_engine->run_->link) the_engine->run_->link->flush();
        std::unique_lock lock(the_engine->mutex_);
        the_engine->wake_.wait_until(lock, until, [] { return the_engine->cancelled_.load(); });
        args.rval().setUndefined();
        return true;
    }

    static bool host_library(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (!need_strings(cx, args, 1, "library")) return false;
        args.rval().setUndefined();
        const auto name = to_utf8(cx, args[0].toString());
        for (auto& lib : the_engine->libraries_) {
            if (lib.name != name) continue;
            if (lib.error) {
                const auto text = "The built-in library \"" + name + "\" failed to load: " + *lib.error;
                JS::RootedString msg(cx, from_utf8(cx, text));
                JS::RootedString file(cx, JS_GetEmptyString(cx));
                JS::RootedValue err(cx);
                if (msg &&
                    JS::CreateError(cx, JSEXN_ERR, nullptr, file, 0, 0, nullptr, msg, JS::NothingHandleValue, &err))
                    JS_SetPendingException(cx, err);
                return false;
            }
            JS::CompileOptions opts(cx);
            JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, JS::InstantiateOptions(opts), lib.stencil));
            if (!script) return false;
            JS::RootedValue factory(cx);
            if (!JS_ExecuteScript(cx, script, &factory)) return false;
            args.rval().set(factory);
            return true;
        }
        return true;
    }

    static bool host_random(JSContext* cx, unsigned argc, JS::Value* vp) {
        auto args = JS::CallArgsFromVp(argc, vp);
        if (args.length() < 1 || !args[0].isNumber() || args[0].toNumber() < 0 ||
            args[0].toNumber() != std::floor(args[0].toNumber())) {
            JS_ReportErrorASCII(cx, "host.random: needs a whole number of bytes");
            return false;
        }
        const double n = args[0].toNumber();
        if (n > max_random_bytes) {
            JS::RootedValue err(cx);
            JS::RootedString msg(cx, JS_NewStringCopyZ(cx, "crypto.getRandomValues: at most 65536 bytes at a time"));
            JS::RootedString file(cx, JS_GetEmptyString(cx));
            if (!msg ||
                !JS::CreateError(cx, JSEXN_RANGEERR, nullptr, file, 0, 0, nullptr, msg, JS::NothingHandleValue, &err))
                return false;
            JS_SetPendingException(cx, err);
            return false;
        }
        const auto count = static_cast<std::size_t>(n);
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t got = 0; got < count;) {
            const auto r = ::getrandom(bytes.data() + got, count - got, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                JS_ReportErrorASCII(cx, "crypto.getRandomValues: the system's random source failed");
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        JS::RootedObject arr(cx, JS_NewUint8Array(cx, count));
        if (!arr) return false;
        {
            JS::AutoCheckCannotGC nogc;
            bool shared = false;
            std::uint8_t* data = JS_GetUint8ArrayData(arr, &shared, nogc);
            if (count) std::memcpy(data, bytes.data(), count);
        }
        args.rval().setObject(*arr);
        return true;
    }

    JSObject* make_host() {
        JS::RootedObject host(cx_, JS_NewPlainObject(cx_));
        if (!host) return nullptr;
        static const JSFunctionSpec functions[] = {
            JS_FN("send", host_send, 1, 0),       JS_FN("cookies", host_cookies, 1, 0),
            JS_FN("cookie", host_cookie, 4, 0),   JS_FN("log", host_log, 2, 0),
            JS_FN("dynamic", host_dynamic, 1, 0), JS_FN("now", host_now, 0, 0),
            JS_FN("sleep", host_sleep, 1, 0),     JS_FN("library", host_library, 1, 0),
            JS_FN("random", host_random, 1, 0),   JS_FS_END};
        if (!JS_DefineFunctions(cx_, host, functions)) return nullptr;
        JS::RootedValueVector names(cx_);
        for (const char* n : library_names) {
            JSString* s = JS_NewStringCopyZ(cx_, n);
            if (!s || !names.append(JS::StringValue(s))) return nullptr;
        }
        JS::RootedObject arr(cx_, JS::NewArrayObject(cx_, names));
        if (!arr || !JS_DefineProperty(cx_, host, "names", arr, JSPROP_ENUMERATE)) return nullptr;
        return host;
    }

    // The globals of finished runs are garbage. Collecting after every run costs more than the
    // run itself, so it waits for a few runs, or for a run that left much memory behind; the
    // memory cap of the worker has room for that much.
    void collect_garbage() {
        const auto in_use = [] {
            const auto m = ::mallinfo2();
            return static_cast<std::uint64_t>(m.uordblks + m.hblkhd);
        };
        ++runs_since_gc_;
        const auto heap = JS_GetGCParameter(cx_, JSGC_BYTES);
        if (!dropped_warm_ && runs_since_gc_ < runs_between_gc && heap < gc_heap_slack &&
            in_use() < malloc_after_gc_ + gc_malloc_slack)
            return;
        dropped_warm_ = false;
        JS::PrepareForFullGC(cx_);
        JS::NonIncrementalGC(cx_, JS::GCOptions::Normal, JS::GCReason::API);
        runs_since_gc_ = 0;
        malloc_after_gc_ = in_use();
    }

    RunResult collect(JS::HandleObject finish, RunResult result) {
        set_deadline(Clock::now() + collect_allowance);
        JS::RootedValue rv(cx_);
        const bool ok = JS::Call(cx_, JS::UndefinedHandleValue, finish, JS::HandleValueArray::empty(), &rv);
        if (ok && rv.isString()) {
            result.report = to_utf8(cx_, rv.toString());
        } else if (deadline_passed()) {
            JS_ClearPendingException(cx_);
            result.finish_error = "Collecting the script's results took too long (did it replace built-in functions?)";
        } else if (ok) {
            result.finish_error = "the script API's finish gave no text";
        } else {
            result.finish_error = take_failure(cx_).description;
        }
        set_deadline(std::nullopt);
        return result;
    }

    // ---- the warm global
    //
    // Building a global and loading the script API into it costs more than most scripts, so a
    // worker keeps one global with the API loaded and undoes each run in it. Nothing of a run
    // may reach the next: the API itself is made afresh per run (the prelude is a factory), and
    // what a script can change that outlives it, the built-in objects (every object reachable
    // from the global and the intrinsic prototypes, their properties, prototypes and
    // extensibility) and the global's own properties, is recorded once and put back after each
    // run. A change that cannot be put back (a property made non-configurable, an object made
    // non-extensible, a global `let`) throws the global away; the next run builds a new one.

    struct Warm {
        explicit Warm(JSContext* cx) : global(cx), make(cx), objects(cx), props(cx), ids(cx) {}
        JS::PersistentRootedObject global;
        JS::PersistentRootedObject make;  // the prelude's factory of the script API
        // Per object: the object and its prototype (null or an object).
        JS::PersistentRooted<JS::GCVector<JS::Value, 0, js::SystemAllocPolicy>> objects;
        // Per property, in the order of `ids`: value, getter, setter.
        JS::PersistentRooted<JS::GCVector<JS::Value, 0, js::SystemAllocPolicy>> props;
        JS::PersistentRooted<JS::GCVector<jsid, 0, js::SystemAllocPolicy>> ids;
        struct Object {
            std::uint32_t first = 0;  // its first property in `ids`
            std::uint32_t count = 0;
            bool extensible = true;
        };
        std::vector<Object> shape;
        std::vector<std::uint8_t> attrs;  // per property: the flags below
        std::size_t lexical_names = 0;
    };
    static constexpr std::uint8_t attr_enumerable = 1, attr_configurable = 2, attr_writable = 4, attr_accessor = 8;

    static std::uint8_t attrs_of(const JS::PropertyDescriptor& d) {
        std::uint8_t a = 0;
        if (d.enumerable()) a |= attr_enumerable;
        if (d.configurable()) a |= attr_configurable;
        if (d.isAccessorDescriptor()) a |= attr_accessor;
        else if (d.writable()) a |= attr_writable;
        return a;
    }

    // The objects no property of the global leads to but scripts can reach: the prototypes of
    // iterators, generators and async functions.
    static constexpr const char* intrinsics_source =
        "[Object.getPrototypeOf([][Symbol.iterator]()), Object.getPrototypeOf(''[Symbol.iterator]()),"
        " Object.getPrototypeOf(new Map().entries()), Object.getPrototypeOf(new Set().values()),"
        " Object.getPrototypeOf(/a/[Symbol.matchAll]('a')), Object.getPrototypeOf(function* () {}),"
        " Object.getPrototypeOf(async function () {}), Object.getPrototypeOf(async function* () {}),"
        " Object.getPrototypeOf((function* () {})()), Object.getPrototypeOf((async function* () {})())]";

    std::size_t lexical_count(JS::HandleObject global) {
        JS::RootedObject lexical(cx_, JS_GlobalLexicalEnvironment(global));
        if (!lexical) return SIZE_MAX;
        JS::RootedIdVector keys(cx_);
        if (!js::GetPropertyKeys(cx_, lexical, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &keys)) {
            JS_ClearPendingException(cx_);
            return SIZE_MAX;
        }
        return keys.length();
    }

    // Records every object reachable from `roots` through properties and prototypes.
    bool record(Warm& w, JS::HandleValueVector roots) {
        JS::RootedObject seen(cx_, JS::NewMapObject(cx_));
        if (!seen) return false;
        JS::RootedValueVector queue(cx_);
        for (std::size_t i = 0; i < roots.length(); ++i)
            if (roots[i].isObject() && !queue.append(roots[i])) return false;
        JS::RootedValue item(cx_), proto_value(cx_), value(cx_);
        JS::RootedObject obj(cx_), proto(cx_);
        JS::RootedId id(cx_);
        JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
        auto visit = [&](JS::HandleValue v) {
            if (!v.isObject()) return true;
            bool has = false;
            if (!JS::MapHas(cx_, seen, v, &has)) return false;
            return has || queue.append(v);
        };
        for (std::size_t next = 0; next < queue.length(); ++next) {
            item = queue[next];
            bool has = false;
            if (!JS::MapHas(cx_, seen, item, &has)) return false;
            if (has) continue;
            if (!JS::MapSet(cx_, seen, item, JS::TrueHandleValue)) return false;
            obj = &item.toObject();
            bool extensible = false;
            if (!JS_GetPrototype(cx_, obj, &proto) || !JS_IsExtensible(cx_, obj, &extensible)) return false;
            proto_value = proto ? JS::ObjectValue(*proto) : JS::NullValue();
            if (!w.objects.append(item) || !w.objects.append(proto_value) || !visit(proto_value)) return false;
            JS::RootedIdVector keys(cx_);
            if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &keys)) return false;
            Warm::Object o{static_cast<std::uint32_t>(w.ids.length()), 0, extensible};
            for (std::size_t k = 0; k < keys.length(); ++k) {
                id = keys[k];
                if (!JS_GetOwnPropertyDescriptorById(cx_, obj, id, &desc)) return false;
                if (desc.isNothing()) continue;
                const auto& d = *desc;
                if (!w.ids.append(id)) return false;
                w.attrs.push_back(attrs_of(d));
                ++o.count;
                if (d.isAccessorDescriptor()) {
                    JS::RootedValue getter(cx_, d.getter() ? JS::ObjectValue(*d.getter()) : JS::UndefinedValue());
                    JS::RootedValue setter(cx_, d.setter() ? JS::ObjectValue(*d.setter()) : JS::UndefinedValue());
                    if (!w.props.append(JS::UndefinedValue()) || !w.props.append(getter) || !w.props.append(setter) ||
                        !visit(getter) || !visit(setter))
                        return false;
                } else {
                    value = d.value();
                    if (!w.props.append(value) || !w.props.append(JS::UndefinedValue()) ||
                        !w.props.append(JS::UndefinedValue()) || !visit(value))
                        return false;
                }
            }
            w.shape.push_back(o);
        }
        return true;
    }

    std::expected<std::unique_ptr<Warm>, std::string> make_warm(std::uint64_t memory_limit) {
        auto w = std::make_unique<Warm>(cx_);
        JS::RealmOptions options;
        w->global = JS_NewGlobalObject(cx_, &global_class, nullptr, JS::FireOnNewGlobalHook, options);
        if (!w->global) return std::unexpected("Could not start the script engine: " + take_failure(cx_).description);
        JSAutoRealm ar(cx_, w->global);
        auto load_failed = [&](Failure f) {
            return std::unexpected(load_error_text(f.description, f.thrown_null, memory_limit));
        };
        JS::RootedScript prelude(cx_, JS::InstantiateGlobalStencil(cx_, instantiate_, prelude_));
        if (!prelude) return load_failed(take_failure(cx_));
        JS::RootedValue make(cx_);
        if (!JS_ExecuteScript(cx_, prelude, &make)) return load_failed(take_failure(cx_));
        if (!make.isObject() || !JS::IsCallable(&make.toObject()))
            return load_failed({"", {}, "the script API gave no setup function"});
        w->make = &make.toObject();

        JS::RootedValueVector roots(cx_);
        JS::RootedValue intrinsics(cx_);
        {
            JS::CompileOptions opts(cx_);
            opts.setFileAndLine("intrinsics.js", 1);
            JS::SourceText<mozilla::Utf8Unit> src;
            if (!JS::InitRealmStandardClasses(cx_) ||
                !src.init(cx_, intrinsics_source, std::strlen(intrinsics_source), JS::SourceOwnership::Borrowed) ||
                !JS::Evaluate(cx_, opts, src, &intrinsics) || !intrinsics.isObject())
                return load_failed(take_failure(cx_));
            JS::RootedObject list(cx_, &intrinsics.toObject());
            std::uint32_t n = 0;
            if (!JS::GetArrayLength(cx_, list, &n)) return load_failed(take_failure(cx_));
            if (!roots.append(JS::ObjectValue(*w->global))) return load_failed(take_failure(cx_));
            JS::RootedValue v(cx_);
            for (std::uint32_t i = 0; i < n; ++i)
                if (!JS_GetElement(cx_, list, i, &v) || !roots.append(v)) return load_failed(take_failure(cx_));
        }
        // What a regular expression last matched is kept by the global: start from none.
        if (!JS::ClearRegExpStatics(cx_, w->global) || !record(*w, roots)) return load_failed(take_failure(cx_));
        w->lexical_names = lexical_count(w->global);
        if (w->lexical_names == SIZE_MAX) return load_failed({"", {}, "could not read the global's lexical scope"});
        return w;
    }

    // Puts every recorded object back as it was; false when one cannot be.
    bool put_back(Warm& w) {
        JS::RootedObject obj(cx_), proto(cx_), now_proto(cx_), getter(cx_), setter(cx_);
        JS::RootedId id(cx_);
        JS::RootedValue value(cx_);
        JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
        JS::RootedIdVector keys(cx_);
        for (std::size_t i = 0; i < w.shape.size(); ++i) {
            const auto& o = w.shape[i];
            obj = &w.objects[2 * i].toObject();
            proto = w.objects[2 * i + 1].isObject() ? &w.objects[2 * i + 1].toObject() : nullptr;
            bool extensible = false;
            if (!JS_IsExtensible(cx_, obj, &extensible) || extensible != o.extensible) return false;
            if (!JS_GetPrototype(cx_, obj, &now_proto)) return false;
            if (now_proto != proto && !JS_SetPrototype(cx_, obj, proto)) return false;
            keys.clear();
            if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &keys)) return false;
            bool same_keys = keys.length() == o.count;
            for (std::size_t k = 0; same_keys && k < o.count; ++k) same_keys = keys[k] == w.ids[o.first + k];
            if (!same_keys) {
                // Properties a script added go; those it removed come back (below).
                for (std::size_t k = 0; k < keys.length(); ++k) {
                    bool recorded = false;
                    for (std::size_t r = 0; !recorded && r < o.count; ++r) recorded = keys[k] == w.ids[o.first + r];
                    if (recorded) continue;
                    id = keys[k];
                    JS::ObjectOpResult deleted;
                    if (!JS_DeletePropertyById(cx_, obj, id, deleted) || !deleted.ok()) return false;
                }
            }
            for (std::size_t k = 0; k < o.count; ++k) {
                const auto at = o.first + k;
                id = w.ids[at];
                if (!JS_GetOwnPropertyDescriptorById(cx_, obj, id, &desc)) return false;
                const auto attrs = w.attrs[at];
                if (desc.isSome()) {
                    const auto& d = *desc;
                    bool same = attrs_of(d) == attrs;
                    if (same && (attrs & attr_accessor)) {
                        same =
                            d.getter() ==
                                (w.props[3 * at + 1].isObject() ? &w.props[3 * at + 1].toObject() : nullptr) &&
                            d.setter() == (w.props[3 * at + 2].isObject() ? &w.props[3 * at + 2].toObject() : nullptr);
                    } else if (same) {
                        same = d.value() == w.props[3 * at];
                    }
                    if (same) continue;
                }
                unsigned flags = 0;
                if (attrs & attr_enumerable) flags |= JSPROP_ENUMERATE;
                if (!(attrs & attr_configurable)) flags |= JSPROP_PERMANENT;
                if (attrs & attr_accessor) {
                    getter = w.props[3 * at + 1].isObject() ? &w.props[3 * at + 1].toObject() : nullptr;
                    setter = w.props[3 * at + 2].isObject() ? &w.props[3 * at + 2].toObject() : nullptr;
                    JS::Rooted<JS::PropertyDescriptor> put(cx_,
                                                           JS::PropertyDescriptor::Accessor(getter, setter, flags));
                    JS::ObjectOpResult done;
                    if (!JS_DefinePropertyById(cx_, obj, id, put, done) || !done.ok()) return false;
                } else {
                    if (!(attrs & attr_writable)) flags |= JSPROP_READONLY;
                    value = w.props[3 * at];
                    JS::Rooted<JS::PropertyDescriptor> put(cx_, JS::PropertyDescriptor::Data(value, flags));
                    JS::ObjectOpResult done;
                    if (!JS_DefinePropertyById(cx_, obj, id, put, done) || !done.ok()) return false;
                }
            }
            if (!same_keys) {
                // A property removed and put back stands last: the order must be the recorded one.
                keys.clear();
                if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &keys) ||
                    keys.length() != o.count)
                    return false;
                for (std::size_t k = 0; k < o.count; ++k)
                    if (keys[k] != w.ids[o.first + k]) return false;
            }
        }
        return true;
    }

    // After every run: the warm global as it was recorded, or none (the next run makes one).
    void restore_warm() {
        if (!warm_) return;
        bool kept = false;
        {
            JSAutoRealm ar(cx_, warm_->global);
            JS::AutoSaveExceptionState saved(cx_);
            kept = put_back(*warm_) && lexical_count(warm_->global) == warm_->lexical_names &&
                   JS::ClearRegExpStatics(cx_, warm_->global);
            JS_ClearPendingException(cx_);
            saved.restore();
            JS_ClearPendingException(cx_);
        }
        if (!kept) {
            warm_.reset();
            dropped_warm_ = true;
        }
    }

    JSContext* cx_ = nullptr;
    std::unique_ptr<Warm> warm_;
    bool dropped_warm_ = false;  // a global was thrown away: collect it with the next garbage
    std::unique_ptr<JobQueue> jobs_;
    RefPtr<JS::Stencil> prelude_;
    JS::InstantiateOptions instantiate_;
    std::optional<std::string> prelude_error_;
    std::vector<Library> libraries_;
    std::vector<Rejection> rejections_;
    Run* run_ = nullptr;
    std::optional<std::uint32_t> stop_line_;
    void (*limit_allocations_)(std::uint64_t) = nullptr;
    void (*lift_allocation_limit_)() = nullptr;
    unsigned runs_since_gc_ = 0;
    std::uint64_t malloc_after_gc_ = 0;

    std::atomic<std::int64_t> deadline_{0};  // steady clock nanoseconds; 0: unset
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watchdog_;
};

RunResult SpiderMonkey::run(RunRequest req, HostLink& link) {
    RunResult result;
    if (prelude_error_) {
        result.setup_error = "The script API failed to load: " + *prelude_error_;
        return result;
    }
    rejections_.clear();
    stop_line_.reset();
    jobs_->clear();
    // The memory limit covers the collected heap and malloc together: the heap gets one half
    // of it, malloc (bounded by the worker's budget) three eighths, and the worker's cap leaves
    // room above both for the collector's own work and for fragmentation.
    JS_SetGCParameter(cx_, JSGC_MAX_BYTES,
                      static_cast<std::uint32_t>(std::min<std::uint64_t>(req.memory_limit / 2, UINT32_MAX)));

    Run run{&link, req.has_host, 0, Clock::now()};
    run_ = &run;
    struct Reset {
        SpiderMonkey* self;
        ~Reset() {
            self->run_ = nullptr;
            self->set_deadline(std::nullopt);
            self->jobs_->clear();
            self->rejections_.clear();
        }
    } reset{this};

    auto load_failed = [&](Failure f) {
        result.setup_error = load_error_text(f.description, f.thrown_null, req.memory_limit);
        return result;
    };
    if (!warm_) {
        auto made = make_warm(req.memory_limit);
        if (!made) {
            result.setup_error = std::move(made.error());
            return result;
        }
        warm_ = std::move(*made);
    }
    JSAutoRealm ar(cx_, warm_->global);

    // The script API: made afresh for this run, its setup function called with the input, the
    // body, host and the source.
    JS::RootedValue setup(cx_);
    if (!JS::Call(cx_, JS::UndefinedHandleValue, warm_->make, JS::HandleValueArray::empty(), &setup))
        return load_failed(take_failure(cx_));
    if (!setup.isObject() || !JS::IsCallable(&setup.toObject()))
        return load_failed({"", {}, "the script API gave no setup function"});
    JS::RootedObject host(cx_, make_host());
    if (!host) return load_failed(take_failure(cx_));
    JS::RootedValueArray<4> setup_args(cx_);
    {
        JSString* input = from_utf8(cx_, req.input_json);
        if (!input) return load_failed(take_failure(cx_));
        setup_args[0].setString(input);
        JSString* body = from_utf8(cx_, req.body);
        if (!body) return load_failed(take_failure(cx_));
        setup_args[1].setString(body);
        setup_args[2].setObject(*host);
        JSString* source = from_utf8(cx_, req.source);
        if (!source) return load_failed(take_failure(cx_));
        setup_args[3].setString(source);
        std::string().swap(req.input_json);
        std::string().swap(req.body);
    }
    JS::RootedValue finish_value(cx_);
    if (!JS::Call(cx_, JS::UndefinedHandleValue, setup, setup_args, &finish_value))
        return load_failed(take_failure(cx_));
    if (!finish_value.isObject() || !JS::IsCallable(&finish_value.toObject()))
        return load_failed({"", {}, "the script API's setup gave no finish function"});
    JS::RootedObject finish(cx_, &finish_value.toObject());
    JS::RootedValue tick(cx_);
    if (!JS_GetProperty(cx_, finish, "tick", &tick)) return load_failed(take_failure(cx_));
    if (!tick.isObject() || !JS::IsCallable(&tick.toObject()))
        return load_failed({"", {}, "the script API's finish has no tick function"});

    // The user's source, wrapped so that its lines stay the lines of the engine's stacks.
    const auto start = Clock::now();
    set_deadline(start + req.time_limit);
    if (limit_allocations_) limit_allocations_(req.memory_limit / 8 * 3);
    struct Lift {
        void (*lift)();
        ~Lift() {
            if (lift) lift();
        }
    } lift{lift_allocation_limit_};
    std::string wrapped = script_uses_await(req.source) ? "(async function () {" : "(function () {";
    wrapped += req.source;
    wrapped += "\n}).call(undefined);";
    std::optional<Failure> error;
    JS::RootedObject kept(cx_);
    // A failure ends the user's code: its text is read without the allocation bound.
    auto fail_now = [&] {
        if (lift_allocation_limit_) lift_allocation_limit_();
        return take_failure(cx_);
    };
    {
        JS::CompileOptions opts(cx_);
        opts.setFileAndLine(std::string(source_file_name).c_str(), 1);
        JS::SourceText<mozilla::Utf8Unit> src;
        JS::RootedValue rv(cx_);
        if (!src.init(cx_, wrapped.data(), wrapped.size(), JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(cx_, opts, src, &rv)) {
            error = fail_now();
        } else if (rv.isObject()) {
            kept = &rv.toObject();
            if (!JS::IsPromiseObject(kept)) kept = nullptr;
        }
    }

    // Promise jobs, then timers one by one, until none is left or the time is up.
    while (!error && !deadline_passed()) {
        for (;;) {
            const auto ran = jobs_->run_one(cx_);
            if (ran == JobQueue::Ran::threw) {
                error = fail_now();
                break;
            }
            if (ran == JobQueue::Ran::none || deadline_passed()) break;
        }
        if (error) break;
        JS::RootedValue more(cx_);
        if (!JS::Call(cx_, JS::UndefinedHandleValue, tick, JS::HandleValueArray::empty(), &more)) {
            error = fail_now();
            break;
        }
        if (!more.isBoolean()) {
            error = Failure{"the script API's tick gave no boolean", {}, ""};
            break;
        }
        if (!more.toBoolean()) break;
    }
    if (!error) {
        if (lift_allocation_limit_) lift_allocation_limit_();
        if (kept && JS::GetPromiseState(kept) == JS::PromiseState::Rejected) {
            JS::RootedValue reason(cx_, JS::GetPromiseResult(kept));
            error = failure_of_value(cx_, reason);
            JS_ClearPendingException(cx_);
        } else if (!rejections_.empty()) {
            error = Failure{rejections_.front().text, rejections_.front().line, ""};
        }
        rejections_.clear();
    }

    // The final error rules: the time limit wins; otherwise memory failures are named.
    if (lift_allocation_limit_) lift_allocation_limit_();
    const bool stopped = cancelled_.load();
    if (error && !error->line && stop_line_) error->line = stop_line_;
    if (stopped) {
        // The pool that stopped the run reports it as stopped and reads nothing of this one.
        set_deadline(std::nullopt);
        return result;
    }
    if (Clock::now() - start >= req.time_limit) {
        result.error = time_out_text(req.time_limit);
        if (error) result.error_line = error->line;
    } else if (error) {
        result.error = limit_error_text(error->text, req.memory_limit);
        result.error_line = error->line;
    }
    return collect(finish, std::move(result));
}

}  // namespace

std::expected<std::unique_ptr<Engine>, std::string> Engine::create() {
    auto engine = std::make_unique<SpiderMonkey>();
    if (auto err = engine->start()) return std::unexpected(*err);
    return engine;
}

}  // namespace tavrel::script::engine
