// The Smithy import checked against botocore: one hand-written model per protocol, transcribed from
// the service models botocore ships (Debian's python3-botocore). For each, botocore's own serializer
// is given the operation's example input, the values the import used, and must build the same
// method, path, query, protocol headers and body (JSON, form or XML compared parsed) as the
// imported request once its variables are filled in and its switched-off rows switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/text/percent.hpp"
#include "formats/smithy/import.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::smithy {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

fs::path here() { return fs::absolute(fs::path(__FILE__)).parent_path(); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string fill_variables(std::string text, const std::vector<workspace::Variable>& vars) {
    for (const auto& v : vars) {
        const std::string ref = "{{" + v.key + "}}";
        for (auto at = text.find(ref); at != std::string::npos; at = text.find(ref, at + v.value.size()))
            text.replace(at, ref.size(), v.value);
    }
    return text;
}

Pairs sorted(Pairs p) {
    std::sort(p.begin(), p.end());
    return p;
}

struct OracleCase {
    std::string_view model;
    std::string_view service;  // botocore's name for it
    std::string_view operation;
};

constexpr OracleCase cases[] = {
    {"lambda_rest_json1.json", "lambda", "AddPermission"},
    {"route53_rest_xml.json", "route53", "ChangeTagsForResource"},
    {"s3_rest_xml_headers.json", "s3", "PutObject"},
    {"dynamodb_aws_json1_0.json", "dynamodb", "UpdateTimeToLive"},
    {"kinesis_aws_json1_1.json", "kinesis", "PutRecord"},
    {"sqs_aws_query.json", "sqs", "SendMessage"},
    {"ec2_ec2_query.json", "ec2", "CreateTags"},
};

TEST(SmithyBotocore, ImportedRequestsMatchBotocoresSerializers) {
    if (testing::run_program({"/usr/bin/python3", "-c", "import botocore.serialize"}, here()).status != 0)
        GTEST_SKIP() << "python3-botocore is a test peer: scripts/bootstrap installs it";
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model));
        const std::string text = read_file(here() / "models" / c.model);
        auto imported = import_smithy(text);
        ASSERT_TRUE(imported) << imported.error();
        ASSERT_EQ(imported->items.size(), 1u);
        const workspace::Request& req = imported->items[0].request;
        EXPECT_EQ(req.name, c.operation);

        // The example input the import drew its values from is what botocore gets.
        const Json model = Json::parse(text);
        Json input;
        for (const auto& [id, shape] : model["shapes"].items())
            if (shape.value("type", "") == "operation") input = shape["traits"]["smithy.api#examples"][0]["input"];
        std::ofstream(dir.path / "params.json") << input.dump();
        std::vector<std::string> argv = {"/usr/bin/python3", (here() / "botocore_request.py").string(),
                                         std::string(c.service), std::string(c.operation),
                                         (dir.path / "params.json").string()};
        if (req.body.type == workspace::BodyType::xml) {
            std::ofstream(dir.path / "ours.xml") << req.body.text;
            argv.push_back((dir.path / "ours.xml").string());
        }
        auto run = testing::run_program(argv, dir.path);
        ASSERT_EQ(run.status, 0) << run.out;
        const Json theirs = Json::parse(run.out);

        EXPECT_EQ(req.method, theirs["method"].get<std::string>());
        const std::string url = fill_variables(req.url, imported->variables);
        const auto host_end = url.find('/', url.find("://") + 3);
        ASSERT_NE(host_end, std::string::npos) << url;
        const std::string path_and_query = url.substr(host_end);
        const auto q = path_and_query.find('?');
        EXPECT_EQ(path_and_query.substr(0, q), theirs["path"].get<std::string>());

        Pairs query;
        if (q != std::string::npos) {
            std::string_view rest = std::string_view(path_and_query).substr(q + 1);
            while (!rest.empty()) {
                auto amp = rest.find('&');
                auto item = rest.substr(0, amp);
                auto eq = item.find('=');
                query.emplace_back(text::percent_decode(item.substr(0, eq)),
                                   eq == std::string_view::npos ? "" : text::percent_decode(item.substr(eq + 1)));
                rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            }
        }
        for (const auto& row : req.disabled_params) query.emplace_back(row.key, row.value);
        Pairs want_query;
        for (const auto& p : theirs["query"]) want_query.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
        EXPECT_EQ(sorted(query), want_query);

        // Switched-off rows of optional headers the example leaves out hold samples botocore
        // is not given; every other header must agree both ways. Botocore's own Content-Type
        // default is not asked of the import.
        const Json& their_headers = theirs["headers"];
        for (const auto& h : req.headers) {
            if (!h.enabled && !their_headers.contains(h.key)) continue;
            ASSERT_TRUE(their_headers.contains(h.key)) << h.key;
            EXPECT_EQ(h.value, their_headers[h.key].get<std::string>()) << h.key;
        }
        for (const auto& [name, value] : their_headers.items()) {
            const bool ours =
                std::any_of(req.headers.begin(), req.headers.end(), [&](const auto& h) { return h.key == name; });
            if (name != "Content-Type" || req.body.type == workspace::BodyType::binary) EXPECT_TRUE(ours) << name;
        }

        switch (req.body.type) {
            case workspace::BodyType::json:
                ASSERT_TRUE(theirs.contains("body"));
                EXPECT_EQ(Json::parse(req.body.text), Json::parse(theirs["body"].get<std::string>()));
                break;
            case workspace::BodyType::form_urlencoded: {
                // Optional members the example leaves out come as sampled rows that are switched
                // off; botocore is not given them, so only the members it names are compared.
                Pairs want;
                std::set<std::string> named;
                for (const auto& p : theirs["form"]) {
                    want.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
                    named.insert(want.back().first.substr(0, want.back().first.find('.')));
                }
                Pairs form;
                for (const auto& row : req.body.form)
                    if (row.enabled || named.contains(row.key.substr(0, row.key.find('.'))))
                        form.emplace_back(row.key, row.value);
                EXPECT_EQ(sorted(form), want);
                break;
            }
            case workspace::BodyType::xml: EXPECT_EQ(theirs["ours"], theirs["xml"]) << req.body.text; break;
            case workspace::BodyType::binary:
                // A streaming payload the example leaves out: a file body to choose, nothing sent.
                EXPECT_EQ(theirs.value("body", ""), "");
                break;
            default: ADD_FAILURE() << "unexpected body type";
        }
    }
}

}  // namespace
}  // namespace tavrel::formats::smithy
