// write_file: a small file (a fixture, a data file, a .proto) put into the workspace folder once
// the user agrees. The path is checked before the question and the whole chain again while writing
// (agent_files.hpp), so nothing the user did not see is written and no link is written through.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/agent_files.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/session/blocking.hpp"
#include "core/text/base64.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::size_t kMaxFileBytes = 10'485'760;

using WriteArgs = args::WriteFile;

std::string shown_path(const std::filesystem::path& root, const std::filesystem::path& p) {
    auto rel = p.lexically_relative(root);
    auto s = (rel.empty() || rel.native().starts_with("..")) ? p.string() : rel.string();
    for (auto& c : s)
        if (c == '\\') c = '/';
    return s;
}

// What write_file answers: the path as the workspace shows it, the bytes written and whether a
// file was replaced.
struct WrittenFile {
    std::string path;
    std::uint64_t size = 0;
    bool replaced = false;

    static constexpr std::string_view record_name = "write_file result";
    static constexpr auto fields() {
        return std::tuple{rec::field("path", &WrittenFile::path), rec::field("size", &WrittenFile::size),
                          rec::field("replaced", &WrittenFile::replaced)};
    }
    bool operator==(const WrittenFile&) const = default;
};

}  // namespace

core::Task<ToolOutcome> write_file_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<WriteArgs>(std::move(call.arguments), "write_file");
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (args->text.has_value() == args->base64.has_value())
        co_return std::unexpected(ToolError::invalid("Give text or base64 (one of them)"));
    std::string content;
    if (args->text) {
        content = std::move(*args->text);
    } else {
        auto decoded = text::base64_decode(*args->base64);
        if (!decoded)
            co_return std::unexpected(ToolError::invalid(
                "base64: not valid base64 (standard alphabet, \"=\" padding, no spaces or line breaks)"));
        content = std::move(*decoded);
    }
    if (content.size() > kMaxFileBytes)
        co_return std::unexpected(
            ToolError::invalid(fmt::format("The file is {} KB; at most 10 MB", content.size() / 1024)));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto checked = check_agent_file_path(ws->root, args->path);
    if (!checked) co_return std::unexpected(ToolError::invalid(std::move(checked.error())));
    const auto state = agent_file_state(*checked);
    if (state == AgentFileState::other)
        co_return std::unexpected(ToolError::invalid(fmt::format("{} is a folder", args->path)));
    if (state == AgentFileState::file && !args->overwrite)
        co_return std::unexpected(ToolError::invalid(
            fmt::format("{} already exists; call again with overwrite: true to replace it", args->path)));
    const bool replacing = state == AgentFileState::file;

    const auto size_text = format_size(content.size());
    std::vector<std::string> lines{fmt::format("{} ({})", args->path, size_text)};
    auto ask = confirm_collection_change(
        api, call, fmt::format("{} a file in the workspace?", replacing ? "Replace" : "Add"), std::move(lines));
    auto approved = co_await std::move(ask);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    auto job = std::make_shared<std::tuple<std::filesystem::path, AgentFilePath, std::string, bool, std::string>>(
        ws->root, *checked, std::move(content), args->overwrite, args->path);
    auto write = on_blocking(*api, [job] {
        auto& [root, path, bytes, overwrite, shown] = *job;
        return write_agent_file(root, path, bytes, overwrite, shown);
    });
    auto written = co_await std::move(write);
    if (!written) co_return std::unexpected(ToolError::failed(written.error().message));
    if (!*written) {
        auto& e = written->error();
        co_return std::unexpected(e.refused ? ToolError::invalid(std::move(e.message))
                                            : ToolError::failed(std::move(e.message)));
    }
    const bool replaced = **written;
    const auto shown = shown_path(ws->root, checked->absolute);
    const auto size = std::get<2>(*job).size();
    const WrittenFile value{shown, size, replaced};
    co_return ToolOutput{fmt::format("{} {} ({})", replaced ? "Replaced" : "Added", shown, size_text),
                         rec::to_value(value), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
