// Identifiers: UUID v4 and v7, ULID, Nano ID, ObjectId, snowflake, traceparent, hex.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "workspace/dynamic/generators.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

using u128 = unsigned __int128;

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
    const auto at = out.size();
    out.resize(at + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out[at + 2 * i] = hex_digits[bytes[i] >> 4];
        out[at + 2 * i + 1] = hex_digits[bytes[i] & 0xF];
    }
}

// 16 bytes in the 8-4-4-4-12 form.
std::string uuid_text(const std::uint8_t (&b)[16]) {
    char text[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = hex_digits[b[i] >> 4];
        text[at++] = hex_digits[b[i] & 0xF];
    }
    return std::string(text, sizeof text);
}

std::uint64_t unix_millis(Instant now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The last value issued by one monotonic source. Later values always sort after earlier ones,
// within one millisecond or when the clock goes back: then the random part counts up instead.
struct MonotonicIdState {
    std::mutex lock;
    u128 last = 0;
};

u128 next_monotonic_id(MonotonicIdState& state, unsigned random_bits, Instant now, Rng& rng) {
    const u128 r = (u128{rng.next_u64()} | (u128{rng.next_u64()} << 64)) & ((u128{1} << random_bits) - 1);
    const u128 candidate = (u128{unix_millis(now)} << random_bits) | r;
    std::lock_guard guard(state.lock);
    state.last = candidate > state.last ? candidate : state.last + 1;
    return state.last;
}

MonotonicIdState ulid_state, uuid_v7_state;

struct ObjectIdProcessState {
    std::uint8_t unique[5];
    std::atomic<std::uint32_t> counter;
};

ObjectIdProcessState& object_id_state() {
    static ObjectIdProcessState* state = [] {
        auto* s = new ObjectIdProcessState;  // lives as long as the process
        auto& rng = thread_rng();
        rng.fill(s->unique);
        s->counter.store(rng.next_u32());
        return s;
    }();
    return *state;
}

struct SnowflakeProcessState {
    std::uint64_t worker;
    std::atomic<std::uint64_t> sequence{0};
};

SnowflakeProcessState& snowflake_state() {
    static SnowflakeProcessState* state = [] {
        auto* s = new SnowflakeProcessState;
        s->worker = thread_rng().below(1024);
        return s;
    }();
    return *state;
}

}  // namespace

Value uuid_v4(const Call& c) {
    std::uint8_t b[16];
    c.rng.fill(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return uuid_text(b);
}

Value uuid_v7(const Call& c) {
    const u128 v = next_monotonic_id(uuid_v7_state, 74, c.now, c.rng);
    const auto ms = static_cast<std::uint64_t>(v >> 74) & 0xFFFF'FFFF'FFFFull;
    const auto rand_a = static_cast<std::uint64_t>(v >> 62) & 0xFFF;
    const auto rand_b = static_cast<std::uint64_t>(v) & 0x3FFF'FFFF'FFFF'FFFFull;
    std::uint8_t b[16];
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    b[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
    b[7] = static_cast<std::uint8_t>(rand_a);
    b[8] = static_cast<std::uint8_t>(0x80 | (rand_b >> 56));
    for (int i = 9; i < 16; ++i) b[i] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
    return uuid_text(b);
}

Value ulid(const Call& c) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const u128 v = next_monotonic_id(ulid_state, 80, c.now, c.rng);
    std::string out(26, '0');
    for (int i = 0; i < 26; ++i) out[25 - i] = alphabet[static_cast<unsigned>(v >> (5 * i)) & 31];
    return out;
}

Value nanoid(const Call& c) {
    const auto size = int_arg(c, 0, 21, 1, 100'000);
    if (!size) return std::nullopt;
    return random_chars(c.rng, "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict",
                        static_cast<std::size_t>(*size));
}

Value object_id(const Call& c) {
    auto& state = object_id_state();
    const auto secs = std::chrono::floor<std::chrono::seconds>(c.now).time_since_epoch().count();
    const auto t = secs < 0 || secs > 0xFFFF'FFFFll ? 0u : static_cast<std::uint32_t>(secs);
    const auto n = state.counter.fetch_add(1, std::memory_order_relaxed);
    std::uint8_t b[12] = {static_cast<std::uint8_t>(t >> 24),
                          static_cast<std::uint8_t>(t >> 16),
                          static_cast<std::uint8_t>(t >> 8),
                          static_cast<std::uint8_t>(t),
                          state.unique[0],
                          state.unique[1],
                          state.unique[2],
                          state.unique[3],
                          state.unique[4],
                          static_cast<std::uint8_t>(n >> 16),
                          static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n)};
    std::string out;
    out.reserve(24);
    append_hex(out, b, 12);
    return out;
}

Value snowflake(const Call& c) {
    constexpr std::uint64_t twitter_epoch_ms = 1'288'834'974'657;
    auto& state = snowflake_state();
    const auto ms = unix_millis(c.now);
    const std::uint64_t t = ms >= twitter_epoch_ms ? ms - twitter_epoch_ms : 0;
    const auto seq = state.sequence.fetch_add(1, std::memory_order_relaxed);
    return std::to_string((t << 22) | (state.worker << 12) | (seq & 0xFFF));
}

Value traceparent(const Call& c) {
    std::uint8_t trace[16];
    do c.rng.fill(trace);
    while (std::all_of(std::begin(trace), std::end(trace), [](std::uint8_t b) { return b == 0; }));
    const std::uint64_t parent = random_in_range(c.rng, 1, ~std::uint64_t{0});
    std::uint8_t p[8];
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(parent >> (56 - 8 * i));
    std::string out = "00-";
    append_hex(out, trace, 16);
    out += '-';
    append_hex(out, p, 8);
    out += "-01";
    return out;
}

Value random_hex(const Call& c) {
    const auto length = int_arg(c, 0, 32, 1, 100'000);
    if (!length) return std::nullopt;
    return random_chars(c.rng, hex_digits, static_cast<std::size_t>(*length));
}

}  // namespace tavrel::workspace::dynamic::gen
