#include "api/agents/prompts.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::agents {

namespace {

struct AgentPromptArgument {
    std::string_view name;
    std::string_view description;
    bool required = false;
};

struct AgentPrompt {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    AgentPromptArgument arguments[2];
    std::size_t count;
};

const AgentPrompt kPrompts[] = {
    {"map_apis",
     "Map this code's APIs to Tavrel",
     "Find the HTTP/GraphQL/gRPC endpoints in the current codebase and save them as a Tavrel collection.",
     {{"scope", "Part of the code to map, e.g. a folder or a service (default: the whole repository)."},
      {"folder", "Collection folder to put the requests in (default: one folder per area of the API)."}},
     2},
    {"test_apis",
     "Test APIs with Tavrel",
     "Add tests to the collection's requests, run them in Tavrel and report what fails.",
     {{"folder", "Collection folder to test (default: the whole collection)."}, {}},
     1},
};

std::optional<std::string> argument(const Json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(name));
    if (it == args.end() || !it->is_string()) return std::nullopt;
    auto v = text::trim(it->get_ref<const std::string&>());
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

std::string test_apis_text(const Json& args) {
    auto folder = argument(args, "folder");
    std::string target = folder ? "the folder \"" + *folder + "\"" : "the whole collection";
    std::string t = "Test " + target + " in Tavrel.\n\n";
    t += "1. Call list_requests and read_request to see the requests and what they should return (check the code "
         "when unsure).\n";
    t += "2. Add Postman-style tests to each request's post-response script with save_requests, for example: "
         "pm.test('status is 200', () => pm.response.to.have.status(200)); pm.test('has an id', () => "
         "pm.expect(pm.response.json().id).to.be.a('string')). Check the status, the shape of the body and important "
         "values; save ids for later requests with pm.environment.set. For work that finishes later, give the "
         "polling request settings.repeat ({condition, intervalMs, timeoutMs}) instead of a fixed delay. Requests "
         "imported from an OpenAPI document are already checked against it (a \"Matches the API spec\" test).\n";
    t += "3. Run them with run_collection. For failures, read the results, find out whether the API or the test is "
         "wrong (look at the code), and fix the test or tell me about the bug.\n";
    t += "4. For flows that span several requests (create, then read, then change, then delete), build a scenario "
         "with save_scenario: one step per request, an output on the step that creates something (e.g. {variable: "
         "\"orderId\", path: \"$.id\"}), {{orderId}} in the later requests, checks on each step, and clean-up steps "
         "under always. Run it with run_scenario.\n";
    t += "5. Report what passed, what failed and why.";
    return t;
}

std::string map_apis_text(const Json& args) {
    auto scope = argument(args, "scope");
    auto folder = argument(args, "folder");
    std::string scope_text = scope ? " Only map " + *scope + "." : "";
    std::string folder_text = folder ? "Put everything under the collection folder \"" + *folder + "\"."
                                     : "Make one folder per area of the API (controller, router or service).";
    std::string t = "Map the APIs of this codebase into the Tavrel collection." + scope_text + "\n\n";
    t += "1. Call get_workspace. If no workspace is open, ask me where it should live (a `.tavrel` folder in this "
         "repository is a good default) and call open_workspace.\n";
    t += "2. Call list_requests to see what is there already; update those requests instead of adding duplicates.\n";
    t += "3. Find every endpoint in the code: route definitions, controllers, GraphQL schemas and resolvers, .proto "
         "services. For each, work out the method, path, path and query parameters, headers, the request body (with "
         "a realistic example built from the types or validation rules) and the auth it needs.\n";
    t += "4. " + folder_text +
         " Use {{baseUrl}} for the server address (and save_environment for a \"Local\" environment with baseUrl, "
         "plus others you can find in config files). Use {{variables}} for ids and tokens; never put real secrets in "
         "requests \u2014 mark secret variables with \"secret\": true. Put shared auth on the folder or the collection "
         "with save_folder_settings (auth: inherit on the requests).\n";
    t += "5. Save them with save_requests (in batches of up to 50). Put query parameters in `query` (optional ones "
         "with enabled: false, each with a description) and values of :name path segments in `pathParams`. Name "
         "requests the way people would say them (\"Create order\"), and write in docs where the handler is (file and "
         "line) and what it returns.\n";
    t += "6. If an OpenAPI/Swagger or Postman file exists and is current, import it instead (import with its text), "
         "then fill in what is missing.\n";
    t += "7. Finally, tell me what you added, what you could not map, and offer to send a request to check it (or, "
         "when the server isn't running, to build a mock of it with create_mock).";
    return t;
}

// One argument of a prompt in "prompts/list": every one may be left out.
struct PromptArgumentEntry {
    std::string name;
    std::string description;
    bool required = false;

