#include "academy/progress.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <type_traits>

#include "core/text/utf8.hpp"

#include "workspace/store/fsutil.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::academy::LessonProgress)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::Streak)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::Progress)

namespace tavrel::academy {

namespace {

// Objects and arrays nest at most this deep, the top-level object counting as the first; values
// under keys the record does not have included, which the reader passes over unread.
constexpr int kMaxNesting = 127;

// The place of the first bracket that opens a level deeper than allowed, as "line L column C".
std::optional<std::string> too_deep_at(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    std::size_t line = 1, column = 0;
    for (char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return fmt::format("line {} column {}", line, column);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

json::ReadResult<Progress> Progress::from_json(std::string_view bytes) {
    auto read = rec::from_text<Progress>(bytes);
    if (!read) return std::unexpected(json::ReadError{read.error().text()});
    if (auto at = too_deep_at(bytes)) return std::unexpected(json::ReadError{"recursion limit exceeded at " + *at});
    return read;
}

namespace {

// The pretty text of a record, written from its field table: two spaces per level, every key,
// absent values as null, "{}" and "[]" when empty, texts escaped as JSON requires and otherwise
// kept as their UTF-8 bytes.
class PrettyWriter {
public:
    explicit PrettyWriter(std::string& out) : out_(out) {}

    template <rec::Record T>
    void value(const T& record) {
        out_ += '{';
        ++depth_;
        bool first = true;
        std::apply([&](const auto&... f) { (member(first, f.key, record.*(f.member)), ...); }, T::fields());
        --depth_;
        newline();
        out_ += '}';
    }
    void value(const std::string& s) {
        if (!text::is_valid_utf8(s)) bad_text_ = true;
        out_ += '"';
        for (unsigned char c : s) {
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) {
                        static constexpr char hex[] = "0123456789abcdef";
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 15];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
        }
        out_ += '"';
    }
    void value(bool b) { out_ += b ? "true" : "false"; }
    template <class I>
    requires std::is_integral_v<I>
    void value(I n) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, r.ptr);
    }
    template <class X>
    void value(const std::optional<X>& v) {
        if (v) value(*v);
        else out_ += "null";
    }
    template <class X>
    void value(const std::map<std::string, X>& m) {
        if (m.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        ++depth_;
        bool first = true;
        for (const auto& [k, v] : m) member(first, k, v);
        --depth_;
        newline();
        out_ += '}';
    }
    template <class X>
    void value(const std::set<X>& items) {
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        ++depth_;
        bool first = true;
        for (const auto& x : items) {
            if (!first) out_ += ',';
            first = false;
            newline();
            value(x);
        }
        --depth_;
        newline();
        out_ += ']';
    }

    bool bad_text() const { return bad_text_; }

private:
    template <class K, class V>
    void member(bool& first, const K& key, const V& v) {
        if (!first) out_ += ',';
        first = false;
        newline();
        value(std::string(key));
        out_ += ": ";
        value(v);
    }
    void newline() {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }

    std::string& out_;
    int depth_ = 0;
    bool bad_text_ = false;
};

}  // namespace

workspace::WsResult<std::string> Progress::pretty_text() const {
    std::string out;
    out.reserve(128);
    PrettyWriter writer(out);
    writer.value(*this);
    if (writer.bad_text())
        return std::unexpected(workspace::WorkspaceError::invalid_input("the progress holds text that is not UTF-8"));
    return out;
}

workspace::WsResult<void> Progress::write_pretty(const std::filesystem::path& path) const {
    auto text = pretty_text();
    if (!text) return std::unexpected(std::move(text.error()));
    return workspace::write_file_atomic(path, *text, false);
}

}  // namespace tavrel::academy
