#include "engine/mqtt/session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <set>

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/mqtt/encode.hpp"
#include "engine/mqtt/settings.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::mqtt {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::Clock;
using http::error_code;
using http::use_tuple;
using live::SessionClosed;
using live::SessionError;
using live::SessionInfo;

constexpr std::chrono::seconds write_limit{60};
constexpr std::chrono::seconds disconnect_limit{1};
constexpr std::size_t read_chunk_bytes = 16384;

struct PendingPublish {
    std::string topic;
};
struct PendingSubscribe {
    std::vector<std::pair<std::string, std::uint8_t>> filters;
};
struct PendingUnsubscribe {
    std::vector<std::string> filters;
};
using PendingRequest = std::variant<PendingPublish, PendingSubscribe, PendingUnsubscribe>;

// What the reader hands over: bytes, or how the stream ended.
struct ReadEnd {
    error_code ec;  // eof: the broker closed the stream
};
using ReadItem = std::variant<std::string, ReadEnd>;

// The reader stays at most this many reads ahead of the session, so a broker that sends faster
// than the session decodes is held back by TCP instead of filling memory.
constexpr std::size_t read_ahead_reads = 16;

struct ReadAhead {
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> done{false};
    core::runtime::Doorbell taken;  // rung when a take brings `queued` below the limit, and at the end

    void take() {
        if (queued.fetch_sub(1) == read_ahead_reads) taken.ring();
    }
    void end() {
        done = true;
        taken.ring();
    }
};

core::Task<void> read_stream(http::TransportStream& stream, core::runtime::Sender<ReadItem> out, ReadAhead& ahead) {
    std::string buffer(read_chunk_bytes, '\0');
    for (;;) {
        // Once the session has ended, its cancel of the socket may have come before this read
        // started, and nothing would end the read then.
        if (ahead.done.load()) co_return;
        auto [ec, n] = co_await stream.read_some(asio::buffer(buffer), std::nullopt);
        if (ec || n == 0) {
            out.send(ReadEnd{ec ? ec : error_code(asio::error::eof)});
            co_return;
        }
        ++ahead.queued;
        if (!out.send(buffer.substr(0, n))) co_return;
        while (ahead.queued.load() >= read_ahead_reads) {
            if (ahead.done.load()) co_return;
            const bool rung = co_await ahead.taken.wait();
            if (!rung) co_return;
        }
    }
}

core::Task<void> sleep_for(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_tuple);
}

std::string duration_text(std::chrono::seconds d) { return http::duration_text(d); }

class MqttSession {
public:
    explicit MqttSession(SessionStart s) : s_(std::move(s)) {}

    core::Task<void> run(core::runtime::Receiver<ReadItem>& bytes, ReadAhead& ahead) {
        last_write_ = Clock::now();
        for (const auto& [filter, qos] : s_.subscriptions) subscribe(filter, qos);
        read_buffer_ = std::move(s_.received);
        if (!co_await decode_all()) co_return;
        // Each pass writes what is queued, honours a passed keep-alive deadline whatever else is
        // waiting, then takes one command or one read from a source picked in a fresh random
        // order; the task waits only when neither had anything.
        for (;;) {
            if (!write_buffer_.empty()) {
                const bool flushed = co_await flush();
                if (!flushed) co_return;
            }
            // An owner that falls behind holds the broker back: reads wait (and so the reader and
            // TCP) while the owner's queue is full.
            const bool room = s_.events.has_room();
            note_reading(room);
            const auto deadline = keep_alive_deadline();
            if (deadline && Clock::now() >= *deadline) {
                if (room && ping_sent_) {
                    co_await send_disconnect();
                    close(fmt::format("The broker stopped answering (no PINGRESP within {})",
                                      duration_text(s_.keep_alive)),
                          true);
                    co_return;
                }
                if (auto q = queue_packet(OutPingReq{}); !q) emit(SessionError{q.error()});
                if (!ping_sent_) ping_sent_ = reading_clock();
                ++pings_unanswered_;
                continue;
            }
            if (s_.commands.stopped()) {  // the connection's stop token: end now, saying goodbye
                co_await send_disconnect();
                close("Disconnected", true);
                co_return;
            }
            bool took = false;
            for (auto source : core::runtime::random_order(2)) {
                if (source == 0) {
                    std::optional<workspace::SocketOutgoing> command;
                    const auto poll = s_.commands.try_receive(command);
                    if (poll == live::CommandReceiver::Poll::closed) {
                        co_await send_disconnect();
                        close("Disconnected", true);
                        co_return;
                    }
                    if (poll == live::CommandReceiver::Poll::value) {
                        handle_command(*command);
                        took = true;
                        break;
                    }
                } else {
                    if (!room) continue;
                    std::optional<ReadItem> item;
                    if (bytes.try_receive(item) != core::runtime::Receiver<ReadItem>::Poll::value) continue;
                    if (std::holds_alternative<std::string>(*item)) ahead.take();
                    if (auto* end = std::get_if<ReadEnd>(&*item)) {
                        if (end->ec == asio::error::eof) close("Closed by the broker", false);
                        else close(fmt::format("Connection error: {}", end->ec.message()), false);
                        co_return;
                    }
                    read_buffer_ += std::get<std::string>(*item);
                    if (!co_await decode_all()) co_return;
                    took = true;
                    break;
                }
            }
            if (took) continue;
            const auto wait = deadline ? *deadline - Clock::now() : Clock::duration(std::chrono::hours(24));
            if (room) (void)co_await (s_.commands.wait_ready() || bytes.wait_ready() || sleep_for(wait));
            else (void)co_await (s_.commands.wait_ready() || s_.events.wait_room() || sleep_for(wait));
        }
    }

