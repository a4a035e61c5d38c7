// The parts of live connections that need no peer: the message log's bounds and redaction, the
// on-connect steps over a log filled by hand, saved message conversions, the message-script
// queue's limits, the interval ticks and the front-end form of connection events.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "api/live/events.hpp"
#include "api/live/message_log.hpp"
#include "api/live/periodic.hpp"
#include "api/live/scripts.hpp"
#include "api/live/steps.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/base64.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::live {
namespace {

namespace asio = boost::asio;
namespace http = engine::http;
using workspace::ConnectStep;
using workspace::MatchKind;
using workspace::MessageFormat;
using workspace::SavedMessage;

LiveMessage received(std::string text, std::optional<std::string> event = std::nullopt) {
    LiveMessage m;
    m.text = std::move(text);
    m.event = std::move(event);
    m.direction = direction_received;
    return m;
}

TEST(MessageLog, KeepsTheNewestThousandAndEightMegabytesButAlwaysTheLastMessage) {
    auto log = MessageLog::create(true);
    for (int i = 0; i < 1001; ++i) log->append(received("m" + std::to_string(i)));
    auto kept = log->since(0);
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front().id, 2u);
    EXPECT_EQ(kept.back().id, 1001u);

    auto big = MessageLog::create(true);
    big->append(received(std::string(9 << 20, 'x')));
    EXPECT_EQ(big->since(0).size(), 1u);  // alone, it stays
    big->append(received("small"));
    auto after = big->since(0);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "small");
    EXPECT_EQ(after[0].id, 2u);

    // Messages that fill the bytes exactly all stay; one byte more drops the oldest.
    auto exact = MessageLog::create(true);
    exact->append(received(std::string(max_log_bytes / 2, 'a')));
    exact->append(received(std::string(max_log_bytes / 2, 'b')));
    EXPECT_EQ(exact->since(0).size(), 2u);
    exact->append(received("c"));
    const auto full = exact->since(0);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full.front().id, 2u);
}

TEST(MessageLog, ReplacesSecretsInTextsBodiesAndTheCloseReasonOnlyWhenItHasRedactionsOfItsOwn) {
    auto log = MessageLog::create(true, std::vector<Redaction>{});
    log->add_redactions({{"s3cret", "{{token}}"}});
    auto m = received("key s3cret");
    m.event = "ev-s3cret";
    log->append(m);
    LiveMessage bin;
    bin.base64 = core::text::base64_encode(std::string("\x01s3cret\x02", 8));
    log->append(bin);
    LiveMessage bad;
    bad.base64 = "not base64!";
    log->append(bad);
    log->set_close_reason("closed with s3cret");
    log->set_close_reason("a later reason");

    auto kept = log->since(0);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].text, "key {{token}}");
    EXPECT_EQ(kept[0].event, "ev-{{token}}");
    EXPECT_EQ(core::text::base64_decode(*kept[1].base64), std::string("\x01{{token}}\x02", 11));
    EXPECT_EQ(kept[2].base64, "not base64!");
    EXPECT_EQ(log->close_reason(), "closed with {{token}}");

    auto plain = MessageLog::create(false);
    plain->add_redactions({{"s3cret", "x"}});  // ignored: no redactions of its own
    plain->append(received("s3cret"));
    plain->set_close_reason("bye s3cret");
    EXPECT_TRUE(plain->since(0).empty());
    EXPECT_EQ(plain->last_id(), 0u);
    EXPECT_EQ(plain->close_reason(), "bye s3cret");
}

