// Format 1 collections: flat lists of folders and requests joined by id orders, read into the
// shape of format 2.1 so the one reader handles both.
#include <map>
#include <set>

#include <fmt/format.h>

#include "formats/postman/import.hpp"
#include "formats/postman/fields.hpp"

namespace tavrel::formats::postman {

namespace {

bool switched_off(const Json& row) {
    const Json* enabled = member(row, "enabled");
    return enabled && enabled->is_boolean() && !enabled->get<bool>();
}

// The older "currentHelper" and "helperAttributes" of a request as an auth object.
Json helper_auth(const Json& r) {
    static const std::map<std::string, std::string, std::less<>> kinds{
        {"basicAuth", "basic"}, {"digestAuth", "digest"}, {"oAuth1", "oauth1"},    {"hawkAuth", "hawk"},
        {"awsSigV4", "awsv4"},  {"ntlmAuth", "ntlm"},     {"bearerAuth", "bearer"}};
    const std::string helper = text_member(r, "currentHelper");
    auto it = kinds.find(helper);
    const Json* attrs = member(r, "helperAttributes");
    if (it == kinds.end() || !attrs || !attrs->is_object()) return nullptr;
    Json auth = Json::object();
    auth["type"] = it->second;
    auth[it->second] = *attrs;
    return auth;
}

Json rows_of(const Json* rows) {
    Json out = Json::array();
    if (!rows || !rows->is_array()) return out;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        Json r = row;
        if (switched_off(row)) r["disabled"] = true;
        r.erase("enabled");
        out.push_back(std::move(r));
    }
    return out;
}

Json script_event(std::string_view listen, const std::string& code) {
    return Json{{"listen", listen}, {"script", Json{{"type", "text/javascript"}, {"exec", code}}}};
}

Json convert_request(const Json& r, std::vector<std::string>& warnings) {
    Json item = Json::object();
    item["name"] = text_member(r, "name");
    Json req = Json::object();
    req["method"] = member(r, "method") ? text_member(r, "method") : std::string("GET");
    req["description"] = text_member(r, "description");

    Json url = Json::object();
    url["raw"] = text_member(r, "url");
    if (const Json* q = member(r, "queryParams"); q && q->is_array() && !q->empty()) url["query"] = rows_of(q);
    if (const Json* pv = member(r, "pathVariableData"); pv && pv->is_array()) {
        url["variable"] = rows_of(pv);
    } else if (const Json* pv2 = member(r, "pathVariables"); pv2 && pv2->is_object()) {
        Json vars = Json::array();
        for (const auto& [k, v] : pv2->items()) vars.push_back(Json{{"key", k}, {"value", json_value_as_text(v)}});
        url["variable"] = std::move(vars);
    }
    req["url"] = std::move(url);

    if (const Json* hd = member(r, "headerData"); hd && hd->is_array()) req["header"] = rows_of(hd);
    else if (const Json* h = member(r, "headers")) req["header"] = *h;

    const std::string mode = text_member(r, "dataMode");
    Json body = Json::object();
    if (mode == "raw") {
        body["mode"] = "raw";
        body["raw"] = text_member(r, "rawModeData");
        if (const Json* options = member(r, "dataOptions")) body["options"] = *options;
    } else if (mode == "urlencoded") {
        body["mode"] = "urlencoded";
        body["urlencoded"] = rows_of(member(r, "data"));
    } else if (mode == "params") {
        body["mode"] = "formdata";
        Json rows = rows_of(member(r, "data"));
        for (auto& row : rows)
            if (row.is_object() && text_member(row, "type") == "file") row["src"] = row.value("value", Json());
        body["formdata"] = std::move(rows);
    } else if (mode == "binary") {
        body["mode"] = "file";
        body["file"] = Json::object();
        warnings.push_back(
            fmt::format("The binary body of request \"{}\" names no file: choose one", text_member(r, "name")));
    } else if (mode == "graphql") {
        body["mode"] = "graphql";
        if (const Json* g = member(r, "graphqlModeData")) body["graphql"] = *g;
    }
    if (!body.empty()) req["body"] = std::move(body);

    if (const Json* auth = member(r, "auth"); auth && auth->is_object()) req["auth"] = *auth;
    else if (Json helper = helper_auth(r); !helper.is_null()) req["auth"] = std::move(helper);
    item["request"] = std::move(req);

    if (const Json* events = member(r, "events"); events && events->is_array()) {
        item["event"] = *events;
    } else {
        Json events_out = Json::array();
        if (auto pre = text_member(r, "preRequestScript"); !pre.empty())
            events_out.push_back(script_event("prerequest", pre));
        if (auto tests = text_member(r, "tests"); !tests.empty()) events_out.push_back(script_event("test", tests));
        if (!events_out.empty()) item["event"] = std::move(events_out);
    }
    if (const Json* responses = member(r, "responses"); responses && responses->is_array())
        item["response"] = *responses;
    return item;
}

struct V1 {
    std::map<std::string, const Json*> requests;
    std::map<std::string, const Json*> folders;
    std::set<std::string> placed_requests;
    std::set<std::string> placed_folders;
    std::vector<std::string>& warnings;