    http::TransportStream& stream() { return *s_.stream; }

private:
    void emit(live::SessionEvent e) { s_.events.send(std::move(e)); }
    void info(std::string text) { emit(SessionInfo{std::move(text), now_ms()}); }
    void close(std::string reason, bool by_client) { emit(SessionClosed{std::move(reason), by_client}); }

    // The broker's answer to a ping may wait unread while the owner holds reads back, so the
    // wait for PINGRESP counts only the time the session was reading: a clock that stands still
    // while it is held back. Pings go on meanwhile, one keep-alive period after the last write,
    // so the broker still hears from this side; each one wants its own PINGRESP.
    Clock::time_point reading_clock() const {
        const auto now = Clock::now();
        return now - held_total_ - (held_since_ ? now - *held_since_ : Clock::duration::zero());
    }
    void note_reading(bool reading) {
        if (!reading && !held_since_) held_since_ = Clock::now();
        if (reading && held_since_) {
            held_total_ += Clock::now() - *held_since_;
            held_since_.reset();
        }
    }
    void ping_answered() {
        if (pings_unanswered_ > 0) --pings_unanswered_;
        if (pings_unanswered_ == 0) ping_sent_.reset();
        else ping_sent_ = reading_clock();  // the next ping's wait starts now
    }

    std::optional<Clock::time_point> keep_alive_deadline() const {
        if (s_.keep_alive.count() == 0) return std::nullopt;
        if (ping_sent_ && !held_since_) return Clock::now() + (*ping_sent_ + s_.keep_alive - reading_clock());
        return last_write_ + s_.keep_alive;
    }

    std::expected<void, std::string> queue_packet(const OutgoingPacket& p) {
        return encode_packet(s_.v5, p, write_buffer_, s_.limits.maximum_packet_size);
    }
    void acknowledge(const OutgoingPacket& p) {
        if (auto q = queue_packet(p); !q)
            emit(SessionError{fmt::format("Could not acknowledge a message: {}", q.error())});
    }

    std::optional<std::uint16_t> next_packet_id() {
        for (int i = 0; i < 65535; ++i) {
            last_packet_id_ = last_packet_id_ == 65535 ? 1 : last_packet_id_ + 1;
            if (!pending_.contains(last_packet_id_)) return last_packet_id_;
        }
        return std::nullopt;
    }

    // Writes the whole buffer within the write limit.
    core::Task<bool> flush() {
        const auto bytes = std::exchange(write_buffer_, {});
        auto r = co_await (s_.stream->write_all(asio::buffer(bytes), std::nullopt) || sleep_for(write_limit));
        if (r.index() == 1) {
            close(
                fmt::format("Send failed: the broker stopped reading (nothing went out for {} s)", write_limit.count()),
                false);
            co_return false;
        }
        if (auto ec = std::get<0>(r)) {
            close(fmt::format("Send failed: {}", ec.message()), false);
            co_return false;
        }
        last_write_ = Clock::now();
        co_return true;
    }