TEST(MergeRedactions, AddsOnlyNewValuesAndOrdersLongestFirst) {
    std::vector<Redaction> list{{"abc", "{{a}}"}};
    merge_redactions(list, {{"abc", "{{other}}"}, {"abcdef", "{{b}}"}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, "abcdef");
    EXPECT_EQ(list[1].value, "abc");
    EXPECT_EQ(list[1].replacement, "{{a}}");
}

// ---- waits on the log

// Races a long wait on `log` against a post: the index of the side that won.
core::Task<std::size_t> wait_against_a_post(std::shared_ptr<MessageLog> log) {
    using namespace asio::experimental::awaitable_operators;
    auto waiting = log->wait_change(0, std::chrono::steady_clock::now() + std::chrono::minutes(2), CancelToken{});
    auto now = asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    auto r = co_await (std::move(waiting) || std::move(now));
    co_return r.index();
}

// A wait started on a strand of its own; `then` runs on the same strand once the wait is
// suspended (the strand runs the wait's start first).
class LogWait : public ::testing::Test {
protected:
    using Limit = std::chrono::milliseconds;
    std::future<LogWaitEnd> wait(std::uint64_t seen, Limit limit, CancelToken cancel = {},
                                 std::function<void()> then = {}) {
        auto strand = ::tavrel::core::runtime::fresh_strand(rt_.io());
        auto started =
            asio::co_spawn(strand, log_->wait_change(seen, std::chrono::steady_clock::now() + limit, std::move(cancel)),
                           asio::use_future);
        if (then) asio::post(strand, std::move(then));
        return started;
    }
    static LogWaitEnd end_of(std::future<LogWaitEnd>& f) {
        // Far beyond every short limit below and far below the long ones: a wait the change or
        // the cancel did not end shows as a hang here, not as a pass.
        EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return f.get();
    }
    static constexpr Limit long_limit = std::chrono::minutes(2);
    core::Runtime rt_{2, 1};
    std::shared_ptr<MessageLog> log_ = MessageLog::create(true);
};

TEST_F(LogWait, EveryChangeOfTheLogEndsTheWaitsOnIt) {
    const struct {
        const char* name;
        std::function<void(MessageLog&)> change;
    } cases[] = {
        {"a message", [](MessageLog& l) { l.append(received("hi")); }},
        {"the close reason", [](MessageLog& l) { l.set_close_reason("The connection closed"); }},
        {"a kept value",
         [](MessageLog& l) {
             results::SetVariable kept;
             kept.key = "token";
             kept.value = "x";
             l.note_kept_values({kept});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_ = MessageLog::create(true);
        auto log = log_;
        std::promise<void> waiting;
        auto first = wait(0, long_limit, {}, [&waiting] { waiting.set_value(); });
        waiting.get_future().wait();
        auto second = wait(0, long_limit, {}, [log, change = c.change] { change(*log); });
        EXPECT_EQ(end_of(second), LogWaitEnd::changed);
        EXPECT_EQ(end_of(first), LogWaitEnd::changed);
    }
    // A change the waiter has not seen yet ends the wait at once.
    log_->append(received("seen?"));
    auto late = wait(0, long_limit);
    EXPECT_EQ(end_of(late), LogWaitEnd::changed);
}

TEST_F(LogWait, EachWaitEndsAtItsOwnDeadlineAlsoWhenALaterOneArmedTheTimerFirst) {
    const auto seen = log_->changed().version();
    std::promise<void> armed;
    auto patient = wait(seen, long_limit, {}, [&armed] { armed.set_value(); });
    armed.get_future().wait();  // the timer rings at its deadline now
    auto brief = wait(seen, Limit(20));
    auto none = wait(seen, Limit(0));
    EXPECT_EQ(end_of(none), LogWaitEnd::timed_out);
    EXPECT_EQ(end_of(brief), LogWaitEnd::timed_out);
    // The long wait is still there, and a message still ends it.
    EXPECT_EQ(patient.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    log_->append(received("at last"));
    EXPECT_EQ(end_of(patient), LogWaitEnd::changed);
    // After the timer served them, a new short wait arms it again.
    auto again = wait(log_->changed().version(), Limit(5));
    EXPECT_EQ(end_of(again), LogWaitEnd::timed_out);
}

TEST_F(LogWait, ACancelledTokenOrTaskEndsTheWaitAndTheLogWakesTheOthersStill) {
    CancelToken early;
    early.cancel();
    auto refused = wait(0, long_limit, early);
    EXPECT_EQ(end_of(refused), LogWaitEnd::cancelled);

    CancelToken stop;
    auto other = wait(0, long_limit);
    auto stopped = wait(0, long_limit, stop, [stop] { stop.cancel(); });
    EXPECT_EQ(end_of(stopped), LogWaitEnd::cancelled);

    // The loser of a race is cancelled through its task; the race ends with the other side.
    auto raced =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), wait_against_a_post(log_), asio::use_future);
    ASSERT_EQ(raced.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(raced.get(), 1u);

    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    log_->append(received("still here"));
    EXPECT_EQ(end_of(other), LogWaitEnd::changed);
}

TEST(LogWaitTeardown, ARuntimeEndedWithAWaitPendingTakesTheWaitWithIt) {
    auto log = MessageLog::create(true);
    {
        core::Runtime rt{2, 1};
        auto strand = ::tavrel::core::runtime::fresh_strand(rt.io());
        std::promise<void> started;
        asio::co_spawn(strand, log->wait_change(0, std::chrono::steady_clock::now() + std::chrono::minutes(2), {}),
                       asio::detached);
        asio::post(strand, [&started] { started.set_value(); });
        started.get_future().wait();
    }
    // The log outlives the runtime: a change finds no wait left, and a new wait needs a new runtime.
    log->append(received("after"));
    core::Runtime rt{2, 1};
    auto again = asio::co_spawn(
        ::tavrel::core::runtime::fresh_strand(rt.io()),
        log->wait_change(log->changed().version(), std::chrono::steady_clock::now() + std::chrono::milliseconds(5), {}),
        asio::use_future);
    EXPECT_EQ(again.get(), LogWaitEnd::timed_out);
}

// ---- on-connect steps over a hand-filled log

struct Recorded {
    std::vector<std::string> notices;  // "!" before an error
    std::vector<std::string> sent;
    std::vector<std::string> repeats;
};

SavedMessage saved(std::string name, std::string text = "x", MessageFormat format = MessageFormat::text) {
    SavedMessage m;
    m.name = std::move(name);
    m.text = std::move(text);
    m.format = format;
    return m;
}

ConnectStep send_step(std::string name) { return ConnectStep{workspace::SendStep{std::move(name)}}; }
ConnectStep wait_step(MatchKind kind, std::string pattern, std::uint64_t timeout_ms = 30000, std::string event = "") {
    workspace::WaitStep w;
    w.match = kind;
    w.pattern = std::move(pattern);
    w.timeout_ms = timeout_ms;
    w.event = std::move(event);
    return ConnectStep{w};
}

class Steps : public ::testing::Test {
protected:
    // Runs the steps; `on_send` runs when a message is sent (it may fill the log, as a peer would).
    std::vector<StepOutcome> run(std::vector<SavedMessage> messages, std::vector<ConnectStep> steps,
                                 std::function<void(const SavedMessage&)> on_send = {}) {
        ConnectStepActions a;
        a.send = [this, on_send](const SavedMessage& m) -> std::optional<std::string> {
            rec_.sent.push_back(m.name);
            if (on_send) on_send(m);
            return std::nullopt;
        };
        a.keep_sending = [this](const SavedMessage& m, std::chrono::milliseconds every) {
            rec_.repeats.push_back(m.name + " " + interval_label(every));
        };
        a.notice = [this](std::string text, bool error) { rec_.notices.push_back((error ? "!" : "") + text); };
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                              run_connect_steps(std::move(messages), std::move(steps), log_, token_, a),
                              asio::use_future)
            .get();
    }
    core::Runtime rt_{2, 1};
    std::shared_ptr<MessageLog> log_ = MessageLog::create(true);
    CancelToken token_;
    Recorded rec_;
};

TEST_F(Steps, AMissingSavedMessageFailsItsStepSkipsTheRestAndRecordsLaterWaitsAsSkipped) {
    auto out = run({saved("B")}, {send_step("A"), wait_step(MatchKind::contains, "pong"), send_step("B")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].label, "Send A");
    EXPECT_EQ(out[0].error, "There's no saved message named 'A'");
    EXPECT_FALSE(out[0].ok);
    EXPECT_EQ(out[1].label, "Wait for a message containing \"pong\"");
    EXPECT_TRUE(out[1].skipped);
    EXPECT_TRUE(rec_.sent.empty());
    EXPECT_EQ(rec_.notices,
              std::vector<std::string>{"!On connect: could not send A: There's no saved message named 'A'"});
}

TEST_F(Steps, AWaitIgnoresWhatCameBeforeItsSendAndTwoWaitsConsumeTwoMessages) {
    log_->append(received("pong early"));
    auto out = run({saved("ping")},
                   {send_step("ping"), wait_step(MatchKind::contains, "pong"), wait_step(MatchKind::contains, "pong")},
                   [this](const SavedMessage&) {
                       log_->append(received("pong 1"));
                       log_->append(received("pong 2"));
                   });
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[0].ok);
    ASSERT_TRUE(out[1].ok);
    EXPECT_EQ(out[0].message->text, "pong 1");
    EXPECT_EQ(out[1].message->text, "pong 2");
    EXPECT_EQ(rec_.notices[0], "On connect: sent ping");
}

TEST_F(Steps, AWaitWakesForAMessageThatArrivesLaterAndFiltersByEvent) {
    std::thread peer([log = log_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log->append(received("hi"));  // no event: not for this wait
        log->append(received("hi", "chat"));
    });
    auto out = run({}, {wait_step(MatchKind::exact, "hi", 30000, "  chat ")});
    peer.join();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].label, "Wait for the event \"chat\" with arguments exactly hi");
    ASSERT_TRUE(out[0].ok) << out[0].error.value_or("");
    EXPECT_EQ(out[0].message->event, "chat");
}