    static constexpr std::string_view record_name = "prompt argument";
    static constexpr auto fields() {
        using A = PromptArgumentEntry;
        return std::tuple{rec::field("name", &A::name), rec::field("description", &A::description),
                          rec::field("required", &A::required)};
    }
    bool operator==(const PromptArgumentEntry&) const = default;
};

// One prompt as "prompts/list" gives it.
struct PromptListEntry {
    std::string name;
    std::string title;
    std::string description;
    std::vector<PromptArgumentEntry> arguments;

    static constexpr std::string_view record_name = "prompts/list entry";
    static constexpr auto fields() {
        using E = PromptListEntry;
        return std::tuple{rec::field("name", &E::name), rec::field("title", &E::title),
                          rec::field("description", &E::description), rec::field("arguments", &E::arguments)};
    }
    bool operator==(const PromptListEntry&) const = default;
};

// The text a "prompts/get" message carries.
struct PromptText {
    std::string type = "text";
    std::string text;

    static constexpr std::string_view record_name = "prompt text";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &PromptText::type), rec::field("text", &PromptText::text)};
    }
    bool operator==(const PromptText&) const = default;
};

struct PromptMessage {
    std::string role = "user";
    PromptText content;

    static constexpr std::string_view record_name = "prompt message";
    static constexpr auto fields() {
        return std::tuple{rec::field("role", &PromptMessage::role), rec::field("content", &PromptMessage::content)};
    }
    bool operator==(const PromptMessage&) const = default;
};

// The "prompts/get" result: the prompt's description and its one user message.
struct PromptResult {
    std::string description;
    std::vector<PromptMessage> messages;

    static constexpr std::string_view record_name = "prompts/get result";
    static constexpr auto fields() {
        return std::tuple{rec::field("description", &PromptResult::description),
                          rec::field("messages", &PromptResult::messages)};
    }
    bool operator==(const PromptResult&) const = default;
};

}  // namespace

Json list_prompts() {
    Json out = Json::array();
    for (const auto& p : kPrompts) {
        PromptListEntry entry{std::string(p.name), std::string(p.title), std::string(p.description), {}};
        for (std::size_t i = 0; i < p.count; ++i)
            entry.arguments.push_back(PromptArgumentEntry{
                std::string(p.arguments[i].name), std::string(p.arguments[i].description), p.arguments[i].required});
        out.push_back(rec::to_value(entry));
    }
    return out;
}

std::optional<Json> get_prompt(std::string_view name, const Json& arguments) {
    std::string text;
    std::string_view description;
    if (name == kPrompts[0].name) {
        text = map_apis_text(arguments);
        description = kPrompts[0].description;
    } else if (name == kPrompts[1].name) {
        text = test_apis_text(arguments);
        description = kPrompts[1].description;
    } else {
        return std::nullopt;
    }
    PromptResult out{std::string(description), {}};
    out.messages.push_back(PromptMessage{"user", PromptText{"text", std::move(text)}});
    return rec::to_value(out);
}

}  // namespace tavrel::api::agents