    core::Task<void> send_disconnect() {
        write_buffer_.clear();
        (void)co_await (s_.stream->write_all(asio::buffer(disconnect_packet), std::nullopt) ||
                        sleep_for(disconnect_limit));
        error_code ignored;
        s_.stream->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }

    // Handles every whole packet in the read buffer; false when the session ended.
    core::Task<bool> decode_all() {
        for (;;) {
            auto r = decode_incoming_packet(s_.v5, read_buffer_);
            if (std::holds_alternative<Incomplete>(r)) co_return true;
            if (auto* e = std::get_if<DecodeError>(&r)) {
                const auto reason = fmt::format("Invalid packet from the broker: {}", e->text);
                co_await send_disconnect();
                close(reason, true);
                co_return false;
            }
            auto& packet = std::get<IncomingPacket>(r);
            if (std::holds_alternative<PingResp>(packet)) ping_answered();
            if (auto* d = std::get_if<Disconnect>(&packet)) {
                error_code ignored;
                s_.stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                close(fmt::format("The broker disconnected: {}", d->reason), false);
                co_return false;
            }
            handle_incoming(packet);
        }
    }

    void handle_incoming(const IncomingPacket& packet) {
        if (const auto* p = std::get_if<Publish>(&packet)) {
            if (p->qos == 2) {
                if (incoming_qos2_.insert(p->packet_id).second)
                    emit(message_record(true, p->topic, p->payload, p->qos, p->retain, p->dup));
                acknowledge(OutPubRec{p->packet_id});
                return;
            }
            emit(message_record(true, p->topic, p->payload, p->qos, p->retain, p->dup));
            if (p->qos == 1) acknowledge(OutPubAck{p->packet_id});
        } else if (const auto* a = std::get_if<PubAck>(&packet)) {
            if (auto topic = take_publish(a->packet_id); topic && a->failure)
                emit(SessionError{fmt::format("The broker rejected the message to {}: {}", *topic, *a->failure)});
        } else if (const auto* rec = std::get_if<PubRec>(&packet)) {
            const auto it = pending_.find(rec->packet_id);
            const bool ours = it != pending_.end() && std::holds_alternative<PendingPublish>(it->second);
            if (ours && rec->failure) {
                emit(SessionError{fmt::format("The broker rejected the message to {}: {}",
                                              std::get<PendingPublish>(it->second).topic, *rec->failure)});
                pending_.erase(it);
                --pending_publishes_;
                return;
            }
            acknowledge(OutPubRel{rec->packet_id});
        } else if (const auto* rel = std::get_if<PubRel>(&packet)) {
            incoming_qos2_.erase(rel->packet_id);
            acknowledge(OutPubComp{rel->packet_id});
        } else if (const auto* comp = std::get_if<PubComp>(&packet)) {
            take_publish(comp->packet_id);
        } else if (const auto* sub = std::get_if<SubAck>(&packet)) {
            handle_suback(*sub);
        } else if (const auto* unsub = std::get_if<UnsubAck>(&packet)) {
            const auto it = pending_.find(unsub->packet_id);
            if (it == pending_.end() || !std::holds_alternative<PendingUnsubscribe>(it->second)) return;
            const auto filters = std::get<PendingUnsubscribe>(it->second).filters;
            pending_.erase(it);
            for (std::size_t i = 0; i < filters.size(); ++i) {
                const auto* failure = i < unsub->results.size() && unsub->results[i] ? &*unsub->results[i] : nullptr;
                info(failure ? fmt::format("Unsubscribed from {} ({})", filters[i], *failure)
                             : fmt::format("Unsubscribed from {}", filters[i]));
            }
        } else if (const auto* u = std::get_if<Unexpected>(&packet)) {
            emit(SessionError{fmt::format("The broker sent {}, which only clients send", u->name)});
        } else if (std::holds_alternative<ConnAck>(packet)) {
            emit(SessionError{"The broker sent a second CONNACK"});
        }
    }