TEST_F(Steps, AJsonWaitSkipsTextThatIsNoJsonAndDocumentsWithOtherValues) {
    auto out = run({saved("order")}, {send_step("order"), wait_step(MatchKind::json, " $.kind == order ")},
                   [this](const SavedMessage&) {
                       log_->append(received("kind order"));  // no JSON
                       log_->append(received(R"({"kind":"note","id":1})"));
                       log_->append(received(R"([{"kind":"order"}])"));  // the selector reaches nothing
                       log_->append(received(R"({"kind":"order","id":7})"));
                   });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].label, "Wait for a JSON message where $.kind == order");
    ASSERT_TRUE(out[0].ok) << out[0].error.value_or("");
    EXPECT_EQ(out[0].message->text, R"({"kind":"order","id":7})");
    EXPECT_TRUE(rec_.notices.back().starts_with("On connect: got a JSON message where $.kind == order after "))
        << rec_.notices.back();

    // A selector the language cannot read fails the wait before anything is looked at.
    rec_ = {};
    out = run({}, {wait_step(MatchKind::json, "$.a[0")});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].ok);
    EXPECT_TRUE(rec_.notices.back().starts_with("!On connect: can't wait for a JSON message where $.a[0: "))
        << rec_.notices.back();
}

TEST_F(Steps, AWaitFailsOnTimeoutOnCloseAndOnMessagesDroppedUnseen) {
    auto out = run({}, {wait_step(MatchKind::any, "", 0)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].error, "Nothing matched within 1 ms");

    log_->set_close_reason("The server closed the connection (code 1000 · bye)");
    rec_ = {};
    out = run({}, {wait_step(MatchKind::contains, "never")});
    EXPECT_EQ(out[0].error, "The server closed the connection (code 1000 · bye) before a message matched");

    auto busy = MessageLog::create(true);
    for (int i = 0; i < 1005; ++i) busy->append(received("x"));
    log_ = busy;
    out = run({}, {wait_step(MatchKind::contains, "y")});
    EXPECT_EQ(out[0].error,
              "Messages came in faster than they could be checked: some were dropped from the log (it "
              "keeps 1000 messages or 8 MB) before they were looked at");
}

