#include "workspace/yaml/document.hpp"

#include <yaml.h>

#include <string>
#include <unordered_map>

#include "workspace/yaml/limits.hpp"
#include "workspace/yaml/parse_forms.hpp"

namespace tavrel::workspace::yaml {

ReadError error_at(std::string message, Position pos) {
    ReadError e{std::move(message)};
    if (pos.line != 0 || pos.column != 0) {
        e.has_pos = true;
        e.pos = {pos.line + 1, pos.column + 1};
    }
    return e;
}

namespace {

std::string mark_text(const yaml_mark_t& m) {
    return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// libyaml's problem, then its position (or the byte offset when no line was counted yet), then
// its context with the context's position where that adds something.
ReadError syntax_error(const yaml_parser_t& p) {
    std::string s = p.problem ? p.problem : (p.error == YAML_MEMORY_ERROR ? "out of memory" : "invalid YAML");
    const auto& pm = p.problem_mark;
    if (pm.line != 0 || pm.column != 0) s += " at " + mark_text(pm);
    else if (p.problem_offset != 0) s += " at position " + std::to_string(p.problem_offset);
    if (p.context) {
        s += ", ";
        s += p.context;
        const auto& cm = p.context_mark;
        if ((cm.line != 0 || cm.column != 0) && (cm.line != pm.line || cm.column != pm.column))
            s += " at " + mark_text(cm);
    }
    return ReadError{std::move(s)};
}

TagKind tag_kind_of(std::string_view tag) {
    if (tag.empty()) return TagKind::none;
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (tag.starts_with(core)) {
        const auto t = tag.substr(core.size());
        if (t == "null") return TagKind::null;
        if (t == "bool") return TagKind::boolean;
        if (t == "int") return TagKind::integer;
        if (t == "float") return TagKind::floating;
        if (t == "str") return TagKind::string;
        return TagKind::other;
    }
    return tag.front() == '!' ? TagKind::local : TagKind::other;
}

Position pos_of(const yaml_mark_t& m) {
    return {static_cast<std::uint32_t>(m.line), static_cast<std::uint32_t>(m.column)};
}

class Parser {
public:
    Parser() { yaml_parser_initialize(&p_); }
    ~Parser() { yaml_parser_delete(&p_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    yaml_parser_t* get() { return &p_; }

private:
    yaml_parser_t p_;
};

class ParsedEvent {
public:
    ~ParsedEvent() {
        if (ok_) yaml_event_delete(&e_);
    }
    bool next(yaml_parser_t* p) {
        if (ok_) yaml_event_delete(&e_);
        ok_ = yaml_parser_parse(p, &e_) != 0;
        return ok_;
    }
    const yaml_event_t& get() const { return e_; }

private:
    yaml_event_t e_{};
    bool ok_ = false;
};

}  // namespace

struct DocumentBuilder {
    Document doc;
    std::unordered_map<std::string, std::uint32_t> anchors;
    std::unordered_map<std::string, std::uint32_t> tag_ids;
    std::vector<std::uint32_t> open;  // starts of the collections not yet closed

    void stop(ReadError e) { doc.pending_ = std::move(e); }
    void begin(std::string name, std::uint64_t text_bytes) {
        doc.name_ = std::move(name);
        doc.text_bytes_ = text_bytes;
    }
    // The events of a text of one-line entries; false for any other text, left to libyaml.
    bool one_line_entries(std::string_view t);
    // The events of `text` as libyaml gives them.
    Document libyaml_events(std::string_view text);

    std::uint32_t tag_id(const yaml_char_t* tag, TagKind& kind) {
        if (!tag) {
            kind = TagKind::none;
            return 0;
        }
        std::string t(reinterpret_cast<const char*>(tag));
        kind = tag_kind_of(t);
        auto [it, added] = tag_ids.try_emplace(t, static_cast<std::uint32_t>(doc.tags_.size() + 1));
        if (added) doc.tags_.push_back(std::move(t));
        return it->second;
    }
    void anchor(const yaml_char_t* name) {
        if (name) anchors[reinterpret_cast<const char*>(name)] = static_cast<std::uint32_t>(doc.events_.size());
    }

    // Adds one node event; false when reading must stop.
    bool add(const yaml_event_t& y) {
        Event e;
        e.pos = pos_of(y.start_mark);
        switch (y.type) {
            case YAML_SCALAR_EVENT: {
                const auto& s = y.data.scalar;
                anchor(s.anchor);
                e.kind = EventKind::scalar;
                e.tag = tag_id(s.tag, e.tag_kind);
                switch (s.style) {
                    case YAML_SINGLE_QUOTED_SCALAR_STYLE: e.style = ScalarStyle::single_quoted; break;
                    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: e.style = ScalarStyle::double_quoted; break;
                    case YAML_LITERAL_SCALAR_STYLE: e.style = ScalarStyle::literal; break;
                    case YAML_FOLDED_SCALAR_STYLE: e.style = ScalarStyle::folded; break;
                    default: e.style = ScalarStyle::plain; break;
                }
                e.a = static_cast<std::uint32_t>(doc.arena_.size());
                e.b = static_cast<std::uint32_t>(s.length);
                doc.arena_.append(reinterpret_cast<const char*>(s.value), s.length);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool seq = y.type == YAML_SEQUENCE_START_EVENT;
                if (open.size() >= static_cast<std::size_t>(limits::max_parse_depth)) {
                    stop(error_at("recursion limit exceeded", e.pos));
                    return false;
                }
                anchor(seq ? y.data.sequence_start.anchor : y.data.mapping_start.anchor);
                e.kind = seq ? EventKind::seq_start : EventKind::map_start;
                e.tag = tag_id(seq ? y.data.sequence_start.tag : y.data.mapping_start.tag, e.tag_kind);
                e.a = no_end;
                open.push_back(static_cast<std::uint32_t>(doc.events_.size()));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                e.kind = y.type == YAML_SEQUENCE_END_EVENT ? EventKind::seq_end : EventKind::map_end;
                if (!open.empty()) {
                    doc.events_[open.back()].a = static_cast<std::uint32_t>(doc.events_.size());
                    open.pop_back();
                }
                break;
            case YAML_ALIAS_EVENT: {
                auto it = anchors.find(reinterpret_cast<const char*>(y.data.alias.anchor));
                if (it == anchors.end()) {
                    stop(error_at("unknown anchor", e.pos));
                    return false;
                }
                e.kind = EventKind::alias;
                e.a = it->second;
                break;
            }
            default: return true;
        }
        doc.events_.push_back(e);
        return true;
    }
};

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_printable_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

// The end of the value of a one-line entry starting at `i` ('\n' at the result), or npos when
// the value is not one the one-line form reads exactly as the YAML parser does: a single-quoted
// text without a quote inside, or a plain text of printable ASCII that starts with a letter,
// digit or one of _ . / ~ + $ (or "-" before another character), holds no "#" and no ":"
// before a space or the line's end, and does not end with a space.
std::size_t one_line_value_end(std::string_view t, std::size_t i, ScalarStyle& style) {
    const char first = t[i];
    if (first == '\'') {
        std::size_t j = i + 1;
        while (j < t.size() && t[j] != '\'' && is_printable_ascii(t[j])) ++j;
        if (j + 1 >= t.size() || t[j] != '\'' || t[j + 1] != '\n') return std::string_view::npos;
        style = ScalarStyle::single_quoted;
        return j + 1;
    }
    const bool starts = is_letter(first) || is_digit(first) || first == '_' || first == '.' || first == '/' ||
                        first == '~' || first == '+' || first == '$' ||
                        (first == '-' && i + 1 < t.size() && t[i + 1] != ' ' && t[i + 1] != '\n');
    if (!starts) return std::string_view::npos;
    std::size_t j = i;
    for (; j < t.size() && t[j] != '\n'; ++j) {
        const char c = t[j];
        if (!is_printable_ascii(c) || c == '#') return std::string_view::npos;
        if (c == ':' && (j + 1 >= t.size() || t[j + 1] == ' ' || t[j + 1] == '\n')) return std::string_view::npos;
    }
    if (j >= t.size() || t[j - 1] == ' ') return std::string_view::npos;
    style = ScalarStyle::plain;
    return j;
}

}  // namespace

// Most workspace files are one block mapping of one-line entries, as the writer writes a request
// ("name: Get user", "url: '{{base}}/users/1'"). Those are read here without the YAML parser,
// giving the very events, texts and positions it gives; any other text is left to it (false).
bool DocumentBuilder::one_line_entries(std::string_view t) {
    constexpr std::size_t longest_key = 128;
    if (t.empty() || t.back() != '\n' || !is_letter(t.front())) return false;
    std::vector<Event> events;
    std::string arena;
    arena.reserve(t.size());
    std::uint32_t line = 0;
    Event start;
    start.kind = EventKind::map_start;
    events.push_back(start);
    auto scalar = [&](std::string_view text, ScalarStyle style, std::uint32_t column) {
        Event e;
        e.kind = EventKind::scalar;
        e.style = style;
        e.pos = {line, column};
        e.a = static_cast<std::uint32_t>(arena.size());
        e.b = static_cast<std::uint32_t>(text.size());
        arena.append(text);
        events.push_back(e);
    };
    for (std::size_t i = 0; i < t.size(); ++line) {
        const std::size_t line_start = i;
        if (!is_letter(t[i])) return false;
        while (i < t.size() && (is_letter(t[i]) || is_digit(t[i]) || t[i] == '_')) ++i;
        if (i - line_start > longest_key || i + 2 >= t.size() || t[i] != ':' || t[i + 1] != ' ') return false;
        scalar(t.substr(line_start, i - line_start), ScalarStyle::plain, 0);
        const std::size_t value = i + 2;
        ScalarStyle style = ScalarStyle::plain;
        const std::size_t end = one_line_value_end(t, value, style);
        if (end == std::string_view::npos) return false;
        const auto column = static_cast<std::uint32_t>(value - line_start);
        if (style == ScalarStyle::single_quoted) scalar(t.substr(value + 1, end - value - 2), style, column);
        else scalar(t.substr(value, end - value), style, column);
        i = end + 1;
    }
    Event finish;
    finish.kind = EventKind::map_end;
    finish.pos = {line, 0};
    events.front().a = static_cast<std::uint32_t>(events.size());
    events.push_back(finish);
    doc.events_ = std::move(events);
    doc.arena_ = std::move(arena);
    return true;
}

// The events of `text` as libyaml gives them.
Document DocumentBuilder::libyaml_events(std::string_view text) {
    doc.events_.reserve(text.size() / 8 + 4);
    doc.arena_.reserve(text.size());
    Parser parser;
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    ParsedEvent ev;
    bool in_document = false;
    while (true) {
        if (!ev.next(parser.get())) {
            stop(syntax_error(*parser.get()));
            break;
        }
        const auto& y = ev.get();
        if (y.type == YAML_STREAM_START_EVENT) continue;
        if (y.type == YAML_DOCUMENT_START_EVENT) {
            in_document = true;
            continue;
        }
        if (y.type == YAML_STREAM_END_EVENT) {
            if (!in_document) {  // no document at all: one empty document, placed at the end
                Event e;
                e.kind = EventKind::empty_document;
                e.pos = pos_of(y.start_mark);
                doc.events_.push_back(e);
            }
            break;
        }
        if (y.type == YAML_DOCUMENT_END_EVENT) {
            // Only whether more follows matters: a second document, or an error after the first.
            if (!ev.next(parser.get()) || ev.get().type != YAML_STREAM_END_EVENT) doc.more_documents_ = true;
            break;
        }
        if (!add(y)) break;
    }
    return std::move(doc);
}

Document Document::parse(std::string_view text, std::string name) {
    DocumentBuilder b;
    b.doc.name_ = std::move(name);
    b.doc.text_bytes_ = text.size();
    if (text.size() > limits::max_file_bytes) {
        const std::string what = b.doc.name_.empty() ? std::string("the text") : b.doc.name_ + ": the file";
        b.stop(ReadError{what + " is larger than 50 MB (" + std::to_string(limits::max_file_bytes) + " bytes)"});
        return std::move(b.doc);
    }
    if (b.one_line_entries(text)) return std::move(b.doc);
    return b.libyaml_events(text);
}

namespace detail {

std::optional<Document> parse_one_line_entries(std::string_view text) {
    DocumentBuilder b;
    b.begin({}, text.size());
    if (!b.one_line_entries(text)) return std::nullopt;
    return std::move(b.doc);
}

Document parse_with_libyaml(std::string_view text, std::string name) {
    DocumentBuilder b;
    b.begin(std::move(name), text.size());
    return b.libyaml_events(text);
}

}  // namespace detail

}  // namespace tavrel::workspace::yaml
