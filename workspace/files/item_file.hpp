#pragma once
// The one way every YAML item file of a workspace is read and written: "tavrel.yaml",
// "_folder.yaml", request files, environment files (and, through the same two templates, the
// server, load-test and scenario files).
//
// Reading: the file's text by `read_text_file` (a regular file of at most 50 MB of UTF-8; its
// errors pass unchanged), a text of white space only read as "{}", one YAML document read into
// the record through its field table. A reading error comes back with kind parse as
// "<path>: Invalid YAML: <reader's message>", the message carrying the value path and position.
//
// Writing: the record's file form through its field table into memory; a writer error gives kind
// invalidInput "Could not serialize: <message>" and touches no file; the text then replaces the
// file whole through `write_file_atomic` (not private), whose errors pass unchanged.
#include <filesystem>
#include <string>
#include <string_view>

#include "workspace/store/error.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace::files {

// `text`, or "{}" when it holds nothing but white space (Unicode White_Space).
std::string_view blank_as_empty_map(std::string_view text);

// "<path>: Invalid YAML: <message>", kind parse.
WorkspaceError invalid_yaml(const std::filesystem::path& path, const json::ReadError& e);
// "Could not serialize: <message>", kind invalidInput.
WorkspaceError could_not_serialize(const yaml::WriteError& e);

// The record of a file's text (the blank rule applied); `path` names the file in messages.
template <class T>
WsResult<T> read_yaml_text(std::string_view text, const std::filesystem::path& path) {
    // Read where it is returned: a record is not moved from one result into another.
    WsResult<T> out{std::in_place};
    if (auto r = yaml::read_document_into<T>(yaml::Document::parse(blank_as_empty_map(text)), *out); !r)
        out = ws_error(invalid_yaml(path, r.error()));
    return out;
}

template <class T>
WsResult<T> read_yaml_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return ws_error(std::move(text.error()));
    return read_yaml_text<T>(*text, path);
}

// The same, the document read by the record's own reader (`T::from_yaml`).
template <class T>
WsResult<T> read_yaml_file_with(const std::filesystem::path& path,
                                json::ReadResult<T> (*from_yaml)(const yaml::Document&)) {
    auto text = read_text_file(path);
    if (!text) return ws_error(std::move(text.error()));
    auto record = from_yaml(yaml::Document::parse(blank_as_empty_map(*text)));
    if (!record) return ws_error(invalid_yaml(path, record.error()));
    return std::move(*record);
}

// The whole file text of a record.
template <class T>
WsResult<std::string> yaml_file_text(const T& v) {
    auto text = yaml::to_yaml_text(v);
    if (!text) return ws_error(could_not_serialize(text.error()));
    return std::move(*text);
}

template <class T>
WsResult<void> write_yaml_file(const std::filesystem::path& path, const T& v) {
    auto text = yaml_file_text(v);
    if (!text) return ws_error(std::move(text.error()));
    return write_file_atomic(path, *text, false);
}

}  // namespace tavrel::workspace::files