TEST_F(Steps, RepeatStepsStartAtTenMillisecondsAtLeastAndABadRegexFailsTheWait) {
    auto out =
        run({saved("beat")}, {ConnectStep{workspace::RepeatStep{"beat", 0}},
                              ConnectStep{workspace::RepeatStep{"beat", 2000}}, wait_step(MatchKind::regex, "(")});
    EXPECT_EQ(rec_.repeats, (std::vector<std::string>{"beat 10 ms", "beat 2 s"}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].ok);
    EXPECT_TRUE(rec_.notices.back().starts_with("!On connect: can't wait for a message matching /(/: "));
}

TEST_F(Steps, ACancelledRunReturnsWhatItHasWithoutARecordForTheInterruptedWait) {
    std::thread closer([t = token_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t.cancel();
    });
    auto out = run({}, {wait_step(MatchKind::contains, "never")});
    closer.join();
    EXPECT_TRUE(out.empty());
}

TEST(ConnectStepsCollected, ARepeatBecomesALineAndNothingIsSentPeriodically) {
    core::Runtime rt(2, 1);
    auto log = MessageLog::create(true);
    auto r = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                            run_connect_steps_collected(
                                {saved("ping")}, {ConnectStep{workspace::RepeatStep{"ping", 50}}}, log, CancelToken{},
                                [](const SavedMessage&) { return std::optional<std::string>(); }),
                            asio::use_future)
                 .get();
    EXPECT_TRUE(r.outcomes.empty());
    EXPECT_EQ(r.lines, std::vector<std::string>{
                           "Keep sending ping: not in collection runs (the connection closes after the steps)"});
}