    std::optional<std::string> take_publish(std::uint16_t id) {
        const auto it = pending_.find(id);
        if (it == pending_.end() || !std::holds_alternative<PendingPublish>(it->second)) return std::nullopt;
        auto topic = std::get<PendingPublish>(it->second).topic;
        pending_.erase(it);
        --pending_publishes_;
        return topic;
    }

    void handle_suback(const SubAck& sub) {
        const auto it = pending_.find(sub.packet_id);
        if (it == pending_.end() || !std::holds_alternative<PendingSubscribe>(it->second)) return;
        const auto filters = std::get<PendingSubscribe>(it->second).filters;
        pending_.erase(it);
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const auto& [filter, asked] = filters[i];
            if (i >= sub.results.size()) {
                emit(SessionError{fmt::format("The broker did not answer the subscription to {}", filter)});
            } else if (const auto* failure = std::get_if<std::string>(&sub.results[i])) {
                emit(SessionError{fmt::format("Subscription to {} failed: {}", filter, *failure)});
            } else {
                const auto granted = std::get<std::uint8_t>(sub.results[i]);
                info(granted < asked ? fmt::format("Subscribed to {} (QoS {}; asked for {})", filter, granted, asked)
                                     : fmt::format("Subscribed to {} (QoS {})", filter, granted));
            }
        }
    }

    // Checks the filter and takes a packet id for a subscription request; failures are reported.
    std::optional<std::uint16_t> request_id_for(std::string_view filter) {
        if (auto bad = validate_topic_filter(filter)) {
            emit(SessionError{*bad});
            return std::nullopt;
        }
        const auto id = next_packet_id();
        if (!id) emit(SessionError{"Too many requests are waiting for the broker to answer"});
        return id;
    }

    void subscribe(std::string filter, std::uint8_t qos) {
        const auto id = request_id_for(filter);
        if (!id) return;
        if (auto q = queue_packet(OutSubscribe{*id, {{filter, std::min<std::uint8_t>(qos, 2)}}}); !q) {
            emit(SessionError{fmt::format("Could not subscribe to {}: {}", filter, q.error())});
            return;
        }
        pending_[*id] = PendingSubscribe{{{std::move(filter), qos}}};
    }

    void handle_command(const workspace::SocketOutgoing& command) {
        if (std::holds_alternative<workspace::SocketText>(command) ||
            std::holds_alternative<workspace::SocketBinary>(command)) {
            emit(SessionError{"Enter a topic"});
        } else if (std::holds_alternative<workspace::SocketEmit>(command)) {
            emit(SessionError{"MQTT publishes to topics; it has no events"});
        } else if (const auto* s = std::get_if<workspace::SocketSubscribe>(&command)) {
            subscribe(std::string(core::text::trim(s->topic)), s->qos);
        } else if (const auto* u = std::get_if<workspace::SocketUnsubscribe>(&command)) {
            unsubscribe(std::string(core::text::trim(u->topic)));
        } else if (const auto* p = std::get_if<workspace::SocketPublish>(&command)) {
            publish(*p);
        }
    }

    void unsubscribe(std::string filter) {
        const auto id = request_id_for(filter);
        if (!id) return;
        if (auto q = queue_packet(OutUnsubscribe{*id, {filter}}); !q) {
            emit(SessionError{fmt::format("Could not unsubscribe from {}: {}", filter, q.error())});
            return;
        }
        pending_[*id] = PendingUnsubscribe{{std::move(filter)}};
    }

    void publish(const workspace::SocketPublish& p) {
        auto payload = workspace::publish_payload(p);
        if (!payload) {
            emit(SessionError{payload.error()});
            return;
        }
        const std::string topic(core::text::trim(p.topic));
        if (topic.empty()) {
            emit(SessionError{"Enter a topic"});
            return;
        }
        if (topic.size() >= 65536 || topic.find('\0') != std::string::npos) {
            emit(SessionError{fmt::format("'{}' is not a valid topic", topic)});
            return;
        }
        if (topic.find_first_of("+#") != std::string::npos) {
            emit(SessionError{
                fmt::format("'{}' contains a wildcard (+ or #); those are only for subscriptions", topic)});
            return;
        }
        if (p.qos > 2) {
            emit(SessionError{fmt::format("QoS {} does not exist (use 0, 1 or 2)", p.qos)});
            return;
        }
        if (p.qos > s_.limits.max_qos) {
            emit(SessionError{fmt::format("The broker accepts messages up to QoS {}", s_.limits.max_qos)});
            return;
        }
        if (p.retain && !s_.limits.retain_available) {
            emit(SessionError{"The broker does not support retained messages"});
            return;
        }
        std::uint16_t id = 0;
        if (p.qos > 0) {
            if (pending_publishes_ >= s_.limits.receive_maximum) {
                emit(SessionError{fmt::format(
                    "{} messages are waiting for the broker's acknowledgement (its limit); try again shortly",
                    s_.limits.receive_maximum)});
                return;
            }
            const auto next = next_packet_id();
            if (!next) {
                emit(SessionError{"Too many messages are waiting for the broker's acknowledgement"});
                return;
            }
            id = *next;
        }
        auto record = message_record(false, topic, *payload, p.qos, p.retain, false);
        if (auto q = queue_packet(OutPublish{topic, *payload, p.qos, p.retain, id}); !q) {
            emit(SessionError{fmt::format("Could not publish to {}: {}", topic, q.error())});
            return;
        }
        if (p.qos > 0) {
            pending_[id] = PendingPublish{topic};
            ++pending_publishes_;
        }
        emit(std::move(record));
    }

    SessionStart s_;
    std::string read_buffer_;
    std::string write_buffer_;
    std::uint16_t last_packet_id_ = 0;
    std::map<std::uint16_t, PendingRequest> pending_;
    std::size_t pending_publishes_ = 0;  // the PendingPublish entries of pending_
    std::set<std::uint16_t> incoming_qos2_;
    Clock::time_point last_write_;
    std::optional<Clock::time_point> ping_sent_;  // on the reading clock: the oldest unanswered ping
    std::size_t pings_unanswered_ = 0;
    Clock::duration held_total_{};  // time held back by the owner, over the session's life
    std::optional<Clock::time_point> held_since_;
};

