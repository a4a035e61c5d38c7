#include "core/json/buffer_text.hpp"

namespace tavrel::core::json {

ReadResult<void> buffer_text(TextReader& r, BufferedValue& out) {
    const int c = r.peek_ws();
    if (c == '[') {
        if (auto e = r.enter(); !e) return e;
        out.kind = BufferedValue::Kind::seq;
        bool first = true;
        while (true) {
            auto more = r.seq_has_next(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            out.items.emplace_back();
            if (auto e = buffer_text(r, out.items.back()); !e) return e;
        }
        return r.seq_end();
    }
    if (c == '{') {
        if (auto e = r.enter(); !e) return e;
        out.kind = BufferedValue::Kind::map;
        bool first = true;
        std::string key;
        while (true) {
            auto more = r.map_next_key(first, key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto e = r.map_colon(); !e) return e;
            out.items.push_back(BufferedValue::make_string(std::move(key)));
            out.items.emplace_back();
            if (auto e = buffer_text(r, out.items.back()); !e) return e;
        }
        return r.map_end();
    }
    switch (c) {
        case -1: return std::unexpected(r.peek_error("EOF while parsing a value"));
        case 'n': out.kind = BufferedValue::Kind::unit; return r.parse_null();
        case 't':
        case 'f': {
            auto b = r.parse_bool();
            if (!b) return std::unexpected(b.error());
            out.kind = BufferedValue::Kind::boolean;
            out.b = *b;
            return {};
        }
        case '"': out.kind = BufferedValue::Kind::string; return r.parse_string(out.str);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = r.parse_number();
                if (!n) return std::unexpected(n.error());
                switch (n->kind) {
                    case json::Number::Kind::u64:
                        out.kind = BufferedValue::Kind::u64;
                        out.u = n->u;
                        break;
                    case json::Number::Kind::i64:
                        out.kind = BufferedValue::Kind::i64;
                        out.i = n->i;
                        break;
                    case json::Number::Kind::f64:
                        out.kind = BufferedValue::Kind::f64;
                        out.f = n->f;
                        break;
                }
                return {};
            }
            return std::unexpected(r.peek_error("expected value"));
    }
}

}  // namespace tavrel::core::json