// ---- saved messages

TEST(SavedMessages, ConvertByKindAndFormat) {
    const auto& same = *verbatim_renderer();
    auto ws_bin = saved_message_ws_outgoing(saved("b", "0x01 ff", MessageFormat::binary), same);
    ASSERT_TRUE(ws_bin);
    EXPECT_EQ(std::get<workspace::WsBinary>(*ws_bin).base64, "Af8=");

    auto bad_hex = saved_message_ws_outgoing(saved("b", "zz", MessageFormat::binary), same);
    ASSERT_FALSE(bad_hex);
    EXPECT_TRUE(bad_hex.error().starts_with("The message 'b' is not valid hex: ")) << bad_hex.error();

    auto sio = saved_message_outgoing(
        workspace::RequestKind::socketio,
        [] {
            auto m = saved("greet", "hi");
            m.event = " chat ";
            return m;
        }(),
        same);
    ASSERT_TRUE(sio);
    const auto& emit = std::get<workspace::SocketEmit>(*sio);
    EXPECT_EQ(emit.event, "chat");
    EXPECT_EQ(emit.args, "\"hi\"");

    auto no_topic = saved_message_outgoing(
        workspace::RequestKind::mqtt,
        [] {
            auto m = saved("x");
            m.event = "   ";
            return m;
        }(),
        same);
    EXPECT_EQ(no_topic.error(), "'x' has no topic to publish to");
    auto no_event = saved_message_outgoing(workspace::RequestKind::socketio, saved(""), same);
    EXPECT_EQ(no_event.error(), "The message has no event to emit");
    auto tcp = saved_message_outgoing(workspace::RequestKind::tcp, saved("t", "line"), same);
    EXPECT_EQ(std::get<workspace::SocketText>(*tcp).text, "line");
    EXPECT_EQ(grpc_saved_message_json(saved("", "00", MessageFormat::binary), same).error(),
              "The message is binary; gRPC messages are JSON");
}