core::Task<void> run_loop(MqttSession& session, core::runtime::Receiver<ReadItem>& bytes, ReadAhead& ahead) {
    co_await session.run(bytes, ahead);
    bytes.interrupt();
    ahead.end();
    error_code ignored;
    session.stream().socket().cancel(ignored);  // ends the reader
}

}  // namespace

std::optional<std::string> validate_topic_filter(std::string_view filter) {
    if (filter.empty()) return std::string("Enter a topic filter");
    if (filter.size() >= 65536 || filter.find('\0') != std::string_view::npos)
        return fmt::format("'{}' is not a valid topic filter", filter);
    std::size_t start = 0;
    for (;;) {
        const auto slash = filter.find('/', start);
        const auto level =
            filter.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        const bool bad =
            (level.find_first_of("+#") != std::string_view::npos && level.size() != 1) || (level == "#" && !last);
        if (bad)
            return fmt::format("'{}' is not a valid topic filter: + and # must be whole levels, and # must come last",
                               filter);
        if (last) return std::nullopt;
        start = slash + 1;
    }
}

live::SessionMessage message_record(bool incoming, std::string_view topic, std::string_view payload, std::uint8_t qos,
                                    bool retain, bool dup) {
    live::SessionMessage m;
    m.incoming = incoming;
    if (core::text::is_valid_utf8(payload)) m.text = std::string(payload);
    else m.base64 = http::base64_encode(payload);
    m.size = payload.size();
    m.timestamp = now_ms();
    m.topic = std::string(topic);
    m.detail = fmt::format("QoS {}{}{}", qos, retain ? " · retained" : "", dup ? " · duplicate" : "");
    return m;
}

core::Task<void> run_mqtt_session(SessionStart start) {
    auto bytes = core::runtime::make_channel<ReadItem>();
    ReadAhead ahead;
    MqttSession session(std::move(start));
    co_await (run_loop(session, bytes.receiver, ahead) &&
              read_stream(session.stream(), std::move(bytes.sender), ahead));
    session.stream().close();
}

}  // namespace tavrel::engine::mqtt