    void add_requests(const Json* order, Json& items) {
        if (!order || !order->is_array()) return;
        for (const auto& id_value : *order) {
            const std::string id = json_value_as_text(id_value);
            auto it = requests.find(id);
            if (it == requests.end() || !placed_requests.insert(id).second) continue;
            items.push_back(convert_request(*it->second, warnings));
        }
    }

    void add_folders(const Json* order, Json& items, int depth) {
        if (!order || !order->is_array()) return;
        for (const auto& id_value : *order) {
            const std::string id = json_value_as_text(id_value);
            auto it = folders.find(id);
            if (it == folders.end() || !placed_folders.insert(id).second) continue;  // a folder appears once
            items.push_back(folder(*it->second, depth));
        }
    }

    Json folder(const Json& f, int depth) {
        Json out = Json::object();
        out["name"] = text_member(f, "name");
        if (const Json* d = member(f, "description")) out["description"] = *d;
        if (const Json* auth = member(f, "auth"); auth && auth->is_object()) out["auth"] = *auth;
        if (const Json* events = member(f, "events"); events && events->is_array()) out["event"] = *events;
        Json items = Json::array();
        if (depth < workspace::import_max_depth) {
            add_folders(member(f, "folders_order"), items, depth + 1);
            add_requests(member(f, "order"), items);
        }
        out["item"] = std::move(items);
        return out;
    }
};

}  // namespace

Json postman_v1_to_v2(const Json& v1, std::vector<std::string>& warnings) {
    V1 c{{}, {}, {}, {}, warnings};
    if (const Json* rs = member(v1, "requests"); rs && rs->is_array())
        for (const auto& r : *rs)
            if (r.is_object()) c.requests.emplace(text_member(r, "id"), &r);
    if (const Json* fs = member(v1, "folders"); fs && fs->is_array())
        for (const auto& f : *fs)
            if (f.is_object()) c.folders.emplace(text_member(f, "id"), &f);

    Json out = Json::object();
    out["info"] = Json{{"name", text_member(v1, "name")},
                       {"description", text_member(v1, "description")},
                       {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}};
    Json items = Json::array();
    if (const Json* order = member(v1, "folders_order"); order && order->is_array()) {
        c.add_folders(order, items, 0);
    } else {
        // Without "folders_order", the top folders are those no other folder holds.
        std::set<std::string> nested;
        for (const auto& [id, f] : c.folders)
            if (const Json* sub = member(*f, "folders_order"); sub && sub->is_array())
                for (const auto& s : *sub) nested.insert(json_value_as_text(s));
        Json top = Json::array();
        if (const Json* fs = member(v1, "folders"); fs && fs->is_array())
            for (const auto& f : *fs)
                if (f.is_object() && !nested.contains(text_member(f, "id"))) top.push_back(text_member(f, "id"));
        c.add_folders(&top, items, 0);
    }
    c.add_requests(member(v1, "order"), items);
    // Requests that no order names are kept at the top rather than lost.
    if (const Json* rs = member(v1, "requests"); rs && rs->is_array())
        for (const auto& r : *rs)
            if (r.is_object() && c.placed_requests.insert(text_member(r, "id")).second)
                items.push_back(convert_request(r, warnings));
    out["item"] = std::move(items);
    if (const Json* auth = member(v1, "auth"); auth && auth->is_object()) out["auth"] = *auth;
    if (const Json* events = member(v1, "events"); events && events->is_array()) out["event"] = *events;
    if (const Json* vars = member(v1, "variables"); vars && vars->is_array()) out["variable"] = *vars;
    return out;
}

}  // namespace tavrel::formats::postman