TEST(IntervalLabel, WholeSecondsFromOneSecondUp) {
    EXPECT_EQ(interval_label(std::chrono::milliseconds(250)), "250 ms");
    EXPECT_EQ(interval_label(std::chrono::milliseconds(1500)), "1500 ms");
    EXPECT_EQ(interval_label(std::chrono::milliseconds(2000)), "2 s");
    EXPECT_EQ(interval_label(std::chrono::milliseconds(60000)), "60 s");
    EXPECT_EQ(stopped_sending_text(saved(""), std::chrono::milliseconds(1000), "The call is not open"),
              "Stopped sending the message every 1 s: The call is not open");
}

TEST(IntervalTicks, ALateTickDelaysTheNextInsteadOfBurstingToCatchUp) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    IntervalTicks ticks{t0, 10ms};
    EXPECT_EQ(ticks.next(t0), t0 + 10ms);  // on time: the schedule holds
    EXPECT_EQ(ticks.next(t0 + 10ms), t0 + 20ms);
    EXPECT_EQ(ticks.next(t0 + 23ms), t0 + 33ms);  // a little late: counted from the late tick
    EXPECT_EQ(ticks.next(t0 + 33ms), t0 + 43ms);
    EXPECT_EQ(ticks.next(t0 + 95ms), t0 + 105ms);  // far behind: no burst of catch-up ticks
    EXPECT_EQ(ticks.next(t0 + 105ms), t0 + 115ms);
}

