#include "workspace/yaml/writer.hpp"

#include <yaml.h>

#include <climits>
#include <cmath>
#include <optional>

#include "core/json/describe.hpp"
#include "workspace/yaml/limits.hpp"
#include "workspace/yaml/scalar.hpp"

namespace tavrel::workspace::yaml {

namespace {
int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}
const yaml_char_t* chars(std::string_view s) { return reinterpret_cast<const yaml_char_t*>(s.data()); }
}  // namespace

struct YamlWriter::Impl {
    yaml_emitter_t em;
    std::string out;
    std::optional<WriteError> failed;
    int depth = 0;  // collections open

    Impl() {
        yaml_emitter_initialize(&em);
        yaml_emitter_set_output(&em, append_output, &out);
        yaml_emitter_set_unicode(&em, 1);
        yaml_emitter_set_width(&em, -1);  // never fold a long text
        yaml_emitter_set_indent(&em, 2);
        yaml_emitter_set_break(&em, YAML_LN_BREAK);
    }
    ~Impl() { yaml_emitter_delete(&em); }

    // Emits an event that `init` prepared; `init` returning 0 means the event was refused.
    template <class Init>
    WriteResult emit(Init&& init, const char* refused) {
        if (failed) return std::unexpected(*failed);
        yaml_event_t ev;
        if (!init(ev)) {
            failed = WriteError{refused};
            return std::unexpected(*failed);
        }
        if (!yaml_emitter_emit(&em, &ev)) {
            failed = WriteError{em.problem ? em.problem : "the YAML emitter failed"};
            return std::unexpected(*failed);
        }
        return {};
    }

    // One more collection, refused past the readers' nesting budget: a file that could not be
    // read back is never written.
    WriteResult open() {
        if (failed) return std::unexpected(*failed);
        if (depth >= limits::nesting_budget) {
            failed = WriteError{"collections are nested more than " + std::to_string(limits::nesting_budget) +
                                " levels deep, past what the readers take back"};
            return std::unexpected(*failed);
        }
        ++depth;
        return {};
    }

    WriteResult scalar(std::string_view s, yaml_scalar_style_t style) {
        if (s.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(WriteError{"a text is too long"});
        return emit(
            [&](yaml_event_t& ev) {
                return yaml_scalar_event_initialize(&ev, nullptr, nullptr, const_cast<yaml_char_t*>(chars(s)),
                                                    static_cast<int>(s.size()), 1, 1, style);
            },
            "a text is not valid UTF-8");
    }
};

YamlWriter::YamlWriter() : impl_(std::make_unique<Impl>()) {
    (void)impl_->emit([](yaml_event_t& ev) { return yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING); },
                      "cannot start the stream");
    (void)impl_->emit(
        [](yaml_event_t& ev) { return yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1); },
        "cannot start the document");
}

YamlWriter::~YamlWriter() = default;

WriteResult YamlWriter::begin_map() {
    if (auto r = impl_->open(); !r) return r;
    return impl_->emit(
        [](yaml_event_t& ev) {
            return yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        },
        "cannot start a mapping");
}
WriteResult YamlWriter::end_map() {
    --impl_->depth;
    return impl_->emit([](yaml_event_t& ev) { return yaml_mapping_end_event_initialize(&ev); }, "cannot end a mapping");
}
WriteResult YamlWriter::begin_seq() {
    if (auto r = impl_->open(); !r) return r;
    return impl_->emit(
        [](yaml_event_t& ev) {
            return yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        },
        "cannot start a sequence");
}
WriteResult YamlWriter::end_seq() {
    --impl_->depth;
    return impl_->emit([](yaml_event_t& ev) { return yaml_sequence_end_event_initialize(&ev); },
                       "cannot end a sequence");
}
WriteResult YamlWriter::empty_seq() {
    if (auto r = impl_->open(); !r) return r;
    if (auto r = impl_->emit(
            [](yaml_event_t& ev) {
                return yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_FLOW_SEQUENCE_STYLE);
            },
            "cannot start a sequence");
        !r)
        return r;
    return end_seq();
}
WriteResult YamlWriter::empty_map() {
    if (auto r = impl_->open(); !r) return r;
    if (auto r = impl_->emit(
            [](yaml_event_t& ev) {
                return yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_FLOW_MAPPING_STYLE);
            },
            "cannot start a mapping");
        !r)
        return r;
    return end_map();
}

