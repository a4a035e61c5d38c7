#include "api/send/mcp_catalog.hpp"

#include <fmt/format.h>

#include "api/results/mcp.hpp"

namespace tavrel::api::send {

namespace {

namespace em = engine::mcp;

using results::McpCatalogResult;

struct Section {
    const char* method;
    const char* member;
    const char* label;
    std::vector<Json> McpCatalogResult::*items;
};
constexpr Section sections[] = {
    {"tools/list", "tools", "tools", &McpCatalogResult::tools},
    {"resources/list", "resources", "resources", &McpCatalogResult::resources},
    {"resources/templates/list", "resourceTemplates", "resource templates", &McpCatalogResult::resource_templates},
    {"prompts/list", "prompts", "prompts", &McpCatalogResult::prompts},
};

}  // namespace

core::Task<Json> list_mcp_catalog(em::McpSession session) {
    McpCatalogResult catalog;
    for (const auto& section : sections) {
        std::vector<Json> items;
        std::optional<std::string> cursor;
        bool failed = false;
        for (std::size_t page = 1;; ++page) {
            Json params = cursor ? Json{{"cursor", *cursor}} : Json();
            auto answer = co_await session.request(section.method, std::move(params),
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(catalog_wait));
            if (!answer) {
                failed = true;
                if (answer.error().code != -32601)
                    catalog.problems.push_back(
                        fmt::format("Couldn't list the {}: {}", section.label, answer.error().message));
                break;
            }
            if (const auto it = answer->find(section.member);
                answer->is_object() && it != answer->end() && it->is_array())
                for (auto& item : *it) items.push_back(item);
            std::optional<std::string> next;
            if (answer->is_object())
                if (const auto it = answer->find("nextCursor");
                    it != answer->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                    next = it->get<std::string>();
            // A repeated cursor ends the section; pages past the last one asked are left out quietly.
            if (!next || next == cursor || page == catalog_pages) break;
            cursor = std::move(next);
        }
        if (!failed) catalog.*section.items = std::move(items);
    }
    co_return rec::to_value(catalog);
}

}  // namespace tavrel::api::send