// A sender whose send fails after its token was cancelled (its tick raced the close) still says
// why it stopped; one cancelled before its tick sends nothing and says nothing.
TEST(PeriodicSender, AFailedSendIsReportedAlsoWhenItRacedTheCancel) {
    const auto dir = testsupport::make_temp_dir("tavrel-periodic");
    auto api = Api::create(dir / "data", std::make_shared<HeadlessSink>(),
                           ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    core::Runtime rt{1, 1};
    std::promise<std::string> reported;
    CancelToken token;
    start_periodic_send(
        rt.io().get_executor(), api, saved("Ping", "x"), std::chrono::milliseconds(10), token,
        [token](session::Core&) -> std::optional<std::string> {
            token.cancel();
            return std::string("Not connected");
        },
        [&reported](session::Core&, std::string text) { reported.set_value(std::move(text)); });
    auto said = reported.get_future();
    ASSERT_EQ(said.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(said.get(), "Stopped sending Ping every 10 ms: Not connected");

    CancelToken stopped;
    stopped.cancel();
    std::promise<void> ended;
    std::atomic<int> sends{0}, reports{0};
    struct Done {  // set once the sender and its functions are gone
        std::promise<void>* p = nullptr;
        ~Done() {
            if (p) p->set_value();
        }
    };
    auto done = std::make_shared<Done>();
    done->p = &ended;
    start_periodic_send(
        rt.io().get_executor(), api, saved("Ping", "x"), std::chrono::milliseconds(10), stopped,
        [&sends, done](session::Core&) -> std::optional<std::string> {
            ++sends;
            return std::nullopt;
        },
        [&reports, done](session::Core&, std::string) { ++reports; });
    done.reset();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(sends.load(), 0);
    EXPECT_EQ(reports.load(), 0);
    api.reset();
    std::filesystem::remove_all(dir);
}

// ---- message scripts' queue

TEST(MessageScriptRunner, DropsWhatIsTooLargeOrDoesNotFitAndFeedsOnlyTheScriptsThatApply) {
    MessageScriptRunner runner({{workspace::MessageDirection::received, ""}});
    runner.submit({"received", std::nullopt, std::string(9 << 20, 'a'), std::nullopt, 9 << 20, 0});
    EXPECT_EQ(runner.too_large(), 1u);
    for (int i = 0; i < 40; ++i)
        runner.submit({"received", std::string(1 << 20, 'b'), std::nullopt, std::nullopt, 1, 0});
    EXPECT_EQ(runner.queued_messages(), 32u);
    EXPECT_EQ(runner.dropped(), 8u);
    ASSERT_TRUE(runner.try_take());
    EXPECT_EQ(runner.queued_bytes(), 31u << 20);

    MessageScriptRunner sio({{workspace::MessageDirection::sent, "chat"}});
    engine::live::SessionMessage m;
    m.incoming = false;
    m.text = "x";
    m.topic = "other";
    forward_socket_message_to_scripts(sio, m);
    EXPECT_EQ(sio.queued_messages(), 0u);
    m.topic = "chat";
    forward_socket_message_to_scripts(sio, m);
    EXPECT_EQ(sio.queued_messages(), 1u);
    // WebSocket messages carry no event name: a script limited to one never runs.
    http::WsMessage w;
    w.incoming = false;
    forward_ws_message_to_scripts(sio, w);
    EXPECT_EQ(sio.queued_messages(), 1u);
}

// ---- the front-end form of connection events

TEST(LiveEvents, WrittenAsTheFrontEndReadsThem) {
    http::WsMessage m{"hi", std::nullopt, 2, 1.5, true, http::WsMessageKind::text};
    http::WsMessage echo{std::nullopt, "AAE=", 2, 3.0, false, http::WsMessageKind::binary};
    engine::live::WsClosed closed{std::nullopt, "", true, std::nullopt};
    engine::live::WsClosed server_close{1000, "bye", false, "Normal closure"};
    engine::live::SessionMessage s;
    s.incoming = false;
    s.size = 0;
    s.timestamp = 2;
    const std::vector<std::pair<std::string, std::string>> cases{
        {events::serialize(events::ApiEvent{events::WsEvent{"c1", rec::hold(ws_event_record(m))}}),
         R"({"type":"ws","connId":"c1","event":{"type":"message","direction":"received","kind":"text","text":"hi","base64":null,"size":2,"timestamp":1.5}})"},
        {events::serialize(events::ApiEvent{events::WsEvent{"c1", rec::hold(ws_event_record(echo))}}),
         R"({"type":"ws","connId":"c1","event":{"type":"message","direction":"sent","kind":"binary","text":null,"base64":"AAE=","size":2,"timestamp":3.0}})"},
        {events::serialize(
             events::ApiEvent{events::WsEvent{"c1", rec::hold(ws_event_record(engine::live::WsInfo{"note", 4}))}}),
         R"({"type":"ws","connId":"c1","event":{"type":"info","text":"note","timestamp":4.0}})"},
        {events::serialize(
             events::ApiEvent{events::WsEvent{"c1", rec::hold(ws_event_record(engine::live::WsError{"boom"}))}}),
         R"({"type":"ws","connId":"c1","event":{"type":"error","message":"boom"}})"},
        {events::serialize(events::ApiEvent{events::WsEvent{"c1", rec::hold(ws_event_record(closed))}}),
         R"({"type":"ws","connId":"c1","event":{"type":"closed","code":null,"reason":"","byClient":true}})"},
        {events::serialize(events::ApiEvent{events::WsEvent{"c1", rec::hold(ws_event_record(server_close))}}),
         R"({"type":"ws","connId":"c1","event":{"type":"closed","code":1000,"reason":"bye","byClient":false,"meaning":"Normal closure"}})"},
        {events::serialize(events::ApiEvent{events::SocketEvent{"s", rec::hold(socket_event_record(s))}}),
         R"({"type":"socket","connId":"s","event":{"type":"message","direction":"sent","text":null,"base64":null,"size":0,"timestamp":2.0,"peer":null,"topic":null,"detail":null}})"},
        {events::serialize(events::ApiEvent{events::SocketEvent{
             "s", rec::hold(socket_event_record(engine::live::SessionClosed{"Disconnected", true}))}}),
         R"({"type":"socket","connId":"s","event":{"type":"closed","reason":"Disconnected","byClient":true}})"},
        {events::serialize(events::ApiEvent{events::SocketEvent{"s", rec::hold(socket_notice("boom", true))}}),
         R"({"type":"socket","connId":"s","event":{"type":"error","message":"boom"}})"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tavrel::api::live