WriteResult YamlWriter::text(std::string_view s) {
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;  // plain where allowed, else the emitter quotes
    if (s.find('\n') != std::string_view::npos) style = YAML_LITERAL_SCALAR_STYLE;
    else if (!plain_reads_as_text(s)) style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
    return impl_->scalar(s, style);
}
WriteResult YamlWriter::boolean(bool b) { return impl_->scalar(b ? "true" : "false", YAML_PLAIN_SCALAR_STYLE); }
WriteResult YamlWriter::uint(std::uint64_t v) { return impl_->scalar(std::to_string(v), YAML_PLAIN_SCALAR_STYLE); }
WriteResult YamlWriter::sint(std::int64_t v) { return impl_->scalar(std::to_string(v), YAML_PLAIN_SCALAR_STYLE); }
WriteResult YamlWriter::real(double v) {
    if (std::isnan(v)) return impl_->scalar(".nan", YAML_PLAIN_SCALAR_STYLE);
    if (std::isinf(v)) return impl_->scalar(v < 0 ? "-.inf" : ".inf", YAML_PLAIN_SCALAR_STYLE);
    return impl_->scalar(json::format_float(v), YAML_PLAIN_SCALAR_STYLE);
}
WriteResult YamlWriter::null() { return impl_->scalar("null", YAML_PLAIN_SCALAR_STYLE); }

WriteResult YamlWriter::json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return boolean(v.get<bool>());
        case Json::value_t::number_unsigned: return uint(v.get<std::uint64_t>());
        case Json::value_t::number_integer: return sint(v.get<std::int64_t>());
        case Json::value_t::number_float: return real(v.get<double>());
        case Json::value_t::string: return text(v.get_ref<const std::string&>());
        case Json::value_t::array: {
            if (v.empty()) return empty_seq();
            if (auto r = begin_seq(); !r) return r;
            for (const auto& e : v)
                if (auto r = json(e); !r) return r;
            return end_seq();
        }
        case Json::value_t::object: {
            bool any = false;
            for (const auto& [k, e] : v.items()) any = any || !e.is_null();
            if (!any) return empty_map();
            if (auto r = begin_map(); !r) return r;
            for (const auto& [k, e] : v.items()) {
                if (e.is_null()) continue;
                if (auto r = key(k); !r) return r;
                if (auto r = json(e); !r) return r;
            }
            return end_map();
        }
        default: return null();
    }
}

WriteResult YamlWriter::field_str(std::string_view k, std::string_view v) {
    if (auto r = key(k); !r) return r;
    return text(v);
}
WriteResult YamlWriter::field_bool(std::string_view k, bool v) {
    if (auto r = key(k); !r) return r;
    return boolean(v);
}
WriteResult YamlWriter::field_u64(std::string_view k, std::uint64_t v) {
    if (auto r = key(k); !r) return r;
    return uint(v);
}
WriteResult YamlWriter::string_list(std::string_view k, std::span<const std::string> items) {
    if (auto r = key(k); !r) return r;
    if (items.empty()) return empty_seq();
    if (auto r = begin_seq(); !r) return r;
    for (const auto& s : items)
        if (auto r = text(s); !r) return r;
    return end_seq();
}

std::expected<std::string, WriteError> YamlWriter::finish() {
    if (auto r = impl_->emit([](yaml_event_t& ev) { return yaml_document_end_event_initialize(&ev, 1); },
                             "cannot end the document");
        !r)
        return std::unexpected(r.error());
    if (auto r = impl_->emit([](yaml_event_t& ev) { return yaml_stream_end_event_initialize(&ev); },
                             "cannot end the stream");
        !r)
        return std::unexpected(r.error());
    if (!yaml_emitter_flush(&impl_->em)) return std::unexpected(WriteError{"cannot write the YAML text"});
    return std::move(impl_->out);
}

}  // namespace tavrel::workspace::yaml
