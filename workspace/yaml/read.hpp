#pragma once
// Reading one record from a YAML document, text or file through the record engine. A read
// either gives the whole record or fails with one error; nothing of the record survives.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/record/record.hpp"
#include "workspace/yaml/document.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace::yaml {

// The record at the document's root, read into `out` (which starts at its defaults). A syntax
// error later in the document fails the read even when the record was complete, and so does a
// second document.
template <class T, class C = rec::Codec<T>>
ReadResult<void> read_document_into(const Document& doc, T& out) {
    ReadState state(doc);
    std::uint32_t pos = 0;
    YamlSrc src(state, pos);
    if (auto r = C::read(src, out); !r) return r;
    if (doc.pending_error()) return std::unexpected(*doc.pending_error());
    if (doc.more_documents()) return std::unexpected(ReadError{std::string(more_than_one_document)});
    return {};
}

// The record at the document's root, read where it is returned (a record is not moved out).
template <class T, class C = rec::Codec<T>>
ReadResult<T> read_document(const Document& doc) {
    ReadResult<T> out{std::in_place};
    if (auto r = read_document_into<T, C>(doc, *out); !r) out = std::unexpected(std::move(r.error()));
    return out;
}

// `name` names the text in the messages about the whole file (its path, for a file).
template <class T, class C = rec::Codec<T>>
ReadResult<T> from_yaml_text(std::string_view text, std::string name = {}) {
    return read_document<T, C>(Document::parse(text, std::move(name)));
}

// The text of a file of at most 50 MB; the messages name the file.
ReadResult<std::string> read_file_text(const std::filesystem::path& path);

template <class T, class C = rec::Codec<T>>
ReadResult<T> load_yaml_file(const std::filesystem::path& path) {
    auto text = read_file_text(path);
    if (!text) return std::unexpected(text.error());
    return from_yaml_text<T, C>(*text, path.string());
}

}  // namespace tavrel::workspace::yaml
